import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { openExternal } from '../../core/host/openExternal';
import { Disclosure } from '../../core/motion/disclosure';
import { MotionList, MotionListItem } from '../../core/motion/motionListItem';
import { Presence } from '../../core/motion/presence';
import { aiAccounts, type AccountsView, type AiAccount } from '../../core/settings/aiAccounts';
import { providerById } from '../../core/settings/aiProviders';
import { AddAccountForm } from './addAccountForm';
import {
  chatGptSignIn,
  chatGptStatusQuery,
  hostedAgentQuery,
  modelsQuery,
  refreshAccounts,
  refreshWhenSignInEnds,
  signedInQuery,
} from './aiQueries';
import { accountTitle, hostedLine, hostedModel, LIGHTNING_WARNING, modelChoices, WALLET_WARNING } from './aiTexts';
import styles from './ai.module.css';

const SIGNING_IN = 'Finish signing in in the browser window that just opened. This page updates by itself.';
const CHATGPT_NOTE = providerById('openai-codex')?.note ?? '';
const TESSARY_NOTE = providerById('tessary')?.note ?? '';

/** The body of the Tessary agent's card: the accounts, the ChatGPT sign-in, the hosted offer, the add form. */
export function AccountsBlock({ view }: { view: AccountsView }) {
  const queryClient = useQueryClient();
  const signIn = useSyncExternalStore(chatGptSignIn.subscribe, chatGptSignIn.getSnapshot);
  const hasChatGpt = view.list.some((account) => account.provider === 'openai-codex');
  const chatGptStatus = useQuery({ ...chatGptStatusQuery, enabled: hasChatGpt });
  const hosted = useQuery(hostedAgentQuery);
  const signedIn = useQuery(signedInQuery).data === true;

  useEffect(() => refreshWhenSignInEnds(queryClient), [queryClient]);

  const ended = hasChatGpt && chatGptStatus.data?.loggedIn === false && !signIn.running;
  const hostedModels = hosted.data?.models ?? [];
  const offerHosted =
    !view.list.some((account) => account.provider === 'tessary') && hosted.data?.available === true && hostedModels.length > 0;

  const useHosted = useMutation({
    mutationFn: async () => {
      const added = await aiAccounts.add({ provider: 'tessary', model: hostedModel(hostedModels) });
      await aiAccounts.setActive(added.id);
    },
    onSettled: () => refreshAccounts(queryClient),
  });

  const flow = signIn.flow;
  const page = signIn.method === 'device_code' ? flow?.verificationUri : flow?.url;

  return (
    <div className={styles.form}>
      <MotionList className={styles.rows} aria-label="AI accounts">
        {view.list.map((account) => (
          <MotionListItem key={account.id} className={styles.account} data-account={account.provider}>
            <AccountRow
              account={account}
              active={view.active === account.id}
              only={view.list.length === 1}
              ended={ended && account.provider === 'openai-codex'}
              hosted={hosted.data}
            />
          </MotionListItem>
        ))}
      </MotionList>

      {(!hasChatGpt || signIn.running) && (
        <div className={styles.form}>
          {signIn.running ? (
            <>
              <p className={styles.muted}>
                {flow?.userCode !== undefined && flow.userCode !== ''
                  ? `Enter this code on the page that opened: ${flow.userCode}`
                  : SIGNING_IN}
              </p>
              <div className={styles.row}>
                {page !== undefined && page !== '' && (
                  <button type="button" className={styles.button} onClick={() => void openExternal(page)}>
                    Open the sign-in page again
                  </button>
                )}
                {(flow?.userCode === undefined || flow.userCode === '') && (
                  <button type="button" className={styles.button} onClick={() => void chatGptSignIn.useCode()}>
                    Not working? Use a code instead
                  </button>
                )}
                <button type="button" className={styles.button} onClick={() => void chatGptSignIn.cancel()}>
                  Cancel
                </button>
              </div>
            </>
          ) : (
            <div className={styles.row}>
              <button
                type="button"
                className={`${styles.button} ${styles.primary}`}
                onClick={() => void chatGptSignIn.start('browser')}
              >
                {view.list.length > 0 ? 'Also sign in with ChatGPT' : 'Sign in with ChatGPT'}
              </button>
            </div>
          )}
          <Presence>
            {signIn.error !== null && <p className={styles.error}>Sign-in did not finish: {signIn.error}</p>}
          </Presence>
          {!hasChatGpt && <p className={styles.note}>{CHATGPT_NOTE}</p>}
        </div>
      )}

      {offerHosted && (
        <div className={styles.form} data-testid="hosted-offer">
          <strong>No AI account of your own? Use Tessary&apos;s, paid in Credits</strong>
          <p className={styles.note}>{TESSARY_NOTE}</p>
          {signedIn ? (
            <div className={styles.row}>
              <button type="button" className={styles.button} disabled={useHosted.isPending} onClick={() => useHosted.mutate()}>
                Use the Tessary agent on Credits
              </button>
            </div>
          ) : (
            <p className={styles.muted}>Sign in to your Tessary account above to use it.</p>
          )}
        </div>
      )}

      <Disclosure
        summary={view.list.length === 0 ? 'Use an API key, or pay with crypto' : 'Add an API key, or pay with crypto'}
      >
        <AddAccountForm />
      </Disclosure>
    </div>
  );
}

interface AccountRowProps {
  readonly account: AiAccount;
  readonly active: boolean;
  readonly only: boolean;
  readonly ended: boolean;
  readonly hosted: Parameters<typeof hostedLine>[0];
}

function AccountRow({ account, active, only, ended, hosted }: AccountRowProps) {
  const queryClient = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const auth = providerById(account.provider)?.auth;
  const chatGpt = account.provider === 'openai-codex';
  const node = auth === 'lightning' ? account.baseUrl : undefined;
  const models = useQuery({
    ...modelsQuery(account.provider, account.baseUrl ?? '', node),
    enabled: !ended && (auth !== 'lightning' || (node !== undefined && node !== '')),
  });

  const change = useMutation({
    mutationFn: (run: () => Promise<unknown>) => run(),
    onSettled: () => refreshAccounts(queryClient),
  });

  const remove = () =>
    change.mutate(async () => {
      if (chatGpt) {
        await agentApi.auth.logout('openai-codex').catch(() => undefined);
        await aiAccounts.remove(account.id);
        await queryClient.invalidateQueries({ queryKey: agentKeys.auth('openai-codex') });
        return;
      }
      await aiAccounts.remove(account.id);
    });

  const warning = auth === 'lightning' ? LIGHTNING_WARNING : auth === 'wallet' ? WALLET_WARNING : null;
  const list = models.data ?? [];
  const line = account.provider === 'tessary' ? hostedLine(hosted, account.modelId) : null;

  return (
    <>
      <div className={styles.row}>
        <span className={styles.accountTitle}>{accountTitle(account, ended)}</span>
        {active && !only && !ended && <span className={styles.inUse}>in use</span>}
        {ended && (
          <button type="button" className={styles.button} onClick={() => void chatGptSignIn.start('browser')}>
            Sign in again
          </button>
        )}
        {!active && !only && !ended && (
          <button type="button" className={styles.button} onClick={() => change.mutate(() => aiAccounts.setActive(account.id))}>
            Use this
          </button>
        )}
        <button
          type="button"
          className={styles.button}
          disabled={change.isPending}
          onClick={() => (warning === null ? remove() : setConfirming(true))}
        >
          {chatGpt ? 'Sign out' : 'Remove'}
        </button>
      </div>
      <Presence enter="expand">
        {confirming && warning !== null && (
          <div className={styles.form} role="alert">
            <p className={styles.warning}>{warning}</p>
            <div className={styles.row}>
              <button type="button" className={styles.button} onClick={remove}>
                {auth === 'lightning' ? 'Remove the balance' : 'Remove the wallet'}
              </button>
              <button type="button" className={styles.button} onClick={() => setConfirming(false)}>
                Keep it
              </button>
            </div>
          </div>
        )}
      </Presence>
      {line !== null && <p className={styles.note}>{line}</p>}
      {!ended &&
        (list.length > 0 ? (
          <label className={styles.row}>
            <span className={styles.small}>Model</span>
            <select
              className={styles.input}
              value={account.modelId}
              onChange={(event) => {
                const chosen = event.target.value;
                change.mutate(() => aiAccounts.setModel(account.id, chosen));
              }}
            >
              {modelChoices(account.modelId, list).map((model) => (
                <option key={model} value={model}>
                  {model}
                </option>
              ))}
            </select>
          </label>
        ) : (
          <div className={styles.row}>
            <span className={styles.small}>Model</span>
            <span>
              {account.modelId}
              {account.baseUrl !== undefined && account.baseUrl !== '' ? ` @ ${account.baseUrl}` : ''}
            </span>
          </div>
        ))}
    </>
  );
}

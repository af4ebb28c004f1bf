import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { EngineRecord } from '../../core/agent/api/generalTypes';
import { agentKeys } from '../../core/agent/api/keys';
import { openExternal } from '../../core/host/openExternal';
import { Swap } from '../../core/motion/swap';
import { aiAccounts, type Engine } from '../../core/settings/aiAccounts';
import { refreshAccounts } from './aiQueries';
import { checkMessage, defaultModelLabel, flowFailure, panelContent } from './aiTexts';
import styles from './ai.module.css';

export interface EnginePanelProps {
  readonly engine: Engine;
  readonly record: EngineRecord | undefined;
  /** The start of the engine's check codes: `claude`, `codex`. */
  readonly prefix: string;
  /** Whose account the engine signs in with: "Claude", "ChatGPT". */
  readonly product: string;
  readonly installable: boolean;
  readonly model: string | null;
}

const SIGNING_IN = 'Finish signing in in the browser window that just opened. This page updates by itself.';

/** Install, sign-in, model and sign-out of Claude Code or the Codex CLI, as the agent service reports them. */
export function EnginePanel({ engine, record, prefix, product, installable, model }: EnginePanelProps) {
  const queryClient = useQueryClient();
  const [code, setCode] = useState('');
  const action = useMutation({
    mutationFn: (run: () => Promise<unknown>) => run(),
    onSettled: () => queryClient.invalidateQueries({ queryKey: agentKeys.engines() }),
  });
  const chooseModel = useMutation({
    mutationFn: (chosen: string) => aiAccounts.setEngineModel(engine, chosen === '' ? null : chosen),
    onSettled: () => refreshAccounts(queryClient),
  });

  if (record === undefined) return <p className={styles.muted}>Checking…</p>;
  const content = panelContent(record, prefix);
  const run = (call: () => Promise<unknown>) => () => action.mutate(call);

  const submitCode = () => {
    if (code.trim() === '') return;
    action.mutate(() => agentApi.engine.code(engine, code), { onSettled: () => setCode('') });
  };

  const models = record.models ?? [];
  const chosen = models.find((candidate) => candidate.id === model);
  const version = checkMessage(record, `${prefix}_version`);
  const failure = flowFailure(record.flow);
  const warnings = (record.checks ?? []).filter((check) => check.level === 'warn');

  return (
    <div className={styles.cardBody} data-testid={`engine-panel-${engine}`}>
      <Swap id={content}>
        {content === 'installing' && <p className={styles.muted}>Installing… this takes about a minute.</p>}
        {content === 'signing-in' && (
          <div className={styles.form}>
            <p className={styles.muted}>{SIGNING_IN}</p>
            <div className={styles.row}>
              {record.flow?.url !== undefined && record.flow.url !== '' && (
                <button type="button" className={styles.button} onClick={() => void openExternal(record.flow?.url ?? '')}>
                  Browser didn&apos;t open? Open the sign-in page
                </button>
              )}
              <button type="button" className={styles.button} onClick={run(() => agentApi.engine.cancel(engine))}>
                Cancel
              </button>
            </div>
            {record.flow?.acceptsCode === true && (
              <div className={styles.row}>
                <span className={styles.small}>If the page shows a code, paste it here: </span>
                <input
                  className={styles.input}
                  value={code}
                  placeholder="paste code"
                  onChange={(event) => setCode(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') submitCode();
                  }}
                />
                <button type="button" className={styles.button} onClick={submitCode}>
                  Submit
                </button>
              </div>
            )}
          </div>
        )}
        {content === 'missing' &&
          (installable ? (
            <button type="button" className={`${styles.button} ${styles.primary}`} onClick={run(() => agentApi.engine.install(engine))}>
              Install Claude Code
            </button>
          ) : (
            <p className={styles.muted}>Not installed on this computer.</p>
          ))}
        {content === 'signed-out' && (
          <button type="button" className={`${styles.button} ${styles.primary}`} onClick={run(() => agentApi.engine.login(engine))}>
            Sign in with {product}
          </button>
        )}
        {content === 'ready' && (
          <div className={styles.form}>
            {models.length > 0 && (
              <label className={styles.row}>
                <span>Model</span>
                <select
                  className={styles.input}
                  value={chosen?.id ?? ''}
                  onChange={(event) => chooseModel.mutate(event.target.value)}
                >
                  <option value="">{defaultModelLabel(record.label ?? engine)}</option>
                  {models.map((candidate) => (
                    <option key={candidate.id} value={candidate.id}>
                      {candidate.label}
                    </option>
                  ))}
                </select>
                {chosen?.note !== undefined && <span className={styles.small}>{chosen.note}</span>}
              </label>
            )}
            <div className={styles.row}>
              <button type="button" className={styles.button} onClick={run(() => agentApi.engine.logout(engine))}>
                Sign out
              </button>
              {version !== undefined && <span className={styles.small}>{version}</span>}
            </div>
          </div>
        )}
      </Swap>
      {failure !== null && <p className={styles.error}>{failure}</p>}
      {warnings.map((check) => (
        <p key={check.code} className={styles.warning}>
          {check.message}
        </p>
      ))}
    </div>
  );
}

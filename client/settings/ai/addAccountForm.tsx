import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useState, type FormEvent } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { productAnalytics } from '../../core/analytics/productAnalytics';
import { openExternal } from '../../core/host/openExternal';
import { Presence } from '../../core/motion/presence';
import { aiAccounts } from '../../core/settings/aiAccounts';
import { providerById, type AiProvider } from '../../core/settings/aiProviders';
import { modelsQuery, refreshAccounts } from './aiQueries';
import {
  addableProviders,
  CUSTOM_BASE_URL,
  formModel,
  keyPlaceholder,
  keyStorageNote,
  modelChoices,
  submitLabel,
  submitProblem,
} from './aiTexts';
import styles from './ai.module.css';

const FIRST = addableProviders[0] as AiProvider;

/** Adds an AI account: a provider, its model, and a key, an endpoint or a new wallet. */
export function AddAccountForm() {
  const queryClient = useQueryClient();
  const ids = useId();
  const [providerId, setProviderId] = useState(FIRST.id);
  const [modelChoice, setModelChoice] = useState('');
  const [baseUrl, setBaseUrl] = useState(CUSTOM_BASE_URL);
  const [key, setKey] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const row = providerById(providerId) ?? FIRST;
  const list = useQuery(modelsQuery(row.id)).data ?? [];
  const model = formModel(row, modelChoice, list);

  const add = useMutation({
    mutationFn: async () => {
      const secret = row.auth === 'wallet' ? (await agentApi.venice.newWallet()).key : key;
      const added = await aiAccounts.add({
        provider: row.id,
        secret,
        model,
        label: row.label,
        ...(row.auth === 'custom' ? { baseUrl } : {}),
      });
      await aiAccounts.setActive(added.id);
      await aiAccounts.setEngine('pi');
      return row.id;
    },
    onSuccess: (provider) => {
      void productAnalytics.capture('ai_account_added', { provider });
      setKey('');
      setMessage(null);
    },
    onError: (error) => setMessage(error instanceof Error ? error.message : String(error)),
    onSettled: () => refreshAccounts(queryClient),
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const problem = submitProblem(row, key);
    if (problem !== null) {
      setMessage(problem);
      return;
    }
    add.mutate();
  };

  return (
    <form className={styles.form} onSubmit={submit} aria-label="Add an AI account">
      <label className={styles.row} htmlFor={`${ids}-provider`}>
        <span className={styles.small}>Provider</span>
        <select
          id={`${ids}-provider`}
          className={`${styles.input} ${styles.grow}`}
          value={row.id}
          onChange={(event) => {
            setProviderId(event.target.value);
            setModelChoice('');
            setMessage(null);
          }}
        >
          {addableProviders.map((provider) => (
            <option key={provider.id} value={provider.id}>
              {provider.label}
            </option>
          ))}
        </select>
      </label>
      {row.auth !== 'lightning' && (
        <label className={styles.row} htmlFor={`${ids}-model`}>
          <span className={styles.small}>Model</span>
          {list.length > 0 ? (
            <select
              id={`${ids}-model`}
              className={`${styles.input} ${styles.grow}`}
              value={model}
              onChange={(event) => setModelChoice(event.target.value)}
            >
              {modelChoices(model, list).map((candidate) => (
                <option key={candidate} value={candidate}>
                  {candidate}
                </option>
              ))}
            </select>
          ) : (
            <input
              id={`${ids}-model`}
              className={`${styles.input} ${styles.grow}`}
              title="Model id"
              aria-label="Model id"
              value={model}
              onChange={(event) => setModelChoice(event.target.value)}
            />
          )}
        </label>
      )}
      {row.auth === 'custom' && (
        <input
          className={styles.input}
          title="Base URL (OpenAI-compatible)"
          aria-label="Base URL (OpenAI-compatible)"
          placeholder={CUSTOM_BASE_URL}
          value={baseUrl}
          onChange={(event) => setBaseUrl(event.target.value)}
        />
      )}
      {row.auth !== 'wallet' && row.auth !== 'lightning' && (
        <div className={styles.row}>
          <input
            type="password"
            className={`${styles.input} ${styles.grow}`}
            aria-label="Key"
            placeholder={keyPlaceholder(row)}
            autoComplete="off"
            value={key}
            onChange={(event) => setKey(event.target.value)}
          />
          {row.keyPage && row.keyPageUrl !== undefined && (
            <button type="button" className={styles.button} onClick={() => void openExternal(row.keyPageUrl ?? '')}>
              Get a key
            </button>
          )}
          <button type="submit" className={`${styles.button} ${styles.primary}`} disabled={add.isPending}>
            {submitLabel(row)}
          </button>
        </div>
      )}
      {row.auth === 'wallet' && (
        <div className={styles.row}>
          <button type="submit" className={`${styles.button} ${styles.primary}`} disabled={add.isPending}>
            {submitLabel(row)}
          </button>
        </div>
      )}
      <Presence>{message !== null && <p className={styles.error} role="alert">{message}</p>}</Presence>
      {row.note !== undefined && <p className={styles.note}>{row.note}</p>}
      <p className={styles.note}>{keyStorageNote(row)}</p>
    </form>
  );
}

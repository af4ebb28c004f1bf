import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { MotionList, MotionListItem } from '../../core/motion/motionListItem';
import { Presence } from '../../core/motion/presence';
import {
  SYSTEM_ONE_MODES,
  systemOneKeys,
  systemOneKinds,
  systemOneModeLabels,
  systemOneProviders,
  type SystemOneKind,
  type SystemOneMode,
  type SystemOneProvider,
} from '../../core/settings/systemOneProviders';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';
import { canAddProvider, kindRow, testLines } from './systemOneForm';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function useRefresh() {
  const queryClient = useQueryClient();
  return () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: systemOneKeys.list() }),
      queryClient.invalidateQueries({ queryKey: systemOneKeys.mode() }),
    ]);
}

/** The user's own fast judges, their order and the mode; sent with every run. */
export function SystemOneSection() {
  const providers = useQuery({ queryKey: systemOneKeys.list(), queryFn: () => systemOneProviders.list() });
  const list = providers.data ?? [];
  return (
    <SectionBox
      heading="System One (fast decisions)"
      explanation="A small, fast model that answers narrow questions in about a third of a second: is this command harmless, is this note about your request, is the agent repeating itself. It never denies anything and never writes code. Tessary's own model is used when you are signed in; add your own below to have it asked first. Every judgement is shown in the run with a ⚡ mark."
    >
      <ModeChoice />
      {providers.isSuccess && list.length === 0 && (
        <p className={styles.dim}>No model of your own. Signed in, Tessary&apos;s model decides; signed out, only the fixed rules do.</p>
      )}
      <MotionList className={styles.list} aria-label="System One providers">
        {list.map((record, index) => (
          <MotionListItem key={record.id} order={index} className={styles.item}>
            <ProviderRow record={record} index={index} count={list.length} />
          </MotionListItem>
        ))}
      </MotionList>
      <SectionError>{providers.isError ? providers.error.message : null}</SectionError>
      <AddProviderForm />
    </SectionBox>
  );
}

function ModeChoice() {
  const refresh = useRefresh();
  const mode = useQuery({ queryKey: systemOneKeys.mode(), queryFn: () => systemOneProviders.getMode() });
  const change = useMutation({
    mutationFn: (next: SystemOneMode) => systemOneProviders.setMode(next),
    onSettled: refresh,
  });
  return (
    <fieldset className={styles.fieldset}>
      <legend className={styles.label}>Mode</legend>
      {SYSTEM_ONE_MODES.map((value) => (
        <label key={value} className={styles.choice}>
          <input
            type="radio"
            name="system-one-mode"
            value={value}
            checked={mode.data === value}
            disabled={!mode.isSuccess || change.isPending}
            onChange={() => change.mutate(value)}
          />
          <span>{systemOneModeLabels[value]}</span>
        </label>
      ))}
      <SectionError>{change.isError ? change.error.message : null}</SectionError>
    </fieldset>
  );
}

function ProviderRow({ record, index, count }: { record: SystemOneProvider; index: number; count: number }) {
  const refresh = useRefresh();
  const change = useMutation({
    mutationFn: (action: 'earlier' | 'later' | 'remove') =>
      action === 'remove'
        ? systemOneProviders.remove(record.id)
        : systemOneProviders.move(record.id, action === 'earlier' ? -1 : 1),
    onSettled: refresh,
  });
  const test = useMutation({
    mutationFn: async (): Promise<string[]> => {
      const spec = await systemOneProviders.spec(record);
      if (spec === null) return ['missing key or base URL'];
      return testLines(await agentApi.systemOneTest({ ...spec }));
    },
  });
  const address = record.baseUrl === undefined ? '' : ` @ ${record.baseUrl}`;
  return (
    <>
      <div className={styles.entry}>
        <span className={styles.dim}>{index + 1}.</span>
        <span className={styles.entryName}>
          <span>{record.label}</span>
          <span className={styles.mono}>
            {record.model}
            {address}
          </span>
        </span>
        <button type="button" className={styles.button} disabled={index === 0 || change.isPending} onClick={() => change.mutate('earlier')}>
          Try earlier
        </button>
        <button
          type="button"
          className={styles.button}
          disabled={index === count - 1 || change.isPending}
          onClick={() => change.mutate('later')}
        >
          Try later
        </button>
        <button type="button" className={styles.button} disabled={test.isPending} onClick={() => test.mutate()}>
          Test
        </button>
        <button
          type="button"
          className={styles.icon}
          aria-label="Remove"
          title="Remove"
          disabled={change.isPending}
          onClick={() => change.mutate('remove')}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <Presence enter="expand">
        {(test.isPending || test.isSuccess) && (
          <div className={styles.mono} aria-label={`Test of ${record.label}`} role="status">
            {test.isPending ? 'testing…' : (test.data ?? []).map((line, at) => <div key={at}>{line}</div>)}
          </div>
        )}
      </Presence>
      <SectionError>{test.isError ? errorText(test.error) : change.isError ? errorText(change.error) : null}</SectionError>
    </>
  );
}

function AddProviderForm() {
  const refresh = useRefresh();
  const [kind, setKind] = useState<SystemOneKind>('vur');
  const [model, setModel] = useState('');
  const [baseUrl, setBaseUrl] = useState(kindRow('openai-compatible').defaultBaseUrl ?? '');
  const [key, setKey] = useState('');
  const row = kindRow(kind);
  const add = useMutation({
    mutationFn: () =>
      systemOneProviders.add(kind, key, model, kind === 'openai-compatible' ? baseUrl : undefined),
    onSuccess: () => {
      setKey('');
      setModel('');
    },
    onSettled: refresh,
  });
  const allowed = !add.isPending && canAddProvider({ kind, key, baseUrl });
  return (
    <form
      className={styles.column}
      aria-label="Add a System One provider"
      onSubmit={(event) => {
        event.preventDefault();
        if (allowed) add.mutate();
      }}
    >
      <div className={styles.row}>
        <select
          className={styles.select}
          aria-label="Kind"
          value={kind}
          onChange={(event) => setKind(event.target.value as SystemOneKind)}
        >
          {systemOneKinds.map((option) => (
            <option key={option.kind} value={option.kind}>
              {option.label}
            </option>
          ))}
        </select>
        <input
          className={`${styles.input} ${styles.grow}`}
          aria-label="Model"
          placeholder={row.defaultModel}
          value={model}
          onChange={(event) => setModel(event.target.value)}
        />
      </div>
      {kind === 'openai-compatible' && (
        <input
          className={styles.input}
          aria-label="Base address"
          placeholder="http://127.0.0.1:11434/v1"
          value={baseUrl}
          onChange={(event) => setBaseUrl(event.target.value)}
        />
      )}
      <input
        className={styles.input}
        type="password"
        aria-label="API key"
        autoComplete="off"
        placeholder={row.keyNeeded ? 'API key (stored in your keychain)' : 'API key (optional for local servers)'}
        value={key}
        onChange={(event) => setKey(event.target.value)}
      />
      <p className={styles.dim}>{row.note}</p>
      <div className={styles.row}>
        <button type="submit" className={styles.primary} disabled={!allowed}>
          Add provider
        </button>
      </div>
      <SectionError>{add.isError ? add.error.message : null}</SectionError>
    </form>
  );
}

import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { ArmRecord } from '../../core/agent/api/projectTypes';
import { agentKeys } from '../../core/agent/api/keys';
import { Swap } from '../../core/motion/swap';
import { runRequestSources } from '../run/runRequest';
import { SmokeShot } from '../run/verificationExtras';
import type { CompareRequest } from '../workspaceState';
import {
  adoptStatus,
  armChoices,
  armLine,
  armTone,
  canAdopt,
  changeMark,
  CONTROL_KEY,
  fanoutBody,
  launchStatus,
  refreshInterval,
  type FanoutSources,
} from './arms';
import styles from './armsPanel.module.css';

export interface ArmsPanelProps {
  readonly projectId: string;
  readonly request: CompareRequest | null;
  /** Opens an arm's run in the run panel; the view stays on Compare. */
  readonly onOpenRun: (runId: string) => void;
  /** An arm's changes were copied into the project. */
  readonly onAdopted: () => void;
  readonly sources?: FanoutSources;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The Compare view: one prompt run side by side by several engines, each arm on its own copy of the project. */
export function ArmsPanel({ projectId, request, onOpenRun, onAdopted, sources = runRequestSources }: ArmsPanelProps) {
  const queryClient = useQueryClient();
  const [ticked, setTicked] = useState<Record<string, boolean>>({ [CONTROL_KEY]: true });
  const [status, setStatus] = useState('');
  const engines = useQuery({ queryKey: agentKeys.engines(), queryFn: () => agentApi.engines(), staleTime: 60_000 });
  const arms = useQuery({
    queryKey: agentKeys.arms(projectId),
    queryFn: () => agentApi.projects.arms(projectId),
    refetchInterval: (query) => refreshInterval(query.state.data),
  });
  const choices = armChoices(engines.data);
  const refetch = () => queryClient.invalidateQueries({ queryKey: agentKeys.arms(projectId) });

  const launch = useMutation({
    mutationFn: async (compare: CompareRequest) =>
      agentApi.projects.fanout(projectId, await fanoutBody(sources, compare, choices, ticked)),
    onSuccess: (reply) => setStatus(launchStatus(reply)),
    onError: (error) => setStatus(messageOf(error)),
    onSettled: refetch,
  });
  const adopt = useMutation({
    mutationFn: (armId: string) => agentApi.projects.adoptArm(projectId, armId),
    onSuccess: (reply) => {
      setStatus(adoptStatus(reply.adopted.length));
      onAdopted();
    },
    onSettled: refetch,
  });
  const discard = useMutation({
    mutationFn: (armId: string) => agentApi.projects.discardArm(projectId, armId),
    onSettled: refetch,
  });

  const anyTicked = choices.some((choice) => ticked[choice.key] === true);
  const prompt = request?.prompt ?? '';

  return (
    <div className={styles.panel} data-testid="arms-panel">
      <section className={styles.promptBox} aria-label="Prompt for the arms">
        <h2>Prompt for the arms</h2>
        <p className={styles.prompt}>{prompt !== '' ? prompt : 'Type a prompt in the run panel and press the compare button.'}</p>
        <div className={styles.row}>
          {choices.map((choice) => (
            <label key={choice.key}>
              <input
                type="checkbox"
                checked={ticked[choice.key] === true}
                onChange={(event) => {
                  const on = event.target.checked;
                  setTicked((was) => ({ ...was, [choice.key]: on }));
                }}
              />{' '}
              {choice.label}
            </label>
          ))}
        </div>
        <div className={styles.row}>
          <button
            type="button"
            className={`${styles.button} ${styles.primary}`}
            disabled={request === null || prompt === '' || launch.isPending || !anyTicked}
            onClick={() => request !== null && launch.mutate(request)}
          >
            Run arms
          </button>
          <Swap id={status}>
            <span className={styles.status} role="status">
              {status}
            </span>
          </Swap>
        </div>
      </section>
      {arms.data !== undefined && arms.data.length === 0 && <p className={styles.empty}>No arms yet.</p>}
      <div className={styles.grid}>
        {(arms.data ?? []).map((arm) => (
          <ArmCard
            key={arm.id}
            arm={arm}
            adopting={adopt.isPending}
            discarding={discard.isPending}
            onOpen={onOpenRun}
            onAdopt={() => adopt.mutate(arm.id)}
            onDiscard={() => discard.mutate(arm.id)}
          />
        ))}
      </div>
    </div>
  );
}

interface ArmCardProps {
  readonly arm: ArmRecord;
  readonly adopting: boolean;
  readonly discarding: boolean;
  readonly onOpen: (runId: string) => void;
  readonly onAdopt: () => void;
  readonly onDiscard: () => void;
}

function ArmCard({ arm, adopting, discarding, onOpen, onAdopt, onDiscard }: ArmCardProps) {
  return (
    <article className={styles.card} data-tone={armTone(arm)} aria-label={arm.label}>
      <header className={styles.cardHead}>
        <span>{arm.label}</span>
        <span className={styles.engine}>{arm.engine ?? 'pi'}</span>
      </header>
      <span className={styles.line}>{armLine(arm)}</span>
      {arm.runId !== undefined && arm.screenshot !== undefined && (
        <div className={styles.shot}>
          <SmokeShot runId={arm.runId} attempt={arm.screenshot} />
        </div>
      )}
      {arm.changes.length > 0 && (
        <ul className={styles.changes}>
          {arm.changes.map((change) => (
            <li key={`${change.kind}:${change.path}`}>
              {changeMark(change.kind)} {change.path}
            </li>
          ))}
        </ul>
      )}
      <div className={styles.row}>
        {arm.runId !== undefined && (
          <button type="button" className={styles.button} onClick={() => onOpen(arm.runId ?? '')}>
            Open run
          </button>
        )}
        <button
          type="button"
          className={styles.button}
          title="Copy this arm's file changes into the project"
          disabled={!canAdopt(arm) || adopting}
          onClick={onAdopt}
        >
          Adopt
        </button>
        <button
          type="button"
          className={styles.button}
          title="Delete this arm (cancels its run)"
          disabled={discarding}
          onClick={onDiscard}
        >
          Discard
        </button>
      </div>
    </article>
  );
}

import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Swap } from '../../core/motion/swap';
import { aiAccounts, type Engine } from '../../core/settings/aiAccounts';
import { REASONING_LEVELS, reasoningLevel, type ReasoningLevel } from '../../core/settings/reasoningLevel';
import { accountsView } from '../../core/settings/syncSetup';
import { AccountsBlock } from '../ai/accountsBlock';
import { enginesQuery, FLOW_POLL_MS, refreshAccounts, refreshModelLists } from '../ai/aiQueries';
import { externalEngineBadge, flowRunning, piBadge, showsCodex } from '../ai/aiTexts';
import { EngineCard } from '../ai/engineCard';
import { EnginePanel } from '../ai/enginePanel';
import styles from '../ai/ai.module.css';
import boxStyles from './sections.module.css';

const LEVEL_LABELS: Record<ReasoningLevel, string> = { off: 'Off', low: 'Low', medium: 'Medium', high: 'High' };

/** The settings section "AI for the agent": which engine runs the agent, on which account, thinking how long. */
export function AiSection() {
  const queryClient = useQueryClient();
  const view = useQuery(accountsView).data;
  const engines = useQuery({
    ...enginesQuery,
    refetchInterval: (query) => (flowRunning(query.state.data) ? FLOW_POLL_MS : false),
  }).data;
  const [reasoning, setReasoning] = useState(() => reasoningLevel.get());

  const refresh = useMutation({ mutationFn: () => refreshModelLists(queryClient) });
  const choose = useMutation({
    mutationFn: (engine: Engine) => aiAccounts.setEngine(engine),
    onSettled: () => refreshAccounts(queryClient),
  });

  const engine = view?.engine ?? 'pi';
  const record = (id: string) => engines?.find((candidate) => candidate.id === id);
  const status = refresh.isSuccess
    ? 'Model lists are up to date'
    : refresh.isError
      ? `Could not check: ${refresh.error.message}`
      : '';

  return (
    <section className={`${boxStyles.box} ${styles.section}`} aria-label="AI for the agent" data-section="ai">
      <div className={styles.heading}>
        <h2>AI for the agent</h2>
        <Swap id={status}>
          <span className={styles.small} role="status">
            {status}
          </span>
        </Swap>
        <button
          type="button"
          className={styles.button}
          title="Ask Claude Code, Codex and the model catalog for their current models"
          disabled={refresh.isPending}
          onClick={() => refresh.mutate()}
        >
          {refresh.isPending ? 'Refreshing…' : 'Refresh model list'}
        </button>
      </div>
      <p className={styles.muted}>
        Choose what powers the agent by default. You need only one of these, and you sign in right here. Each project can
        use a different one: pick it above the prompt in the project.
      </p>

      <div className={styles.cards} role="radiogroup" aria-label="Engine">
        <EngineCard
          engine="pi"
          title="Tessary agent"
          badge={piBadge(view)}
          line="Sign in with your ChatGPT subscription, or use an API key from Anthropic, OpenAI and others."
          selected={engine === 'pi'}
          onChoose={() => choose.mutate('pi')}
        >
          {view !== undefined && <AccountsBlock view={view} />}
        </EngineCard>
        <EngineCard
          engine="claude-code"
          title="Claude Code"
          badge={externalEngineBadge(record('claude-code'), 'claude')}
          line="Uses your Claude subscription (Pro or Max) through Claude Code on this computer. Anthropic allows a Claude subscription only inside Claude Code; to use Claude in the Tessary agent above you need an Anthropic API key, billed separately."
          selected={engine === 'claude-code'}
          onChoose={() => choose.mutate('claude-code')}
        >
          <EnginePanel
            engine="claude-code"
            record={record('claude-code')}
            prefix="claude"
            product="Claude"
            installable
            model={view?.engineModels['claude-code'] ?? null}
          />
        </EngineCard>
        {showsCodex(engines) && (
          <EngineCard
            engine="codex"
            title="Codex CLI"
            badge={externalEngineBadge(record('codex'), 'codex')}
            line="Runs OpenAI's own Codex agent with the ChatGPT login of the Codex CLI. You do not need it to use a ChatGPT subscription: the Tessary agent above signs in with ChatGPT directly."
            selected={engine === 'codex'}
            onChoose={() => choose.mutate('codex')}
          >
            <EnginePanel
              engine="codex"
              record={record('codex')}
              prefix="codex"
              product="ChatGPT"
              installable={false}
              model={view?.engineModels.codex ?? null}
            />
          </EngineCard>
        )}
      </div>

      <div className={styles.form}>
        <div className={styles.row}>
          <strong>Reasoning</strong>
          <div className={styles.levels} role="radiogroup" aria-label="Reasoning">
            {REASONING_LEVELS.map((level) => (
              <button
                key={level}
                type="button"
                role="radio"
                aria-checked={reasoning === level}
                className={reasoning === level ? `${styles.button} ${styles.primary}` : styles.button}
                onClick={() => {
                  reasoningLevel.set(level);
                  setReasoning(level);
                }}
              >
                {LEVEL_LABELS[level]}
              </button>
            ))}
          </div>
        </div>
        <p className={styles.note}>
          How long the Tessary agent thinks before each step. Its thinking is shown in the chat as it goes. More reasoning
          means better decisions and slower, costlier runs; Claude Code and the Codex CLI decide this on their own.
        </p>
      </div>
    </section>
  );
}

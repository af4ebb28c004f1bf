import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';
import {
  cacheHit,
  cryptoAmount,
  cryptoCsv,
  cryptoEntries,
  cryptoTotals,
  downloadText,
  fineMoney,
  money,
  runsCsv,
  runsPerModel,
  tokenCount,
  usageRuns,
  type CryptoEntry,
} from './usageFigures';

const USAGE_FRESH_MS = 10_000;
const CRYPTO_ROWS = 200;

function Figure({ value, label }: { value: string; label: string }) {
  return (
    <div className={styles.figure}>
      <span className={styles.figureValue}>{value}</span>
      <span className={styles.figureLabel}>{label}</span>
    </div>
  );
}

/** A button that offers a table as a CSV file under `name`, made when it is pressed. */
function SaveCsv({ name, csv, children }: { name: string; csv: () => string; children: string }) {
  return (
    <div className={styles.row}>
      <button type="button" className={styles.button} onClick={() => downloadText(name, csv())}>
        {children}
      </button>
    </div>
  );
}

function when(at: string): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? at : date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/** Tokens and cost over every run on this machine, and what was paid in crypto. */
export function UsageSection() {
  const usage = useQuery({ queryKey: agentKeys.usage(), queryFn: () => agentApi.usage(), staleTime: USAGE_FRESH_MS });
  const projects = useQuery({ queryKey: agentKeys.projects(), queryFn: () => agentApi.projects.list() });
  const names = new Map((Array.isArray(projects.data) ? projects.data : []).map((project) => [project.id, project.name]));
  const projectName = (id: string) => names.get(id) ?? id;
  const reply = usage.data;
  const runs = usageRuns(reply?.runs);
  const counts = runsPerModel(runs);
  const crypto = cryptoEntries(reply?.crypto);
  return (
    <SectionBox
      heading="Usage"
      explanation="Tokens and cost reported by the model provider, Claude Code or Codex, summed over every run on this machine: API keys, subscriptions and crypto alike. Cache reads are the part of the prompt that was served from the provider's cache."
    >
      {usage.isPending && <p className={styles.dim}>…</p>}
      <SectionError>{usage.isError ? usage.error.message : null}</SectionError>
      {reply !== undefined && (
        <>
          <div className={styles.figures}>
            <Figure value={money(reply.total?.costUsd ?? 0)} label="cost" />
            <Figure value={tokenCount(reply.total?.input ?? 0)} label="input" />
            <Figure value={tokenCount(reply.total?.output ?? 0)} label="output" />
            <Figure value={cacheHit(reply.cacheHitRate)} label="cache hit" />
          </div>
          {runs.length === 0 ? (
            <p className={styles.dim}>No runs yet.</p>
          ) : (
            <>
              <table className={styles.table} aria-label="Usage by model">
                <thead>
                  <tr>
                    <th>model</th>
                    <th>runs</th>
                    <th>input</th>
                    <th>output</th>
                    <th>cache hit</th>
                    <th>cost</th>
                  </tr>
                </thead>
                <tbody>
                  {Object.entries(reply.byModel ?? {}).map(([model, row]) => (
                    <tr key={model}>
                      <td>{model}</td>
                      <td>{counts.get(model) ?? 0}</td>
                      <td>{tokenCount(row.input)}</td>
                      <td>{tokenCount(row.output)}</td>
                      <td>{cacheHit(row.cacheHitRate)}</td>
                      <td>{money(row.costUsd)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <SaveCsv name="tessary-usage.csv" csv={() => runsCsv(runs, projectName)}>
                Save every run as CSV
              </SaveCsv>
            </>
          )}
          <CryptoUsage entries={crypto} projectName={projectName} />
        </>
      )}
    </SectionBox>
  );
}

function CryptoUsage({ entries, projectName }: { entries: readonly CryptoEntry[]; projectName: (id: string) => string }) {
  const totals = cryptoTotals(entries);
  return (
    <div className={styles.column}>
      <h3 className={styles.row} style={{ margin: 0, fontSize: 15 }}>
        Paid in crypto <span className={styles.tag}>experimental</span>
      </h3>
      <p className={styles.explanation}>
        AI paid for with crypto: requests answered by Venice from the agent&apos;s wallet (USDC) and by Routstr nodes
        (bitcoin), and each time you filled such a balance. The coin amount is shown beside the dollars it stood for at
        that moment, with the time, as your accountant will want it. This list is kept on this computer only. What the
        agent bought from other services is under{' '}
        <Link to="/settings" search={{ section: 'purchases' }}>
          Agent purchases
        </Link>
        .
      </p>
      {entries.length === 0 ? (
        <p className={styles.dim}>Nothing yet.</p>
      ) : (
        <>
          <div className={styles.figures}>
            <Figure value={totals.usd} label="used for AI, in dollars" />
            <Figure value={totals.bitcoin} label="used for AI, bitcoin" />
            <Figure value={totals.usdc} label="used for AI, USDC" />
          </div>
          <table className={styles.table} aria-label="Paid in crypto">
            <thead>
              <tr>
                <th>When</th>
                <th>What</th>
                <th>Paid to</th>
                <th>Crypto</th>
                <th>Dollars</th>
              </tr>
            </thead>
            <tbody>
              {entries.slice(0, CRYPTO_ROWS).map((entry, at) => (
                <tr key={`${entry.at}-${at}`}>
                  <td title={entry.at}>{when(entry.at)}</td>
                  <td>
                    {entry.kind === 'top-up' ? 'Balance filled' : entry.model === '' ? 'A request' : entry.model}
                    {entry.projectId === '' ? '' : ` · ${projectName(entry.projectId)}`}
                  </td>
                  <td>{entry.provider === 'venice' ? 'Venice' : entry.where}</td>
                  <td>{cryptoAmount(entry)}</td>
                  <td>{fineMoney(entry.usd)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <SaveCsv name="tessary-crypto-usage.csv" csv={() => cryptoCsv(entries, projectName)}>
            Save as CSV
          </SaveCsv>
        </>
      )}
    </div>
  );
}

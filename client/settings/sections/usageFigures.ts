// How the Usage section writes its figures and the CSV files it offers. Replies are read defensively: a
// field the agent left out counts as zero or empty rather than breaking the table.

export interface UsageRun {
  readonly createdAt: string;
  readonly projectId: string;
  readonly engine: string;
  readonly model: string;
  readonly runId: string;
  readonly input: number;
  readonly output: number;
  readonly cacheRead: number;
  readonly cacheWrite: number;
  readonly costUsd: number;
}

export interface CryptoEntry {
  readonly at: string;
  readonly kind: string;
  readonly provider: string;
  readonly where: string;
  readonly asset: string;
  readonly amount: string;
  readonly usd: number | null;
  readonly model: string;
  readonly projectId: string;
  readonly runId: string;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';

export function usageRuns(runs: unknown): UsageRun[] {
  if (!Array.isArray(runs)) return [];
  return runs.map((raw) => {
    const run = record(raw);
    const usage = record(run.usage);
    return {
      createdAt: text(run.createdAt),
      projectId: text(run.projectId),
      engine: text(run.engine),
      model: text(run.model),
      runId: text(run.runId),
      input: num(usage.input),
      output: num(usage.output),
      cacheRead: num(usage.cacheRead),
      cacheWrite: num(usage.cacheWrite),
      costUsd: num(usage.costUsd),
    };
  });
}

export function cryptoEntries(entries: unknown): CryptoEntry[] {
  if (!Array.isArray(entries)) return [];
  return entries.map((raw) => {
    const entry = record(raw);
    return {
      at: text(entry.at),
      kind: text(entry.kind),
      provider: text(entry.provider),
      where: text(entry.where),
      asset: text(entry.asset),
      amount: text(entry.amount),
      usd: typeof entry.usd === 'number' && Number.isFinite(entry.usd) ? entry.usd : null,
      model: text(entry.model),
      projectId: text(entry.projectId),
      runId: text(entry.runId),
    };
  });
}

/** Below 1000 as is; from 1000 on as thousands with one decimal and "k". */
export function tokenCount(count: number): string {
  return count < 1000 ? String(count) : `${(count / 1000).toFixed(1)}k`;
}

export const money = (usd: number) => `$${usd.toFixed(2)}`;

/** Money with four decimals for the small amounts single requests cost. */
export const fineMoney = (usd: number | null) =>
  usd === null ? '—' : `$${usd > 0 && usd < 0.01 ? usd.toFixed(4) : usd.toFixed(2)}`;

export const cacheHit = (rate: number | null | undefined) =>
  typeof rate === 'number' && Number.isFinite(rate) ? `${Math.round(rate * 100)}%` : '—';

/** The runs counted per model, an empty model counted as "unknown". */
export function runsPerModel(runs: readonly UsageRun[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const run of runs) {
    const model = run.model === '' ? 'unknown' : run.model;
    counts.set(model, (counts.get(model) ?? 0) + 1);
  }
  return counts;
}

export const sats = (count: number) => `${Math.round(count).toLocaleString('en-US')} sats`;

export function usdcAmount(amount: number): string {
  return `${amount > 0 && amount < 0.01 ? amount.toFixed(4) : amount.toFixed(2)} USDC`;
}

/** A crypto entry's coin amount in its asset's own format. */
export function cryptoAmount(entry: CryptoEntry): string {
  const amount = Number(entry.amount);
  if (!Number.isFinite(amount)) return entry.amount;
  return entry.asset === 'BTC' ? sats(amount * 100_000_000) : usdcAmount(amount);
}

/** What the AI requests paid in crypto came to: dollars, bitcoin as sats, and USDC. */
export function cryptoTotals(entries: readonly CryptoEntry[]) {
  const inference = entries.filter((entry) => entry.kind === 'inference');
  const sum = (asset: string) =>
    inference.filter((entry) => entry.asset === asset).reduce((total, entry) => total + (Number(entry.amount) || 0), 0);
  return {
    usd: money(inference.reduce((total, entry) => total + (entry.usd ?? 0), 0)),
    bitcoin: sats(sum('BTC') * 100_000_000),
    usdc: usdcAmount(sum('USDC')),
  };
}

/** CSV: every field quoted with inner quotes doubled, fields joined by commas, lines by line feeds. */
export function csv(rows: readonly (readonly (string | number)[])[]): string {
  return rows.map((row) => row.map((field) => `"${String(field).replaceAll('"', '""')}"`).join(',')).join('\n');
}

const isoTime = (value: string) => {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toISOString();
};

export function runsCsv(runs: readonly UsageRun[], projectName: (id: string) => string): string {
  return csv([
    ['when', 'project', 'engine', 'model', 'input tokens', 'output tokens', 'cache read', 'cache write', 'usd', 'run'],
    ...runs.map((run) => [
      isoTime(run.createdAt),
      projectName(run.projectId),
      run.engine,
      run.model,
      run.input,
      run.output,
      run.cacheRead,
      run.cacheWrite,
      run.costUsd,
      run.runId,
    ]),
  ]);
}

export function cryptoCsv(entries: readonly CryptoEntry[], projectName: (id: string) => string): string {
  return csv([
    ['when (UTC)', 'what', 'provider', 'paid to', 'asset', 'amount', 'usd at the time', 'model', 'project', 'run'],
    ...entries.map((entry) => [
      isoTime(entry.at),
      entry.kind,
      entry.provider,
      entry.where,
      entry.asset,
      entry.amount,
      entry.usd ?? '',
      entry.model,
      entry.projectId === '' ? '' : projectName(entry.projectId),
      entry.runId,
    ]),
  ]);
}

/** Offers a text as a file under its name, releasing the in-memory copy a little later. */
export function downloadText(name: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: 'text/csv' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  window.setTimeout(() => URL.revokeObjectURL(url), 2000);
}

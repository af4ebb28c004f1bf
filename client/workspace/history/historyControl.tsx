export function HistoryControl(_props: { projectId: string; runRunning: boolean; onRestored(): void }) {
  return null;
}

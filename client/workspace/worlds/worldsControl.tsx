export function WorldsControl(_props: { projectId: string; runRunning: boolean; onUse(prompt: string): void }) {
  return null;
}

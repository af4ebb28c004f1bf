export function AssetsTab(_props: { projectId: string }) {
  return null;
}

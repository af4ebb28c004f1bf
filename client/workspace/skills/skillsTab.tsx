export function SkillsTab(_props: { projectId: string }) {
  return null;
}

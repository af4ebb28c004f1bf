import type { SkillRecord } from '../../core/agent/api/settingsTypes';

export interface ProjectSkill extends SkillRecord {
  readonly description?: string;
  readonly source?: string;
  readonly offInSettings?: boolean;
}

/** The heading of the skills of one source. */
export function sourceHeading(source: string): string {
  if (source === 'user') return 'Yours';
  if (source === 'template') return 'Comes with the template';
  return `From ${source}`;
}

/** Skills grouped by source, groups in the order their first skill came. */
export function groupBySource(skills: readonly ProjectSkill[]): { source: string; skills: ProjectSkill[] }[] {
  const groups = new Map<string, ProjectSkill[]>();
  for (const skill of skills) {
    const source = skill.source ?? '';
    const group = groups.get(source);
    if (group === undefined) groups.set(source, [skill]);
    else group.push(skill);
  }
  return [...groups].map(([source, members]) => ({ source, skills: members }));
}

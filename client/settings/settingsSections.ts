// The fixed, grouped list of settings sections and the choice of the one shown. The route's search value
// `section` names a key of this table, so any screen can link straight to a section.

export type SectionKey =
  | 'account'
  | 'team'
  | 'apps'
  | 'ai'
  | 'system-one'
  | 'fast'
  | 'budget'
  | 'spending'
  | 'purchases'
  | 'memory'
  | 'projects'
  | 'components'
  | 'engines'
  | 'services'
  | 'plugins'
  | 'cloud'
  | 'updates'
  | 'usage'
  | 'telemetry';

/** What decides whether a section is listed. */
export interface SectionContext {
  readonly insideHost: boolean;
}

export interface SectionRow {
  readonly key: SectionKey;
  readonly label: string;
  /** Listed only when this holds; absent means always. */
  readonly listedWhen?: (context: SectionContext) => boolean;
}

export interface SectionGroup {
  readonly title: string;
  readonly sections: readonly SectionRow[];
}

export const settingsSections: readonly SectionGroup[] = [
  {
    title: 'Account',
    sections: [
      { key: 'account', label: 'Tessary account' },
      { key: 'team', label: 'Team' },
      { key: 'apps', label: 'Published apps' },
    ],
  },
  {
    title: 'Agent',
    sections: [
      { key: 'ai', label: 'AI for the agent' },
      { key: 'system-one', label: 'System One' },
      { key: 'fast', label: 'Fast mode' },
      { key: 'budget', label: 'Run budget' },
      { key: 'spending', label: 'Agent spending' },
      { key: 'purchases', label: 'Agent purchases' },
      { key: 'memory', label: 'Memory' },
    ],
  },
  {
    title: 'Workspace',
    sections: [
      { key: 'projects', label: 'Projects folder' },
      { key: 'components', label: 'Components' },
      { key: 'engines', label: 'Native engines' },
      { key: 'services', label: 'Connected services' },
      { key: 'plugins', label: 'Plugins and skills' },
      { key: 'cloud', label: 'Cloud Agents' },
    ],
  },
  {
    title: 'App',
    sections: [
      // The updater belongs to the desktop host; a browser page has nothing to update.
      { key: 'updates', label: 'Updates', listedWhen: (context) => context.insideHost },
      { key: 'usage', label: 'Usage' },
      { key: 'telemetry', label: 'Help improve Tessary' },
    ],
  },
];

/** The groups with only their listed sections; a group left without any is dropped. */
export function listedGroups(context: SectionContext, groups: readonly SectionGroup[] = settingsSections): SectionGroup[] {
  return groups
    .map((group) => ({
      title: group.title,
      sections: group.sections.filter((row) => row.listedWhen === undefined || row.listedWhen(context)),
    }))
    .filter((group) => group.sections.length > 0);
}

/** The listed section named by `section`, else the first listed one. */
export function chooseSection(section: string | undefined, context: SectionContext): SectionRow {
  const listed = listedGroups(context).flatMap((group) => group.sections);
  const first = listed[0];
  if (first === undefined) throw new Error('The settings table lists no section.');
  return listed.find((row) => row.key === section) ?? first;
}

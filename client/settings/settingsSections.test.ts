import { describe, expect, it } from 'vitest';
import { chooseSection, listedGroups } from './settingsSections';

const inside = { insideHost: true };
const outside = { insideHost: false };

describe('the choice of the settings section', () => {
  it.each([
    ['absent', undefined, outside, 'account'],
    ['unknown', 'nowhere', inside, 'account'],
    ['a listed key', 'system-one', outside, 'system-one'],
    ['the last key', 'telemetry', outside, 'telemetry'],
    ['updates inside the host', 'updates', inside, 'updates'],
    ['updates outside the host', 'updates', outside, 'account'],
    ['a label instead of a key', 'Fast mode', inside, 'account'],
  ])('%s chooses %s', (_, section, context, expected) => {
    expect(chooseSection(section, context).key).toBe(expected);
  });

  it('lists the groups in order, with Updates only inside the host', () => {
    const keys = (context: { insideHost: boolean }) =>
      listedGroups(context).map((group) => [group.title, group.sections.map((row) => row.key)]);
    expect(keys(inside)).toEqual([
      ['Account', ['account', 'team', 'apps']],
      ['Agent', ['ai', 'system-one', 'fast', 'budget', 'spending', 'purchases', 'memory']],
      ['Workspace', ['projects', 'components', 'engines', 'services', 'plugins', 'cloud']],
      ['App', ['updates', 'usage', 'telemetry']],
    ]);
    expect(keys(outside)[3]).toEqual(['App', ['usage', 'telemetry']]);
  });

  it('drops a group left without a listed section', () => {
    const groups = [
      { title: 'Host', sections: [{ key: 'updates' as const, label: 'Updates', listedWhen: () => false }] },
      { title: 'App', sections: [{ key: 'usage' as const, label: 'Usage' }] },
    ];
    expect(listedGroups(outside, groups).map((group) => group.title)).toEqual(['App']);
  });
});

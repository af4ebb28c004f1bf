import { describe, expect, it } from 'vitest';
import catalogue from '../../../templates/catalogue.json';
import { DEFAULT_TEMPLATE, templateCatalogue, type TemplateKind } from './templateCatalogue';

describe('the template catalogue', () => {
  it('lists sixteen distinct identifiers, the picker’s default first, each with four or five ideas', () => {
    const ids = templateCatalogue.ids();
    expect(ids).toHaveLength(16);
    expect(new Set(ids).size).toBe(16);
    expect(ids[0]).toBe('react-xr-developer');
    expect(DEFAULT_TEMPLATE).toBe('react-xr-developer');
    for (const id of ids) {
      expect(id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*-developer$/);
      const ideas = templateCatalogue.lookup(id)?.ideas ?? [];
      expect([4, 5], id).toContain(ideas.length);
    }
  });

  it('offers exactly the list the agent service is built from, in its order and with its labels', () => {
    const offered = templateCatalogue.ids().map((id) => ({ id, label: templateCatalogue.lookup(id)?.label }));
    expect(offered).toEqual(catalogue.templates.map(({ id, label }) => ({ id, label })));
  });

  it.each([
    ['react-xr-developer', true, 'React XR', 'web'],
    ['unity-quest-developer', true, 'Unity for Quest', 'unity'],
    ['unreal-xr-developer', true, 'Unreal Engine XR', 'unreal'],
    ['visionos-developer', true, 'Apple Vision Pro', 'visionos'],
    ['retired-developer', false, undefined, undefined],
    ['React XR', false, undefined, undefined],
    ['constructor', false, undefined, undefined],
    ['', false, undefined, undefined],
  ])('%s: known %s, label %s, kind %s', (id, known, label, kind) => {
    expect(templateCatalogue.isKnownTemplate(id)).toBe(known);
    expect(templateCatalogue.lookup(id)?.label).toBe(label);
    expect(templateCatalogue.lookup(id)?.kind).toBe(kind);
  });

  it('knows no template for a missing identifier', () => {
    expect(templateCatalogue.isKnownTemplate(undefined)).toBe(false);
    expect(templateCatalogue.isKnownTemplate(null)).toBe(false);
  });

  it.each<[TemplateKind, boolean]>([
    ['web', false],
    ['unity', true],
    ['unreal', true],
    ['visionos', true],
  ])('a %s project is native: %s', (kind, native) => {
    expect(templateCatalogue.isNativeKind(kind)).toBe(native);
  });
});

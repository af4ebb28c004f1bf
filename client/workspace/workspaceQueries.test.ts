import { describe, expect, it } from 'vitest';
import type { ProjectRecord } from '../core/agent/api/projectTypes';
import { isInstalling, isNativeProject } from './workspaceQueries';

const project = (template: string, install: ProjectRecord['install'] = 'done'): ProjectRecord => ({
  id: 'p1',
  name: 'P',
  template,
  install,
});

describe('project kinds and install states', () => {
  it.each([
    ['react-xr-developer', false],
    ['unity-quest-developer', true],
    ['unreal-xr-developer', true],
    ['visionos-developer', true],
    ['someone-elses-template', false],
  ])('%s is native: %s', (template, native) => {
    expect(isNativeProject(project(template))).toBe(native);
  });

  it.each([
    [undefined, true],
    [project('x', 'pending'), true],
    [project('x', 'running'), true],
    [project('x', 'done'), false],
    [project('x', 'failed'), false],
  ])('%j is installing: %s', (record, installing) => {
    expect(isInstalling(record)).toBe(installing);
    expect(isNativeProject(undefined)).toBe(false);
  });
});

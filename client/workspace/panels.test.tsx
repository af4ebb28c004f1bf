import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { agentApi } from '../core/agent/api/agentApi';
import type { WorldList } from '../core/agent/api/projectTypes';
import type { SkillRecord } from '../core/agent/api/settingsTypes';
import { MemoryBox } from './files/memoryBox';
import { SkillsTab } from './skills/skillsTab';
import { WorldsControl } from './worlds/worldsControl';

function renderWith(children: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(<QueryClientProvider client={client}>{children}</QueryClientProvider>);
}

describe('the skills tab', () => {
  const skills: SkillRecord[] = [
    { name: 'physics', description: 'Rigid bodies', source: 'template', enabled: true, offInSettings: false },
    { name: 'tone', description: 'How to write', source: 'user', enabled: false, offInSettings: false },
    { name: 'old', description: 'Legacy', source: 'template', enabled: false, offInSettings: true },
  ];

  it('counts the skills that are on, groups them by source and switches one for the project', async () => {
    vi.spyOn(agentApi.skills, 'forProject').mockResolvedValue(skills);
    const enable = vi.spyOn(agentApi.skills, 'enableForProject').mockResolvedValue({});
    renderWith(<SkillsTab projectId="p1" />);
    expect(
      await screen.findByText(
        'Skills are instructions the agent reads when a task calls for one. 1 of 3 are on for this project; a change applies from the next request.',
      ),
    ).toBeInTheDocument();
    expect(screen.getAllByRole('heading').map((heading) => heading.textContent)).toEqual([
      'Comes with the template',
      'Yours',
    ]);
    const old = screen.getByRole('checkbox', { name: /old/ });
    expect(old).toBeDisabled();
    expect(screen.getByText('Switched off in Settings for every project.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('checkbox', { name: /tone/ }));
    await vi.waitFor(() => expect(enable).toHaveBeenCalledWith('p1', 'tone', true));
    await vi.waitFor(() => expect(agentApi.skills.forProject).toHaveBeenCalledTimes(2));
  });

  it('says how to add skills when the project has none', async () => {
    vi.spyOn(agentApi.skills, 'forProject').mockResolvedValue([]);
    renderWith(<SkillsTab projectId="p1" />);
    expect(
      await screen.findByText(
        'This project has no skills. Add your own under Settings → Plugins and connectors → Skills.',
      ),
    ).toBeInTheDocument();
  });
});

describe('the worlds popover', () => {
  const list: WorldList = {
    worlds: [
      { name: 'beach', own: false, bytes: 31_457_280, collider: true, prompt: 'a sunny beach' },
      { name: 'my-room', own: true, bytes: 2_097_152, collider: false },
    ],
    maxBytes: 262_144_000,
    types: ['spz', 'ply'],
  };

  it('is not offered while the project has no world', async () => {
    const listed = vi.spyOn(agentApi.worlds, 'list').mockResolvedValue({ ...list, worlds: [] });
    renderWith(<WorldsControl projectId="p1" runRunning={false} onUse={() => undefined} />);
    await vi.waitFor(() => expect(listed).toHaveBeenCalled());
    expect(screen.queryByRole('button', { name: /Worlds/ })).toBeNull();
  });

  it('lists the worlds, starts a run to use one, and adds a splat by its path outside the desktop', async () => {
    vi.spyOn(agentApi.worlds, 'list').mockResolvedValue(list);
    const add = vi.spyOn(agentApi.worlds, 'add').mockResolvedValue({});
    const onUse = vi.fn();
    renderWith(<WorldsControl projectId="p1" runRunning={false} onUse={onUse} />);
    fireEvent.click(await screen.findByRole('button', { name: /Worlds/ }));
    const popover = screen.getByRole('dialog', { name: 'Worlds' });
    expect(within(popover).getByText('Worlds · 2')).toBeInTheDocument();
    expect(within(popover).getByText('Generated · 30 MB')).toHaveAttribute('title', 'a sunny beach');
    expect(within(popover).getByText('Your splat · 2.0 MB · flat floor, nothing solid')).toBeInTheDocument();
    expect(
      within(popover).getByText(
        'Add a splat of your own: a capture of a real place, or one made elsewhere (.spz, .ply; up to 250 MB).',
      ),
    ).toBeInTheDocument();
    expect(within(popover).getAllByRole('button', { name: 'Remove this splat from the project' })).toHaveLength(1);

    fireEvent.click(within(popover).getByRole('checkbox'));
    fireEvent.change(within(popover).getByPlaceholderText('/full/path/to/scan.spz'), {
      target: { value: '/home/u/scan.spz' },
    });
    fireEvent.click(within(popover).getByRole('button', { name: 'Add' }));
    await vi.waitFor(() => expect(add).toHaveBeenCalledWith('p1', { file: '/home/u/scan.spz', yUp: true }));
    await vi.waitFor(() => expect(within(popover).getByPlaceholderText('/full/path/to/scan.spz')).toHaveValue(''));

    fireEvent.click(within(popover).getAllByRole('button', { name: 'Use it' })[1] as HTMLElement);
    expect(onUse).toHaveBeenCalledWith(
      'Use the world "my-room" (public/worlds/my-room) as this app\'s world. It is my own splat: check its size ' +
        'and where its floor is, and correct them in its world.json if they are off.',
    );
    await vi.waitFor(() => expect(screen.queryByRole('dialog', { name: 'Worlds' })).toBeNull());
  });

  it('offers no "Use it" while a run is running', async () => {
    vi.spyOn(agentApi.worlds, 'list').mockResolvedValue(list);
    renderWith(<WorldsControl projectId="p1" runRunning onUse={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: /Worlds/ }));
    for (const use of screen.getAllByRole('button', { name: 'Use it' })) expect(use).toBeDisabled();
  });
});

describe('the project memory box', () => {
  it('remembers a typed text, titled by its first 60 characters', async () => {
    vi.spyOn(agentApi.memory, 'list').mockResolvedValue({ user: [], project: [] });
    const add = vi.spyOn(agentApi.memory, 'add').mockResolvedValue({});
    renderWith(<MemoryBox projectId="p1" />);
    expect(await screen.findByText('Nothing saved about this project yet.')).toBeInTheDocument();
    expect(screen.getByRole('heading')).toHaveTextContent('Project memory · 0');
    const field = screen.getByPlaceholderText('Remember about this project…');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });

    const text = 'Keep every surface matte: the headset shows glare on glossy materials and users notice.';
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await vi.waitFor(() =>
      expect(add).toHaveBeenCalledWith(
        { scope: 'project', kind: 'convention', title: text.slice(0, 60), body: text },
        'p1',
      ),
    );
    await vi.waitFor(() => expect(field).toHaveValue(''));
    expect(add).toHaveBeenCalledTimes(1);
    expect(agentApi.memory.list).toHaveBeenCalledTimes(2);
  });
});

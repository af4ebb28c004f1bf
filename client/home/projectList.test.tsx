import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { agentKeys } from '../core/agent/api/keys';
import type { ProjectSummary } from '../core/agent/api/projectTypes';
import { deferred, settled } from '../core/testing/stubFetch';
import { fakeAgent, renderHomePart } from './homeTesting';
import { ProjectList, cloudBadge, projectDetails } from './projectList';

const project = (fields: Partial<ProjectSummary> & { id: string }): ProjectSummary => ({
  name: `Scene ${fields.id}`,
  template: 'react-xr-developer',
  install: 'done',
  ...fields,
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a project row', () => {
  it.each([
    ['a local project', project({ id: 'a1' }), null, 'react-xr-developer · a1 · deps done'],
    ['an install that waits', project({ id: 'a2', install: 'pending' }), null, 'react-xr-developer · a2 · deps pending'],
    [
      'a failed install, by the last line of its output only',
      project({ id: 'a3', install: 'failed', installError: 'npm ERR! code E404\nnpm ERR! 404 Not Found: three@9\n' }),
      null,
      'react-xr-developer · a3 · deps failed — npm ERR! 404 Not Found: three@9',
    ],
    [
      'a cloud project, whatever its install says',
      project({ id: 'a4', install: 'failed', installError: 'x', cloud: { provider: 'tessary' } }),
      'cloud',
      'react-xr-developer · a4 · runs in the cloud',
    ],
    [
      'a cloud project shared with a team',
      project({ id: 'a5', template: 'retired-developer', cloud: { provider: 'tessary', shared: true } }),
      'team',
      'retired-developer · a5 · runs in the cloud',
    ],
    ['a record whose cloud has no provider', project({ id: 'a6', cloud: { provider: '' } }), null, 'react-xr-developer · a6 · deps done'],
  ])('shows %s', (_, summary, badge, details) => {
    expect(cloudBadge(summary)).toBe(badge);
    expect(projectDetails(summary)).toBe(details);
  });
});

describe('the project list', () => {
  it('lists the projects in the agent service’s order, each opening its workspace', async () => {
    fakeAgent({
      'GET /projects': () =>
        Response.json([
          project({ id: 'zz9', name: 'Marble run' }),
          project({ id: 'aa1', name: 'Shop', cloud: { provider: 'tessary', shared: true } }),
        ]),
    });
    await renderHomePart(<ProjectList />);
    const rows = await screen.findAllByRole('listitem');
    expect(rows.map((row) => within(row).getByRole('link').textContent)).toEqual([
      'Marble runreact-xr-developer · zz9 · deps done',
      'Shopteamreact-xr-developer · aa1 · runs in the cloud',
    ]);
    await userEvent.click(within(rows[1]!).getByRole('link'));
    expect(await screen.findByTestId('workspace')).toHaveTextContent('aa1');
  });

  it('says so when there are no projects', async () => {
    fakeAgent({ 'GET /projects': () => Response.json([]) });
    await renderHomePart(<ProjectList />);
    expect(await screen.findByRole('listitem')).toHaveTextContent(/^No projects yet\.$/);
  });

  it('is asked for only once the agent service has answered', async () => {
    const health = deferred<Response>();
    const agent = fakeAgent({ 'GET /health': () => health.promise, 'GET /projects': () => Response.json([]) });
    await renderHomePart(<ProjectList />, { agentReady: false });
    await vi.waitFor(() => expect(agent.names()).toContain('GET /health'));
    await settled();
    expect(agent.names()).not.toContain('GET /projects');

    health.resolve(Response.json({}));
    expect(await screen.findByRole('listitem')).toHaveTextContent('No projects yet.');
    expect(agent.names()).toEqual(['GET /health', 'GET /projects']);
  });

  it('is read every 2000 ms only while an installation waits or runs', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const replies: ProjectSummary[][] = [
      [project({ id: 'p1', install: 'pending' })],
      [project({ id: 'p1', install: 'running' })],
      [project({ id: 'p1', install: 'done' })],
    ];
    let reads = 0;
    const agent = fakeAgent({ 'GET /projects': () => Response.json(replies[Math.min(reads++, replies.length - 1)]) });
    const { queryClient } = await renderHomePart(<ProjectList />);
    expect(await screen.findByText(/deps pending$/)).toBeVisible();

    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText(/deps running$/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText(/deps done$/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(agent.count('GET /projects')).toBe(3);

    // A new installation (another screen marked the list stale) starts the polling again.
    replies.push([project({ id: 'p1' }), project({ id: 'p2', install: 'running' })], [project({ id: 'p1' }), project({ id: 'p2' })]);
    await act(() => queryClient.invalidateQueries({ queryKey: agentKeys.projects() }));
    expect(await screen.findByText(/p2 · deps running$/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText(/p2 · deps done$/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(agent.count('GET /projects')).toBe(5);
  });
});

describe('deleting a project', () => {
  const twoProjects = () => {
    let deleted = false;
    const agent = fakeAgent({
      'GET /projects': () => {
        const keep = project({ id: 'k1', name: 'Keep' });
        return Response.json(deleted ? [keep] : [keep, project({ id: 'g1', name: 'Old "demo"' })]);
      },
      'DELETE /projects/g1': () => {
        deleted = true;
        return Response.json({ ok: true });
      },
    });
    return agent;
  };

  it('asks first, and nothing happens when the user says no', async () => {
    const agent = twoProjects();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await renderHomePart(<ProjectList />);
    await userEvent.click(await screen.findByRole('button', { name: 'Delete Old "demo"' }));
    expect(confirm).toHaveBeenCalledWith('Delete "Old "demo""?');
    await settled();
    expect(agent.names().filter((name) => name.startsWith('DELETE'))).toEqual([]);
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });

  it('removes the project once confirmed and reads the list again', async () => {
    const agent = twoProjects();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await renderHomePart(<ProjectList />);
    const button = await screen.findByRole('button', { name: 'Delete Old "demo"' });
    expect(button).toHaveAttribute('title', 'Delete');
    await userEvent.click(button);
    await vi.waitFor(() => expect(screen.queryByText('Old "demo"')).toBeNull());
    expect(agent.names().filter((name) => name !== 'GET /health')).toEqual(['GET /projects', 'DELETE /projects/g1', 'GET /projects']);
  });

  it('leaves the list as it was when the removal fails, without reading it again', async () => {
    const agent = fakeAgent({
      'GET /projects': () => Response.json([project({ id: 'g1', name: 'Busy' })]),
      'DELETE /projects/g1': () => Response.json({ error: 'The project is open in a run.' }, { status: 409 }),
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await renderHomePart(<ProjectList />);
    await userEvent.click(await screen.findByRole('button', { name: 'Delete Busy' }));
    await vi.waitFor(() => expect(agent.count('DELETE /projects/g1')).toBe(1));
    await settled();
    expect(agent.count('GET /projects')).toBe(1);
    expect(screen.getByText('Busy')).toBeVisible();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { agentConnection } from '../core/agent/agentConnection';
import { agentKeys } from '../core/agent/api/keys';
import { hostedKeys } from '../core/hosted/hostedKeys';
import { fakeAccount, fakeHostedService, HOSTED_BASE } from '../core/hosted/hostedTesting';
import { setAccountSession } from '../core/settings/session';
import { deferred, settled, type SentRequest } from '../core/testing/stubFetch';
import { renderHomePart } from './homeTesting';
import { TeamSection } from './teamSection';

afterEach(() => setAccountSession(null));

const TEAM = { team: { name: 'Blue Wing', role: 'member', members: [], invitations: [] }, invited: [] };
const NO_TEAM = { team: null, invited: [] };
const NOT_AVAILABLE = { error: 'Cloud projects are not available in this version of Tessary yet.' };

const project = (ref: string, name: string, state: string, open: boolean) => ({ ref, name, state, open });

type Reply = Response | Promise<Response>;

/** The hosted service answers `team`; the agent answers its team list with `teamProjects`. */
function services(team: unknown, teamProjects: () => Reply, join: (request: SentRequest) => Reply = () => Response.json({})) {
  agentConnection.announce({ port: 4799, token: 'a'.repeat(64) });
  return fakeHostedService((request) => {
    const url = new URL(request.url);
    if (request.url.startsWith(HOSTED_BASE)) return Response.json(team);
    if (url.pathname === '/cloud/team') return teamProjects();
    if (url.pathname.endsWith('/join')) return join(request);
    return Response.json({ error: `no route ${url.pathname}` }, { status: 404 });
  });
}

const paths = (sent: SentRequest[]) => sent.map((request) => new URL(request.url).pathname);

describe('TeamSection', () => {
  // Every way the section stays away: the home screen then looks as it does without a team.
  it.each([
    ['signed out', null, TEAM, () => Response.json({ projects: [project('t1', 'Gallery', 'running', false)] })],
    ['signed in without a team', 'tok', NO_TEAM, () => Response.json({ projects: [project('t1', 'Gallery', 'running', false)] })],
    ['the agent cannot list team projects', 'tok', TEAM, () => Response.json(NOT_AVAILABLE, { status: 501 })],
    ['every shared project is already open here', 'tok', TEAM, () => Response.json({ projects: [project('t1', 'Gallery', 'running', true)] })],
    ['the team shares nothing', 'tok', TEAM, () => Response.json({ projects: [] })],
  ] as const)('hidden when %s', async (_, token, team, teamProjects) => {
    const account = fakeAccount(token);
    const { sent } = services(team, teamProjects);
    await renderHomePart(<TeamSection />);
    account.notify(token === null ? null : { id: 'u1', email: 'a@x.io' });
    if (token === null) await settled();
    else if (team === NO_TEAM) await waitFor(() => expect(paths(sent)).toContain('/api/team'));
    else await waitFor(() => expect(paths(sent)).toContain('/cloud/team'));
    await settled();
    expect(screen.queryByRole('region', { name: 'Team projects' })).toBeNull();
    if (token === null) expect(sent).toHaveLength(0);
    if (team === NO_TEAM) expect(paths(sent)).not.toContain('/cloud/team');
  });

  it('lists the shared projects not open here, under the team name, with the account as credentials', async () => {
    const account = fakeAccount('tok-7');
    const { sent } = services(TEAM, () =>
      Response.json({
        projects: [
          project('t1', 'Gallery', 'running', false),
          project('t2', 'Showroom', 'running', true),
          project('t3', 'Museum', 'paused', false),
        ],
      }),
    );
    await renderHomePart(<TeamSection />);
    account.notify({ id: 'u1', email: 'a@x.io' });
    const section = await screen.findByRole('region', { name: 'Team projects' });
    expect(within(section).getByRole('heading')).toHaveTextContent('Shared with Blue Wing');
    const rows = section.querySelectorAll('[data-team-project]');
    expect([...rows].map((row) => row.textContent)).toEqual([
      'GalleryRuns in Tessary cloud.Open',
      'MuseumRuns in Tessary cloud · paused, wakes when opened.Open',
    ]);
    const list = sent.find((request) => new URL(request.url).pathname === '/cloud/team');
    expect(JSON.parse(String(list?.init.body))).toEqual({ credentials: { accessToken: 'tok-7' } });
  });

  it('opening joins the project, locks every button meanwhile, then goes to it', async () => {
    const account = fakeAccount('tok-7');
    const joined = deferred<Response>();
    const { sent } = services(
      TEAM,
      () => Response.json({ projects: [project('team/1', 'Gallery', 'running', false), project('t3', 'Museum', 'paused', false)] }),
      () => joined.promise,
    );
    const { router, queryClient } = await renderHomePart(<TeamSection />);
    account.notify({ id: 'u1', email: 'a@x.io' });
    await userEvent.click(await screen.findByRole('button', { name: 'Open Gallery' }));
    expect(screen.getByRole('button', { name: 'Open Gallery' })).toHaveTextContent('Opening…');
    expect(screen.getByRole('button', { name: 'Open Gallery' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Open Museum' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Open Museum' })).toHaveTextContent('Open');
    const join = sent.find((request) => request.url.endsWith('/join'));
    expect(new URL(join!.url).pathname).toBe('/cloud/team/team%2F1/join');
    expect(JSON.parse(String(join!.init.body))).toEqual({ credentials: { accessToken: 'tok-7' } });

    const invalidate = vi.spyOn(queryClient, 'invalidateQueries');
    joined.resolve(Response.json({ projectId: 'p42' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/projects/p42'));
    const stale = invalidate.mock.calls.map(([filters]) => filters?.queryKey);
    expect(stale).toEqual(expect.arrayContaining([agentKeys.projects(), hostedKeys.teamProjects()]));
  });

  it('a failed join shows its message in red under the list and frees the buttons', async () => {
    const account = fakeAccount('tok-7');
    services(
      TEAM,
      () => Response.json({ projects: [project('t1', 'Gallery', 'running', false)] }),
      () => Response.json({ error: 'The team project is being moved.' }, { status: 409 }),
    );
    const { router } = await renderHomePart(<TeamSection />);
    account.notify({ id: 'u1', email: 'a@x.io' });
    await userEvent.click(await screen.findByRole('button', { name: 'Open Gallery' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The team project is being moved.');
    expect(screen.getByRole('button', { name: 'Open Gallery' })).toBeEnabled();
    expect(router.state.location.pathname).toBe('/');
  });
});

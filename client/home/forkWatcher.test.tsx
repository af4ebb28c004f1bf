import { act, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { agentKeys } from '../core/agent/api/keys';
import { forkListeners } from '../core/links/forkListeners';
import { deferred, settled } from '../core/testing/stubFetch';
import { ForkWatcher } from './forkWatcher';
import { fakeAgent, renderHomePart } from './homeTesting';

const forkBody = (agent: ReturnType<typeof fakeAgent>) =>
  agent.sent.filter((request) => request.method === 'POST').map((request) => JSON.parse(String(request.init.body)) as unknown);

const home = <h1>Home</h1>;

describe('the fork notice', () => {
  it('makes a project from the app, then opens it and marks the project list stale', async () => {
    const reply = deferred<Response>();
    const agent = fakeAgent({ 'POST /projects/fork': () => reply.promise });
    const { queryClient } = await renderHomePart(home, { around: <ForkWatcher /> });
    queryClient.setQueryData(agentKeys.projects(), []);

    act(() => forkListeners.tell('ab12cd34'));
    expect(await screen.findByText('Making a project from app ab12cd34…')).toBeVisible();
    expect(forkBody(agent)).toEqual([{ appId: 'ab12cd34' }]);

    reply.resolve(Response.json({ id: 'f0rk3d' }, { status: 201 }));
    expect(await screen.findByTestId('workspace')).toHaveTextContent('f0rk3d');
    await vi.waitFor(() => expect(screen.queryByText(/Making a project/)).toBeNull());
    expect(queryClient.getQueryState(['projects'])?.isInvalidated).toBe(true);
  });

  it('sends the hosted account’s access token when someone is signed in', async () => {
    const agent = fakeAgent({ 'POST /projects/fork': () => Response.json({ id: 'p1' }) });
    await renderHomePart(home, { around: <ForkWatcher accessToken={() => Promise.resolve('at-42')} /> });
    act(() => forkListeners.tell('zz99yy88'));
    expect(await screen.findByTestId('workspace')).toHaveTextContent('p1');
    expect(forkBody(agent)).toEqual([{ appId: 'zz99yy88', accessToken: 'at-42' }]);
  });

  it('shows a failure in red until the next request replaces it', async () => {
    let calls = 0;
    const second = deferred<Response>();
    fakeAgent({
      'POST /projects/fork': () =>
        ++calls === 1 ? Response.json({ error: 'Forking is not available yet.' }, { status: 501 }) : second.promise,
    });
    await renderHomePart(home, { around: <ForkWatcher /> });

    act(() => forkListeners.tell('ab12cd34'));
    const failure = await screen.findByText('Could not fork ab12cd34: Forking is not available yet.');
    expect(failure.className).toMatch(/failed/);
    await settled();
    expect(screen.getByText('Could not fork ab12cd34: Forking is not available yet.')).toBeVisible();

    act(() => forkListeners.tell('cd56ef78'));
    expect(await screen.findByText('Making a project from app cd56ef78…')).toBeVisible();
    await vi.waitFor(() => expect(screen.queryByText(/Could not fork/)).toBeNull());
    second.resolve(Response.json({ error: 'No such app.' }, { status: 404 }));
    expect(await screen.findByText('Could not fork cd56ef78: No such app.')).toBeVisible();
    expect(screen.getByRole('heading', { name: 'Home' })).toBeVisible();
  });

  it('lets a newer request win over an older one still under way', async () => {
    const first = deferred<Response>();
    let calls = 0;
    fakeAgent({ 'POST /projects/fork': () => (++calls === 1 ? first.promise : Response.json({ id: 'newer' })) });
    await renderHomePart(home, { around: <ForkWatcher /> });
    act(() => forkListeners.tell('old11111'));
    act(() => forkListeners.tell('new22222'));
    expect(await screen.findByTestId('workspace')).toHaveTextContent('newer');
    first.resolve(Response.json({ error: 'too late' }, { status: 500 }));
    await settled();
    await settled();
    expect(screen.queryByText(/Could not fork/)).toBeNull();
    expect(screen.getByTestId('workspace')).toHaveTextContent('newer');
  });

  it('stops listening when it is taken away', async () => {
    const agent = fakeAgent({ 'POST /projects/fork': () => Response.json({ id: 'p1' }) });
    const { unmount } = await renderHomePart(home, { around: <ForkWatcher /> });
    unmount();
    const stillListening = vi.fn();
    const remove = forkListeners.add(stillListening);
    forkListeners.tell('ab12cd34');
    remove();
    await settled();
    expect(stillListening).toHaveBeenCalledWith('ab12cd34');
    expect(agent.count('POST /projects/fork')).toBe(0);
  });
});

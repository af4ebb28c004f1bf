import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ArmRecord } from '../../core/agent/api/projectTypes';
import { AiAccounts } from '../../core/settings/aiAccounts';
import { memorySecrets } from '../../core/settings/fakeSecrets';
import { signedOut } from '../../core/settings/session';
import { SystemOneProviders } from '../../core/settings/systemOneProviders';
import { createQueryClient } from '../../core/shell/queryClient';
import { settled, stubFetch, type SentRequest } from '../../core/testing/stubFetch';
import { ArmsPanel } from './armsPanel';

const nameOf = (request: SentRequest) => `${request.method} ${new URL(request.url).pathname}`;

function renderPanel(routes: Record<string, (request: SentRequest) => Response>, prompt: string | null = 'make it red') {
  vi.stubEnv('VITE_TESSARY_AGENT_PORT', '4711');
  vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', 'f'.repeat(64));
  const stub = stubFetch((request) => {
    const handler = routes[nameOf(request)];
    return handler ? handler(request) : Response.json({ error: 'Not here.' }, { status: 501 });
  });
  const secrets = memorySecrets();
  const onOpenRun = vi.fn();
  const onAdopted = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ArmsPanel
        projectId="p1"
        request={prompt === null ? null : { prompt, selection: null }}
        onOpenRun={onOpenRun}
        onAdopted={onAdopted}
        sources={{
          accounts: new AiAccounts(secrets, signedOut, async () => null),
          budget: () => ({ maxCostUsd: 1 }),
          session: signedOut,
          fast: async () => undefined,
          systemOne: new SystemOneProviders(secrets, signedOut),
        }}
      />
    </QueryClientProvider>,
  );
  const count = (name: string) => stub.sent.filter((request) => nameOf(request) === name).length;
  return { ...stub, count, onOpenRun, onAdopted };
}

afterEach(() => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

const finished: ArmRecord = {
  id: 'a1',
  label: 'current engine',
  state: 'completed',
  costUsd: 0.0123,
  checks: true,
  changes: [{ kind: 'added', path: 'src/New.jsx' }, { kind: 'removed', path: 'old.txt' }],
  runId: 'r1',
};
const running: ArmRecord = { id: 'a2', label: 'engine: claude-code', engine: 'claude-code', state: 'running', costUsd: 0, checks: null, changes: [{ kind: 'modified', path: 'src/App.jsx' }], runId: 'r2' };

describe('the Compare view', () => {
  it('runs the ticked arms and reports the ones that could not start', async () => {
    let arms: ArmRecord[] = [];
    const { sent, count } = renderPanel({
      'GET /engines': () => Response.json([{ id: 'pi', status: 'ok' }, { id: 'codex', status: 'fail' }]),
      'GET /projects/p1/arms': () => Response.json(arms),
      'POST /projects/p1/fanout': () => {
        arms = [finished];
        return Response.json({ arms: [{ label: 'current engine', runId: 'r1' }, { label: 'engine: pi', error: 'no account' }] });
      },
    });
    expect(await screen.findByText('No arms yet.')).toBeInTheDocument();
    fireEvent.click(await screen.findByRole('checkbox', { name: 'engine: pi' }));
    expect(screen.queryByRole('checkbox', { name: 'engine: codex' })).toBeNull();
    const listed = count('GET /projects/p1/arms');
    fireEvent.click(screen.getByRole('button', { name: 'Run arms' }));

    expect(await screen.findByText('launched 1 arm(s) — engine: pi: no account')).toBeInTheDocument();
    const fanout = sent.find((request) => nameOf(request) === 'POST /projects/p1/fanout');
    expect(JSON.parse(String(fanout?.init.body))).toEqual({
      prompt: 'make it red',
      arms: [
        { label: 'current engine', engine: 'pi' },
        { label: 'engine: pi', engine: 'pi' },
      ],
      budget: { maxCostUsd: 1 },
      systemOne: { mode: 'assist', providers: [] },
    });
    await screen.findByRole('article', { name: 'current engine' });
    expect(count('GET /projects/p1/arms')).toBeGreaterThan(listed);
  });

  it('cannot run without a prompt or without a ticked arm', async () => {
    renderPanel({ 'GET /projects/p1/arms': () => Response.json([]) }, null);
    expect(await screen.findByText('Type a prompt in the run panel and press the compare button.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Run arms' })).toBeDisabled();
  });

  it('shows each arm, opens its run, adopts a finished one and discards', async () => {
    let arms = [finished, running];
    const { onOpenRun, onAdopted, count } = renderPanel({
      'GET /projects/p1/arms': () => Response.json(arms),
      'POST /projects/p1/arms/a1/adopt': () => Response.json({ adopted: finished.changes }),
      'DELETE /projects/p1/arms/a2': () => {
        arms = [finished];
        return Response.json({});
      },
    });
    const done = await screen.findByRole('article', { name: 'current engine' });
    const busy = screen.getByRole('article', { name: 'engine: claude-code' });
    expect(done).toHaveAttribute('data-tone', 'good');
    expect(done).toHaveTextContent('completed · $0.012 · checks ✓ · 2 files changed');
    expect(done).toHaveTextContent('+ src/New.jsx');
    expect(done).toHaveTextContent('− old.txt');
    expect(busy).toHaveTextContent('claude-code');
    expect(busy).toHaveTextContent('~ src/App.jsx');
    expect(within(busy).getByRole('button', { name: 'Adopt' })).toBeDisabled();

    fireEvent.click(within(busy).getByRole('button', { name: 'Open run' }));
    expect(onOpenRun).toHaveBeenCalledWith('r2');

    fireEvent.click(within(done).getByRole('button', { name: 'Adopt' }));
    expect(await screen.findByText('adopted 2 file change(s)')).toBeInTheDocument();
    expect(onAdopted).toHaveBeenCalledTimes(1);

    fireEvent.click(within(busy).getByRole('button', { name: 'Discard' }));
    await vi.waitFor(() => expect(screen.queryByRole('article', { name: 'engine: claude-code' })).toBeNull());
    expect(count('DELETE /projects/p1/arms/a2')).toBe(1);
  });

  it('leaves the grid empty without "No arms yet." when the list cannot be read', async () => {
    const { count } = renderPanel({});
    await vi.waitFor(() => expect(count('GET /projects/p1/arms')).toBe(1));
    await settled();
    expect(screen.getByRole('button', { name: 'Run arms' })).toBeEnabled();
    expect(screen.queryByText('No arms yet.')).toBeNull();
  });
});

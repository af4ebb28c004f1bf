import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { WorldList } from '../../core/agent/api/projectTypes';
import { useWorkspaceState, type WorkspaceState } from '../workspaceState';
import { WorldsControl } from './worldsControl';

const NONE: WorldList = { worlds: [], maxBytes: 536_870_912, types: ['spz', 'ply', 'splat', 'ksplat'] };
const GENERATED: WorldList = {
  ...NONE,
  worlds: [{ name: 'cafe', own: false, bytes: 5_347_737, collider: true, prompt: 'a cozy cafe with a long bar' }],
};

let client: QueryClient;

/** The Worlds control beside the page state of project p1, whose `fileWritten` the run's file events call. */
function renderControl() {
  let current: WorkspaceState | undefined;
  function Harness() {
    current = useWorkspaceState('p1');
    return <WorldsControl projectId="p1" runRunning={false} onUse={() => undefined} />;
  }
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
  return () => current as WorkspaceState;
}

describe('a world the agent made', () => {
  it('appears in the Worlds popover as generated, with its prompt, once the run writes its description', async () => {
    const list = vi.spyOn(agentApi.worlds, 'list').mockResolvedValue(NONE);
    const state = renderControl();
    // The workspace has read its (empty) worlds list.
    await vi.waitFor(() => expect(client.getQueryState(agentKeys.worlds('p1'))?.status).toBe('success'));
    expect(screen.queryByRole('button', { name: /Worlds/ })).toBeNull();

    // Another file of the run leaves the worlds alone (they stay fresh for 30 s).
    act(() => state().fileWritten('src/App.jsx', 'export default 1;\n'));
    list.mockResolvedValue(GENERATED);
    act(() => state().fileWritten('public/worlds/cafe/world.json', '{"own": false, "file": "world.spz"}\n'));

    fireEvent.click(await screen.findByRole('button', { name: /Worlds/ }));
    const popover = screen.getByRole('dialog', { name: 'Worlds' });
    expect(within(popover).getByText('cafe')).toBeInTheDocument();
    const line = within(popover).getByText(/^Generated · /);
    expect(line).toHaveTextContent('Generated · 5.1 MB');
    expect(line).toHaveAttribute('title', 'a cozy cafe with a long bar');
    expect(list).toHaveBeenCalledTimes(2);
  });
});

import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { productAnalytics } from '../../core/analytics/productAnalytics';
import { accountKeys } from '../../core/settings/aiAccounts';
import { DEV_SECRET_PREFIX } from '../../core/host/secretStore';
import { createQueryClient } from '../../core/shell/queryClient';
import { deferred } from '../../core/testing/stubFetch';
import { fakeAgent, requestName as nameOf, type AgentRoutes } from '../settingsTesting';
import { AiSection } from './aiSection';

function renderSection(routes: AgentRoutes = {}) {
  const agent = fakeAgent(routes);
  const queryClient = createQueryClient();
  const view = render(
    <QueryClientProvider client={queryClient}>
      <AiSection />
    </QueryClientProvider>,
  );
  return { ...agent, queryClient, unmount: view.unmount };
}

const secret = (name: string) => window.localStorage.getItem(`${DEV_SECRET_PREFIX}${name}`);
const piCard = () => screen.getByRole('radio', { name: /^Tessary agent/ });

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

describe('the AI for the agent section', () => {
  it('adds a custom endpoint from an empty keychain, makes it active and tells the agent', async () => {
    const capture = vi.spyOn(productAnalytics, 'capture').mockResolvedValue(undefined);
    const { bodies } = renderSection({ 'GET /setup': () => Response.json(null), 'PUT /setup': () => Response.json({}) });
    await within(piCard()).findByText('sign in or add a key');
    fireEvent.click(await screen.findByRole('button', { name: /Use an API key, or pay with crypto/ }));
    fireEvent.change(await screen.findByLabelText('Provider'), { target: { value: 'custom' } });
    fireEvent.change(screen.getByLabelText('Base URL (OpenAI-compatible)'), { target: { value: 'http://127.0.0.1:9/v1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));

    await within(piCard()).findByText('ready · Custom / local (OpenAI-compatible) · llama3.1');
    const [added] = JSON.parse(secret('accounts.index') ?? '[]') as { id: string; baseUrl: string }[];
    expect(added?.baseUrl).toBe('http://127.0.0.1:9/v1');
    expect(secret('accounts.active')).toBe(added?.id);
    await vi.waitFor(() =>
      expect(bodies('PUT /setup').at(-1)).toEqual({
        engine: 'pi',
        models: {},
        account: { provider: 'custom', modelId: 'llama3.1', baseUrl: 'http://127.0.0.1:9/v1' },
      }),
    );
    expect(screen.getByRole('button', { name: /Add an API key, or pay with crypto/ })).toBeInTheDocument();
    expect(capture).toHaveBeenCalledWith('ai_account_added', { provider: 'custom' });
  });

  it('asks for the key of an API-key provider and keeps nothing without it', async () => {
    const capture = vi.spyOn(productAnalytics, 'capture').mockResolvedValue(undefined);
    renderSection();
    fireEvent.click(await screen.findByRole('button', { name: /Use an API key, or pay with crypto/ }));
    expect(await screen.findByPlaceholderText('sk-ant-…')).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('sk-ant-…'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Paste the key first.');
    expect(secret('accounts.index')).toBeNull();
    expect(capture).not.toHaveBeenCalled();
  });

  it('switches the active account with Use this, and the badge follows', async () => {
    const accounts = [
      { id: 'a1', provider: 'custom', label: 'Stand-in', modelId: 'small', createdAt: 'x', baseUrl: 'http://127.0.0.1:9/v1' },
      { id: 'a2', provider: 'anthropic', label: 'Anthropic (Claude) API key', modelId: 'claude-sonnet-5', createdAt: 'x' },
    ];
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}accounts.index`, JSON.stringify(accounts));
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}accounts.active`, 'a1');
    renderSection();
    await within(piCard()).findByText('ready · Stand-in · small');
    const standIn = (await screen.findByText('Stand-in — key saved')).closest('li') as HTMLElement;
    expect(within(standIn).getByText('Model')).toBeInTheDocument();
    expect(within(standIn).getByText('small @ http://127.0.0.1:9/v1')).toBeInTheDocument();
    const row = (await screen.findByText('Anthropic (Claude) API key — key saved')).closest('li') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Use this' }));
    await within(piCard()).findByText('ready · Anthropic (Claude) API key · claude-sonnet-5');
    expect(secret('accounts.active')).toBe('a2');
    expect(within(row).getByText('in use')).toBeInTheDocument();
  });

  it('offers the Claude Code sign-in and shows the engine list on refresh', async () => {
    const claude = { id: 'claude-code', label: 'Claude Code', status: 'ok', checks: [{ code: 'claude_auth_required', level: 'info', message: 'x' }] };
    const { sent } = renderSection({
      'GET /engines': () => Response.json([claude]),
      'POST /engines/claude-code/login': () => Response.json({}),
    });
    await within(screen.getByRole('radio', { name: /^Claude Code/ })).findByText('not signed in');
    fireEvent.click(screen.getByRole('radio', { name: /^Claude Code/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Claude' }));
    await vi.waitFor(() => expect(sent.map(nameOf)).toContain('POST /engines/claude-code/login'));
    expect(secret('engine.active')).toBe('claude-code');

    fireEvent.click(screen.getByRole('button', { name: 'Refresh model list' }));
    expect(await screen.findByText('Model lists are up to date')).toBeInTheDocument();
    expect(sent.some((request) => request.url.endsWith('/engines?refresh=1'))).toBe(true);
  });

  it('stores a reasoning level at once', async () => {
    renderSection();
    fireEvent.click(await screen.findByRole('radio', { name: 'High' }));
    expect(window.localStorage.getItem('tessary.thinking')).toBe('high');
    expect(screen.getByRole('radio', { name: 'High' })).toHaveAttribute('aria-checked', 'true');
  });

  it.each([
    ['venice-wallet', "Venice, paid from the agent's hot wallet", 'Remove the wallet', "Removing this deletes the wallet's key"],
    ['routstr', 'Routstr, paid with bitcoin', 'Remove the balance', 'Removing this deletes the key of the balance'],
  ])('warns before a %s row and its key go', async (provider, title, confirm, warning) => {
    const stored = [{ id: 'w1', provider, label: provider, modelId: 'm', createdAt: 'x' }];
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}accounts.index`, JSON.stringify(stored));
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}account.w1.key`, 'the-only-copy');
    renderSection();
    const row = (await screen.findByText(title)).closest('li') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    expect(await within(row).findByRole('alert')).toHaveTextContent(warning);
    fireEvent.click(within(row).getByRole('button', { name: 'Keep it' }));
    await vi.waitFor(() => expect(within(row).queryByRole('alert')).toBeNull());
    expect(secret('account.w1.key')).toBe('the-only-copy');

    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    fireEvent.click(await within(row).findByRole('button', { name: confirm }));
    await vi.waitFor(() => expect(secret('account.w1.key')).toBeNull());
    expect(secret('accounts.index')).toBe('[]');
  });

  it('shows an ended ChatGPT sign-in, and signing out logs out at the agent before the account goes', async () => {
    const stored = [{ id: 'c1', provider: 'openai-codex', label: 'ChatGPT subscription', modelId: 'gpt-5.5', createdAt: 'x' }];
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}accounts.index`, JSON.stringify(stored));
    window.localStorage.setItem(`${DEV_SECRET_PREFIX}accounts.active`, 'c1');
    let indexAtLogout: string | null = 'unset';
    const { sent } = renderSection({
      'GET /auth/openai-codex': () => Response.json({ loggedIn: false }),
      'POST /auth/openai-codex/logout': () => {
        indexAtLogout = secret('accounts.index');
        return Response.json({ error: 'already signed out' }, { status: 500 });
      },
    });
    const row = (await screen.findByText('ChatGPT sign-in has ended')).closest('li') as HTMLElement;
    expect(within(row).getByRole('button', { name: 'Sign in again' })).toBeInTheDocument();
    expect(within(row).queryByText('in use')).toBeNull();

    fireEvent.click(within(row).getByRole('button', { name: 'Sign out' }));
    await vi.waitFor(() => expect(secret('accounts.index')).toBe('[]'));
    expect(indexAtLogout).toBe(JSON.stringify(stored));
    expect(secret('accounts.active')).toBeNull();
    expect(await screen.findByRole('button', { name: 'Sign in with ChatGPT' })).toBeInTheDocument();
    expect(sent.filter((request) => nameOf(request) === 'GET /auth/openai-codex').length).toBeGreaterThanOrEqual(1);
  });

  it('refreshes the accounts when a ChatGPT sign-in ends after the section was left', async () => {
    const answer = deferred<Response>();
    let statuses = 0;
    const { queryClient, unmount, sent } = renderSection({
      'GET /auth/openai-codex': () => (++statuses === 1 ? Response.json({ loggedIn: false }) : answer.promise),
      'POST /auth/openai-codex/login': () => Response.json({}),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with ChatGPT' }));
    await vi.waitFor(() => expect(statuses).toBe(2));
    expect(sent.map(nameOf)).toContain('POST /auth/openai-codex/login');
    unmount();
    expect(queryClient.getQueryState(accountKeys.all())?.isInvalidated).toBe(false);

    answer.resolve(Response.json({ loggedIn: true }));
    await vi.waitFor(() => expect(queryClient.getQueryState(accountKeys.all())?.isInvalidated).toBe(true));
    expect(secret('accounts.active')).not.toBeNull();
  });

  it('offers the hosted agent when no account of it exists, and asks to sign in first', async () => {
    renderSection({ 'GET /models/tessary': () => Response.json({ available: true, models: ['openai/gpt-6.1-sol'] }) });
    const offer = await screen.findByTestId('hosted-offer');
    expect(offer).toHaveTextContent("No AI account of your own? Use Tessary's, paid in Credits");
    expect(offer).toHaveTextContent('Sign in to your Tessary account above to use it.');
  });
});

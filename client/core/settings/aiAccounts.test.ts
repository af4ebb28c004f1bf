import { describe, expect, it, vi } from 'vitest';
import { AiAccounts, isApiKeyAccount, isLocalBaseUrl, type AiAccount } from './aiAccounts';
import { memorySecrets, signedInAs } from './fakeSecrets';
import { signedOut } from './session';

const account = (id: string, provider: string, extra: Partial<AiAccount> = {}): AiAccount => ({
  id,
  provider,
  label: provider,
  modelId: `${provider}-model`,
  createdAt: '2026-01-01T00:00:00.000Z',
  ...extra,
});

function store(accounts: AiAccount[], secrets: Record<string, string> = {}, session = signedOut, hosted = vi.fn()) {
  const kept = memorySecrets({ 'accounts.index': JSON.stringify(accounts), ...secrets });
  return { accounts: new AiAccounts(kept, session, hosted), kept, hosted };
}

describe('the local-address rule', () => {
  it.each([
    ['http://127.0.0.1:11434/v1', true],
    ['http://localhost:8080', true],
    ['HTTP://LOCALHOST/v1', true],
    ['http://[::1]:9000', true],
    ['http://0.0.0.0:1', true],
    ['http://10.1.2.3/v1', true],
    ['https://192.168.0.5/v1', true],
    ['http://172.16.0.1', true],
    ['http://172.31.255.1', true],
    ['http://172.32.0.1', false],
    ['http://172.15.0.1', false],
    ['https://api.example.com/v1', false],
    ['https://127-0-0-1.example.com', false],
  ])('%s is local: %s', (address, local) => {
    expect(isLocalBaseUrl(address)).toBe(local);
  });

  it.each([
    [account('a', 'anthropic'), true],
    [account('a', 'custom', { baseUrl: 'http://127.0.0.1:11434/v1' }), false],
    [account('a', 'custom', { baseUrl: 'https://gateway.example.com/v1' }), true],
    [account('a', 'custom'), false],
    [account('a', 'openai-codex'), false],
    [account('a', 'tessary'), false],
    [account('a', 'venice-wallet'), false],
  ])('API-key account %#', (candidate, expected) => {
    expect(isApiKeyAccount(candidate)).toBe(expected);
  });
});

describe('aiAccounts.resolve', () => {
  it.each([
    ['api key with its secret', account('k', 'anthropic'), { 'account.k.key': 'sk-1' }, signedOut, { provider: 'anthropic', modelId: 'anthropic-model', apiKey: 'sk-1' }],
    ['api key without a secret', account('k', 'openai'), {}, signedOut, null],
    ['custom endpoint without a key', account('k', 'custom', { baseUrl: 'http://127.0.0.1:9/v1' }), {}, signedOut, { provider: 'custom', modelId: 'custom-model', baseUrl: 'http://127.0.0.1:9/v1' }],
    ['custom endpoint with a key', account('k', 'custom', { baseUrl: 'https://x.example/v1' }), { 'account.k.key': 'abc' }, signedOut, { provider: 'custom', modelId: 'custom-model', apiKey: 'abc', baseUrl: 'https://x.example/v1' }],
    ['ChatGPT sign-in', account('k', 'openai-codex'), {}, signedOut, { provider: 'openai-codex', modelId: 'openai-codex-model' }],
    ['wallet with its key', account('k', 'venice-wallet'), { 'account.k.key': 'w' }, signedOut, { provider: 'venice-wallet', modelId: 'venice-wallet-model', walletKey: 'w' }],
    ['wallet without a key', account('k', 'venice-wallet'), {}, signedOut, null],
    ['lightning balance without a key', account('k', 'routstr', { baseUrl: 'https://node' }), {}, signedOut, null],
    ['lightning balance with its key', account('k', 'routstr', { baseUrl: 'https://node' }), { 'account.k.key': 'cashu' }, signedOut, { provider: 'routstr', modelId: 'routstr-model', apiKey: 'cashu', baseUrl: 'https://node' }],
    ['Tessary credits signed out', account('k', 'tessary'), {}, signedOut, null],
    ['Tessary credits signed in', account('k', 'tessary'), {}, signedInAs('t'), { provider: 'tessary', modelId: 'tessary-model', apiKey: 'fresh-t' }],
  ])('%s', async (_name, stored, secrets, session, expected) => {
    const { accounts } = store([stored], secrets, session);
    expect(await accounts.resolve('k')).toEqual(expected);
  });

  it('an id that is not in the index resolves to nothing', async () => {
    const { accounts } = store([account('a', 'anthropic')], { 'account.a.key': 'sk' });
    expect(await accounts.resolve('gone')).toBeNull();
  });
});

describe('aiAccounts.resolveActive and providerFor', () => {
  it('without an account a signed-in user runs on the hosted agent, preferring its default model', async () => {
    const hosted = vi.fn(async () => ({ available: true, models: ['other', 'openai/gpt-6.1-sol'] }));
    const { accounts } = store([], {}, signedInAs('t'), hosted);
    expect(await accounts.resolveActive()).toEqual({ provider: 'tessary', modelId: 'openai/gpt-6.1-sol', apiKey: 'fresh-t' });
  });

  it.each([
    ['signed out', signedOut, async () => ({ available: true, models: ['m'] })],
    ['hosted agent unavailable', signedInAs('t'), async () => ({ available: false, models: ['m'] })],
    ['hosted agent without models', signedInAs('t'), async () => ({ available: true, models: [] })],
    ['hosted agent failing', signedInAs('t'), async () => Promise.reject(new Error('down'))],
  ])('without an account and %s there is nothing to run on', async (_name, session, hosted) => {
    const { accounts } = store([], {}, session, vi.fn(hosted));
    expect(await accounts.resolveActive()).toBeNull();
  });

  it('takes the first hosted model when the default is not listed', async () => {
    const { accounts } = store([], {}, signedInAs('t'), vi.fn(async () => ({ available: true, models: ['a/b', 'c'] })));
    expect((await accounts.resolveActive())?.modelId).toBe('a/b');
  });

  it('an outside engine runs with its chosen model, or without a provider', async () => {
    const { accounts } = store([], { 'engine.codex.model': 'gpt-5-codex' });
    expect(await accounts.providerFor('codex')).toEqual({ provider: 'codex', modelId: 'gpt-5-codex' });
    expect(await accounts.providerFor('claude-code')).toBeNull();
  });

  it('pi runs with the active account', async () => {
    const { accounts } = store([account('a', 'anthropic'), account('b', 'openai')], {
      'accounts.active': 'b',
      'account.b.key': 'sk-b',
    });
    expect(await accounts.providerFor('pi')).toEqual({ provider: 'openai', modelId: 'openai-model', apiKey: 'sk-b' });
  });
});

describe('aiAccounts keeping accounts', () => {
  it('adds with defaults, trims the secret, and makes the first account active', async () => {
    const { accounts, kept } = store([]);
    const added = await accounts.add({ provider: 'custom', secret: '  key  ', baseUrl: ' http://127.0.0.1:9/v1 ' });
    expect(added).toMatchObject({ provider: 'custom', label: 'Custom / local (OpenAI-compatible)', modelId: 'llama3.1', baseUrl: 'http://127.0.0.1:9/v1' });
    expect(added.id).toHaveLength(8);
    expect(kept.values.get(`account.${added.id}.key`)).toBe('key');
    expect(await accounts.getActiveId()).toBe(added.id);
    const second = await accounts.add({ provider: 'openai', secret: ' ' });
    expect(await accounts.getActiveId()).toBe(added.id);
    expect(kept.values.has(`account.${second.id}.key`)).toBe(false);
    expect((await accounts.list()).map((a) => a.id)).toEqual([added.id, second.id]);
  });

  it('removing the active account activates the first remaining one, and the last leaves none', async () => {
    const { accounts, kept } = store([account('a', 'openai'), account('b', 'anthropic'), account('c', 'xai')], {
      'accounts.active': 'b',
      'account.b.key': 'sk',
    });
    await accounts.remove('b');
    expect(kept.values.has('account.b.key')).toBe(false);
    expect(await accounts.getActiveId()).toBe('a');
    await accounts.remove('c');
    expect(await accounts.getActiveId()).toBe('a');
    await accounts.remove('a');
    expect(await accounts.getActiveId()).toBeNull();
    expect(await accounts.list()).toEqual([]);
  });

  it('reads an unreadable index as no accounts and an unknown engine as pi', async () => {
    const kept = memorySecrets({ 'accounts.index': '{oops', 'engine.active': 'vim' });
    const accounts = new AiAccounts(kept, signedOut);
    expect(await accounts.list()).toEqual([]);
    expect(await accounts.getEngine()).toBe('pi');
    await accounts.setEngineModel('codex', 'm');
    await accounts.setEngineModel('codex', null);
    expect(kept.values.has('engine.codex.model')).toBe(false);
  });
});

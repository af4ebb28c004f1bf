import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { secretStore } from './secretStore';

const KEYCHAIN_FAILURE =
  'Tessary could not open its keychain item, so nothing can be saved (The name org.freedesktop.secrets was not provided by any .service files). Restart Tessary and choose Always Allow.';

beforeEach(() => {
  window.localStorage.clear();
});

describe('secretStore inside the desktop host', () => {
  it('asks the vault for a name and hands back its answer, null when absent', async () => {
    const host = installFakeHost();
    const found = secretStore.get('github.token');
    const absent = secretStore.get('cloud.aws');
    expect(host.pending.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'secret_get', args: { name: 'github.token' } },
      { command: 'secret_get', args: { name: 'cloud.aws' } },
    ]);
    host.pending[0]!.resolve('gho_abc');
    host.pending[1]!.resolve(null);
    await expect(found).resolves.toBe('gho_abc');
    await expect(absent).resolves.toBeNull();
  });

  it('sends set and delete with their named arguments', async () => {
    const host = installFakeHost();
    const set = secretStore.set('account.7.key', 'sk-1');
    const removed = secretStore.delete('account.7.key');
    expect(host.pending.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'secret_set', args: { name: 'account.7.key', value: 'sk-1' } },
      { command: 'secret_delete', args: { name: 'account.7.key' } },
    ]);
    host.answer('secret_set', null);
    host.answer('secret_delete', null);
    await expect(set).resolves.toBeUndefined();
    await expect(removed).resolves.toBeUndefined();
  });

  it.each([
    ['get', 'secret_get', () => secretStore.get('a')],
    ['set', 'secret_set', () => secretStore.set('a', '1')],
    ['delete', 'secret_delete', () => secretStore.delete('a')],
  ] as const)("%s fails with the host's own text", async (_, command, call) => {
    const host = installFakeHost();
    const result = call();
    host.refuse(command, KEYCHAIN_FAILURE);
    await expect(result).rejects.toThrow(KEYCHAIN_FAILURE);
  });

  it('never reads or writes the development storage', async () => {
    window.localStorage.setItem('dev-secret:a', 'stale');
    const host = installFakeHost();
    const read = secretStore.get('a');
    host.answer('secret_get', null);
    await expect(read).resolves.toBeNull();
    const written = secretStore.set('b', '2');
    host.answer('secret_set', null);
    await written;
    expect(window.localStorage.getItem('dev-secret:b')).toBeNull();
    expect(window.localStorage.getItem('dev-secret:a')).toBe('stale');
  });
});

describe('secretStore in an ordinary browser', () => {
  it('keeps a secret under "dev-secret:" and the name, and reads it back', async () => {
    await secretStore.set('supabase.session', '{"access":"x"}');
    expect(window.localStorage.getItem('dev-secret:supabase.session')).toBe('{"access":"x"}');
    await expect(secretStore.get('supabase.session')).resolves.toBe('{"access":"x"}');
    expect(window.localStorage.length).toBe(1);
  });

  it('answers null for an absent name and after a delete', async () => {
    await expect(secretStore.get('github.token')).resolves.toBeNull();
    await secretStore.set('github.token', 'gho_abc');
    await secretStore.delete('github.token');
    await expect(secretStore.get('github.token')).resolves.toBeNull();
    expect(window.localStorage.getItem('dev-secret:github.token')).toBeNull();
  });

  const failure = () => {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  };

  it.each([
    ['the storage itself cannot be reached', () => vi.spyOn(window, 'localStorage', 'get').mockImplementation(failure)],
    [
      'every storage call throws',
      () => {
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(failure);
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(failure);
        vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(failure);
      },
    ],
  ])('counts a failing storage as no value when %s', async (_, breakStorage) => {
    breakStorage();
    await expect(secretStore.set('a', '1')).resolves.toBeUndefined();
    await expect(secretStore.get('a')).resolves.toBeNull();
    await expect(secretStore.delete('a')).resolves.toBeUndefined();
  });
});

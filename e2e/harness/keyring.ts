/**
 * The desktop's keychain: gnome-keyring's Secret Service, unlocked with a known password, on the private bus.
 * The bus starts no services by itself, so without this there is no org.freedesktop.secrets at all.
 */
import { ManagedProcess, runToEnd } from './processes.ts';
import { waitFor } from './wait.ts';

export const SECRET_SERVICE = 'org.freedesktop.secrets';

/** Whether a name on the session bus of `env` has an owner. */
export async function nameHasOwner(env: NodeJS.ProcessEnv, name: string): Promise<boolean> {
  const reply = await runToEnd(
    'dbus-send',
    [
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner',
      `string:${name}`,
    ],
    { env, timeoutMs: 10_000 },
  );
  if (reply.exit.code !== 0) throw new Error(`dbus-send failed: ${reply.stderr.trim()}`);
  return /boolean true/.test(reply.stdout);
}

/**
 * Starts gnome-keyring-daemon in the foreground with only its secrets component, unlocking (and on first use
 * creating) the login keyring with `password`, and waits until it owns org.freedesktop.secrets.
 */
export async function startKeyring(env: NodeJS.ProcessEnv, password: string): Promise<ManagedProcess> {
  const daemon = new ManagedProcess('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    input: password,
  });
  try {
    await waitFor(
      async () => {
        if (!daemon.running) throw new Error(`gnome-keyring-daemon ended: ${daemon.output.all}`);
        return nameHasOwner(env, SECRET_SERVICE);
      },
      { what: `gnome-keyring-daemon to own ${SECRET_SERVICE}`, timeoutMs: 15_000, intervalMs: 50 },
    );
  } catch (error) {
    await daemon.stop();
    throw error;
  }
  return daemon;
}

/** `secret-tool lookup` of an item by its attributes: the secret's text, or null when there is no such item. */
export async function secretToolLookup(env: NodeJS.ProcessEnv, attributes: Record<string, string>): Promise<string | null> {
  const args = ['lookup', ...Object.entries(attributes).flat()];
  const run = await runToEnd('secret-tool', args, { env, timeoutMs: 15_000 });
  if (run.exit.code !== 0) {
    if (run.stderr.trim() === '') return null; // secret-tool says nothing and exits 1 when nothing matches
    throw new Error(`secret-tool ${args.join(' ')} failed: ${run.stderr.trim()}`);
  }
  return run.stdout;
}

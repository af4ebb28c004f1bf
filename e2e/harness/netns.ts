/**
 * A network namespace of the test's own, joined to this machine by one veth pair with private addresses:
 * `inside` in the namespace, `outside` here. A program run in it (through `ip netns exec`) sees only the
 * namespace's loopback and `inside` as its network addresses, so that what it offers "on the network" is
 * reached from the test through `inside` and never on this machine's real addresses. The bus, the display
 * and the keyring stay outside: they are reached over socket files, which cross namespaces (abstract
 * sockets would not).
 */
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';

function ip(...args: string[]): void {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

export class NetworkNamespace {
  private constructor(
    readonly name: string,
    private readonly veth: string,
    readonly inside: string,
    readonly outside: string,
  ) {}

  /** Makes one, or says why it cannot be made here (not root, no `ip`, no namespaces). */
  static create(): NetworkNamespace | string {
    if (process.getuid?.() !== 0) return 'network namespaces need root';
    const tag = randomBytes(3).toString('hex');
    const net = `10.214.${(parseInt(tag, 16) % 250) + 2}`;
    const made = new NetworkNamespace(`tsy-e2e-${process.pid}-${tag}`, `tse${tag}`, `${net}.1`, `${net}.2`);
    try {
      ip('netns', 'add', made.name);
    } catch (error) {
      return `no network namespace can be made here: ${String(error)}`;
    }
    try {
      ip('link', 'add', `${made.veth}a`, 'type', 'veth', 'peer', 'name', `${made.veth}b`);
      ip('link', 'set', `${made.veth}b`, 'netns', made.name);
      ip('addr', 'add', `${made.outside}/24`, 'dev', `${made.veth}a`);
      ip('link', 'set', `${made.veth}a`, 'up');
      ip('netns', 'exec', made.name, 'ip', 'addr', 'add', `${made.inside}/24`, 'dev', `${made.veth}b`);
      ip('netns', 'exec', made.name, 'ip', 'link', 'set', `${made.veth}b`, 'up');
      ip('netns', 'exec', made.name, 'ip', 'link', 'set', 'lo', 'up');
    } catch (error) {
      made.remove();
      return `the namespace's veth pair cannot be made here: ${String(error)}`;
    }
    return made;
  }

  /** The command line that runs `command` inside. */
  wrap(command: string, args: readonly string[]): { command: string; args: string[] } {
    return { command: 'ip', args: ['netns', 'exec', this.name, command, ...args] };
  }

  remove(): void {
    for (const args of [
      ['link', 'del', `${this.veth}a`],
      ['netns', 'del', this.name],
    ]) {
      try {
        ip(...args);
      } catch {
        // already gone
      }
    }
  }
}

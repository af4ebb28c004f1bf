/** The desktop host started from a sandbox bundle, under automation or as a plain process. */
import { join } from 'node:path';
import { Desktop } from './desktop.ts';
import { ManagedProcess } from './processes.ts';
import { type AgentRecord, SandboxBundle } from './sandbox.ts';
import { repoRoot } from './paths.ts';
import { AppSession } from './session.ts';

/** Where the real agent service would keep its state: inside the temporary home. */
export function agentHomeEnv(desktop: Desktop): Record<string, string> {
  return {
    TESSARY_HOME: join(desktop.home.home, '.tessary'),
    TESSARY_PROJECTS_ROOT: join(desktop.home.home, 'projects'),
  };
}

/** The package cache the agent's own tests fill; the agent's installer inherits the app's environment. */
export const npmCache = process.env.TESSARY_NPM_CACHE ?? join(repoRoot, 'build', 'npm-cache');

/** The real agent service's state in the temporary home, installing project packages from the cache. */
export function agentWithPackagesEnv(desktop: Desktop): Record<string, string> {
  return { ...agentHomeEnv(desktop), npm_config_cache: npmCache, npm_config_prefer_offline: 'true' };
}

export interface HostUnderTest {
  desktop: Desktop;
  sandbox: SandboxBundle;
  session: AppSession;
  /** The fake agent's record once it announced its port. */
  agent: AgentRecord;
  /** The host's process id: the driver's child that runs the sandbox's executable. */
  hostPid: number;
  stop(): Promise<void>;
}

/** Starts the host from a fresh sandbox bundle (fake agent) through WebKitWebDriver. */
export async function startHost(options: { desktop?: Desktop; env?: Record<string, string> } = {}): Promise<HostUnderTest> {
  const desktop = options.desktop ?? (await Desktop.start());
  const ownsDesktop = options.desktop === undefined;
  const sandbox = new SandboxBundle(join(desktop.home.root, `bundle-${Date.now()}`));
  let session: AppSession | undefined;
  try {
    session = await AppSession.start({ binary: sandbox.host, desktop, env: { ...agentHomeEnv(desktop), ...options.env } });
    const agent = await sandbox.waitForAgent();
    const hostPid = await session.appPid(sandbox.host);
    const started = session;
    return {
      desktop,
      sandbox,
      session: started,
      agent,
      hostPid,
      async stop() {
        await started.stop();
        if (ownsDesktop) await desktop.stop();
      },
    };
  } catch (error) {
    const diagnostics = session?.diagnostics() ?? '';
    await session?.stop();
    if (ownsDesktop) await desktop.stop();
    throw new Error(`${String(error)}\n${diagnostics}`);
  }
}

/** Starts `binary` as a plain child process (no WebDriver) in the desktop's environment. */
export function launchPlain(desktop: Desktop, binary: string, args: string[] = [], env: Record<string, string> = {}): ManagedProcess {
  return new ManagedProcess(binary, args, { env: { ...desktop.env, ...agentHomeEnv(desktop), ...env } });
}

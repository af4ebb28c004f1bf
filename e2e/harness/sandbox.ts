/**
 * A sandbox bundle: a temporary folder with the real host (hard link or copy, so that it finds the agent beside
 * itself through /proc/self/exe) and a fake tessary-agent that records what it was given.
 */
import { chmodSync, copyFileSync, linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostBinary, requireBuilt } from './paths.ts';
import { waitFor } from './wait.ts';

export interface AgentRequest {
  method: string;
  url: string;
  authorization: string | null;
  origin: string | null;
}

export interface AgentRecord {
  pid: number;
  ppid: number;
  argv: string[];
  env: {
    TESSARY_SIDECAR_TOKEN: string | null;
    TESSARY_PARENT_PID: string | null;
    TESSARY_TEMPLATES_DIR: string | null;
  };
  port: number | null;
  requests: AgentRequest[];
}

const fakeAgentSource = join(dirname(fileURLToPath(import.meta.url)), 'fake-agent.cjs');

export class SandboxBundle {
  readonly host: string;
  readonly agent: string;
  readonly templatesDir: string;

  /** `agent`: a recording fake, or none at all (the host must then refuse to start). */
  constructor(
    readonly dir: string,
    agent: 'fake' | 'missing' = 'fake',
  ) {
    mkdirSync(dir, { recursive: true });
    this.host = join(dir, 'tessary');
    this.agent = join(dir, 'tessary-agent');
    this.templatesDir = join(dir, 'templates');
    mkdirSync(this.templatesDir, { recursive: true });
    try {
      linkSync(requireBuilt(hostBinary), this.host);
    } catch {
      copyFileSync(hostBinary, this.host);
      chmodSync(this.host, 0o755);
    }
    if (agent === 'fake') {
      writeFileSync(this.agent, `#!${process.execPath}\n${readFileSync(fakeAgentSource, 'utf8')}`);
      chmodSync(this.agent, 0o755);
    }
  }

  /** Every fake agent started from this bundle so far, oldest first. */
  agents(): AgentRecord[] {
    return readdirSync(this.dir)
      .filter((name) => /^agent-\d+\.json$/.test(name))
      .map((name) => JSON.parse(readFileSync(join(this.dir, name), 'utf8')) as AgentRecord)
      .sort((a, b) => a.pid - b.pid);
  }

  /** Waits for the one fake agent to have announced its port, and returns its record. */
  async waitForAgent(timeoutMs = 30_000): Promise<AgentRecord> {
    return waitFor(
      () => {
        const started = this.agents();
        if (started.length > 1) throw new Error(`${started.length} agents were started`);
        return started[0]?.port ? started[0] : undefined;
      },
      { what: 'the fake agent to start and announce its port', timeoutMs },
    );
  }

  /** Waits until a request matching `match` has reached the agent. */
  async waitForRequest(match: (request: AgentRequest) => boolean, what: string, timeoutMs = 30_000): Promise<AgentRequest> {
    return waitFor(() => this.agents().flatMap((agent) => agent.requests).find(match), { what, timeoutMs });
  }
}

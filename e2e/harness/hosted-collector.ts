/**
 * A stand-in for the hosted service's error upload: a small HTTP server on 127.0.0.1 that answers the page's
 * cross-origin preflight and keeps every batch of reports posted to /api/errors. Give its `url` to the host as
 * TESSARY_HOSTED_URL.
 */
import { createServer, type IncomingMessage, type Server } from 'node:http';

export interface CollectedReport {
  surface?: string;
  appVersion?: string;
  where?: string;
  os?: string;
  name?: string;
  message?: string;
  stack?: string;
}

export class HostedCollector {
  /** Each upload's reports, in the order they arrived. */
  readonly batches: CollectedReport[][] = [];
  /** Every request as "METHOD path", preflights included. */
  readonly requests: string[] = [];

  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(): Promise<HostedCollector> {
    let collector: HostedCollector | undefined;
    const server = createServer((req, res) => void collector?.handle(req, res));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const address = server.address();
    if (address === null || typeof address === 'string') throw new Error('the collector has no port');
    collector = new HostedCollector(server, `http://127.0.0.1:${address.port}`);
    return collector;
  }

  get reports(): CollectedReport[] {
    return this.batches.flat();
  }

  private async handle(req: IncomingMessage, res: import('node:http').ServerResponse): Promise<void> {
    this.requests.push(`${req.method} ${req.url}`);
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-methods': 'POST, OPTIONS',
      'access-control-allow-headers': 'content-type',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    let body = '';
    for await (const chunk of req) body += String(chunk);
    if (req.method === 'POST' && req.url === '/api/errors') {
      try {
        const parsed = JSON.parse(body) as { reports?: CollectedReport[] };
        this.batches.push(parsed.reports ?? []);
      } catch {
        this.batches.push([{ message: `unreadable upload: ${body.slice(0, 200)}` }]);
      }
      res.writeHead(204, cors).end();
      return;
    }
    res.writeHead(404, { ...cors, 'content-type': 'application/json' }).end('{"error":"not found"}');
  }

  stop(): Promise<void> {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

/**
 * A stand-in for the update source: a signing key made on the spot (minisign format, Ed25519 over BLAKE2b-512),
 * a release manifest and a release archive served on 127.0.0.1. The archive's download can be held half-way
 * until the test lets it finish, so that the page's progress can be watched.
 */
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { createServer, type Server } from 'node:http';

const b64 = (bytes: Buffer | string) => Buffer.from(bytes).toString('base64');

export class SigningKey {
  private readonly id = randomBytes(8);
  private readonly secret: KeyObject;
  private readonly publicKey: Buffer;

  constructor() {
    const pair = generateKeyPairSync('ed25519');
    this.secret = pair.privateKey;
    const jwk = pair.publicKey.export({ format: 'jwk' });
    this.publicKey = Buffer.from(jwk.x ?? '', 'base64url');
  }

  /** The host's update key setting: base64 of the public key file's text. */
  setting(): string {
    const line = b64(Buffer.concat([Buffer.from('Ed'), this.id, this.publicKey]));
    return b64(`untrusted comment: minisign public key\n${line}\n`);
  }

  /** What a manifest carries for a file: base64 of its minisign signature file's text (prehashed). */
  signature(data: Buffer, file: string): string {
    const digest = createHash('blake2b512').update(data).digest();
    const signature = sign(null, digest, this.secret);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${file}`;
    const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), this.secret);
    const text =
      'untrusted comment: signature from minisign secret key\n' +
      `${b64(Buffer.concat([Buffer.from('ED'), this.id, signature]))}\n` +
      `trusted comment: ${trusted}\n${b64(global)}\n`;
    return b64(text);
  }
}

export class ReleaseServer {
  private readonly files = new Map<string, { type: string; body: Buffer; holdAt?: number }>();
  private gate: (() => void) | undefined;
  private readonly held = new Promise<void>((resolve) => (this.gate = resolve));
  readonly requests: string[] = [];

  private constructor(
    private readonly server: Server,
    readonly origin: string,
  ) {}

  static async start(): Promise<ReleaseServer> {
    let self: ReleaseServer | undefined;
    const server = createServer((req, res) => {
      self?.requests.push(`${req.method} ${req.url}`);
      const file = self?.files.get(req.url ?? '');
      if (!self || !file) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': file.type, 'content-length': String(file.body.length) });
      if (file.holdAt === undefined) {
        res.end(file.body);
        return;
      }
      res.write(file.body.subarray(0, file.holdAt));
      void self.held.then(() => res.end(file.body.subarray(file.holdAt)));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const address = server.address();
    if (address === null || typeof address === 'string') throw new Error('the release server has no port');
    self = new ReleaseServer(server, `http://127.0.0.1:${address.port}`);
    return self;
  }

  /** Serves `body` at `path`; with `holdAt`, only that many bytes until `letGo` is called. */
  serve(path: string, body: Buffer | string, type = 'application/octet-stream', holdAt?: number): string {
    this.files.set(path, { type, body: Buffer.from(body), ...(holdAt === undefined ? {} : { holdAt }) });
    return `${this.origin}${path}`;
  }

  /** Lets held downloads finish. */
  letGo(): void {
    this.gate?.();
  }

  stop(): Promise<void> {
    this.letGo();
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

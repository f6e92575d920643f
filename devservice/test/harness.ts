import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { WebSocket } from "ws";

const here = dirname(fileURLToPath(import.meta.url));
const serviceDir = resolve(here, "..");
const repo = resolve(serviceDir, "..");
/** The CA and the seed media are made once and shared; each service gets its own state. */
const dataRoot = resolve(process.env.KIVO_DATA_DIR || join(repo, "data"));

let caReady = false;
function ensureCa(): Buffer {
  if (!caReady) {
    execFileSync(join(repo, "scripts", "dev-ca.sh"), {
      env: { ...process.env, KIVO_DATA_DIR: dataRoot },
    });
    caReady = true;
  }
  return readFileSync(join(dataRoot, "dev-ca", "ca.pem"));
}

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  raw: Buffer;
  /** The body parsed as JSON; undefined when it is not JSON. */
  json: any;
}

export interface RequestOptions {
  token?: string | null;
  /** An object is sent as JSON; a Buffer or string as is. */
  body?: unknown;
  headers?: Record<string, string>;
}

export class TestService {
  baseUrl = "";
  controlUrl = "";
  port = 0;
  readonly ca: Buffer;
  private child: ChildProcess | null = null;
  private stderr = "";

  constructor(
    readonly dataDir: string,
    private readonly extraArgs: string[],
  ) {
    this.ca = ensureCa();
  }

  async start(): Promise<void> {
    const child = spawn(
      process.execPath,
      [
        "--import",
        "tsx",
        "src/main.ts",
        "--port",
        "0",
        "--control-port",
        "0",
        "--data-dir",
        this.dataDir,
        "--media-dir",
        join(dataRoot, "seed-media"),
        "--cert",
        join(dataRoot, "dev-ca", "server.pem"),
        "--key",
        join(dataRoot, "dev-ca", "server.key"),
        "--quiet",
        ...this.extraArgs,
      ],
      { cwd: serviceDir, stdio: ["ignore", "pipe", "pipe"] },
    );
    this.child = child;
    child.stderr!.on("data", (d: Buffer) => (this.stderr += d.toString()));
    const lines = createInterface({ input: child.stdout! });
    const ready = await new Promise<any>((resolvePromise, reject) => {
      lines.once("line", (line) => resolvePromise(JSON.parse(line)));
      child.once("exit", (code) =>
        reject(new Error(`service exited with ${code}: ${this.stderr}`)),
      );
    });
    this.baseUrl = ready.base_url;
    this.controlUrl = ready.control_url;
    this.port = ready.port;
  }

  /** Stops the process the way `make run` users do (SIGTERM) and waits for it to exit. */
  async stop(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
    this.child = null;
  }

  /** An HTTPS call to the service that checks its certificate against the development CA. */
  request(method: string, path: string, options: RequestOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { ...options.headers };
    let payload: Buffer | undefined;
    if (options.body !== undefined) {
      if (Buffer.isBuffer(options.body)) payload = options.body;
      else if (typeof options.body === "string") payload = Buffer.from(options.body);
      else payload = Buffer.from(JSON.stringify(options.body));
      headers["Content-Type"] ??= "application/json";
      headers["Content-Length"] = String(payload.length);
    }
    if (options.token) headers.Authorization = `Bearer ${options.token}`;
    return send(httpsRequest, this.baseUrl, path, method, headers, payload, this.ca);
  }

  control(
    method: string,
    path: string,
    body?: unknown,
    headers: Record<string, string> = {},
  ): Promise<Answer> {
    const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const all: Record<string, string> = { ...headers };
    if (payload) {
      all["Content-Type"] ??= "application/json";
      all["Content-Length"] = String(payload.length);
    }
    return send(httpRequest, this.controlUrl, path, method, all, payload);
  }

  async login(
    ident: string,
    password: string,
    deviceName?: string,
  ): Promise<{ token: string; user: any }> {
    const answer = await this.request("POST", "/api/auth/login", {
      body: { email: ident, password, ...(deviceName ? { device_name: deviceName } : {}) },
    });
    if (answer.status !== 200)
      throw new Error(`login of ${ident} failed: ${answer.status} ${answer.raw}`);
    return answer.json;
  }

  /** Opens the event stream and collects its events. */
  async openStream(token: string, origin?: string): Promise<EventStream> {
    const url = `${this.baseUrl.replace(/^https/, "wss")}/v2/comm/ws?token=${encodeURIComponent(token)}`;
    const socket = new WebSocket(url, { ca: this.ca, ...(origin ? { origin } : {}) });
    const stream = new EventStream(socket);
    await new Promise<void>((resolveOpen, reject) => {
      socket.once("open", () => resolveOpen());
      socket.once("unexpected-response", (_req, res) =>
        reject(new Error(`upgrade refused: ${res.statusCode}`)),
      );
      socket.once("error", reject);
    });
    return stream;
  }
}

export class EventStream {
  readonly events: any[] = [];
  private waiters: Array<() => void> = [];
  closeCode: number | null = null;
  private closed: Promise<number>;

  constructor(readonly socket: WebSocket) {
    socket.on("message", (data) => {
      this.events.push(JSON.parse(data.toString()));
      for (const w of this.waiters.splice(0)) w();
    });
    this.closed = new Promise((r) => socket.on("close", (code) => r((this.closeCode = code))));
  }

  /** Waits for the first event that satisfies `match`. */
  async next(match: (event: any) => boolean): Promise<any> {
    for (;;) {
      const found = this.events.find(match);
      if (found) return found;
      await new Promise<void>((r) => this.waiters.push(r));
    }
  }

  untilClosed(): Promise<number> {
    return this.closed;
  }

  close(): void {
    this.socket.close();
  }
}

/** The path goes out exactly as given (no dot-segment clean-up), so path tricks can be tested. */
function send(
  requester: typeof httpsRequest | typeof httpRequest,
  base: string,
  path: string,
  method: string,
  headers: Record<string, string>,
  payload: Buffer | undefined,
  ca?: Buffer,
): Promise<Answer> {
  return new Promise((resolveAnswer, reject) => {
    const { hostname, port } = new URL(base);
    const options = { hostname, port, path, method, headers, agent: false, ...(ca ? { ca } : {}) };
    const req = requester(options, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const raw = Buffer.concat(chunks);
        let json: unknown;
        try {
          json = raw.length ? JSON.parse(raw.toString("utf8")) : undefined;
        } catch {
          json = undefined;
        }
        resolveAnswer({ status: res.statusCode ?? 0, headers: res.headers, raw, json });
      });
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end(payload);
  });
}

/** Starts a service with a fresh state folder; `close` stops it and removes the folder. */
export async function startService(
  extraArgs: string[] = [],
): Promise<TestService & { close(): Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), "kivo-devservice-"));
  const svc = new TestService(dir, extraArgs) as TestService & { close(): Promise<void> };
  await svc.start();
  svc.close = async () => {
    await svc.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  return svc;
}

export const PASSWORDS: Record<string, string> = {
  anna: "kivo-anna-2026",
  boris: "kivo-boris-2026",
  vera: "kivo-vera-2026",
  gleb: "kivo-gleb-2026",
};

/** A multipart body with one part, built the way the client's host builds it. */
export function multipart(
  field: string,
  filename: string,
  mimeType: string | null,
  content: Buffer,
) {
  const boundary = `kivo-test-${Math.random().toString(16).slice(2)}`;
  const escaped = filename.replace(/[\\"\r\n]/g, (c) => `\\${c}`);
  const head =
    `--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${escaped}"\r\n` +
    (mimeType ? `Content-Type: ${mimeType}\r\n` : "") +
    "\r\n";
  const body = Buffer.concat([
    Buffer.from(head, "utf8"),
    content,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

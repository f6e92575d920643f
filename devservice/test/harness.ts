import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { connect as tlsConnect, type ConnectionOptions } from "node:tls";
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

/** What a client that kept sending after the answer saw. */
export interface LateSend {
  status: number;
  headers: Record<string, string>;
  json: any;
  /** Set when sending the rest or hanging up failed: a reset instead of an orderly close. */
  error: Error | null;
  /** The service closed its side in order (the stream ended) before the connection went away. */
  ended: boolean;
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

  /**
   * A client still busy sending when the service answers: writes the head and `before`, waits
   * until the whole answer has arrived, only then writes `after` and hangs up. `head` is the
   * request line and headers without the blank line; the body parts go out as given.
   */
  sendPastAnswer(head: string, before: Buffer, after: Buffer): Promise<LateSend> {
    const { hostname, port } = new URL(this.baseUrl);
    // Node passes this on to the socket, though its types do not list it: keep sending after
    // the service has shut its side.
    const options: ConnectionOptions & { allowHalfOpen: boolean } = {
      host: hostname,
      port: Number(port),
      ca: this.ca,
      allowHalfOpen: true,
    };
    const socket = tlsConnect(options);
    let error: Error | null = null;
    let ended = false;
    let received = Buffer.alloc(0);
    socket.on("error", (err) => (error ??= err));
    socket.on("end", () => (ended = true));
    const closed = new Promise<void>((r) => socket.once("close", () => r()));
    const answer = new Promise<Omit<LateSend, "error" | "ended">>((resolveAnswer, reject) => {
      const parse = () => {
        const split = received.indexOf("\r\n\r\n");
        if (split < 0) return;
        const [statusLine, ...lines] = received.subarray(0, split).toString("latin1").split("\r\n");
        const headers: Record<string, string> = {};
        for (const line of lines) {
          const colon = line.indexOf(":");
          headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        const length = Number(headers["content-length"]);
        const body = received.subarray(split + 4);
        if (!Number.isInteger(length) || body.length < length) return;
        socket.off("data", onData);
        let json: unknown;
        try {
          json = JSON.parse(body.subarray(0, length).toString("utf8"));
        } catch {
          json = undefined;
        }
        resolveAnswer({ status: Number(statusLine.split(" ")[1]), headers, json });
      };
      const onData = (chunk: Buffer) => {
        received = Buffer.concat([received, chunk]);
        parse();
      };
      socket.on("data", onData);
      void closed.then(() => reject(error ?? new Error(`closed before a whole answer came`)));
    });
    socket.write(Buffer.concat([Buffer.from(`${head}\r\n\r\n`, "latin1"), before]));
    return answer.then(async (got) => {
      // Whatever the service sends after the answer is read and dropped.
      socket.resume();
      socket.end(after);
      await closed;
      return { ...got, error, ended };
    });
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
  closeReason = "";
  private closed: Promise<number>;

  constructor(readonly socket: WebSocket) {
    socket.on("message", (data) => {
      this.events.push(JSON.parse(data.toString()));
      for (const w of this.waiters.splice(0)) w();
    });
    this.closed = new Promise((r) =>
      socket.on("close", (code, reason) => {
        this.closeReason = reason.toString();
        r((this.closeCode = code));
      }),
    );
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
    let answered = false;
    const req = requester(options, (res) => {
      answered = true;
      const chunks: Buffer[] = [];
      let ended = false;
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("close", () => {
        if (!ended) reject(new Error(`the answer to ${method} ${path} was cut short`));
      });
      res.on("end", () => {
        ended = true;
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
    // A server may answer (a refusal, say) before it has read the whole body and then hang up;
    // failing to send the rest is no failure once the answer is here, as with curl.
    req.on("error", (err) => {
      if (!answered) reject(err);
    });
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

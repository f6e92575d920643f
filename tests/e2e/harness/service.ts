import { mkdirSync, readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { repoRoot, sharedDataDir } from "./paths.ts";
import { run, sleep, start, type Started } from "./processes.ts";

/** One request as the service logged it. */
export interface LoggedRequest {
  method: string;
  path: string;
  status: number;
}

/** An attachment of a message, as the service lists it. */
export interface ServiceAttachment {
  id: string;
  filename: string;
  media_type: string;
  size: number;
  url: string;
  no_download: boolean;
}

let caReady: Promise<void> | null = null;

/** The development CA and the service's certificate, made once under the shared data folder. */
export function ensureDevelopmentCa(): Promise<void> {
  caReady ??= (async () => {
    mkdirSync(sharedDataDir, { recursive: true });
    const made = await run(join(repoRoot, "scripts/dev-ca.sh"), [], {
      ...process.env,
      KIVO_DATA_DIR: sharedDataDir,
    });
    if (made.code !== 0) throw new Error(`scripts/dev-ca.sh failed: ${made.stderr}`);
  })();
  return caReady;
}

/**
 * The development service on free loopback ports, started from the seed with a state folder of
 * its own. Its request log (stderr) tells the tests which requests reached it.
 */
export class DevService {
  readonly baseUrl: string;
  readonly controlUrl: string;
  private process: Started;
  // What the processes before a restart logged.
  private earlierLog = "";

  private constructor(
    private readonly root: string,
    private readonly env: NodeJS.ProcessEnv,
    process: Started,
    baseUrl: string,
    controlUrl: string,
  ) {
    this.process = process;
    this.baseUrl = baseUrl;
    this.controlUrl = controlUrl;
  }

  static async start(root: string, env: NodeJS.ProcessEnv): Promise<DevService> {
    await ensureDevelopmentCa();
    const { process, ready } = await launch(root, env, [
      "--port",
      "0",
      "--control-port",
      "0",
      "--reset",
    ]);
    return new DevService(root, env, process, ready.base_url, ready.control_url);
  }

  /**
   * Stops the service and starts it again on the same ports with the same state folder, as a
   * service that restarts: what it stored (messages, logins) survives, its open event streams and
   * faults do not.
   */
  async restart(): Promise<void> {
    await this.process.stop();
    this.earlierLog += this.process.text();
    const ports = [
      "--port",
      new URL(this.baseUrl).port,
      "--control-port",
      new URL(this.controlUrl).port,
    ];
    this.process = (await launch(this.root, this.env, ports)).process;
  }

  /** Calls the control interface; fails on any answer but 2xx. */
  async control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(this.controlUrl + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${text}`);
    return JSON.parse(text) as T;
  }

  /**
   * Calls the service's REST API the way a client does, over HTTPS checked against the
   * development CA. Answers the status and the parsed JSON body.
   */
  async api<T = unknown>(
    method: string,
    path: string,
    token?: string,
    body?: unknown,
  ): Promise<{ status: number; body: T }> {
    const answer = await this.send(method, path, token, body);
    const text = answer.bytes.toString("utf8");
    try {
      return { status: answer.status, body: JSON.parse(text) as T };
    } catch {
      throw new Error(`${method} ${path}: ${answer.status} ${text.slice(0, 300)}`);
    }
  }

  /** The bytes of a file the service serves to the holder of `token`. */
  async raw(path: string, token: string): Promise<Buffer> {
    const answer = await this.send("GET", path, token);
    if (answer.status !== 200) throw new Error(`GET ${path}: ${answer.status}`);
    return answer.bytes;
  }

  private send(
    method: string,
    path: string,
    token?: string,
    body?: unknown,
  ): Promise<{ status: number; bytes: Buffer }> {
    const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const req = request(
        this.baseUrl + path,
        {
          method,
          ca: readFileSync(join(sharedDataDir, "dev-ca/ca.pem")),
          headers: {
            ...(token ? { authorization: `Bearer ${token}` } : {}),
            ...(payload ? { "content-type": "application/json" } : {}),
          },
          timeout: 30_000,
        },
        (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (c: Buffer) => chunks.push(c));
          res.on("end", () =>
            resolve({ status: res.statusCode ?? 0, bytes: Buffer.concat(chunks) }),
          );
          res.on("error", reject);
        },
      );
      req.on("timeout", () => req.destroy(new Error(`${method} ${path}: no answer`)));
      req.on("error", reject);
      req.end(payload);
    });
  }

  /** Conversation titles in the order the service lists them for the holder of `token`. */
  async conversationTitles(token: string): Promise<string[]> {
    const answer = await this.api<{ conversations: { id: string; title: string }[] }>(
      "GET",
      "/v2/comm/v1/conversations",
      token,
    );
    if (answer.status !== 200) throw new Error(`conversation list: ${answer.status}`);
    return answer.body.conversations.map((c) => c.title || `Диалог ${c.id.slice(0, 6)}`);
  }

  /** Requests of the service's own listener (not the control interface) logged so far. */
  requests(): LoggedRequest[] {
    const found: LoggedRequest[] = [];
    for (const line of this.log().split("\n")) {
      const m = /^devservice: ([A-Z]+) (\S+) (\d{3}) \d+ms$/.exec(line);
      if (m) found.push({ method: m[1], path: m[2], status: Number(m[3]) });
    }
    return found;
  }

  /** Waits until a logged request satisfies `match`. */
  async waitForRequest(
    what: string,
    match: (r: LoggedRequest) => boolean,
    timeoutMs = 30_000,
  ): Promise<LoggedRequest> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.requests().find(match);
      if (found) return found;
      if (Date.now() > deadline) {
        const seen = this.requests()
          .map((r) => `${r.method} ${r.path} ${r.status}`)
          .join("\n");
        throw new Error(`the service never saw ${what}; it saw:\n${seen}`);
      }
      await sleep(100);
    }
  }

  log(): string {
    return this.earlierLog + this.process.text();
  }

  async stop(): Promise<void> {
    await this.process.stop();
  }
}

/** Starts the service with the given port options on the test's state folder, until it is ready. */
async function launch(
  root: string,
  env: NodeJS.ProcessEnv,
  options: string[],
): Promise<{ process: Started; ready: { base_url: string; control_url: string } }> {
  const service = start(
    process.execPath,
    [
      "--import",
      "tsx",
      "src/main.ts",
      ...options,
      "--data-dir",
      join(root, "service"),
      "--media-dir",
      join(sharedDataDir, "seed-media"),
      // The large seed file only has to exist; a small one is made faster on the first run.
      "--large-file-mb",
      "4",
    ],
    {
      cwd: join(repoRoot, "devservice"),
      env: { ...env, KIVO_DATA_DIR: sharedDataDir },
      logFile: join(root, "service.log"),
    },
  );
  try {
    // The first run of a fresh checkout generates the seed media with ffmpeg.
    const ready = await service.waitForOutput(
      "development service",
      (text) => {
        const line = text.split("\n").find((l) => l.startsWith('{"event":"ready"'));
        return line ? (JSON.parse(line) as { base_url: string; control_url: string }) : null;
      },
      180_000,
    );
    return { process: service, ready };
  } catch (error) {
    await service.stop();
    throw error;
  }
}

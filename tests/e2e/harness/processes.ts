import { spawn, type ChildProcess, type StdioOptions } from "node:child_process";
import {
  createWriteStream,
  readFileSync,
  readdirSync,
  readlinkSync,
  type WriteStream,
} from "node:fs";

/**
 * Child processes of a test. Each one leads its own process group, so that stopping it also
 * stops what it started (WebKitWebDriver starts the application, which starts WebKit's helper
 * processes). Groups still alive when this process ends are killed on the way out, so a crashed
 * or interrupted run leaves nothing behind.
 */
const liveGroups = new Set<number>();

function killGroup(pgid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-pgid, signal);
  } catch {
    // Already gone.
  }
}

process.on("exit", () => {
  for (const pgid of liveGroups) killGroup(pgid, "SIGKILL");
});
const signalNumbers = { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 } as const;
for (const [signal, number] of Object.entries(signalNumbers)) {
  process.once(signal, () => {
    for (const pgid of liveGroups) killGroup(pgid, "SIGKILL");
    process.exit(128 + number);
  });
}

export interface StartOptions {
  env: NodeJS.ProcessEnv;
  cwd?: string;
  /** Where stdout and stderr are appended, besides the in-memory copy. */
  logFile?: string;
  /** Text written to stdin, which is then closed. */
  input?: string;
  /** Extra file descriptors to read, e.g. Xvfb's -displayfd 3. */
  extraPipes?: number;
}

export class Started {
  readonly child: ChildProcess;
  readonly pid: number;
  readonly exited: Promise<number | null>;
  private output = "";
  private log: WriteStream | null;
  private hasExited = false;

  constructor(command: string, args: string[], options: StartOptions) {
    const stdio: StdioOptions = [options.input === undefined ? "ignore" : "pipe", "pipe", "pipe"];
    for (let i = 0; i < (options.extraPipes ?? 0); i++) stdio.push("pipe");
    this.child = spawn(command, args, {
      cwd: options.cwd,
      env: options.env,
      stdio,
      detached: true,
    });
    if (this.child.pid === undefined) throw new Error(`cannot start ${command}`);
    this.pid = this.child.pid;
    liveGroups.add(this.pid);
    this.log = options.logFile ? createWriteStream(options.logFile, { flags: "a" }) : null;
    const keep = (chunk: Buffer) => {
      const text = chunk.toString("utf8");
      // A bounded copy is enough for waiting on lines and for failure reports.
      this.output = (this.output + text).slice(-4 * 1024 * 1024);
      this.log?.write(chunk);
    };
    this.child.stdout?.on("data", keep);
    this.child.stderr?.on("data", keep);
    if (options.input !== undefined) this.child.stdin?.end(options.input);
    this.exited = new Promise((resolve) => {
      this.child.once("exit", (code) => {
        this.hasExited = true;
        resolve(code);
      });
      this.child.once("error", () => {
        this.hasExited = true;
        resolve(null);
      });
    });
  }

  get running(): boolean {
    return !this.hasExited;
  }

  text(): string {
    return this.output;
  }

  /** Reads one of the extra pipes until `done` accepts what has arrived. */
  readPipe(fd: number, done: (text: string) => boolean, timeoutMs: number): Promise<string> {
    const stream = this.child.stdio[fd] as NodeJS.ReadableStream | null;
    if (!stream) return Promise.reject(new Error(`no pipe ${fd}`));
    return new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`nothing usable on pipe ${fd}`)), timeoutMs);
      stream.on("data", (chunk: Buffer) => {
        text += chunk.toString("utf8");
        if (done(text)) {
          clearTimeout(timer);
          resolve(text);
        }
      });
    });
  }

  /** Waits until the output so far satisfies `match`; fails early when the process ends. */
  async waitForOutput<T>(
    what: string,
    match: (text: string) => T | null,
    timeoutMs: number,
  ): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = match(this.output);
      if (found !== null) return found;
      if (!this.running)
        throw new Error(`${what}: the process ended.\n${this.output.slice(-4000)}`);
      if (Date.now() > deadline)
        throw new Error(`${what}: timed out.\n${this.output.slice(-4000)}`);
      await sleep(50);
    }
  }

  private async waitForExit(ms: number): Promise<void> {
    let timer: NodeJS.Timeout | undefined;
    await Promise.race([this.exited, new Promise((resolve) => (timer = setTimeout(resolve, ms)))]);
    clearTimeout(timer);
  }

  /** SIGTERM to the whole group, SIGKILL after the grace period, then sweep any survivor. */
  async stop(graceMs = 5000): Promise<void> {
    if (this.running) {
      killGroup(this.pid, "SIGTERM");
      await this.waitForExit(graceMs);
    }
    killGroup(this.pid, "SIGKILL");
    await this.waitForExit(graceMs);
    liveGroups.delete(this.pid);
    await new Promise<void>((resolve) => (this.log ? this.log.end(resolve) : resolve()));
    this.log = null;
  }
}

export function start(command: string, args: string[], options: StartOptions): Started {
  return new Started(command, args, options);
}

/** Runs a command to its end and returns its exit code and output. */
export function run(
  command: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  input?: string,
): Promise<{ code: number | null; stdout: string; stderr: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env,
      stdio: [input === undefined ? "ignore" : "pipe", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout?.on("data", (c: Buffer) => (stdout += c.toString("utf8")));
    child.stderr?.on("data", (c: Buffer) => (stderr += c.toString("utf8")));
    child.once("error", reject);
    child.once("close", (code) => resolve({ code, stdout, stderr }));
    if (input !== undefined) {
      // A command that exits without reading its input must not fail the caller.
      child.stdin?.on("error", () => {});
      child.stdin?.end(input);
    }
  });
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Process ids of every descendant of `root`, read from /proc. */
export function descendants(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The command name may hold spaces and parentheses; the fields after its last ")" do not.
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const list = children.get(ppid) ?? [];
      list.push(Number(name));
      children.set(ppid, list);
    } catch {
      // The process ended while we looked.
    }
  }
  const found: number[] = [];
  const queue = [root];
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()!) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

export function executableOf(pid: number): string | null {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

export function alive(pid: number): boolean {
  try {
    // A zombie has no executable link any more: it has ended, only its parent has not reaped it.
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0] !== "Z";
  } catch {
    return false;
  }
}

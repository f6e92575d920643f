// What the application benchmarks need around the program they measure: a private D-Bus session
// with an unlocked keyring, a private X display, fresh profile folders, a development service,
// the process tree of a launched program with its memory, and a small WebDriver client for
// WebKitWebDriver.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { startService } from "./devservice.mjs";

/** The repository's root folder. */
export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The command line: `--build DIR` (default build/bench) beside the benchmark's own options. */
export function benchOptions(options) {
  const build = { type: "string", default: join(repo, "build/bench") };
  return parseArgs({ options: { build, ...options } }).values;
}

/** The application in a build folder; stops the benchmark early when it has not been built. */
export function applicationIn(build) {
  const app = join(resolve(build), "kivo-messenger");
  if (!existsSync(app)) throw new Error(`build kivo-messenger first: ${app} is missing`);
  return app;
}

/** Runs `main` inside a private D-Bus session, re-executing the script there first if need be. */
export async function runInPrivateBus(scriptUrl, main) {
  if (!reexecInPrivateBus(fileURLToPath(scriptUrl), process.argv.slice(2))) await main();
}

/**
 * Runs this script again inside `dbus-run-session` with a home folder of its own unless it
 * already is, so the application's secure store talks to a keyring made for the run and nothing
 * touches the user's files. Returns true in the outer process, which should then exit with the
 * inner one's status.
 */
export function reexecInPrivateBus(script, args) {
  if (process.env.KIVO_BENCH_PRIVATE_BUS === "1") return false;
  const home = mkdtempSync("/tmp/kivo-bench-home-");
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const inner = spawnSync("dbus-run-session", ["--", process.execPath, script, ...args], {
    stdio: "inherit",
    env: {
      ...process.env,
      ...profileEnv(home),
      XDG_RUNTIME_DIR: runtime,
      KIVO_BENCH_PRIVATE_BUS: "1",
    },
  });
  rmSync(home, { recursive: true, force: true });
  process.exitCode = inner.status ?? 1;
  return true;
}

/** Starts gnome-keyring's Secret Service, unlocked, in the current D-Bus session. */
export function startKeyring() {
  const run = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
    input: "kivo-bench",
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${run.stderr}`);
  for (const line of run.stdout.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) process.env[line.slice(0, eq)] = line.slice(eq + 1);
  }
}

/** A private Xvfb; with `fbdir` its screen is also a file we can read without asking X. */
export async function startXvfb({ width = 1600, height = 1000, fbdir } = {}) {
  let display = 0;
  for (let n = 150; n < 250; n += 1) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) {
      display = n;
      break;
    }
  }
  if (display === 0) throw new Error("no free X display number");
  const args = [`:${display}`, "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-br"];
  if (fbdir) args.push("-fbdir", fbdir);
  const child = spawn("Xvfb", args, { stdio: "ignore" });
  for (let i = 0; i < 200 && !existsSync(`/tmp/.X11-unix/X${display}`); i += 1) await sleep(25);
  if (!existsSync(`/tmp/.X11-unix/X${display}`)) throw new Error("Xvfb did not start");
  return {
    display: `:${display}`,
    screenFile: fbdir ? join(fbdir, "Xvfb_screen0") : null,
    stop: () => child.kill("SIGTERM"),
  };
}

/** Fresh HOME and XDG folders: nothing left by an earlier launch is found. */
export function profileEnv(dir) {
  const env = {
    HOME: dir,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
    XDG_CACHE_HOME: join(dir, "cache"),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  return env;
}

/**
 * Starts what a benchmark of the application runs in: an unlocked keyring in this D-Bus session,
 * a scratch folder /tmp/kivo-bench-<name>-*, a private Xvfb (its screen mapped to a file under the
 * scratch folder with `screenFile`) and, unless `service` is false, a development service of its
 * own whose state lives in the scratch folder. `close()` ends all of it, also after a failure.
 */
export async function startBench({ app, name, service = true, screenFile = false }) {
  startKeyring();
  const bench = new Bench(app, mkdtempSync(`/tmp/kivo-bench-${name}-`));
  try {
    let fbdir;
    if (screenFile) {
      fbdir = join(bench.scratch, "fb");
      mkdirSync(fbdir);
    }
    bench.xvfb = await startXvfb({ fbdir });
    bench.refusingProxy = await startRefusingProxy();
    if (service) await bench.startService();
  } catch (e) {
    await bench.close();
    throw e;
  }
  return bench;
}

class Bench {
  constructor(app, scratch) {
    this.app = app;
    this.scratch = scratch;
    this.xvfb = null;
    this.refusingProxy = null;
    this.service = null;
    this.drivers = [];
  }

  get display() {
    return this.xvfb.display;
  }

  get screenFile() {
    return this.xvfb.screenFile;
  }

  /** The development service, started on first use when `startBench` was told to leave it. */
  async startService() {
    this.service ??= await startService({ repo, dataDir: join(this.scratch, "service") });
    return this.service;
  }

  /**
   * The environment of the application with its own profile `name` under the scratch folder: its
   * HOME and XDG folders, the display, and the service when one runs. The same name gives the
   * same folders, so a restarted application finds what the earlier one stored.
   */
  envFor(name) {
    const env = {
      ...process.env,
      ...profileEnv(join(this.scratch, name)),
      DISPLAY: this.xvfb.display,
      // Pages link to outside sites (video thumbnails, for one); none of them is ever reached.
      KIVO_DEV_PROXY: `http://127.0.0.1:${this.refusingProxy.address().port}`,
    };
    if (this.service) {
      env.KIVO_SERVICE_BASE_URL = this.service.baseUrl;
      env.KIVO_DATA_DIR = this.service.dataDir;
    }
    return env;
  }

  /**
   * Launches the application with profile `name` under WebKitWebDriver; `scriptTimeoutMs` sets
   * how long the page's scripts may run (WebKitWebDriver's default otherwise). `close` ends it if
   * it is still running then.
   */
  async startApp(name, { scriptTimeoutMs } = {}) {
    const driver = await WebDriver.start({ env: this.envFor(name) });
    this.drivers.push(driver);
    await driver.open(this.app);
    if (scriptTimeoutMs !== undefined) await driver.setTimeouts(scriptTimeoutMs);
    return driver;
  }

  async close() {
    for (const driver of this.drivers) await driver.stop();
    this.service?.stop();
    this.refusingProxy?.close();
    this.xvfb?.stop();
    rmSync(this.scratch, { recursive: true, force: true });
  }
}

/** A proxy on loopback that refuses every request: the development build's way out under a benchmark. */
function startRefusingProxy() {
  return new Promise((resolve, reject) => {
    const server = createServer((socket) => {
      socket.on("error", () => socket.destroy());
      socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---- process trees and their memory ----

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const fields = text.slice(close + 2).split(" ");
    return { pid, comm, state: fields[0], ppid: Number(fields[1]), sid: Number(fields[3]) };
  } catch {
    return null;
  }
}

function allProcesses() {
  const list = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(Number(name));
    if (stat && stat.state !== "Z") list.push(stat);
  }
  return list;
}

/**
 * The program and everything it started: its descendants, and any process left in its session
 * (a helper that was reparented still counts). The root was started with its own session.
 */
export function processTree(rootPid) {
  const all = allProcesses();
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const found = new Map();
  const root = all.find((p) => p.pid === rootPid);
  const queue = root ? [root] : [];
  for (const p of all) if (p.sid === rootPid) queue.push(p);
  while (queue.length > 0) {
    const p = queue.shift();
    if (found.has(p.pid)) continue;
    found.set(p.pid, p);
    for (const c of children.get(p.pid) ?? []) queue.push(c);
  }
  return [...found.values()];
}

function rollupKiB(pid, field) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const match = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/** Proportional set size summed over the tree, in KiB, with each process's share. */
export function treeMemory(rootPid) {
  const processes = processTree(rootPid).map((p) => ({
    pid: p.pid,
    comm: p.comm,
    pssKiB: rollupKiB(p.pid, "Pss"),
  }));
  return { pssKiB: processes.reduce((sum, p) => sum + p.pssKiB, 0), processes };
}

/** Ends a launched program and everything in its tree, and waits until they are gone. */
export async function killTree(rootPid) {
  const pids = processTree(rootPid).map((p) => p.pid);
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  const alive = () => pids.filter((pid) => (readStat(pid)?.state ?? "Z") !== "Z");
  for (let i = 0; i < 60 && alive().length > 0; i += 1) await sleep(25);
  for (const pid of alive()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 200 && alive().length > 0; i += 1) await sleep(25);
}

// ---- logging in ----

/** The development service's demo account, which the benchmarks log in as. */
export const ANNA = { email: "anna@kivo.test", password: "kivo-anna-2026" };

/**
 * Logs `account` in through the login screen, once the screen is there. With `live`, returns only
 * when the event stream is open, so the measured part starts with the session complete.
 */
export async function logIn(driver, { account = ANNA, live = false, timeoutMs = 60_000 } = {}) {
  try {
    await driver.waitFor(
      "return document.querySelector('.tg-auth-card') !== null",
      timeoutMs,
      "the login screen",
    );
  } catch (e) {
    process.stderr.write(
      `${await driver.execute("return location.href + ' ' + document.body.innerHTML.slice(0, 2000)")}\n`,
    );
    throw e;
  }
  await driver.type(await driver.find(".tg-auth-card input[type=text]"), account.email);
  await driver.type(await driver.find(".tg-auth-card input[type=password]"), account.password);
  await driver.click(await driver.find(".tg-auth-card button[type=submit]"));
  if (live) {
    await driver.waitFor(
      "return document.querySelector('.tg-conn-pill.live') !== null",
      timeoutMs,
      "the event stream to open",
    );
  }
}

// ---- WebKitWebDriver ----

export class WebDriver {
  static async start({ env, log }) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`], {
      env,
      detached: true,
      stdio: ["ignore", log ?? "ignore", log ?? "ignore"],
    });
    const driver = new WebDriver(child, port);
    for (let i = 0; i < 200; i += 1) {
      try {
        await driver.send("GET", "/status");
        return driver;
      } catch {
        await sleep(50);
      }
    }
    throw new Error("WebKitWebDriver did not answer");
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.session = null;
    this.stopped = false;
  }

  async send(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
    return answer.value;
  }

  async open(binary, args = ["--automation"]) {
    const caps = {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    };
    const value = await this.send("POST", "/session", caps);
    this.session = value.sessionId;
  }

  /** The application's process: the driver's child that it launched for this session. */
  applicationPid() {
    const child = processTree(this.child.pid).find(
      (p) => p.ppid === this.child.pid && p.comm.startsWith("kivo-messenger"),
    );
    return child?.pid ?? 0;
  }

  async close() {
    if (this.session) {
      const session = this.session;
      this.session = null;
      await this.send("DELETE", `/session/${session}`).catch(() => {});
    }
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    const pid = this.applicationPid();
    await this.close();
    if (pid) await killTree(pid);
    await killTree(this.child.pid);
  }

  execute(script, args = []) {
    return this.send("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  executeAsync(script, args = []) {
    return this.send("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  async setTimeouts(scriptMs) {
    await this.send("POST", `/session/${this.session}/timeouts`, { script: scriptMs });
  }

  async find(css) {
    const value = await this.send("POST", `/session/${this.session}/element`, {
      using: "css selector",
      value: css,
    });
    return Object.values(value)[0];
  }

  click(element) {
    return this.send("POST", `/session/${this.session}/element/${element}/click`, {});
  }

  type(element, text) {
    return this.send("POST", `/session/${this.session}/element/${element}/value`, { text });
  }

  /** Real key presses through the driver's input source, one key down and up per character. */
  async keys(text) {
    const actions = [];
    for (const ch of text)
      actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
    await this.send("POST", `/session/${this.session}/actions`, {
      actions: [{ type: "key", id: "keyboard", actions }],
    });
  }

  /** Waits until the script returns a truthy value; returns it. */
  async waitFor(script, timeoutMs = 30_000, what = script) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(script);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
}

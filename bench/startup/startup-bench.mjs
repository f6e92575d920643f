#!/usr/bin/env node
// Start-up time and memory of KIVO Messenger beside two peers that show the same UI: WebKitGTK's
// MiniBrowser with its defaults and Chromium in app mode, both loading the built UI from a
// loopback HTTP server. Launches are interleaved, each with fresh profile folders, on one private
// Xvfb, one at a time. For each launch:
//   - launch → card: from spawning the process to the login card on screen, seen by reading the
//     screen every 10 ms (the same test for every contender; see screen.mjs);
//   - PSS: proportional set size summed over the process tree, 5 s after the card appeared and
//     again 10 s after it.
// Then, for our application alone, the memory after logging in and opening a conversation of 100
// messages with pictures (driven by WebKitWebDriver against a development service of its own).
//
//   node bench/startup/startup-bench.mjs [--build DIR] [--runs N] [--settle S]
//                                        [--late S] [--experiments] [--no-login] [--shots DIR]
//                                        [--compare DIR]
// --compare adds the kivo-messenger of another build folder (an earlier commit, say) as a fourth
// contender, so a change is measured against its predecessor in the same run.
// --late reads PSS a second time, S s after the card (default 10; 0 for no second reading).
// --shots keeps the screen of every counted launch as DIR/<contender>-<round>.xwd, to check that
// what was detected is the login card.
import { spawn, spawnSync } from "node:child_process";
import {
  closeSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  rmSync,
} from "node:fs";
import { dirname, join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import {
  benchOptions,
  freePort,
  killTree,
  logIn,
  profileEnv,
  runInPrivateBus,
  sleep,
  startBench,
  treeMemory,
} from "../ui/harness.mjs";
import { ScreenWatcher } from "./screen.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const CARD_TIMEOUT_MS = 30_000;
const POLL_MS = 10;

const opts = benchOptions({
  runs: { type: "string", default: "10" },
  settle: { type: "string", default: "5" },
  late: { type: "string", default: "10" },
  experiments: { type: "boolean", default: false },
  "no-login": { type: "boolean", default: false },
  shots: { type: "string" },
  compare: { type: "string" },
});

await runInPrivateBus(import.meta.url, main);

async function main() {
  const build = resolve(opts.build);
  const app = join(build, "kivo-messenger");
  const uiDist = join(build, "ui-dist");
  if (!existsSync(app) || !existsSync(join(uiDist, "index.html"))) {
    throw new Error(`build kivo-messenger first: ${app} and ${uiDist} are missing`);
  }
  const runs = Number(opts.runs);
  const settleMs = Number(opts.settle) * 1000;
  const lateMs = Number(opts.late) * 1000;
  ensureChromium();

  // The service starts only for the memory after login: the launches need none.
  const bench = await startBench({ app, name: "startup", service: false, screenFile: true });
  const { scratch } = bench;
  const screen = new ScreenWatcher(bench.screenFile);
  const cleanups = [() => bench.close()];
  try {
    // Our application is pointed at a loopback port where nothing listens: the login screen needs
    // no service, and nothing outside this machine is ever contacted.
    const closedPort = await freePort();
    const serviceUrl = `https://127.0.0.1:${closedPort}`;
    const uiServer = await startUiServer(uiDist, serviceUrl);
    cleanups.unshift(() => uiServer.child.kill("SIGTERM"));
    const pageUrl = `http://127.0.0.1:${uiServer.port}/`;

    const contenders = makeContenders({
      app,
      pageUrl,
      serviceUrl,
      experiments: opts.experiments,
      compareApp: opts.compare ? join(resolve(opts.compare), "kivo-messenger") : null,
    });
    const env = { DISPLAY: bench.display };
    const results = new Map(contenders.map((c) => [c.name, []]));
    if (opts.shots) mkdirSync(opts.shots, { recursive: true });
    const shotFile = (c, round) =>
      opts.shots ? join(opts.shots, `${c.name.replace(/[^\w.-]+/g, "_")}-${round + 1}.xwd`) : null;
    const launchOne = (c, round) =>
      launch(c, {
        env,
        screen,
        scratch,
        settleMs: round === null ? 1000 : settleMs,
        lateMs: round === null ? 0 : lateMs,
        shot: round === null ? null : shotFile(c, round),
      });

    process.stderr.write(`warming up (one uncounted launch each)\n`);
    for (const c of contenders) await launchOne(c, null);
    for (let round = 0; round < runs; round += 1) {
      // A different contender goes first in each round, so none always follows the same one.
      const order = contenders.map((_, i) => contenders[(i + round) % contenders.length]);
      for (const c of order) {
        const result = await launchOne(c, round);
        results.get(c.name).push(result);
        process.stderr.write(
          `round ${round + 1}/${runs} ${c.name}: ` +
            (result.ms === null ? "no card" : `${result.ms.toFixed(0)} ms`) +
            `, ${(result.pssKiB / 1024).toFixed(1)} MiB in ${result.processes.length} processes\n`,
        );
      }
    }
    printStartupTable(contenders, results, { runs, settleMs, lateMs });

    if (!opts["no-login"]) {
      await loggedInMemory({ bench, settleMs, lateMs });
    }
  } finally {
    screen.close();
    for (const cleanup of cleanups) await cleanup();
  }
}

function ensureChromium() {
  if (spawnSync("sh", ["-c", "command -v chromium"]).status === 0) return;
  process.stderr.write("chromium is missing: installing Debian's package\n");
  const root = process.getuid?.() === 0;
  const run = (args) =>
    spawnSync(root ? args[0] : "sudo", root ? args.slice(1) : args, { stdio: "inherit" });
  run(["apt-get", "update"]);
  if (run(["apt-get", "install", "-y", "chromium"]).status !== 0) {
    throw new Error("could not install chromium");
  }
}

async function startUiServer(uiDist, serviceUrl) {
  const child = spawn(process.execPath, [join(here, "ui-server.mjs"), uiDist, serviceUrl], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolvePort, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolvePort(Number(text.trim()));
    });
    child.on("exit", () => reject(new Error("the UI server exited")));
  });
  return { child, port };
}

function makeContenders({ app, pageUrl, serviceUrl, experiments, compareApp }) {
  const ours = (name, extraEnv = {}, command = app) => ({
    name,
    command,
    args: [],
    env: (profile) => ({
      KIVO_SERVICE_BASE_URL: serviceUrl,
      KIVO_DATA_DIR: join(profile, "kivo-data"),
      ...extraEnv,
    }),
  });
  const minibrowser = (name, extraEnv = {}) => ({
    name,
    command: MINIBROWSER,
    args: [pageUrl],
    env: () => ({ ...extraEnv }),
  });
  const chromiumFlags = [
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--no-pings",
    "--disable-gpu",
    "--window-size=1200,780",
    "--window-position=0,0",
  ];
  if (process.getuid?.() === 0) chromiumFlags.push("--no-sandbox");
  const list = [
    ours("kivo-messenger"),
    minibrowser("MiniBrowser"),
    {
      name: "Chromium --app",
      command: "chromium",
      args: (profile) => [
        ...chromiumFlags,
        `--user-data-dir=${join(profile, "chromium")}`,
        `--app=${pageUrl}`,
      ],
      env: () => ({}),
    },
  ];
  if (compareApp) list.push(ours("kivo-messenger (compared build)", {}, compareApp));
  if (experiments) {
    list.push(
      ours("kivo + WEBKIT_FORCE_COMPOSITING_MODE=1", { WEBKIT_FORCE_COMPOSITING_MODE: "1" }),
      ours("kivo + WEBKIT_DISABLE_DMABUF_RENDERER=1", { WEBKIT_DISABLE_DMABUF_RENDERER: "1" }),
      ours("kivo + WEBKIT_SKIA_CPU_PAINTING_THREADS=0", { WEBKIT_SKIA_CPU_PAINTING_THREADS: "0" }),
      ours("kivo + GDK_GL=disable", { GDK_GL: "disable" }),
      ours("kivo + NO_AT_BRIDGE=1", { NO_AT_BRIDGE: "1" }),
      minibrowser("MiniBrowser + WEBKIT_DISABLE_COMPOSITING_MODE=1", {
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      }),
    );
  }
  return list;
}

async function launch(contender, { env, screen, scratch, settleMs, lateMs, shot }) {
  for (let i = 0; i < 200 && screen.cardVisible(); i += 1) await sleep(POLL_MS);
  if (screen.cardVisible()) throw new Error("a card from an earlier launch is still on screen");
  const profile = mkdtempSync(join(scratch, "profile-"));
  const log = openSync(join(scratch, "launch.log"), "a");
  const args = typeof contender.args === "function" ? contender.args(profile) : contender.args;
  const childEnv = { ...process.env, ...env, ...profileEnv(profile), ...contender.env(profile) };

  const started = performance.now();
  const child = spawn(contender.command, args, {
    env: childEnv,
    detached: true, // its own session: helpers it leaves behind are still found and counted
    stdio: ["ignore", log, log],
  });
  let ms = null;
  let windowMs = null;
  let pageMs = null;
  while (performance.now() - started < CARD_TIMEOUT_MS) {
    const at = performance.now();
    const seen = screen.look();
    if (seen.window) windowMs ??= at - started;
    if (seen.page) pageMs ??= at - started;
    if (seen.card) {
      ms = at - started;
      break;
    }
    if (child.exitCode !== null) break;
    await sleep(POLL_MS);
  }
  await sleep(settleMs);
  const memory = treeMemory(child.pid);
  if (shot) copyFileSync(screen.file, shot);
  let latePssKiB = null;
  if (lateMs > settleMs && ms !== null) {
    await sleep(lateMs - settleMs);
    latePssKiB = treeMemory(child.pid).pssKiB;
  }
  await killTree(child.pid);
  closeSync(log);
  rmSync(profile, { recursive: true, force: true });
  return { ms, windowMs, pageMs, latePssKiB, ...memory };
}

// ---- figures ----

function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function summary(values) {
  const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  return {
    n: sorted.length,
    median: quantile(sorted, 0.5),
    q1: quantile(sorted, 0.25),
    q3: quantile(sorted, 0.75),
    min: sorted[0],
    max: sorted[sorted.length - 1],
  };
}

function printStartupTable(contenders, results, { runs, settleMs, lateMs }) {
  const rows = contenders.map((c) => {
    const list = results.get(c.name);
    return {
      name: c.name,
      time: summary(list.map((r) => r.ms)),
      window: summary(list.map((r) => r.windowMs)),
      page: summary(list.map((r) => r.pageMs)),
      pss: summary(list.map((r) => (r.ms === null ? null : r.pssKiB / 1024))),
      latePss: summary(list.map((r) => (r.latePssKiB === null ? null : r.latePssKiB / 1024))),
      processes: summary(list.map((r) => r.processes.length)),
      failures: list.filter((r) => r.ms === null).length,
    };
  });
  const fmt = (s, digits) =>
    s === null
      ? "—"
      : `${s.median.toFixed(digits)} (IQR ${s.q1.toFixed(digits)}–${s.q3.toFixed(digits)}, ` +
        `min–max ${s.min.toFixed(digits)}–${s.max.toFixed(digits)})`;
  const date = new Date().toISOString().replace("T", " ").slice(0, 16);
  console.log(
    `\nStart-up to login card and memory, ${runs} launches each, interleaved (${date} UTC)`,
  );
  console.log(
    `PSS read ${settleMs / 1000} s after the card appeared, summed over the process tree.\n`,
  );
  console.log(
    "| contender | launch → card, ms: median (IQR, min–max) | PSS, MiB: median (IQR, min–max) | processes | no card |",
  );
  console.log("| --- | --- | --- | --- | --- |");
  for (const r of rows) {
    console.log(
      `| ${r.name} | ${fmt(r.time, 0)} | ${fmt(r.pss, 1)} | ${r.processes ? r.processes.median : "—"} | ${r.failures} |`,
    );
  }
  console.log("\nOn the way to the card (medians, ms from launch; the same screen reads):\n");
  console.log("| contender | first window pixels | page colour #0b0f19 | card |");
  console.log("| --- | --- | --- | --- |");
  const median = (s) => (s === null ? "—" : s.median.toFixed(0));
  for (const r of rows) {
    console.log(`| ${r.name} | ${median(r.window)} | ${median(r.page)} | ${median(r.time)} |`);
  }
  if (rows.some((r) => r.latePss !== null)) {
    console.log(
      "\nPSS again, later: our figure drops by about 60 MiB a while after the card appears",
    );
    console.log("(within 2 s on a quiet machine, after more than 5 s on a busy one).\n");
    console.log(
      `| contender | PSS ${lateMs / 1000} s after the card, MiB: median (IQR, min–max) |`,
    );
    console.log("| --- | --- |");
    for (const r of rows) console.log(`| ${r.name} | ${fmt(r.latePss, 1)} |`);
  }
  const ours = rows[0];
  console.log(
    `\n| ratio (medians) | launch → card | goal | PSS at ${settleMs / 1000} s | goal | PSS at ${lateMs / 1000} s |`,
  );
  console.log("| --- | --- | --- | --- | --- | --- |");
  const goals = { MiniBrowser: [0.8, 0.8], "Chromium --app": [0.75, 0.6] };
  for (const r of rows.slice(1)) {
    const [timeGoal, memGoal] = goals[r.name] ?? [null, null];
    const ratio = (a, b) => (a && b ? a.median / b.median : null);
    const show = (value, goal) =>
      value === null
        ? "—"
        : `${value.toFixed(2)}${goal === null ? "" : value <= goal ? " (met)" : " (not met)"}`;
    const t = ratio(ours.time, r.time);
    const m = ratio(ours.pss, r.pss);
    const late = ratio(ours.latePss, r.latePss);
    console.log(
      `| ${ours.name} / ${r.name} | ${show(t, timeGoal)} | ${timeGoal ?? ""} | ${show(m, memGoal)} | ${memGoal ?? ""} | ${show(late, memGoal)} |`,
    );
  }
}

// ---- our application after logging in ----

async function loggedInMemory({ bench, settleMs, lateMs }) {
  process.stderr.write("memory after login: starting the development service\n");
  const service = await bench.startService();
  const token = await service.login("anna@kivo.test", "kivo-anna-2026");
  const title = "Бенчмарк: 100 сообщений";
  await service.conversationWithPictures(token, title, 100);

  // The application, the service and the display end when the caller closes the bench.
  const driver = await bench.startApp("profile-login");
  await driver.waitFor(
    "return document.querySelector('.tg-auth-card') !== null",
    30_000,
    "login card",
  );
  await sleep(settleMs);
  const loginScreen = treeMemory(driver.applicationPid());
  await sleep(Math.max(0, lateMs - settleMs));
  const loginScreenLate = treeMemory(driver.applicationPid());

  await logIn(driver);
  await driver.waitFor(
    `return [...document.querySelectorAll('.tg-chat-row .tg-chat-title')]
       .some((t) => t.textContent === ${JSON.stringify(title)})`,
    60_000,
    "the conversation list",
  );
  await driver.execute(
    `[...document.querySelectorAll('.tg-chat-row')]
       .find((r) => r.querySelector('.tg-chat-title').textContent === arguments[0]).click()`,
    [title],
  );
  await driver.waitFor(
    `const rows = document.querySelectorAll('.tg-msg-row');
     const imgs = [...document.querySelectorAll('.tg-msg-row img.tg-media-img')];
     return rows.length === 100 && imgs.length === 100 &&
       imgs.every((i) => i.complete && i.naturalWidth > 0);`,
    120_000,
    "100 messages with their pictures",
  );
  await sleep(settleMs);
  const conversation = treeMemory(driver.applicationPid());
  await sleep(Math.max(0, lateMs - settleMs));
  const conversationLate = treeMemory(driver.applicationPid());

  const mib = (m) => (m.pssKiB / 1024).toFixed(1);
  const detail = (m) =>
    m.processes.map((p) => `${p.comm} ${(p.pssKiB / 1024).toFixed(1)}`).join(", ");
  console.log(
    "\nkivo-messenger under WebKitWebDriver (--automation), one run, PSS summed over the tree:\n",
  );
  console.log(
    `| state | PSS at ${settleMs / 1000} s, MiB | processes (MiB) | PSS at ${lateMs / 1000} s, MiB | processes (MiB) |`,
  );
  console.log("| --- | --- | --- | --- | --- |");
  console.log(
    `| login screen, after it appeared | ${mib(loginScreen)} | ${detail(loginScreen)} | ${mib(loginScreenLate)} | ${detail(loginScreenLate)} |`,
  );
  console.log(
    `| logged in, conversation of 100 messages with 100 pictures open, after the last picture loaded | ${mib(conversation)} | ${detail(conversation)} | ${mib(conversationLate)} | ${detail(conversationLate)} |`,
  );
}

#!/usr/bin/env node
// A flood on the event stream against a quiet stream, side by side in one run of the real
// application against a development service of its own:
//   - typing: while keys are typed into the composer for --seconds, the page records the time
//     between its animation frames; once with a quiet stream, once while the service pushes
//     --events events (every 100th a message of almost 1 MiB, every 10th a malformed one) spread evenly
//     over the same time. Typing needs WebKitWebDriver, so this part runs with --automation.
//   - memory: the application started on its own (no --automation) with the session stored by
//     the first part; the PSS of its process tree while the stream is quiet, at its highest during
//     the same flood, and once the flood has been over for --seconds.
//
// The events go to the open conversation (--chat open), whose view shows them as they come, or to
// one that is not open (--chat other), whose row alone shows them and which raises notifications.
//
//   node bench/ui/event-flood-bench.mjs [--build DIR] [--events N] [--seconds S] [--chat open|other]
import { spawn } from "node:child_process";
import {
  applicationIn,
  benchOptions,
  killTree,
  logIn,
  runInPrivateBus,
  sleep,
  startBench,
  treeMemory,
} from "./harness.mjs";
import { helpers } from "./page-probes.mjs";

const opts = benchOptions({
  events: { type: "string", default: "10000" },
  seconds: { type: "string", default: "10" },
  chat: { type: "string", default: "open" },
});
const EVENTS = Number(opts.events);
const SECONDS = Number(opts.seconds);
const OPEN_CHAT = { id: "dm-anna-boris", title: "Борис Смирнов" };
const OTHER_CHAT_ID = "dm-anna-gleb";
if (opts.chat !== "open" && opts.chat !== "other") throw new Error("--chat is open or other");
const FLOOD_CHAT_ID = opts.chat === "open" ? OPEN_CHAT.id : OTHER_CHAT_ID;
const MIB = 1024 * 1024;

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "flood" });
  const { service } = bench;
  try {
    const template = await messageTemplate(service);
    const driver = await bench.startApp("profile", { scriptTimeoutMs: 120_000 });
    await driver.waitFor("return document.querySelector('.tg-auth-card') !== null", 60_000);
    await logIn(driver, { live: true });
    await openChat(driver);
    const composer = await driver.find(".tg-composer-input");
    await driver.click(composer);
    await driver.execute(installFrameProbe);

    log("typing with a quiet stream");
    const quiet = await typeWhile(driver, () => sleep(SECONDS * 1000));
    log(`typing through ${EVENTS} events into ${FLOOD_CHAT_ID}`);
    const flood = await typeWhile(driver, () => pushFlood(service, template));
    const alive = await driver.execute(
      "return document.querySelector('.tg-composer-input').value.length",
    );
    await driver.stop();

    log("memory without automation");
    const memory = await measureMemory(bench, service, template);
    report({ quiet, flood, alive, memory });
  } finally {
    await bench.close();
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

/** Opens the conversation that the events go to, so its messages are painted as they come. */
async function openChat(driver) {
  const row = await driver.waitFor(
    `return [...document.querySelectorAll(".tg-chat-row")]
       .find((row) => row.textContent.includes(${JSON.stringify(OPEN_CHAT.title)})) ?? null`,
    30_000,
    "the conversation's row",
  );
  await driver.click(Object.values(row)[0]);
}

/** A message as the service pushes it, taken from one Boris really sends. */
async function messageTemplate(service) {
  const answer = await service.control("POST", "/messages", {
    sender: "boris",
    conversation_id: OPEN_CHAT.id,
    body: "Начинаем замер",
  });
  return answer.message;
}

/**
 * Events that a broken or hostile service could send: valid JSON each (the control interface
 * takes objects), but of the wrong shape for what their type promises.
 */
const MALFORMED = [
  { type: "message" },
  { type: "message", conversation_id: 42, message: "not an object" },
  { type: "message", conversation_id: OPEN_CHAT.id, message: { id: null, body: 7 } },
  { type: "reaction", message_id: { nested: [1, 2, 3] } },
  { type: "message_deleted", conversation_id: null, message_id: [] },
  { type: ["array"], payload: "x".repeat(1000) },
  { no_type: true },
  { type: "conversation_deleted" },
  { type: "message_updated", message: { id: "missing", body: { deep: { deeper: {} } } } },
  { type: "unknown-kind", conversation_id: OPEN_CHAT.id },
];

function floodEvent(i, template) {
  if (i % 10 === 1) return MALFORMED[Math.floor(i / 10) % MALFORMED.length];
  const big = i % 100 === 0;
  // Just under 1 MiB: the control interface takes request bodies up to 1 MiB, envelope included.
  const body = big ? `Поток ${i} ${"ж".repeat((MIB - 8192) / 2)}` : `Поток ${i}`;
  return {
    type: "message",
    conversation_id: FLOOD_CHAT_ID,
    message: { ...template, id: `flood-${i}`, body },
  };
}

/** Pushes the events evenly over the measured time, in batches every 100 ms. */
async function pushFlood(service, template) {
  const ticks = SECONDS * 10;
  const perTick = Math.ceil(EVENTS / ticks);
  const start = performance.now();
  let sent = 0;
  for (let tick = 0; tick < ticks && sent < EVENTS; tick += 1) {
    const batch = [];
    for (let k = 0; k < perTick && sent < EVENTS; k += 1, sent += 1) {
      batch.push(
        service.control("POST", "/events", { user: "anna", event: floodEvent(sent, template) }),
      );
    }
    await Promise.all(batch);
    const due = start + (tick + 1) * 100;
    if (performance.now() < due) await sleep(due - performance.now());
  }
  return { sent, seconds: (performance.now() - start) / 1000 };
}

/** Records every animation frame's start in the page until told to stop. */
const installFrameProbe = `
  ${helpers}
  bench.frames = [];
  bench.recording = false;
  const loop = (t) => { if (bench.recording) bench.frames.push(t); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
`;

/** Types into the focused composer until `during()` has ended; answers the frame gaps. */
async function typeWhile(driver, during) {
  await driver.execute("window.__kivoBench.frames = []; window.__kivoBench.recording = true;");
  let done = false;
  const work = during().then((result) => {
    done = true;
    return result;
  });
  let typed = 0;
  while (!done) {
    await driver.keys("поток ");
    typed += 6;
  }
  const pushed = await work;
  const frames = await driver.execute(
    "window.__kivoBench.recording = false; return window.__kivoBench.frames;",
  );
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  gaps.sort((a, b) => a - b);
  return {
    typed,
    pushed,
    frames: frames.length,
    p99: gaps[Math.floor(gaps.length * 0.99)] ?? NaN,
    max: gaps[gaps.length - 1] ?? NaN,
    over200: gaps.filter((g) => g > 200).length,
  };
}

/** The application started as a user starts it, with the stored session; its memory. */
async function measureMemory(bench, service, template) {
  const child = spawn(bench.app, [], {
    env: bench.envFor("profile"),
    stdio: "ignore",
    detached: true,
  });
  try {
    // The stream is open once an event pushed to Anna is delivered.
    const deadline = Date.now() + 60_000;
    for (;;) {
      if (Date.now() > deadline) throw new Error("the started application opened no stream");
      const answer = await service.control("POST", "/events", {
        user: "anna",
        event: { type: "bench-ping" },
      });
      if (answer.delivered > 0) break;
      await sleep(200);
    }
    await sleep(SECONDS * 1000);
    const quiet = treeMemory(child.pid).pssKiB;
    let peak = quiet;
    let flooding = true;
    const sampling = (async () => {
      while (flooding) {
        peak = Math.max(peak, treeMemory(child.pid).pssKiB);
        await sleep(250);
      }
    })();
    await pushFlood(service, template);
    flooding = false;
    await sampling;
    await sleep(SECONDS * 1000);
    const after = treeMemory(child.pid).pssKiB;
    return { quiet, peak, after };
  } finally {
    await killTree(child.pid);
  }
}

function report({ quiet, flood, alive, memory }) {
  const ms = (v) => `${v.toFixed(1)} ms`;
  const rows = [
    ["", "quiet stream", "flood", "flood/quiet"],
    ["events pushed", "0", `${flood.pushed.sent} in ${flood.pushed.seconds.toFixed(1)} s`, ""],
    ["frames painted", `${quiet.frames}`, `${flood.frames}`, ratio(flood.frames, quiet.frames)],
    ["frame gap p99", ms(quiet.p99), ms(flood.p99), ratio(flood.p99, quiet.p99)],
    ["frame gap max", ms(quiet.max), ms(flood.max), ratio(flood.max, quiet.max)],
    ["gaps over 200 ms", `${quiet.over200}`, `${flood.over200}`, ""],
    ["characters typed", `${quiet.typed}`, `${flood.typed}`, ratio(flood.typed, quiet.typed)],
  ];
  const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
  const memoryRows = [
    ["", "quiet", "flood peak", "after", "peak/quiet", "after/quiet"],
    [
      "PSS, no automation",
      mib(memory.quiet),
      mib(memory.peak),
      mib(memory.after),
      ratio(memory.peak, memory.quiet),
      ratio(memory.after, memory.quiet),
    ],
  ];
  const print = (table) => {
    const widths = table[0].map((_, c) => Math.max(...table.map((r) => r[c].length)));
    for (const r of table) console.log(r.map((v, c) => v.padEnd(widths[c])).join("  "));
  };
  console.log(
    `events into ${FLOOD_CHAT_ID}, ${opts.chat === "open" ? "the open" : "a closed"} chat`,
  );
  print(rows);
  console.log(`composer text after the flood: ${alive} characters`);
  console.log(
    `goal: no frame gap over 200 ms while typing through the flood: ${
      flood.max <= 200 ? "met" : "not met"
    }`,
  );
  print(memoryRows);
}

function ratio(a, b) {
  return b > 0 ? (a / b).toFixed(2) : "—";
}

// Last, so that every constant above is defined when `main` runs.
await runInPrivateBus(import.meta.url, main);

#!/usr/bin/env node
// Messages landing in the chat pane of the real application, against a development service of
// its own on loopback (private Xvfb, D-Bus session and keyring):
//   1. without --automation (the profile logged in once under WebKitWebDriver, then started on
//      its own, which opens the conversation its list shows first): CPU of each process per
//      message that lands in the open conversation beside one that lands in a conversation not
//      open, both at --rate messages a second; memory (PSS of the whole tree) per message held
//      for the conversation not open; memory growth while --open-messages land in the open one;
//   2. under WebKitWebDriver (times only): opening the conversation that received --held
//      messages while closed, as the longest time the page's main thread was busy without a
//      break from the click until the newest message is painted; then Enter in the composer until
//      the sent message is painted, in that conversation once 1,000 messages are open in it beside
//      a conversation of 10 (--sends per round, --rounds rounds; each round opens the large one
//      anew, which loads its newest 100, and 900 more arrive before the sends).
//
//   node bench/ui/message-soak-bench.mjs [--build DIR] [--rate N] [--cpu-messages N]
//                                        [--held N] [--open-messages N] [--rounds N] [--sends N]
//                                        [--skip-soak] [--skip-open]
import {
  applicationIn,
  benchOptions,
  logIn,
  processTree,
  runInPrivateBus,
  sleep,
  startBench,
  treeMemory,
  killTree,
} from "./harness.mjs";
import { readFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { revealRow } from "./page-probes.mjs";
import { installSendProbe } from "./chat-pane-probes.mjs";
import { cell, stats, verdict } from "./figures.mjs";

const opts = benchOptions({
  rate: { type: "string", default: "5" },
  "cpu-messages": { type: "string", default: "150" },
  held: { type: "string", default: "2000" },
  "open-messages": { type: "string", default: "5000" },
  "skip-open": { type: "boolean", default: false },
  "skip-soak": { type: "boolean", default: false },
  rounds: { type: "string", default: "3" },
  sends: { type: "string", default: "5" },
});
const rate = Number(opts.rate);
const cpuMessages = Number(opts["cpu-messages"]);
const held = Number(opts.held);
const openMessages = Number(opts["open-messages"]);
const TICK_MS = 1000 / 100; // clock ticks of /proc/<pid>/stat (USER_HZ)

async function main() {
  const app = applicationIn(opts.build);
  const bench = await startBench({ app, name: "soak" });
  const { service } = bench;
  try {
    // Boris writes; the conversation updated last is the one the list shows first, and opens.
    const small = await group(service, "Замер: 10 сообщений");
    await post(service, small, 9, 0);
    const closed = await group(service, "Замер: не открыта");
    const open = await group(service, "Замер: открыта");
    const driver = await bench.startApp("plain");
    await logIn(driver, { live: true });
    await driver.waitFor(
      `return document.querySelector(".tg-chat-header")?.textContent.includes("Замер: открыта")`,
      30_000,
      "the open conversation",
    );
    // Local storage reaches its file a little after the write.
    await sleep(2000);
    await driver.stop();

    if (!opts["skip-soak"]) await soak(bench, app, { closed, open });
    if (!opts["skip-open"]) await measureOpening(bench, service, { closed, small }, held);
  } finally {
    await bench.close();
  }
}

async function soak(bench, app, { closed, open }) {
  const { service } = bench;
  log("starting the application on its own (no --automation)");
  const child = spawn(app, [], { env: bench.envFor("plain"), detached: true, stdio: "ignore" });
  try {
    await sleep(20_000);
    const idle = await cpuOver(child.pid, 10_000);
    const toClosed = await cpuWhile(child.pid, () => post(service, closed, cpuMessages, rate));
    const toOpen = await cpuWhile(child.pid, () => post(service, open, cpuMessages, rate));

    const beforeHeld = await settledPss(child.pid);
    await post(service, closed, held, 0);
    const afterHeld = await settledPss(child.pid);
    const beforeOpen = afterHeld;
    await post(service, open, openMessages, 0);
    const afterOpen = await settledPss(child.pid);

    reportCpu(idle, toClosed, toOpen);
    process.stdout.write(
      `\nMemory (PSS of the tree, settled 15 s)\n` +
        `| measure | before | after | growth | per message |\n| --- | --- | --- | --- | --- |\n` +
        `| ${held} messages into the conversation not open | ${mib(beforeHeld)} | ${mib(afterHeld)} | ${mib(afterHeld - beforeHeld)} | ${((afterHeld - beforeHeld) / held).toFixed(2)} KiB (goal ≤ 4) |\n` +
        `| ${openMessages} messages into the open conversation | ${mib(beforeOpen)} | ${mib(afterOpen)} | ${mib(afterOpen - beforeOpen)} (goal ≤ 20 MiB) | |\n`,
    );
  } finally {
    await killTree(child.pid);
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

function mib(kib) {
  return `${(kib / 1024).toFixed(1)} MiB`;
}

async function group(service, title) {
  const { id } = await service.control("POST", "/groups", {
    owner: "boris",
    title,
    members: ["anna"],
  });
  await service.control("POST", "/messages", { sender: "boris", conversation_id: id, body: "0" });
  return id;
}

/** Posts `count` messages as Boris, `perSecond` a second (0: as fast as the service answers). */
async function post(service, conversationId, count, perSecond) {
  const start = Date.now();
  for (let i = 1; i <= count; i += 1) {
    const body = `Сообщение ${i} из ${count}: обсудим это завтра на встрече.`;
    await service.control("POST", "/messages", {
      sender: "boris",
      conversation_id: conversationId,
      body,
    });
    if (perSecond > 0) {
      const due = start + (i * 1000) / perSecond;
      if (due > Date.now()) await sleep(due - Date.now());
    }
  }
  return Date.now() - start;
}

function cpuTicks(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

/** CPU milliseconds so far of the host, web and network processes of the tree. */
function cpuByRole(rootPid) {
  const roles = { host: 0, web: 0, network: 0, other: 0 };
  for (const p of processTree(rootPid)) {
    const role =
      p.pid === rootPid
        ? "host"
        : p.comm.startsWith("WebKitWebProces")
          ? "web"
          : p.comm.startsWith("WebKitNetworkPr")
            ? "network"
            : "other";
    roles[role] += cpuTicks(p.pid) * TICK_MS;
  }
  return roles;
}

function minus(a, b) {
  return Object.fromEntries(Object.keys(a).map((k) => [k, a[k] - b[k]]));
}

async function cpuOver(rootPid, ms) {
  const before = cpuByRole(rootPid);
  await sleep(ms);
  return { ms, cpu: minus(cpuByRole(rootPid), before) };
}

async function cpuWhile(rootPid, work) {
  const before = cpuByRole(rootPid);
  const ms = await work();
  // The last messages' frames.
  await sleep(1000);
  return { ms: ms + 1000, cpu: minus(cpuByRole(rootPid), before) };
}

/** CPU per message with the idle rate taken off, per role. */
function perMessage(run, idle) {
  const out = {};
  for (const k of Object.keys(run.cpu)) {
    out[k] = (run.cpu[k] - (idle.cpu[k] * run.ms) / idle.ms) / cpuMessages;
  }
  out.all = out.host + out.web + out.network + out.other;
  return out;
}

function reportCpu(idle, toClosed, toOpen) {
  const closed = perMessage(toClosed, idle);
  const open = perMessage(toOpen, idle);
  const webShare = (run) => ((run.cpu.web / run.ms) * 100).toFixed(1);
  const row = (name, p, run) =>
    `| ${name} | ${p.host.toFixed(1)} | ${p.web.toFixed(1)} | ${p.network.toFixed(1)} | ${p.all.toFixed(1)} | ${webShare(run)} % |`;
  process.stdout.write(
    `\nCPU per message, ${cpuMessages} messages at ${rate}/s each (idle taken off; ms)\n` +
      `| lands in | host | web | network | all | web process, % of a core |\n| --- | --- | --- | --- | --- | --- |\n` +
      `${row("a conversation not open", closed, toClosed)}\n${row("the open conversation", open, toOpen)}\n` +
      `open / not open: ${(open.all / closed.all).toFixed(2)} (goal ≤ 2); idle: web ${((idle.cpu.web / idle.ms) * 100).toFixed(1)} % of a core\n`,
  );
}

/** PSS of the tree after 15 s without new work (collections and frames settle). */
async function settledPss(rootPid) {
  await sleep(15_000);
  return treeMemory(rootPid).pssKiB;
}

/** The page's longest stretch without a break, from the click until the newest text is painted. */
const armBusyProbe = `
  const [newest] = arguments;
  const probe = { gaps: [], last: performance.now(), done: false };
  window.__kivoBusy = probe;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    probe.gaps.push(now - probe.last);
    probe.last = now;
    if (!probe.done) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const check = () => {
    const found = [...document.querySelectorAll(".tg-msg-row")].some((r) => r.textContent.includes(newest));
    if (found) requestAnimationFrame(() => setTimeout(() => { probe.painted = performance.now(); probe.done = true; }, 0));
    else requestAnimationFrame(check);
  };
  probe.start = performance.now();
  requestAnimationFrame(check);
`;

async function openRow(driver, title) {
  const row = await driver.executeAsync(revealRow, [title]);
  if (!row) throw new Error(`no row for ${title}`);
  await driver.click(Object.values(row)[0]);
}

async function measureOpening(bench, service, { closed, small }, count) {
  log("opening a conversation that received messages while closed (under WebKitWebDriver)");
  const driver = await bench.startApp("opening", { scriptTimeoutMs: 60_000 });
  // The keyring still holds the session of the first launch: this one may log in by itself.
  const screen = await driver.waitFor(
    `return document.querySelector(".tg-auth-card") ? "login" : document.querySelector(".tg-conn-pill.live") && "main"`,
    60_000,
    "the login screen or the main layout",
  );
  if (screen === "login") await logIn(driver, { live: true });
  await driver.waitFor(
    `return document.querySelector(".tg-chat-header")?.textContent.includes("Замер: открыта")`,
    30_000,
    "the open conversation",
  );
  await post(service, closed, count, 0);
  const newest = `Сообщение ${count} из ${count}:`;
  await sleep(5000);
  const row = await driver.executeAsync(revealRow, ["Замер: не открыта"]);
  if (!row) throw new Error("the closed conversation's row is not in the list");
  await driver.execute(armBusyProbe, [newest]);
  await driver.click(Object.values(row)[0]);
  const result = await driver.waitFor(
    `const p = window.__kivoBusy; return p.done && { longest: Math.max(...p.gaps), total: p.painted - p.start, rows: document.querySelectorAll(".tg-msg-row").length };`,
    60_000,
    "the newest message painted",
  );
  process.stdout.write(
    `\nOpening the conversation after ${count} messages arrived while it was closed\n` +
      `| longest busy stretch | click → newest painted | rows in the DOM after |\n| --- | --- | --- |\n` +
      `| ${result.longest.toFixed(0)} ms (goal ≤ 150) | ${result.total.toFixed(0)} ms | ${result.rows} |\n`,
  );
  await measureSends(driver, service, closed);
  await driver.stop();
}

async function measureSends(driver, service, large) {
  await driver.execute(installSendProbe);
  const samples = { 10: [], 1000: [] };
  let n = 0;
  for (let round = 0; round < Number(opts.rounds); round += 1) {
    for (const size of [10, 1000]) {
      await openRow(driver, size === 10 ? "Замер: 10 сообщений" : "Замер: не открыта");
      await sleep(2000);
      if (size === 1000) {
        await post(service, large, 900, 0);
        await driver.waitFor(
          `return [...document.querySelectorAll(".tg-msg-row")].some((r) => r.textContent.includes("Сообщение 900 из 900:"))`,
          60_000,
          "the 900 messages",
        );
        await sleep(2000);
      }
      const input = await driver.find(".tg-composer-input");
      for (let i = 0; i < Number(opts.sends); i += 1) {
        n += 1;
        const marker = `bench-s${n}`;
        await driver.type(input, `Замер отправки ${marker}`);
        await driver.waitFor(
          "return document.querySelector('.tg-send-btn') !== null",
          10_000,
          "send",
        );
        await driver.keys("\uE007");
        const sample = await driver.waitFor(
          `return window.__kivoBench.sends.find((s) => s.marker.endsWith(${JSON.stringify(marker)})) ?? null`,
          10_000,
          `the sample of ${marker}`,
        );
        samples[size].push(sample.painted - sample.start);
        await sleep(500);
      }
    }
  }
  const few = stats(samples[10]);
  const many = stats(samples[1000]);
  process.stdout.write(
    `\nEnter until the sent message is painted, ms\n| messages open | median (IQR, max, n) |\n| --- | --- |\n` +
      `| 10 | ${cell(few)} |\n| about 1,000 | ${cell(many)} |\n` +
      `ratio 1,000 / 10: ${verdict(many.median / few.median, 1.3)}\n`,
  );
}

await runInPrivateBus(import.meta.url, main);

#!/usr/bin/env node
// The chat pane inside the real application, driven by WebKitWebDriver against a development
// service of its own on loopback, measured side by side in one run:
//   - Enter in the composer until the new message is painted, in a conversation of 100 messages
//     beside one of 10 (the pane must not re-render the whole history for one message);
//   - a message event on the stream until the conversation's row and the message's bubble are
//     painted, with 1,000 conversations in the list beside 100.
// How "painted" is measured inside the page: chat-pane-probes.mjs and page-probes.mjs.
//
//   node bench/ui/chat-pane-bench.mjs [--build DIR] [--rounds N] [--sends N] [--events N]
//                                     [--answer-delay MS] [--instant-scroll] [--raw FILE]
// --rounds × --sends messages are sent in each conversation; --events events per list size;
// --answer-delay MS holds the service's answer to each send back (to see what the answer costs);
// --instant-scroll turns the list's smooth scrolls into jumps (to see what the scrolling costs).
import { writeFileSync } from "node:fs";
import { armEventProbe, installEventProbe, installSendProbe } from "./chat-pane-probes.mjs";
import {
  ANNA,
  applicationIn,
  benchOptions,
  logIn,
  runInPrivateBus,
  sleep,
  startBench,
} from "./harness.mjs";
import { cell, stats, verdict } from "./figures.mjs";
import { listSize, revealRow } from "./page-probes.mjs";

const opts = benchOptions({
  rounds: { type: "string", default: "8" },
  sends: { type: "string", default: "5" },
  events: { type: "string", default: "40" },
  raw: { type: "string" },
  "answer-delay": { type: "string", default: "0" },
  "instant-scroll": { type: "boolean", default: false },
});

const BORIS = { email: "boris@kivo.test", password: "kivo-boris-2026" };
// The conversation that receives the events: Boris writes to Anna.
const EVENT_CHAT = { id: "dm-anna-boris", title: "Борис Смирнов" };
const SMALL = { title: "Замер: 10 сообщений", count: 10 };
const LARGE = { title: "Замер: 100 сообщений", count: 100 };
const ENTER = "\uE007";

await runInPrivateBus(import.meta.url, main);

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "chat" });
  const { service } = bench;
  try {
    const token = await service.login(ANNA.email, ANNA.password);
    const borisToken = await service.login(BORIS.email, BORIS.password);
    log("filling the service: 100 conversations, two of them for sending");
    SMALL.id = await textConversation(service, token, SMALL);
    LARGE.id = await textConversation(service, token, LARGE);
    await fillTo(service, token, 100);

    let driver = await startApp(bench, "profile-100");
    await driver.execute(installEventProbe);
    await driver.execute(installSendProbe);
    if (opts["instant-scroll"]) {
      // For finding where the time goes: the list's smooth scrolls become jumps.
      await driver.execute(
        `const original = Element.prototype.scrollIntoView;
         Element.prototype.scrollIntoView = function (options) {
           return original.call(this, typeof options === "object" ? { ...options, behavior: "instant" } : options);
         };`,
      );
    }
    await logIn(driver);
    await waitForRows(driver, 100);
    // For finding where the time goes: with the service's answer to a send held back, the id
    // replacement and the stream's echo of the message come after the frame that is measured.
    const answerDelay = Number(opts["answer-delay"]);
    if (answerDelay > 0) {
      await service.control("POST", "/faults", {
        method: "POST",
        path: "/v2/comm/v1/conversations/*/messages",
        delay_ms: answerDelay,
      });
    }
    const sends = await measureSends(
      driver,
      service,
      token,
      Number(opts.rounds),
      Number(opts.sends),
    );
    if (answerDelay > 0) await service.control("DELETE", "/faults");
    const events100 = await measureEvents(driver, service, Number(opts.events), "e100-");
    // Logging out forgets the stored session, so the next start shows the login screen and the
    // probe is in place before the stream opens.
    await logOut(driver);
    await driver.stop();
    // The events' messages go, so the conversation is as long for 1,000 as it was for 100.
    await deleteMessages(service, borisToken, EVENT_CHAT.id, (m) => m.body.includes("bench-e"));

    log("filling the service: 1,000 conversations");
    await fillTo(service, token, 1000);
    driver = await startApp(bench, "profile-1000");
    await driver.execute(installEventProbe);
    await logIn(driver);
    await waitForRows(driver, 1000);
    const events1000 = await measureEvents(driver, service, Number(opts.events), "e1000-");
    const all = { sends, events100, events1000 };
    report(all);
    if (opts.raw) writeFileSync(opts.raw, JSON.stringify(all));
  } finally {
    await bench.close();
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

/**
 * A group of `count` text messages of three lines, some with bold text and a link. Ten of them
 * are already taller than the pane, so a new message scrolls both conversations alike: the
 * comparison is about the length of the history, not about whether the list has to scroll.
 */
async function textConversation(service, token, conv) {
  const id = await service.createGroup(token, conv.title);
  for (let i = 1; i <= conv.count; i += 1) {
    const extra =
      i % 2 === 0
        ? "**Важно:** посмотрите https://kivo.test/docs/" + i
        : "Обсудим это завтра на встрече, заодно сверим планы на следующую неделю.";
    const text = `Сообщение ${i} из ${conv.count}.\n${extra}\nДо связи.`;
    await service.postMessage(token, id, text);
  }
  return id;
}

async function fillTo(service, token, total) {
  const { conversations } = await service.conversations(token);
  for (let i = conversations.length; i < total; i += 1) {
    await service.createGroup(token, `Группа ${String(i).padStart(4, "0")}`);
  }
}

async function messagesOf(service, token, convId) {
  const path = `/v2/comm/v1/conversations/${encodeURIComponent(convId)}/messages?limit=200`;
  return (await service.api("GET", path, { token })).messages;
}

async function deleteMessages(service, token, convId, match) {
  for (const m of (await messagesOf(service, token, convId)).filter(match)) {
    const path = `/v2/comm/v1/conversations/${encodeURIComponent(convId)}/messages/${m.id}`;
    await service.api("DELETE", path, { token });
  }
}

async function startApp(bench, profile) {
  const driver = await bench.startApp(profile, { scriptTimeoutMs: 120_000 });
  await driver.waitFor(
    "return document.querySelector('.tg-auth-card') !== null",
    60_000,
    "the login screen",
  );
  return driver;
}

async function logOut(driver) {
  await driver.click(await driver.find('.tg-sidebar-head button[title="Меню"]'));
  const entry = await driver.waitFor(
    `return [...document.querySelectorAll(".tg-hamburger-menu .tg-hm-item")]
       .find((e) => e.textContent.trim() === "Выйти из аккаунта") ?? null`,
    10_000,
    "the logout entry",
  );
  await driver.click(Object.values(entry)[0]);
  await driver.waitFor(
    "return document.querySelector('.tg-auth-card') !== null",
    30_000,
    "the login screen after logout",
  );
}

async function waitForRows(driver, count) {
  await driver.waitFor(
    `return (() => { ${listSize} })() === ${count}`,
    120_000,
    `${count} conversations in the list`,
  );
  await driver.waitFor(
    "return document.querySelector('.tg-conn-pill.live') !== null",
    60_000,
    "the event stream to open",
  );
  // Let the first conversation's load and its pictures settle before measuring.
  await sleep(2000);
}

async function findRow(driver, title) {
  const row = await driver.executeAsync(revealRow, [title]);
  if (!row) throw new Error(`no row for ${title}`);
  return Object.values(row)[0];
}

/** Opens the conversation and waits until it shows `count` messages. */
async function openConversation(driver, title, count, lastText) {
  await driver.click(await findRow(driver, title));
  await driver.waitFor(
    `const rows = document.querySelectorAll(".tg-msg-row");
     return document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent === ${JSON.stringify(title)} &&
       (${count} === 0 || Number(rows[rows.length - 1]?.getAttribute("aria-setsize")) === ${count}) &&
       (${JSON.stringify(lastText)} === "" || rows[rows.length - 1]?.textContent.includes(${JSON.stringify(lastText)}));`,
    60_000,
    `the conversation ${title}`,
  );
  await sleep(1000);
}

/**
 * Rounds of sending: in each, the 10-message conversation and then the 100-message one is opened
 * (loading it afresh) and `perOpen` messages are sent; the sent messages are deleted from the
 * service afterwards, so every open starts from the same history.
 */
async function measureSends(driver, service, token, rounds, perOpen) {
  const results = { [SMALL.count]: [], [LARGE.count]: [] };
  let n = 0;
  for (let round = 0; round < rounds; round += 1) {
    for (const conv of [SMALL, LARGE]) {
      await openConversation(
        driver,
        conv.title,
        conv.count,
        `Сообщение ${conv.count} из ${conv.count}`,
      );
      const overflow = await driver.execute(
        "const list = document.querySelector('.tg-messages'); return list.scrollHeight - list.clientHeight",
      );
      if (overflow <= 0) log(`warning: ${conv.title} fits in the pane and will not scroll`);
      const input = await driver.find(".tg-composer-input");
      for (let i = 0; i < perOpen; i += 1) {
        n += 1;
        const marker = `bench-s${n}`;
        await driver.type(input, `Замер отправки ${marker}`);
        await driver.waitFor(
          "return document.querySelector('.tg-send-btn') !== null",
          10_000,
          "the send button",
        );
        await driver.keys(ENTER);
        const sample = await driver.waitFor(
          `return window.__kivoBench.sends.find((s) => s.marker.endsWith(${JSON.stringify(marker)})) ?? null`,
          10_000,
          `the sample of ${marker}`,
        );
        // The service's answer (the id replacement) and the echo on the stream come before the
        // next key.
        for (const deadline = Date.now() + 10_000; ;) {
          const stored = await messagesOf(service, token, conv.id);
          if (stored.some((m) => m.body.endsWith(marker))) break;
          if (Date.now() > deadline) throw new Error(`the service never stored ${marker}`);
          await sleep(50);
        }
        await sleep(300);
        results[conv.count].push({
          toPaint: sample.painted - sample.start,
          work: sample.dom - sample.start + (sample.painted - sample.frameStart),
          toDom: sample.dom - sample.start,
          rows: sample.rows,
        });
      }
      await deleteMessages(service, token, conv.id, (m) => m.body.startsWith("Замер отправки"));
      const last = results[conv.count].at(-1);
      log(`send in ${conv.count} messages: ${last.toPaint.toFixed(1)} ms`);
    }
  }
  return results;
}

/** Boris writes `count` messages to Anna, whose conversation with him is open. */
async function measureEvents(driver, service, count, prefix) {
  await openConversation(driver, EVENT_CHAT.title, 0, "");
  const samples = [];
  for (let i = 1; i <= count; i += 1) {
    const marker = `bench-${prefix}${i}`;
    await driver.execute(armEventProbe, [marker, EVENT_CHAT.id]);
    await service.control("POST", "/messages", {
      sender: "boris",
      conversation_id: EVENT_CHAT.id,
      body: `Событие ${marker}`,
    });
    const sample = await driver.waitFor(
      `return window.__kivoBench.events.find((s) => s.marker === ${JSON.stringify(marker)}) ?? null`,
      10_000,
      `the sample of ${marker}`,
    );
    samples.push({
      toPaint: sample.painted - sample.start,
      work: sample.dom - sample.start + (sample.painted - sample.frameStart),
      toDom: sample.dom - sample.start,
      mountedRows: sample.rows,
    });
    await sleep(300);
  }
  const streams = await driver.execute("return window.__kivoBench.streams ?? 0");
  if (streams !== 1)
    throw new Error(`expected the page to open one event stream, it opened ${streams}`);
  const median = stats(samples.map((s) => s.toPaint)).median;
  log(`events (${prefix}): median ${median.toFixed(1)} ms`);
  return samples;
}

// ---- figures ----

function report({ sends, events100, events1000 }) {
  const date = new Date().toISOString().replace("T", " ").slice(0, 16);
  console.log(`\nEnter in the composer until the new message is painted (${date} UTC), ms\n`);
  console.log(
    "| messages in the conversation | to paint: median (IQR, max, n) | work: median (IQR, max, n) | Enter → row in the DOM |",
  );
  console.log("| --- | --- | --- | --- |");
  const send = {};
  for (const n of [SMALL.count, LARGE.count]) {
    const list = sends[n];
    send[n] = {
      toPaint: stats(list.map((s) => s.toPaint)),
      work: stats(list.map((s) => s.work)),
      toDom: stats(list.map((s) => s.toDom)),
    };
    console.log(
      `| ${n} | ${cell(send[n].toPaint)} | ${cell(send[n].work)} | ${send[n].toDom.median.toFixed(1)} |`,
    );
  }
  console.log("\n| ratio 100 / 10 messages (medians) | value |");
  console.log("| --- | --- |");
  console.log(`| to paint | ${verdict(send[100].toPaint.median / send[10].toPaint.median, 1.5)} |`);
  console.log(`| work | ${verdict(send[100].work.median / send[10].work.median, 1.5)} |`);

  console.log(
    `\nA message event until the conversation's row and the message's bubble are painted, ms\n`,
  );
  console.log(
    "| conversations | to paint: median (IQR, max, n) | work: median (IQR, max, n) | frame arrives → row and bubble in the DOM |",
  );
  console.log("| --- | --- | --- | --- |");
  const ev = {};
  for (const [n, label, list] of [
    [100, "100", events100],
    [1000, "1,000", events1000],
  ]) {
    ev[n] = {
      toPaint: stats(list.map((s) => s.toPaint)),
      work: stats(list.map((s) => s.work)),
      toDom: stats(list.map((s) => s.toDom)),
    };
    console.log(
      `| ${label} | ${cell(ev[n].toPaint)} | ${cell(ev[n].work)} | ${ev[n].toDom.median.toFixed(1)} |`,
    );
  }
  console.log("\n| ratio 1,000 / 100 conversations (medians) | value |");
  console.log("| --- | --- |");
  console.log(`| to paint | ${verdict(ev[1000].toPaint.median / ev[100].toPaint.median, 1.5)} |`);
  console.log(`| work | ${verdict(ev[1000].work.median / ev[100].work.median, 1.5)} |`);
}

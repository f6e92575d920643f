#!/usr/bin/env node
// The side panel's "Инфо" tab of a group, in the real application driven by WebKitWebDriver
// against a development service of its own on loopback: a group of 1,000 members and 50 topics
// beside one of 10 members and 2 topics, opened alternately in one run.
//
// "Opening a group to the Инфо tab": the side panel is already open on its "Инфо" tab (it belongs
// to the chat pane and stays open from one conversation to the next), and the user clicks the
// group's row in the conversation list. The time runs from that click reaching the page until the
// frame that shows the tab's members section with the group's own count ("Участники (1000)") has
// been painted. Everything the application does on the way is in it: the selection, the four
// requests of the conversation's load (messages, topics, group record, members) through the host,
// the topics bar of the chat pane, the header block and settings of the tab and its first 30
// members. "Painted" has the meaning explained in page-probes.mjs.
//
//   node bench/ui/group-info-bench.mjs [--build DIR] [--rounds N] [--warmup N] [--raw FILE]
// Each round opens the small group and then the large one; the first --warmup rounds (default 2)
// are left out of the figures. Before the application starts, the four answers of a load are also
// timed from this process straight against the service, for each group, to tell the service's
// share from the application's.
import { writeFileSync } from "node:fs";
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
import { helpers, listSize, revealRow } from "./page-probes.mjs";

const opts = benchOptions({
  rounds: { type: "string", default: "15" },
  warmup: { type: "string", default: "2" },
  raw: { type: "string" },
});

const SMALL = { title: "Замер: 10 участников", members: 10, topics: 2 };
const LARGE = { title: "Замер: 1000 участников", members: 1000, topics: 50 };
const MESSAGES = 10;
const SHOWN_MEMBERS = 30;
const GOAL = 2;

// One sample for the next click on a conversation row: when the click reached the page, when the
// members section showed `count`, and when that frame was painted. Every JSON.parse in between is
// noted too: the page parses each of the load's answers as it arrives from the host, so the last
// one marks the arrival of the slowest answer and their sum is the cost of reading them.
const armOpenProbe = `
  ${helpers}
  const [count] = arguments;
  bench.sample = null;
  if (!bench.parses) {
    bench.parses = [];
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      const start = performance.now();
      try {
        return parse.call(JSON, text, reviver);
      } finally {
        if (bench.recording) bench.parses.push({ start, end: performance.now(), length: String(text).length });
      }
    };
  }
  const heading = "Участники (" + count + ")";
  const onClick = (event) => {
    if (!(event.target instanceof Element) || !event.target.closest(".tg-chat-row")) return;
    document.removeEventListener("click", onClick, true);
    bench.parses.length = 0;
    bench.recording = true;
    const sample = { start: performance.now() };
    const found = () => {
      const section = document.querySelector(".tg-group-info .tg-group-members");
      if (section?.querySelector(".tg-group-heading")?.textContent !== heading) return;
      observer.disconnect();
      sample.dom = performance.now();
      bench.recording = false;
      sample.parses = bench.parses.slice();
      sample.rows = section.getElementsByClassName("tg-group-member").length;
      bench.nextPaint((frameStart, painted) => {
        sample.frameStart = frameStart;
        sample.painted = painted;
        bench.sample = sample;
      });
    };
    const observer = new MutationObserver(found);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  };
  document.addEventListener("click", onClick, true);
`;

await runInPrivateBus(import.meta.url, main);

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "group-info" });
  const { service } = bench;
  try {
    const token = await service.login(ANNA.email, ANNA.password);
    log("filling the service: a group of 1,000 members and 50 topics, one of 10 and 2");
    for (const group of [SMALL, LARGE]) {
      const made = await service.control("POST", "/groups", {
        owner: ANNA.email,
        title: group.title,
        new_members: group.members - 1,
        topics: group.topics,
      });
      group.id = made.id;
    }
    // The same short history in both, so the message list costs both sides alike.
    for (let i = 1; i <= MESSAGES; i += 1) {
      for (const group of [SMALL, LARGE]) {
        await service.postMessage(token, group.id, `Сообщение ${i} из ${MESSAGES}`);
      }
    }
    const direct = await timeAnswersDirectly(service, token, Number(opts.rounds));

    const driver = await bench.startApp("profile", { scriptTimeoutMs: 120_000 });
    await logIn(driver, { live: true });
    await driver.waitFor(`return (() => { ${listSize} })() > 0`, 60_000, "the conversation list");

    // Open the large group and switch the side panel on, on its "Инфо" tab.
    await openAndWait(driver, LARGE);
    await driver.click(await driver.find('button[title="Информация о чате"]'));
    const infoTab = await driver.waitFor(
      `return [...document.querySelectorAll(".tg-right-tab")]
         .find((t) => t.textContent.trim() === "Инфо") ?? null`,
      10_000,
      "the side panel's Инфо tab",
    );
    await driver.click(Object.values(infoTab)[0]);
    await waitForMembers(driver, LARGE);
    await sleep(1000);

    const samples = { [SMALL.members]: [], [LARGE.members]: [] };
    const warmup = Number(opts.warmup);
    const rounds = warmup + Number(opts.rounds);
    for (let round = 0; round < rounds; round += 1) {
      for (const group of [SMALL, LARGE]) {
        const row = await findRow(driver, group.title);
        await driver.execute(armOpenProbe, [group.members]);
        await driver.click(row);
        const sample = await driver.waitFor(
          "return window.__kivoBench.sample ?? null",
          60_000,
          `the Инфо tab of ${group.title}`,
        );
        const expectedRows = Math.min(group.members, SHOWN_MEMBERS);
        if (sample.rows !== expectedRows) {
          throw new Error(`${group.title}: ${sample.rows} member rows, expected ${expectedRows}`);
        }
        const entry = figuresOf(sample);
        entry.round = round;
        log(
          `${round < warmup ? "warm-up " : ""}${group.members} members: ` +
            `${entry.toPaint.toFixed(1)} ms to paint (answers ${entry.toAnswers.toFixed(1)} ms)`,
        );
        if (round >= warmup) samples[group.members].push(entry);
        // Let the load's other work (pictures, the stream) settle before the next click.
        await sleep(500);
      }
    }
    const all = { direct, samples };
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
 * The four requests of a conversation's load, made together as the client makes them, straight
 * from this process against the service: each group in turn, `rounds` times after one of each to
 * warm up. Times in ms from sending the first to receiving the last, and the answers' size.
 */
async function timeAnswersDirectly(service, token, rounds) {
  const paths = (id) => {
    const group = `/v2/comm/v1/groups/${encodeURIComponent(id)}`;
    const conv = `/v2/comm/v1/conversations/${encodeURIComponent(id)}`;
    return [`${conv}/messages?limit=100`, `${group}/topics`, group, `${group}/members`];
  };
  const result = { [SMALL.members]: [], [LARGE.members]: [] };
  const bytes = {};
  for (let round = -1; round < rounds; round += 1) {
    for (const group of [SMALL, LARGE]) {
      const start = performance.now();
      const answers = await Promise.all(
        paths(group.id).map((p) => service.api("GET", p, { token })),
      );
      const time = performance.now() - start;
      if (round >= 0) result[group.members].push(time);
      bytes[group.members] = answers.reduce((sum, a) => sum + JSON.stringify(a).length, 0);
    }
  }
  return { times: result, bytes };
}

async function findRow(driver, title) {
  const row = await driver.executeAsync(revealRow, [title]);
  if (!row) throw new Error(`no row for ${title}`);
  return Object.values(row)[0];
}

async function openAndWait(driver, group) {
  await driver.click(await findRow(driver, group.title));
  await driver.waitFor(
    `return document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent === ${JSON.stringify(group.title)} &&
       document.getElementsByClassName("tg-msg-row").length === ${MESSAGES}`,
    60_000,
    `the conversation ${group.title}`,
  );
}

async function waitForMembers(driver, group) {
  await driver.waitFor(
    `return document.querySelector(".tg-group-info .tg-group-members .tg-group-heading")
       ?.textContent === ${JSON.stringify(`Участники (${group.members})`)}`,
    60_000,
    `the members of ${group.title}`,
  );
}

/** A sample's spans: to paint and work as in the other UI benchmarks, and where the time went. */
function figuresOf(s) {
  const parses = s.parses.filter((p) => p.start >= s.start && p.end <= s.dom);
  const lastAnswer = parses.length > 0 ? Math.max(...parses.map((p) => p.start)) : s.start;
  return {
    toPaint: s.painted - s.start,
    work: s.dom - s.start + (s.painted - s.frameStart),
    toDom: s.dom - s.start,
    toAnswers: lastAnswer - s.start,
    parse: parses.reduce((sum, p) => sum + (p.end - p.start), 0),
    parsedBytes: parses.reduce((sum, p) => sum + p.length, 0),
    answersToDom: s.dom - lastAnswer,
    frame: s.painted - s.frameStart,
  };
}

function report({ direct, samples }) {
  const date = new Date().toISOString().replace("T", " ").slice(0, 16);
  const sizes = [
    [SMALL, "10 members, 2 topics"],
    [LARGE, "1,000 members, 50 topics"],
  ];
  console.log(
    `\nClick on the group's row until its Инфо tab shows the members (${date} UTC), ms\n`,
  );
  console.log(
    "| group | to paint: median (IQR, max, n) | work: median (IQR, max, n) | click → last answer | answers read (JSON.parse) | last answer → DOM | frame |",
  );
  console.log("| --- | --- | --- | --- | --- | --- | --- |");
  const s = {};
  for (const [group, label] of sizes) {
    const list = samples[group.members];
    const median = (key) => stats(list.map((x) => x[key])).median;
    s[group.members] = {
      toPaint: stats(list.map((x) => x.toPaint)),
      work: stats(list.map((x) => x.work)),
    };
    console.log(
      `| ${label} | ${cell(s[group.members].toPaint)} | ${cell(s[group.members].work)} | ` +
        `${median("toAnswers").toFixed(1)} | ${median("parse").toFixed(1)} ms, ` +
        `${Math.round(median("parsedBytes") / 1024)} KiB | ${median("answersToDom").toFixed(1)} | ` +
        `${median("frame").toFixed(1)} |`,
    );
  }
  console.log("\n| ratio 1,000 / 10 members (medians) | value |");
  console.log("| --- | --- |");
  const big = s[LARGE.members];
  const small = s[SMALL.members];
  console.log(`| to paint | ${verdict(big.toPaint.median / small.toPaint.median, GOAL)} |`);
  console.log(`| work | ${verdict(big.work.median / small.work.median, GOAL)} |`);

  console.log(
    "\nThe load's four requests straight from Node to the service (no application), ms\n",
  );
  console.log("| group | median (IQR, max, n) | answers' size |");
  console.log("| --- | --- | --- |");
  for (const [group, label] of sizes) {
    console.log(
      `| ${label} | ${cell(stats(direct.times[group.members]))} | ` +
        `${Math.round(direct.bytes[group.members] / 1024)} KiB |`,
    );
  }
}

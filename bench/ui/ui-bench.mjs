#!/usr/bin/env node
// Responsiveness of the web UI inside the real application, driven by WebKitWebDriver against a
// development service of its own on loopback:
//   - a keystroke in the sidebar search until the filtered list is painted, with 100 and with
//     1,000 conversations in the list;
//   - opening a conversation of 100 messages with pictures until its last row is painted (and
//     until that row's picture is painted), beside opening one of 10 such messages.
// How "painted" is measured inside the page is explained in page-probes.mjs.
//
//   node bench/ui/ui-bench.mjs [--build DIR] [--cycles N] [--opens N] [--raw FILE]
// --raw writes every sample as JSON.
import { writeFileSync } from "node:fs";
import {
  applicationIn,
  benchOptions,
  logIn,
  runInPrivateBus,
  sleep,
  startBench,
} from "./harness.mjs";
import { cell, stats, verdict } from "./figures.mjs";
import {
  armOpenProbe,
  awaitOpenProbe,
  installSearchProbe,
  listSize,
  revealRow,
} from "./page-probes.mjs";

const opts = benchOptions({
  cycles: { type: "string", default: "10" },
  raw: { type: "string" },
  opens: { type: "string", default: "10" },
});

// Each typing cycle narrows the list three times and widens it back to everything three times.
const TYPED = ["к", "о", "м"];
const BACKSPACE = "\uE003";
const WORDS = [
  "Проект",
  "Команда",
  "Семья",
  "Друзья",
  "Работа",
  "Учёба",
  "Спорт",
  "Кино",
  "Музыка",
  "Книги",
  "Путешествия",
  "Дача",
  "Соседи",
  "Школа",
  "Бег",
  "Шахматы",
  "Фото",
  "Кулинария",
  "Игры",
  "Новости",
];
const SMALL = { title: "Открыть: 10 сообщений", count: 10 };
const LARGE = { title: "Открыть: 100 сообщений", count: 100 };

await runInPrivateBus(import.meta.url, main);

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "ui" });
  const { service } = bench;
  try {
    const token = await service.login("anna@kivo.test", "kivo-anna-2026");
    log("filling the service: 100 conversations, two of them with pictures");
    await fillTo(service, token, 100 - 2);
    await service.conversationWithPictures(token, SMALL.title, SMALL.count);
    await service.conversationWithPictures(token, LARGE.title, LARGE.count);

    let driver = await startApp(bench);
    await logIn(driver);
    await waitForRows(driver, 100);
    // The same conversation is open in the chat pane whenever the search is measured; once more
    // with the 100-message one open, to show what re-rendering the pane adds to a keystroke.
    await openConversation(driver, SMALL);
    const search100 = await measureSearch(driver, Number(opts.cycles));
    await openConversation(driver, LARGE);
    const search100Large = await measureSearch(driver, Number(opts.cycles));
    const opens = await measureOpens(driver, Number(opts.opens));
    await driver.stop();

    log("filling the service: 1,000 conversations");
    await fillTo(service, token, 1000);
    // The stored session logs the restarted application in by itself.
    driver = await startApp(bench);
    await waitForRows(driver, 1000);
    await openConversation(driver, SMALL);
    const search1000 = await measureSearch(driver, Number(opts.cycles));
    report({ search100, search1000, search100Large, opens });
    if (opts.raw) {
      writeFileSync(opts.raw, JSON.stringify({ search100, search1000, search100Large, opens }));
    }
  } finally {
    await bench.close();
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

/** Adds groups until the user's list holds `total` conversations. */
async function fillTo(service, token, total) {
  const { conversations } = await service.conversations(token);
  for (let i = conversations.length; i < total; i += 1) {
    const title = `${WORDS[i % WORDS.length]} ${String(i).padStart(4, "0")}`;
    await service.createGroup(token, title);
  }
}

/** Both launches share one profile, so the second finds the session the first stored. */
function startApp(bench) {
  return bench.startApp("profile", { scriptTimeoutMs: 120_000 });
}

async function waitForRows(driver, count) {
  await driver.waitFor(
    `return (() => { ${listSize} })() === ${count}`,
    120_000,
    `${count} conversations in the list`,
  );
  // Let the first conversation's load and its pictures settle before measuring.
  await sleep(2000);
}

/** Scrolls the conversation's row into view and hands back the driver's reference to it. */
async function findRow(driver, title) {
  const row = await driver.executeAsync(revealRow, [title]);
  if (!row) throw new Error(`no row for ${title}`);
  return Object.values(row)[0];
}

async function openConversation(driver, conv) {
  await driver.click(await findRow(driver, conv.title));
  await driver.waitFor(
    `const rows = document.querySelectorAll(".tg-msg-row");
     return Number(rows[rows.length - 1]?.getAttribute("aria-setsize")) === ${conv.count} &&
       rows[rows.length - 1].textContent.includes("Сообщение ${conv.count} из ${conv.count}") &&
       [...document.querySelectorAll(".tg-msg-row img")].every((i) => i.complete);`,
    60_000,
    `the conversation ${conv.title}`,
  );
  await sleep(1000);
}

async function measureSearch(driver, cycles) {
  await driver.execute(installSearchProbe);
  await driver.click(await driver.find(".tg-search-bar input"));
  let seen = 0;
  for (let cycle = 0; cycle < cycles; cycle += 1) {
    for (const key of [...TYPED, ...TYPED.map(() => BACKSPACE)]) {
      await driver.keys(key);
      seen += 1;
      await driver.waitFor(
        `return (window.__kivoBench.search?.length ?? 0) >= ${seen}`,
        10_000,
        "the keystroke's sample",
      );
      await sleep(100);
    }
  }
  const samples = await driver.execute("return window.__kivoBench.search");
  return samples.map((s) => ({
    key: s.key,
    unchanged: Boolean(s.unchanged),
    rows: s.rows,
    mounted: s.mounted,
    toPaint: s.unchanged ? null : s.painted - s.start,
    work: s.unchanged ? null : s.dom - s.start + (s.painted - s.frameStart),
    toInput: s.input === undefined ? null : s.input - s.start,
    toDom: s.unchanged ? null : s.dom - s.start,
    frame: s.unchanged ? null : s.painted - s.frameStart,
  }));
}

async function measureOpens(driver, opens) {
  const results = { [SMALL.count]: [], [LARGE.count]: [] };
  for (let i = 0; i < opens; i += 1) {
    for (const conv of [SMALL, LARGE]) {
      const row = await findRow(driver, conv.title);
      const marker = `Сообщение ${conv.count} из ${conv.count}`;
      await driver.execute(armOpenProbe, [conv.count, marker]);
      await driver.click(row);
      const r = await driver.executeAsync(awaitOpenProbe);
      if (r.error) throw new Error(r.error);
      results[conv.count].push({
        rows: r.rowsPainted - r.start,
        picture: r.imagePainted - r.start,
        pictureFailed: Boolean(r.imageFailed),
      });
      log(
        `open ${conv.count} messages: last row ${(r.rowsPainted - r.start).toFixed(1)} ms, ` +
          `its picture ${(r.imagePainted - r.start).toFixed(1)} ms`,
      );
      await sleep(500);
    }
  }
  return results;
}

// ---- figures ----

function report({ search100, search1000, search100Large, opens }) {
  const date = new Date().toISOString().replace("T", " ").slice(0, 16);
  console.log(
    `\nSidebar search, one keystroke until the filtered list is painted (${date} UTC), ms`,
  );
  console.log(
    "Typing narrows the list (к, ко, ком); Backspace widens it back to every conversation.",
  );
  console.log("The 10-message conversation is open unless said otherwise.\n");
  console.log(
    "| conversations | keystrokes | to paint: median (IQR, max, n) | work: median (IQR, max, n) | keydown → input event | keydown → list changed | frame start → painted |",
  );
  console.log("| --- | --- | --- | --- | --- | --- | --- |");
  const part = (samples, which) =>
    samples.filter((s) => which === "all" || (which === "typed") === (s.key !== "Backspace"));
  const medians = {};
  for (const [n, label, samples] of [
    [100, "100", search100],
    [1000, "1,000", search1000],
    ["100 large", "100, the 100-message conversation open", search100Large],
  ]) {
    for (const which of ["all", "typed", "Backspace"]) {
      const chosen = part(samples, which);
      const toPaint = stats(chosen.map((s) => s.toPaint));
      const work = stats(chosen.map((s) => s.work));
      if (which === "all") medians[n] = { toPaint, work };
      const med = (key) => {
        const m = stats(chosen.map((s) => s[key]));
        return m === null ? "—" : m.median.toFixed(1);
      };
      console.log(
        `| ${label} | ${which} | ${cell(toPaint)} | ${cell(work)} | ${med("toInput")} | ${med("toDom")} | ${med("frame")} |`,
      );
    }
    const unchanged = samples.filter((s) => s.unchanged).length;
    if (unchanged > 0) console.log(`| ${label} | left the list as it was | ${unchanged} | |`);
  }
  console.log("\n| ratio 1,000 / 100 (medians, all keystrokes) | value |");
  console.log("| --- | --- |");
  console.log(
    `| to paint | ${verdict(medians[1000].toPaint.median / medians[100].toPaint.median, 2)} |`,
  );
  console.log(`| work | ${verdict(medians[1000].work.median / medians[100].work.median, 2)} |`);
  console.log(
    `| within one frame at 1,000 (work median ≤ 16.7 ms) | ${medians[1000].work.median.toFixed(1)} ms: ${medians[1000].work.median <= 16.7 ? "met" : "not met"} |`,
  );
  console.log(
    `| within one frame at 1,000 (to paint median ≤ 16.7 ms) | ${medians[1000].toPaint.median.toFixed(1)} ms: ${medians[1000].toPaint.median <= 16.7 ? "met" : "not met"} |`,
  );

  console.log(
    "\nOpening a conversation (click on its row), ms; every message has its own 640×400 PNG\n",
  );
  console.log(
    "| messages | until the last row is painted | until the last row's picture is painted | first open: row / picture |",
  );
  console.log("| --- | --- | --- | --- |");
  const open = {};
  for (const n of [SMALL.count, LARGE.count]) {
    const list = opens[n];
    open[n] = { rows: stats(list.map((r) => r.rows)), picture: stats(list.map((r) => r.picture)) };
    console.log(
      `| ${n} | ${cell(open[n].rows)} | ${cell(open[n].picture)} | ${list[0].rows.toFixed(1)} / ${list[0].picture.toFixed(1)} |`,
    );
    const failed = list.filter((r) => r.pictureFailed).length;
    if (failed > 0) console.log(`| ${n} | pictures that failed to decode | ${failed} | |`);
  }
  console.log("\n| ratio 100 / 10 messages (medians) | value |");
  console.log("| --- | --- |");
  console.log(`| last row painted | ${verdict(open[100].rows.median / open[10].rows.median, 5)} |`);
  console.log(
    `| last row's picture painted | ${verdict(open[100].picture.median / open[10].picture.median, 5)} |`,
  );
}

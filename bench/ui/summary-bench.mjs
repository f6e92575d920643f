#!/usr/bin/env node
// The conversation summary, measured two ways:
//   - `summarizeMessages` alone over 10,000 messages beside 1,000, in this Node process and in
//     the application's page (its own script engine), rounds of the two sizes alternating; the
//     ratio of the medians should stay near 10 (one pass, no per-message re-scans);
//   - in the real application (WebKitWebDriver, a development service of its own on loopback):
//     a click on the header's summary button until the dialog is painted, in a conversation that
//     shows 1,000 messages. "Painted" has the meaning explained in page-probes.mjs.
//
//   node bench/ui/summary-bench.mjs [--build DIR] [--rounds N] [--clicks N] [--node-only]
import { createRequire } from "node:module";
import { join } from "node:path";
import {
  ANNA,
  applicationIn,
  benchOptions,
  logIn,
  repo,
  runInPrivateBus,
  sleep,
  startBench,
} from "./harness.mjs";
import { helpers } from "./page-probes.mjs";

const { build: bundle } = createRequire(join(repo, "tests/e2e/package.json"))("esbuild");

const opts = benchOptions({
  rounds: { type: "string", default: "15" },
  clicks: { type: "string", default: "15" },
  "node-only": { type: "boolean", default: false },
  "no-blur": { type: "boolean", default: false },
});

const TITLE = "Замер: сводка";
const SHOWN = 1000;
const SUMMARY_BUTTON = 'button[title="Что я пропустил (сводка ветки)"]';
const ESCAPE = "\uE00C";

// The script the page and this process share: the summary as the application builds it, and a
// deterministic conversation with what the summary looks at (questions, links, reactions, files,
// thirty senders).
const built = await bundle({
  stdin: {
    contents: `
      import { summarizeMessages } from "./ui/conversation/summary.ts";
      const SENDERS = Array.from({ length: 30 }, (_, i) => "Участник " + i);
      const WORDS = ("привет как дела сегодня созвон в десять проверь задачи отчёт готов " +
        "спасибо посмотри документ вечером обсудим релиз сборка прошла тесты").split(" ");
      function conversation(size) {
        let seed = 2026;
        const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
        return Array.from({ length: size }, (_, i) => {
          const words = Array.from({ length: 3 + (next() % 30) }, () => WORDS[next() % WORDS.length]);
          if (i % 7 === 0) words.push("https://kivo.test/docs/" + (next() % 400));
          if (i % 5 === 0) words.push("?");
          return {
            id: i, sender: SENDERS[next() % SENDERS.length], out: false, read: true, time: "10:00",
            text: words.join(" "),
            reactions: i % 11 === 0 ? [{ emoji: "👍", count: 1 + (next() % 4), mine: false }] : [],
            attachments: i % 13 === 0 ? [{ id: "a" + i, filename: "f", media_type: "image/png",
              size: 1, url: "/a", no_download: false }] : [],
          };
        });
      }
      // Rounds alternate the sizes so that drift in the machine's speed hits both alike.
      function timeSummaries(rounds, reps) {
        const lists = { small: conversation(1000), large: conversation(10000) };
        const times = { small: [], large: [] };
        for (let w = 0; w < 20; w += 1) summarizeMessages(lists.small);
        for (let round = 0; round < rounds; round += 1) {
          for (const size of ["small", "large"]) {
            const count = size === "small" ? reps * 10 : reps;
            const start = performance.now();
            for (let i = 0; i < count; i += 1) summarizeMessages(lists[size]);
            times[size].push((performance.now() - start) / count);
          }
        }
        return times;
      }
      globalThis.kivoSummaryBench = { timeSummaries };`,
    resolveDir: repo,
    loader: "ts",
  },
  bundle: true,
  format: "iife",
  target: "es2022",
  write: false,
});
const code = built.outputFiles[0].text;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function report(where, times) {
  const small = median(times.small);
  const large = median(times.large);
  console.log(
    `${where}: summarizeMessages median ${small.toFixed(3)} ms for 1,000 messages, ` +
      `${large.toFixed(3)} ms for 10,000; ratio ${(large / small).toFixed(2)}× (limit 12×)`,
  );
  return large / small;
}

// One sample for the next click on the summary button: when the click reached the page, when the
// dialog was in the DOM, and when the frame holding it was painted.
const armClickProbe = `
  ${helpers}
  bench.summary = null;
  const onClick = (event) => {
    if (!(event.target instanceof Element) || !event.target.closest(${JSON.stringify(SUMMARY_BUTTON)})) return;
    const sample = { start: performance.now() };
    document.removeEventListener("click", onClick, true);
    const found = () => {
      const modal = document.querySelector(".tg-summary-modal");
      if (!modal) return false;
      observer.disconnect();
      sample.dom = performance.now();
      sample.counts = modal.querySelector(".tg-summary-counts").textContent;
      bench.nextPaint((_, painted) => {
        sample.painted = painted;
        bench.summary = sample;
      });
      return true;
    };
    const observer = new MutationObserver(found);
    observer.observe(document.body, { childList: true, subtree: true });
  };
  document.addEventListener("click", onClick, true);
`;

(0, eval)(code);
const rounds = Number(opts.rounds);
if (opts["node-only"]) {
  if (inNode() > 12) process.exitCode = 1;
} else {
  await runInPrivateBus(import.meta.url, inApplication);
}

function inNode() {
  return report("node", globalThis.kivoSummaryBench.timeSummaries(rounds, 10));
}

async function inApplication() {
  const nodeRatio = inNode();
  const bench = await startBench({ app: applicationIn(opts.build), name: "summary" });
  const { service } = bench;
  try {
    const token = await service.login(ANNA.email, ANNA.password);
    const id = await service.createGroup(token, TITLE);
    // The client loads the newest 100 at opening; the rest arrive on the stream while it is open.
    for (let i = 1; i <= 100; i += 1) await service.postMessage(token, id, text(i));

    const driver = await bench.startApp("profile", { scriptTimeoutMs: 600_000 });
    await logIn(driver, { live: true });
    const row = await driver.waitFor(
      `return [...document.querySelectorAll(".tg-chat-row")]
         .find((r) => r.querySelector(".tg-chat-title")?.textContent === ${JSON.stringify(TITLE)}) ?? null`,
      60_000,
      "the conversation's row",
    );
    await driver.click(Object.values(row)[0]);
    await waitForRows(driver, 100);
    for (let i = 101; i <= SHOWN; i += 1) await service.postMessage(token, id, text(i));
    await waitForRows(driver, SHOWN);
    await sleep(1000);

    if (opts["no-blur"]) {
      // For finding where the time goes: the dialogs' backdrop without its blur.
      await driver.execute(
        `const style = document.createElement("style");
         style.textContent = ".tg-modal-backdrop { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";
         document.head.appendChild(style);`,
      );
    }
    const samples = [];
    const button = await driver.find(SUMMARY_BUTTON);
    for (let i = 0; i < Number(opts.clicks); i += 1) {
      await driver.execute(armClickProbe);
      await driver.click(button);
      const sample = await driver.waitFor(
        "return window.__kivoBench.summary ?? null",
        30_000,
        "the summary dialog",
      );
      if (!sample.counts.startsWith(`Сообщений: ${SHOWN} `)) {
        throw new Error(`the dialog summarised something else: ${sample.counts}`);
      }
      samples.push(sample);
      await driver.keys(ESCAPE);
      await driver.waitFor(
        "return document.querySelector('.tg-summary-modal') === null",
        10_000,
        "the dialog to close",
      );
      await sleep(300);
    }
    const toPaint = samples.map((s) => s.painted - s.start);
    const toDom = samples.map((s) => s.dom - s.start);
    console.log(
      `page: click on the summary button until the dialog is painted, ${SHOWN} messages shown: ` +
        `median ${median(toPaint).toFixed(1)} ms, max ${Math.max(...toPaint).toFixed(1)} ms ` +
        `(in the DOM: median ${median(toDom).toFixed(1)} ms) over ${samples.length} clicks ` +
        "(limit 100 ms)",
    );
    console.log(`page: each click in order, ms: ${toPaint.map((t) => t.toFixed(0)).join(" ")}`);
    console.log(
      `page: each click in order, to the DOM, ms: ${toDom.map((t) => t.toFixed(0)).join(" ")}`,
    );
    // The engine's own timing last: its garbage must not land in a click's frame.
    await driver.execute(`(0, eval)(arguments[0]);`, [code]);
    const pageTimes = await driver.execute(
      "return window.kivoSummaryBench.timeSummaries(arguments[0], 10);",
      [rounds],
    );
    const pageRatio = report("page", pageTimes);

    if (nodeRatio > 12 || pageRatio > 12 || median(toPaint) > 100) process.exitCode = 1;
  } finally {
    await bench.close();
  }
}

function text(i) {
  const extra =
    i % 3 === 0
      ? `Кто смотрел https://kivo.test/docs/${i % 50} перед релизом?`
      : "Обсудим это завтра на встрече, заодно сверим планы на неделю.";
  return `Сообщение ${i}. ${extra}`;
}

async function waitForRows(driver, count) {
  await driver.waitFor(
    `const rows = document.getElementsByClassName("tg-msg-row");
     return ${count} === 0 ? rows.length === 0 : Number(rows[rows.length - 1]?.getAttribute("aria-setsize")) === ${count}`,
    300_000,
    `${count} messages in the pane`,
  );
}

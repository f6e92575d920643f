#!/usr/bin/env node
// Opening a dialog until it is painted, for the summary, profile and forward dialogs, in the real
// application (WebKitWebDriver, a development service of its own on loopback), every dialog opened
// `--openings` times and closed with Escape in between. Each dialog runs twice in the same
// session: first with the blurred backdrop forced on (the look where WebKit composites on a GPU),
// then as built (on a machine without a GPU the host marks the page and the backdrop is a plain
// tint). "Painted" has the meaning explained in page-probes.mjs.
//
//   node bench/ui/dialogs-bench.mjs [--build DIR] [--openings N]
import {
  ANNA,
  applicationIn,
  benchOptions,
  logIn,
  runInPrivateBus,
  sleep,
  startBench,
} from "./harness.mjs";
import { helpers } from "./page-probes.mjs";

const opts = benchOptions({ openings: { type: "string", default: "20" } });
const ESCAPE = "\uE00C";
const CONVERSATION = "Борис Смирнов";
const GOAL_MS = 100;

// Each dialog: what opens it (pressed by the page's own click, so a button shown only under the
// pointer needs no hover) and what it shows once open.
const DIALOGS = [
  {
    name: "summary",
    opener: 'button[title="Что я пропустил (сводка ветки)"]',
    shown: ".tg-summary-modal",
  },
  { name: "profile", opener: ".tg-conn-pill", shown: ".tg-modal" },
  {
    name: "forward",
    opener: '.tg-msg-row .tg-mini-action[title="Перенести / Переслать в другой чат или тему"]',
    shown: ".tg-modal",
  },
];

// One sample: from the click on `opener` until the frame holding `shown` is painted.
const openAndProbe = `
  ${helpers}
  const [opener, shown] = arguments;
  bench.dialog = null;
  const sample = {};
  const found = () => {
    if (!document.querySelector(shown)) return false;
    observer.disconnect();
    sample.dom = performance.now();
    bench.nextPaint((_, painted) => {
      sample.painted = painted;
      bench.dialog = sample;
    });
    return true;
  };
  const observer = new MutationObserver(found);
  observer.observe(document.body, { childList: true, subtree: true });
  const button = [...document.querySelectorAll(opener)].at(-1);
  sample.start = performance.now();
  button.click();
  found();
`;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function openings(driver, dialog) {
  const times = [];
  for (let i = 0; i < Number(opts.openings); i += 1) {
    await driver.execute(openAndProbe, [dialog.opener, dialog.shown]);
    const sample = await driver.waitFor(
      "return window.__kivoBench.dialog ?? null",
      30_000,
      dialog.name,
    );
    times.push(sample.painted - sample.start);
    await driver.keys(ESCAPE);
    await driver.waitFor(
      "return document.querySelector('.tg-modal-backdrop') === null",
      10_000,
      "closed",
    );
    await sleep(300);
  }
  return times;
}

await runInPrivateBus(import.meta.url, async () => {
  const bench = await startBench({ app: applicationIn(opts.build), name: "dialogs" });
  try {
    const driver = await bench.startApp("dialogs");
    await logIn(driver, { live: true });
    const row = await driver.waitFor(
      `return [...document.querySelectorAll(".tg-chat-row")]
         .find((r) => r.querySelector(".tg-chat-title")?.textContent === ${JSON.stringify(CONVERSATION)}) ?? null`,
      60_000,
      "the conversation's row",
    );
    await driver.click(Object.values(row)[0]);
    await driver.waitFor(
      "return document.querySelectorAll('.tg-msg-row').length > 3",
      30_000,
      "messages",
    );
    const flat = await driver.execute(
      "return document.documentElement.classList.contains('kivo-no-gpu')",
    );
    console.log(`host marked the page as without a GPU: ${flat ? "yes" : "no"}`);
    // The conversation's pictures and video load after its rows: let them settle first.
    await sleep(3000);

    // Every dialog as built first, so no blurred frame of the reference runs comes before them.
    const p95 = {};
    console.log(`| dialog | backdrop | median | p95 | slowest | each opening, ms |`);
    console.log(`| --- | --- | --- | --- | --- | --- |`);
    for (const [look, flatOn] of [
      ["as built", flat],
      ["blurred", false],
    ]) {
      await driver.execute(
        "document.documentElement.classList.toggle('kivo-no-gpu', arguments[0])",
        [flatOn],
      );
      for (const dialog of DIALOGS) {
        const times = await openings(driver, dialog);
        p95[`${dialog.name} ${look}`] = percentile(times, 95);
        console.log(
          `| ${dialog.name} | ${look} | ${percentile(times, 50).toFixed(0)} ms | ` +
            `${percentile(times, 95).toFixed(0)} ms | ${Math.max(...times).toFixed(0)} ms | ` +
            `${times.map((t) => t.toFixed(0)).join(" ")} |`,
        );
      }
    }
    let failed = false;
    for (const { name } of DIALOGS) {
      const built = p95[`${name} as built`];
      console.log(
        `${name}: p95 as built / blurred = ${(built / p95[`${name} blurred`]).toFixed(2)} ` +
          `(goal: p95 as built ≤ ${GOAL_MS} ms)`,
      );
      if (built > GOAL_MS) failed = true;
    }
    if (failed) process.exitCode = 1;
  } finally {
    await bench.close();
  }
});

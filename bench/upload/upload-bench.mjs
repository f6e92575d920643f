#!/usr/bin/env node
// One file attached in the real application, beside curl uploading the same file to the same
// endpoint of the same development service with the same token, in one run:
//   - time: from the pick (the composer's file input changes) until the upload has its answer and
//     the composer is ready again, against curl -F from start to exit;
//   - memory: the application's peak RSS growth (the host and every process it started, the web
//     and network processes included), sampled every 10 ms, against the file's size;
//   - paint: the longest gap between animation frames in the page meanwhile.
// The file goes in through the composer's own hidden file input, the way a pick does.
//
//   node bench/upload/upload-bench.mjs [--build DIR] [--mib N] [--runs N]
import { randomFillSync } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  applicationIn,
  benchOptions,
  logIn,
  processTree,
  runInPrivateBus,
  sleep,
  startBench,
} from "../ui/harness.mjs";
import { revealRow } from "../ui/page-probes.mjs";
import { curlUpload, watchTreeMemory } from "./shared.mjs";

const opts = benchOptions({
  mib: { type: "string", default: "20" },
  runs: { type: "string", default: "3" },
});

const TITLE = "Загрузки";

// Watches one pick in the page: when the file input changes, when the attach button is disabled
// and enabled again, and the longest gap between animation frames from the pick to the end.
const armProbe = `
  const input = document.querySelector("input[type=file]");
  const button = input.nextElementSibling;
  const probe = { picked: 0, ended: 0, maxGap: 0, frames: 0, busySeen: false };
  window.__upload = probe;
  input.addEventListener("change", () => {
    probe.picked = performance.now();
    let last = probe.picked;
    const frame = (now) => {
      if (probe.ended) return;
      probe.maxGap = Math.max(probe.maxGap, now - last);
      probe.frames += 1;
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, { capture: true, once: true });
  new MutationObserver((_, observer) => {
    if (button.disabled) probe.busySeen = true;
    else if (probe.busySeen) {
      probe.ended = performance.now();
      observer.disconnect();
    }
  }).observe(button, { attributes: true, attributeFilter: ["disabled"] });
  return true;
`;

await runInPrivateBus(import.meta.url, main);

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "upload" });
  const { service } = bench;
  try {
    const size = Number(opts.mib) * 1024 * 1024;
    const file = join(bench.scratch, "upload.bin");
    // Random bytes: nothing on the way can make them smaller.
    writeFileSync(file, randomFillSync(Buffer.alloc(size)));
    const token = await service.login("anna@kivo.test", "kivo-anna-2026");
    const conversationId = await service.createGroup(token, TITLE);
    const driver = await bench.startApp("profile", { scriptTimeoutMs: 300_000 });
    await logIn(driver);
    await openConversation(driver);
    const rows = [];
    for (let run = 0; run < Number(opts.runs); run += 1) {
      const curl = curlUpload(
        service,
        token,
        new URL(`/v2/comm/v1/conversations/${conversationId}/attachments`, service.baseUrl),
        file,
      );
      const attach = await appUpload(driver, file);
      rows.push({ curl, ...attach });
      log(
        `run ${run + 1}: app ${ms(attach.ms)}, curl ${ms(curl)}, ` +
          `memory +${mib(attach.growth)} MiB (${attach.byProcess}), ` +
          `longest frame gap ${ms(attach.maxGap)}`,
      );
    }
    report(rows, size);
  } finally {
    await bench.close();
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

async function openConversation(driver) {
  await driver.waitFor(
    `return [...document.querySelectorAll(".tg-chat-title")]
       .some((t) => t.textContent === ${JSON.stringify(TITLE)})`,
    30_000,
    "the conversation's row",
  );
  const row = await driver.executeAsync(revealRow, [TITLE]);
  if (!row) throw new Error(`no row for ${TITLE}`);
  await driver.click(Object.values(row)[0]);
  await driver.waitFor(
    `return document.querySelector(".tg-chat-header")?.textContent.includes(${JSON.stringify(TITLE)})
       && !!document.querySelector("input[type=file]")`,
    30_000,
    "the conversation",
  );
  await sleep(1000);
}

/** Picks the file in the composer and waits for the upload to end; times, memory and paint. */
async function appUpload(driver, file) {
  const tree = processTree(driver.applicationPid());
  await driver.execute(armProbe);
  const memory = watchTreeMemory(tree);
  try {
    await driver.type(await driver.find("input[type=file]"), file);
    const probe = await driver.waitFor(
      "const p = window.__upload; return p.ended ? p : null;",
      300_000,
      "the upload's end",
    );
    const error = await driver.execute(
      "return document.querySelector('.tg-chat-error')?.textContent ?? ''",
    );
    if (error) throw new Error(`the upload failed: ${error}`);
    const used = memory.stop();
    return {
      ms: probe.ended - probe.picked,
      maxGap: probe.maxGap,
      frames: probe.frames,
      growth: used.growth,
      byProcess: used.byProcess.map((p) => `${p.comm} +${mib(p.growth)}`).join(", "),
    };
  } finally {
    memory.stop();
  }
}

function ms(value) {
  return `${Math.round(value)} ms`;
}

function mib(bytes) {
  return (bytes / (1024 * 1024)).toFixed(1);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function report(rows, size) {
  const app = median(rows.map((r) => r.ms));
  const curl = median(rows.map((r) => r.curl));
  const growth = Math.max(...rows.map((r) => r.growth));
  const gap = Math.max(...rows.map((r) => r.maxGap));
  const lines = [
    `upload of ${mib(size)} MiB, ${rows.length} runs (medians; memory and gap: the worst run)`,
    "",
    "| | figure | goal |",
    "| --- | --- | --- |",
    `| application: pick → answer | ${ms(app)} | |`,
    `| curl -F, same file and endpoint | ${ms(curl)} | |`,
    `| ratio | ${(app / curl).toFixed(2)}× | ≤ 3× |`,
    `| peak memory growth (whole process tree) | ${mib(growth)} MiB = ${(growth / size).toFixed(2)}× the file | ≤ 4× |`,
    `| longest gap between painted frames | ${ms(gap)} | ≤ 100 ms |`,
  ];
  process.stdout.write(`${lines.join("\n")}\n`);
}

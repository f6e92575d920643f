#!/usr/bin/env node
// A file handed to the real application and sent as a message, streamed from disk by the host,
// beside curl uploading the same file to the same upload route of the same development service,
// in one run:
//   - time: from the page's kivo_upload_handle until the message carrying the file is stored,
//     against curl -F from start to exit;
//   - memory: the application's peak RSS growth (the host and every process it started, the web
//     and network processes included), sampled every 10 ms;
//   - paint: the longest gap between animation frames in the page during the upload and send;
//   - progress: the longest interval between kivo-upload-progress events the page received.
// Then a large file (--big-mib) through the same path alone: its upload must store every byte
// (the stored file's SHA-256 against the source's) within the same memory bound.
//
// The file reaches the page as a user's pick does: the page calls pick_files and the desktop's
// file chooser (GTK's own dialog: no portal in the benchmark's session) is answered with xdotool,
// Ctrl+L, the file's path, Return; the page gets a handle. Those runs drive the page through
// WebKitWebDriver, so they are taken with --automation (which turns compositing on and triples the
// web process). Then the application is started again as a user starts it, without a driver, and
// the same file is sent the way a user sends it: a click on the conversation, a click on the
// paperclip, the chooser answered as above; the composer uploads and sends. That run gives the
// memory growth (and the time, pick to message stored) without --automation.
//
//   node bench/upload/app-stream-bench.mjs [--build DIR] [--mib N] [--runs N] [--big-mib N]
import { spawn, spawnSync } from "node:child_process";
import { createHash, randomFillSync } from "node:crypto";
import { createReadStream, openSync, closeSync, writeSync } from "node:fs";
import { join } from "node:path";
import {
  applicationIn,
  benchOptions,
  killTree,
  logIn,
  processTree,
  runInPrivateBus,
  sleep,
  startBench,
} from "../ui/harness.mjs";
import { curlUpload, watchTreeMemory } from "./shared.mjs";

const opts = benchOptions({
  mib: { type: "string", default: "200" },
  runs: { type: "string", default: "3" },
  "big-mib": { type: "string", default: "2048" },
});

const MiB = 1024 * 1024;
const GOALS = { ratio: 1.5, growthMiB: 64, frameGapMs: 100, progressGapMs: 250 };

// Uploads the handle as the page would, then sends the message that carries the attachment;
// meanwhile records animation frames and progress events. Answers the timings in page time.
const uploadAndSend = `
  const [uploadUrl, messagesUrl, token, handle, done] = arguments;
  const probe = { start: 0, uploaded: 0, sent: 0, frames: 0, maxFrameGap: 0, progress: [] };
  let last = 0;
  let running = true;
  const frame = (now) => {
    if (probe.start && last) probe.maxFrameGap = Math.max(probe.maxFrameGap, now - last);
    if (probe.start) probe.frames += 1;
    last = now;
    if (running) requestAnimationFrame(frame);
  };
  const onProgress = (event) => {
    if (event.detail.upload_id === "bench") probe.progress.push([performance.now(), event.detail.sent]);
  };
  const finish = (answer) => {
    // A frame still owed at the end counts as well.
    probe.maxFrameGap = Math.max(probe.maxFrameGap, performance.now() - last);
    running = false;
    window.removeEventListener("kivo-upload-progress", onProgress);
    done({ ...probe, ...answer });
  };
  window.addEventListener("kivo-upload-progress", onProgress);
  requestAnimationFrame((now) => {
    last = now;
    probe.start = performance.now();
    requestAnimationFrame(frame);
    window.kivoHost
      .invoke("kivo_upload_handle", { args: { url: uploadUrl, token, handle,
        filename: "upload.bin", mime_type: "application/octet-stream", upload_id: "bench" } })
      .then((uploaded) => {
        probe.uploaded = performance.now();
        if (!uploaded.ok) throw new Error("upload: " + uploaded.status + " " + uploaded.body);
        const id = JSON.parse(uploaded.body).id;
        return window.kivoHost
          .invoke("kivo_fetch", { args: { method: "POST", url: messagesUrl, token,
            body: JSON.stringify({ body: "Файл", attachment_ids: [id] }) } })
          .then((sent) => {
            probe.sent = performance.now();
            if (!sent.ok) throw new Error("message: " + sent.status + " " + sent.body);
            finish({ attachmentId: id });
          });
      })
      .catch((e) => finish({ error: String(e && e.message ? e.message : e) }));
  });
`;

await runInPrivateBus(import.meta.url, main);

async function main() {
  const bench = await startBench({ app: applicationIn(opts.build), name: "app-stream" });
  const { service } = bench;
  try {
    const size = Number(opts.mib) * MiB;
    const bigSize = Number(opts["big-mib"]) * MiB;
    await service.control("PATCH", "/config", {
      max_upload_bytes: Math.max(size, bigSize) + MiB,
    });
    const token = await service.login("anna@kivo.test", "kivo-anna-2026");
    const conversationId = await service.createGroup(token, "Большие файлы");
    const routes = {
      uploads: new URL(`/v2/comm/v1/conversations/${conversationId}/attachments`, service.baseUrl)
        .href,
      messages: new URL(`/v2/comm/v1/conversations/${conversationId}/messages`, service.baseUrl)
        .href,
    };
    const file = join(bench.scratch, "upload.bin");
    const sha = writeRandomFile(file, size);
    const driver = await bench.startApp("profile", { scriptTimeoutMs: 3_600_000 });
    await logIn(driver);
    await driver.waitFor(
      "return document.querySelector('.tg-chat-row') !== null",
      60_000,
      "the conversation list",
    );

    // The page is busy for a while after the login (the list, the stream): let it settle, as a
    // user picks a file only after looking at the window.
    await sleep(3000);
    const rows = [];
    for (let run = 0; run < Number(opts.runs); run += 1) {
      const curl = curlUpload(service, token, routes.uploads, file);
      const app = await appUpload(driver, bench, file, token, routes, sha);
      rows.push({ curl, ...app });
      log(
        `run ${run + 1}: app ${ms(app.ms)} (upload ${ms(app.uploadMs)}), curl ${ms(curl)}, ` +
          `memory +${mib(app.growth)} MiB (${app.byProcess}), frame gap ${ms(app.maxFrameGap)}, ` +
          `progress gap ${ms(app.maxProgressGap)} over ${app.progressEvents} events, ${app.frames} frames`,
      );
    }
    report(rows, size);

    if (bigSize > 0) {
      const big = join(bench.scratch, "big.bin");
      log(`writing ${mib(bigSize)} MiB`);
      const bigSha = writeRandomFile(big, bigSize);
      const app = await appUpload(driver, bench, big, token, routes, bigSha);
      reportBig(app, bigSize);
    }

    const places = await placesOnScreen(driver, bench.display, "Большие файлы");
    await driver.stop();
    const alone = await userUpload(bench, places, file, token, conversationId, sha);
    reportAlone(alone, size);
  } finally {
    await bench.close();
  }
}

function log(text) {
  process.stderr.write(`${text}\n`);
}

/** Random bytes (nothing on the way can make them smaller) in 64 MiB pieces; their SHA-256. */
function writeRandomFile(path, size) {
  const hash = createHash("sha256");
  const piece = Buffer.alloc(Math.min(size, 64 * MiB));
  const fd = openSync(path, "w");
  try {
    for (let written = 0; written < size; written += piece.length) {
      const part = piece.subarray(0, Math.min(piece.length, size - written));
      randomFillSync(part);
      hash.update(part);
      writeSync(fd, part);
    }
  } finally {
    closeSync(fd);
  }
  return hash.digest("hex");
}

function fileSha256(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    createReadStream(path)
      .on("data", (chunk) => hash.update(chunk))
      .on("end", () => resolve(hash.digest("hex")))
      .on("error", reject);
  });
}

/** Runs xdotool on the benchmark's display; fails on its failure. */
function xdotool(display, ...args) {
  const run = spawnSync("xdotool", args, {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${run.stderr}`);
  return run.stdout;
}

/**
 * Picks `file` as a user does: the page asks for the file chooser, which is answered by typing
 * the path into its location field. Answers the handle the page got.
 */
async function pickFile(driver, display, file) {
  const picking = driver.executeAsync(
    `const done = arguments[0];
     window.kivoHost.invoke("pick_files", { multiple: false }).then(done, (e) => done(String(e)));`,
  );
  await answerChooser(display, "^Выбор файла$", file);
  const picked = await picking;
  const name = file.slice(file.lastIndexOf("/") + 1);
  if (!Array.isArray(picked) || picked.length !== 1 || picked[0].name !== name) {
    throw new Error(`pick_files: ${JSON.stringify(picked)}`);
  }
  return picked[0].handle;
}

/** Waits for the file chooser titled `title` and chooses `file` by typing its path. */
async function answerChooser(display, title, file) {
  let dialog = "";
  for (let i = 0; i < 300 && !dialog; i += 1) {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", title], {
      env: { ...process.env, DISPLAY: display },
      encoding: "utf8",
    });
    dialog = found.stdout.trim().split("\n").filter(Boolean).pop() ?? "";
    if (!dialog) await sleep(100);
  }
  if (!dialog) throw new Error("the file chooser did not open");
  xdotool(display, "windowfocus", "--sync", dialog);
  xdotool(display, "key", "--clearmodifiers", "ctrl+l");
  await sleep(300);
  xdotool(display, "type", "--delay", "5", file);
  await sleep(300);
  xdotool(display, "key", "Return");
}

/**
 * Picks the file in the chooser, uploads it from the page and sends it in a message; times,
 * memory, paint and progress, and whether the service stored exactly the file's bytes.
 */
async function appUpload(driver, bench, file, token, routes, sha) {
  const { service } = bench;
  const handle = await pickFile(driver, bench.display, file);
  const memory = watchTreeMemory(processTree(driver.applicationPid()));
  let probe;
  let used;
  try {
    probe = await driver.executeAsync(uploadAndSend, [
      routes.uploads,
      routes.messages,
      token,
      handle,
    ]);
  } finally {
    used = memory.stop();
  }
  if (probe.error) throw new Error(probe.error);
  const stored = await fileSha256(
    join(service.dataDir, "devservice", "uploads", probe.attachmentId),
  );
  if (stored !== sha) throw new Error(`the stored file differs (${stored} against ${sha})`);
  const times = [probe.start, ...probe.progress.map(([at]) => at)];
  let maxProgressGap = 0;
  for (let i = 1; i < times.length; i += 1) {
    maxProgressGap = Math.max(maxProgressGap, times[i] - times[i - 1]);
  }
  return {
    ms: probe.sent - probe.start,
    uploadMs: probe.uploaded - probe.start,
    maxFrameGap: probe.maxFrameGap,
    frames: probe.frames,
    maxProgressGap,
    progressEvents: probe.progress.length,
    growth: used.growth,
    byProcess: used.byProcess.map((p) => `${p.comm} +${mib(p.growth)}`).join(", "),
  };
}

/**
 * Where on the screen a user clicks: the conversation's row, and the paperclip once it is open.
 * The application started again with the same profile and screen lays out the same way.
 */
async function placesOnScreen(driver, display, title) {
  const window = xdotool(display, "search", "--onlyvisible", "--name", "KIVO Messenger$")
    .trim()
    .split("\n")
    .pop();
  const origin = /Position: (\d+),(\d+)/.exec(xdotool(display, "getwindowgeometry", window));
  const centre = (css, text) =>
    driver.execute(
      `const [css, text] = arguments;
       const e = [...document.querySelectorAll(css)].find((e) => !text || e.textContent === text);
       if (!e) return null;
       e.scrollIntoView({ block: "center" });
       const r = e.getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      [css, text],
    );
  const row = await centre(".tg-chat-row .tg-chat-title", title);
  if (!row) throw new Error(`no conversation ${title}`);
  await driver.execute(
    `[...document.querySelectorAll(".tg-chat-row .tg-chat-title")]
       .find((e) => e.textContent === arguments[0]).click();`,
    [title],
  );
  let clip = null;
  for (let i = 0; i < 100 && !clip; i += 1) {
    clip = await centre('.tg-composer-wrap button[title^="Прикрепить файл"]');
    if (!clip) await sleep(100);
  }
  if (!clip) throw new Error("no paperclip in the open conversation");
  const at = (p) => ({ x: Number(origin[1]) + p.x, y: Number(origin[2]) + p.y });
  return { row: at(row), clip: at(clip) };
}

/**
 * The application started as a user starts it (no driver, no --automation; the stored login
 * brings the conversations), and the file sent as a user sends it: a click on the conversation,
 * on the paperclip, the chooser answered. Time from the paperclip's click until the message is
 * stored; the process tree's memory growth meanwhile.
 */
async function userUpload(bench, places, file, token, conversationId, sha) {
  const { service } = bench;
  const app = spawn(bench.app, [], {
    env: bench.envFor("profile"),
    detached: true,
    stdio: "ignore",
  });
  try {
    const streams = async () => (await service.control("GET", "/events/streams?user=anna")).open;
    for (let i = 0; i < 600 && (await streams()) === 0; i += 1) await sleep(100);
    if ((await streams()) === 0) throw new Error("the application did not log in by itself");
    // As after the login above: the page settles before the user acts.
    await sleep(3000);
    const click = ({ x, y }) =>
      xdotool(bench.display, "mousemove", "--sync", String(x), String(y), "click", "1");
    click(places.row);
    await sleep(1500);
    const path = `/v2/comm/v1/conversations/${conversationId}/messages?limit=5`;
    const before = (await service.api("GET", path, { token })).messages.length;

    const tree = processTree(app.pid);
    const memory = watchTreeMemory(tree);
    let stored = null;
    let used;
    const start = performance.now();
    try {
      click(places.clip);
      await answerChooser(bench.display, "^Выбор файлов$", file);
      for (let i = 0; i < 36_000 && !stored; i += 1) {
        const { messages } = await service.api("GET", path, { token });
        if (messages.length > before) stored = messages.at(-1);
        else await sleep(50);
      }
    } finally {
      used = memory.stop();
    }
    const elapsed = performance.now() - start;
    if (!stored) throw new Error("the message was not stored");
    const attachment = stored.attachments?.[0];
    const onDisk = await fileSha256(
      join(service.dataDir, "devservice", "uploads", attachment?.id ?? ""),
    );
    if (onDisk !== sha) throw new Error(`the stored file differs (${onDisk} against ${sha})`);
    return { ms: elapsed, growth: used.growth, processes: tree.length };
  } finally {
    await killTree(app.pid);
  }
}

function ms(value) {
  return `${Math.round(value)} ms`;
}

function mib(bytes) {
  return (bytes / MiB).toFixed(1);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function verdict(ok) {
  return ok ? "met" : "missed";
}

function report(rows, size) {
  const app = median(rows.map((r) => r.ms));
  const curl = median(rows.map((r) => r.curl));
  const ratio = app / curl;
  const growth = Math.max(...rows.map((r) => r.growth));
  const frameGap = Math.max(...rows.map((r) => r.maxFrameGap));
  const progressGap = Math.max(...rows.map((r) => r.maxProgressGap));
  const lines = [
    `${mib(size)} MiB streamed from disk, ${rows.length} runs (times: medians; the rest: the worst run)`,
    "",
    "| | figure | goal | |",
    "| --- | --- | --- | --- |",
    `| application: kivo_upload_handle → message stored | ${ms(app)} | | |`,
    `| curl -F, same file and upload route | ${ms(curl)} | | |`,
    `| ratio | ${ratio.toFixed(2)}× | ≤ ${GOALS.ratio}× | ${verdict(ratio <= GOALS.ratio)} |`,
    `| peak memory growth (whole process tree) | ${mib(growth)} MiB | ≤ ${GOALS.growthMiB} MiB | ${verdict(growth <= GOALS.growthMiB * MiB)} |`,
    `| longest gap between painted frames | ${ms(frameGap)} | ≤ ${GOALS.frameGapMs} ms | ${verdict(frameGap <= GOALS.frameGapMs)} |`,
    `| longest interval between progress events | ${ms(progressGap)} | ≤ ${GOALS.progressGapMs} ms | ${verdict(progressGap <= GOALS.progressGapMs)} |`,
  ];
  process.stdout.write(`${lines.join("\n")}\n`);
}

function reportBig(app, size) {
  const lines = [
    "",
    `${mib(size)} MiB streamed from disk, one run: stored byte for byte (SHA-256 checked)`,
    "",
    "| | figure | goal | |",
    "| --- | --- | --- | --- |",
    `| application: kivo_upload_handle → message stored | ${ms(app.ms)} | | |`,
    `| peak memory growth (whole process tree) | ${mib(app.growth)} MiB | ≤ ${GOALS.growthMiB} MiB | ${verdict(app.growth <= GOALS.growthMiB * MiB)} |`,
    `| longest gap between painted frames | ${ms(app.maxFrameGap)} | ≤ ${GOALS.frameGapMs} ms | ${verdict(app.maxFrameGap <= GOALS.frameGapMs)} |`,
    `| longest interval between progress events | ${ms(app.maxProgressGap)} | ≤ ${GOALS.progressGapMs} ms | ${verdict(app.maxProgressGap <= GOALS.progressGapMs)} |`,
  ];
  process.stdout.write(`${lines.join("\n")}\n`);
}

function reportAlone(alone, size) {
  const lines = [
    "",
    `${mib(size)} MiB sent as a user sends it, the application started without a driver ` +
      `(no --automation), ${alone.processes} processes`,
    "",
    "| | figure | goal | |",
    "| --- | --- | --- | --- |",
    `| paperclip's click → message stored (chooser answered by xdotool) | ${ms(alone.ms)} | | |`,
    `| peak memory growth (whole process tree) | ${mib(alone.growth)} MiB | ≤ ${GOALS.growthMiB} MiB | ${verdict(alone.growth <= GOALS.growthMiB * MiB)} |`,
  ];
  process.stdout.write(`${lines.join("\n")}\n`);
}

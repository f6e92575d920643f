import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { appBinary } from "../harness/paths.ts";
import { poll } from "../harness/poll.ts";
import { run, start, type Started } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const UPLOADS = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
const UNKNOWN_HANDLE = "Ошибка загрузки файла: файл не выбран или уже отправлен";

interface Dropped {
  files: { handle: string; name: string; size: number; mime_type: string }[];
  x: number;
  y: number;
}

async function xdotool(e2e: E2E, ...args: string[]): Promise<string> {
  const done = await run("xdotool", args, e2e.desktop.env);
  assert.equal(done.code, 0, `xdotool ${args.join(" ")}: ${done.stderr}`);
  return done.stdout;
}

/** The main window's place on the test's screen. */
async function mainWindowAt(e2e: E2E): Promise<{ x: number; y: number }> {
  const id = await poll("the application's window", async () => {
    const found = await run(
      "xdotool",
      ["search", "--onlyvisible", "--classname", "app.kivo.messenger"],
      e2e.desktop.env,
    );
    return found.code === 0 && found.stdout.trim().split("\n").pop();
  });
  const geometry = await xdotool(e2e, "getwindowgeometry", id);
  const place = /Position: (\d+),(\d+)/.exec(geometry);
  assert.ok(place, geometry);
  return { x: Number(place[1]), y: Number(place[2]) };
}

/**
 * Drags the source's files with the X pointer, as a user does from a file manager: press on the
 * source, move past the drag threshold and over to `to`, and let go only once the application
 * has said it takes the drop (a release before that answer would cancel the drag).
 */
async function dragFiles(e2e: E2E, source: Started, from: Point, to: Point): Promise<void> {
  await xdotool(e2e, "mousemove", "--sync", String(from.x), String(from.y), "mousedown", "1");
  for (let step = 1; step <= 10; step++) {
    const x = Math.round(from.x + ((to.x - from.x) * step) / 10);
    const y = Math.round(from.y + ((to.y - from.y) * step) / 10);
    await xdotool(e2e, "mousemove", "--sync", String(x), String(y));
  }
  // WebKit answers a drag over the view only once it has the source's data; small moves over the
  // target keep the talk going until it has.
  let wiggle = 0;
  await poll("the application to take the drop", async () => {
    wiggle = 1 - wiggle;
    await xdotool(e2e, "mousemove", "--sync", String(to.x + wiggle), String(to.y));
    return /^accepted$/m.test(source.text());
  });
  await xdotool(e2e, "mousemove", "--sync", String(to.x), String(to.y));
  await xdotool(e2e, "mouseup", "1");
  await source.waitForOutput(
    "the drag to end",
    (text) => (/^ended$/m.test(text) ? true : null),
    30_000,
  );
}

interface Point {
  x: number;
  y: number;
}

async function upload(app: App, url: string, token: string, handle: string, filename: string) {
  return app.runAsync<{ status?: number; body?: string; refused?: string }>(
    `const [url, token, handle, filename, done] = arguments;
     window.kivoHost.invoke("kivo_upload_handle", { args: { url, token, handle, filename,
       mime_type: "text/plain", upload_id: "e2e-drop" } })
       .then(done, (e) => done({ refused: String(e && e.message ? e.message : e) }));`,
    url,
    token,
    handle,
    filename,
  );
}

e2eTest(
  import.meta.filename,
  "files dragged from another application get handles, the page stays, and a handle uploads the file",
  async (e2e) => {
    // Names a file manager writes percent-encoded in its uri-list.
    const report = { name: "отчёт за март.txt", bytes: randomBytes(70_001) };
    const notes = { name: "notes 100%.txt", bytes: Buffer.from("заметки\n".repeat(100)) };
    for (const file of [report, notes]) writeFileSync(join(e2e.root, file.name), file.bytes);

    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const page = await app.run<string>(
      `window.kivoE2eDrops = [];
       window.addEventListener("kivo-files-dropped", (e) => window.kivoE2eDrops.push(e.detail));
       window.kivoE2eSamePage = true;
       return location.href;`,
    );

    const source = start(
      join(dirname(appBinary), "kivo-test-drag-source"),
      ["1400", "100", join(e2e.root, report.name), join(e2e.root, notes.name)],
      { env: e2e.desktop.env, logFile: join(e2e.root, "drag-source.log") },
    );
    try {
      await source.waitForOutput(
        "the drag source",
        (t) => (/^ready$/m.test(t) ? true : null),
        20_000,
      );
      const window = await mainWindowAt(e2e);
      const into = { x: 600, y: 400 };
      await dragFiles(
        e2e,
        source,
        { x: 1480, y: 180 },
        { x: window.x + into.x, y: window.y + into.y },
      );
    } finally {
      await source.stop();
    }

    // WebKit's own handling of the drop loads the dropped file in place of the app, which the
    // navigation policy refuses: the page must still be the document it was before.
    const seen = await app.waitFor<{ drops: Dropped[]; page: string; samePage: boolean }>(
      "the host's kivo-files-dropped, or the page gone",
      `const samePage = window.kivoE2eSamePage === true;
       const drops = samePage ? window.kivoE2eDrops : [];
       return !samePage || drops.length ? { drops, page: location.href, samePage } : null;`,
    );
    assert.deepEqual([seen.page, seen.samePage], [page, true], "the main view navigated");
    const { drops } = seen;
    assert.equal(drops.length, 1, JSON.stringify(drops));
    const [drop] = drops;
    assert.deepEqual(
      drop.files.map((f) => [f.name, f.size, f.mime_type]),
      [
        [report.name, report.bytes.length, "text/plain"],
        [notes.name, notes.bytes.length, "text/plain"],
      ],
    );
    for (const file of drop.files) assert.match(file.handle, /^[0-9a-f]{32}$/);
    assert.deepEqual([drop.x, drop.y], [600, 400]);

    const uploadDropped = (index: number) =>
      upload(app, e2e.service.baseUrl + UPLOADS, token, drop.files[index].handle, report.name);
    const sent = await uploadDropped(0);
    assert.equal(sent.status, 201, JSON.stringify(sent));
    const attachment = JSON.parse(sent.body ?? "{}") as { url: string; size: number };
    assert.equal(attachment.size, report.bytes.length);
    assert.ok(
      (await e2e.service.raw(attachment.url, token)).equals(report.bytes),
      "stored bytes differ",
    );
    // A dropped file's handle is spent by its upload, and the other one goes with the page.
    assert.match((await uploadDropped(0)).refused ?? "", new RegExp(UNKNOWN_HANDLE));
    await app.run("location.reload()");
    await app.waitFor("the page after its reload", "return window.kivoHost ? true : null");
    assert.match((await uploadDropped(1)).refused ?? "", new RegExp(UNKNOWN_HANDLE));
  },
);

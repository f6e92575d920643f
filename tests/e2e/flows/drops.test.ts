import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { appBinary } from "../harness/paths.ts";
import { poll } from "../harness/poll.ts";
import { run, start, type Started } from "../harness/processes.ts";
import type { ServiceAttachment } from "../harness/service.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const UPLOADS = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
const MESSAGES = "/v2/comm/v1/conversations/dm-anna-boris/messages";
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

/** The main window's place on the test's screen (found by its title, unread count or not). */
async function mainWindowAt(e2e: E2E): Promise<{ x: number; y: number }> {
  return poll("the application's window", async () => {
    const found = await run(
      "xdotool",
      ["search", "--onlyvisible", "--name", "KIVO Messenger$"],
      e2e.desktop.env,
    );
    const ids = found.code === 0 ? found.stdout.trim().split("\n") : [];
    if (ids.length !== 1) return null;
    const geometry = await run("xdotool", ["getwindowgeometry", ids[0]], e2e.desktop.env);
    const place = /Position: (\d+),(\d+)/.exec(geometry.stdout);
    return place && { x: Number(place[1]), y: Number(place[2]) };
  });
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

/** Drags `files` from a drag source beside the main window and drops them at `into` of the view. */
async function dropFiles(e2e: E2E, files: string[], into: Point): Promise<void> {
  const source = start(
    join(dirname(appBinary), "kivo-test-drag-source"),
    ["1400", "100", ...files],
    {
      env: e2e.desktop.env,
      logFile: join(e2e.root, "drag-source.log"),
    },
  );
  try {
    await source.waitForOutput(
      "the drag source",
      (t) => (/^ready$/m.test(t) ? true : null),
      20_000,
    );
    const window = await mainWindowAt(e2e);
    await dragFiles(
      e2e,
      source,
      { x: 1480, y: 180 },
      { x: window.x + into.x, y: window.y + into.y },
    );
  } finally {
    await source.stop();
  }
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

    // Onto the conversation list: the page attaches only what lands on the chat pane, and the
    // handles stay for this test to use.
    await dropFiles(
      e2e,
      [report, notes].map((f) => join(e2e.root, f.name)),
      { x: 150, y: 400 },
    );

    // A drop left to WebKit would load the dropped file in place of the app (the navigation
    // policy refuses it too): the page must still be the document it was before.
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
    assert.deepEqual([drop.x, drop.y], [150, 400]);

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

e2eTest(
  import.meta.filename,
  "a page that accepts the drag sees it come and go, and hears of the files from the host alone",
  async (e2e) => {
    const photo = { name: "снимок.png", bytes: randomBytes(4_321) };
    writeFileSync(join(e2e.root, photo.name), photo.bytes);

    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    // As a drop target in the page does: it accepts the drag and would take the drop itself.
    await app.run(
      `window.kivoE2eDrops = [];
       window.kivoE2ePage = [];
       window.addEventListener("kivo-files-dropped", (e) => window.kivoE2eDrops.push(e.detail));
       window.addEventListener("dragenter", () => window.kivoE2ePage.push("dragenter"), true);
       window.addEventListener("dragover", (e) => e.preventDefault(), true);
       window.addEventListener("dragleave", () => window.kivoE2ePage.push("dragleave"), true);
       window.addEventListener("drop", (e) => {
         e.preventDefault();
         const data = e.dataTransfer;
         window.kivoE2ePage.push("drop " + data.types.map((type) => data.getData(type)).join(" "));
       }, true);`,
    );
    type Seen = { host: Dropped[]; page: string[] };
    // Each element the drag enters is left again, the last one when the drag leaves the page.
    const seen = (drops: number) =>
      app.waitFor<Seen>(
        `${drops} drop(s) told by the host, and the drag over in the page`,
        `const page = window.kivoE2ePage;
         const count = (name) => page.filter((e) => e === name).length;
         const over = page.some((e) => e.startsWith("drop")) ||
           (count("dragenter") > 0 && count("dragenter") === count("dragleave"));
         return window.kivoE2eDrops.length === ${drops} && over
           ? { host: window.kivoE2eDrops, page } : null;`,
      );

    // Both onto the conversation list, which attaches nothing.
    await dropFiles(e2e, [join(e2e.root, photo.name)], { x: 200, y: 300 });
    const first = await seen(1);
    assert.deepEqual(
      first.host[0].files.map((f) => [f.name, f.size, f.mime_type]),
      [[photo.name, photo.bytes.length, "image/png"]],
    );
    assert.deepEqual([first.host[0].x, first.host[0].y], [200, 300]);
    // WebKit's drop would carry the file's address (in its HTML); the page never gets that drop.
    assert.ok(!first.page.some((e) => e.startsWith("drop")), JSON.stringify(first.page));
    assert.ok(first.page.includes("dragenter"), JSON.stringify(first.page));

    // WebKit is ready for the next drag: the same file again, under a new handle.
    await dropFiles(e2e, [join(e2e.root, photo.name)], { x: 100, y: 500 });
    const second = await seen(2);
    assert.deepEqual([second.host[1].x, second.host[1].y], [100, 500]);
    assert.equal(second.host[1].files.length, 1);
    assert.notEqual(second.host[1].files[0].handle, first.host[0].files[0].handle);
    assert.ok(!second.page.some((e) => e.startsWith("drop")), JSON.stringify(second.page));
  },
);

e2eTest(
  import.meta.filename,
  "two files dropped on the open conversation show the drop target and are sent as one message",
  async (e2e) => {
    const files = [
      { name: "план.txt", bytes: randomBytes(12_345) },
      { name: "схема.png", bytes: randomBytes(23_456) },
    ];
    for (const file of files) writeFileSync(join(e2e.root, file.name), file.bytes);

    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
    await app.settled(".tg-messages");
    const messages = async () =>
      (
        await e2e.service.api<{ messages: { id: string; attachments: ServiceAttachment[] }[] }>(
          "GET",
          `${MESSAGES}?limit=100`,
          token,
        )
      ).body.messages;
    const before = (await messages()).length;
    // Where the list is, and a watch for the pane's drop target while the drag is over it.
    const list = await app.run<Point>(
      `window.kivoE2eDropTarget = false;
       new MutationObserver(() => {
         if (document.querySelector(".tg-main .tg-drop-target")) window.kivoE2eDropTarget = true;
       }).observe(document.body, { childList: true, subtree: true });
       const box = document.querySelector(".tg-messages").getBoundingClientRect();
       return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
    );

    await dropFiles(
      e2e,
      files.map((f) => join(e2e.root, f.name)),
      list,
    );
    const sent = await poll("the dropped files' message at the service", async () => {
      const now = await messages();
      return now.length > before ? now.at(-1)! : null;
    });
    assert.deepEqual(
      sent.attachments.map((a) => [a.filename, a.size]),
      files.map((f) => [f.name, f.bytes.length]),
    );
    for (const [i, attachment] of sent.attachments.entries()) {
      assert.ok((await e2e.service.raw(attachment.url, token)).equals(files[i].bytes));
    }
    assert.equal(await app.run("return window.kivoE2eDropTarget"), true);
    await app.waitFor(
      "the drop target to go",
      "return document.querySelector('.tg-drop-target') === null || null",
    );
  },
);

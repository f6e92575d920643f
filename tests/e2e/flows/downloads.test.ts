import assert from "node:assert/strict";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { LoopbackPages } from "../harness/loopback.ts";
import { poll } from "../harness/poll.ts";
import type { ServiceAttachment } from "../harness/service.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const REPORT = "Отчёт за ноябрь.pdf";

/** Anna's conversation with Boris and the PDF attachment in it, as the service lists them. */
async function reportInChatWithBoris(e2e: E2E, token: string) {
  const list = await e2e.service.api<{ conversations: { id: string; title: string }[] }>(
    "GET",
    "/v2/comm/v1/conversations",
    token,
  );
  for (const conv of list.body.conversations.filter((c) => c.title.includes("Борис"))) {
    const answer = await e2e.service.api<{ messages: { attachments: ServiceAttachment[] }[] }>(
      "GET",
      `/v2/comm/v1/conversations/${conv.id}/messages?limit=100`,
      token,
    );
    const report = answer.body.messages
      .flatMap((m) => m.attachments)
      .find((a) => a.filename === REPORT);
    if (report) return { conv, report };
  }
  throw new Error(`no conversation with Boris holds ${REPORT}`);
}

/**
 * The finished files of `size` bytes in `dir`. WebKit writes a download under its name plus
 * ".wkdownload" and renames it when done, so a file in that state (or renamed away between the
 * listing and the look at it) does not count yet.
 */
function filesIn(dir: string, size: number): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((name) => !name.endsWith(".wkdownload"))
    .filter((name) => statSync(join(dir, name), { throwIfNoEntry: false })?.size === size)
    .sort();
}

e2eTest(
  import.meta.filename,
  "a file attachment is saved into the download folder under its own name, never over another",
  async (e2e) => {
    // The desktop names its download folder (XDG user dirs); the application creates it.
    const home = e2e.desktop.env.HOME!;
    const config = e2e.desktop.env.XDG_CONFIG_HOME!;
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Загрузки/Почта"\n');
    const folder = join(home, "Загрузки/Почта");

    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const { conv, report } = await reportInChatWithBoris(e2e, token);
    const served = await e2e.service.raw(report.url, token);
    assert.ok(served.length > 0);

    await app.click(".tg-chat-row .tg-chat-title", conv.title);
    const link = `a.tg-media-file[download="${REPORT}"]`;
    await app.element(link);
    await app.settled(".tg-messages");

    await app.click(link);
    const first = await poll(`${REPORT} in ${folder}`, async () => {
      const found = filesIn(folder, served.length);
      return found.length === 1 ? found : null;
    });
    assert.deepEqual(first, [REPORT]);
    assert.ok(readFileSync(join(folder, REPORT)).equals(served), "saved bytes differ");
    await app.element(
      ".tg-download-notice .tg-download-text",
      `Файл «${REPORT}» сохранён в ~/Загрузки/Почта`,
    );
    assert.equal(await app.run("return location.href"), "kivo://localhost/index.html");

    // The same file again: a new name beside the first, which stays as it was. The first
    // notice is closed first: it lies over the end of the list, where the link may be.
    await app.run(`document.querySelector(".tg-download-notice .tg-download-close").click();`);
    await app.waitFor(
      "the first notice to close",
      "return !document.querySelector('.tg-download-notice')",
    );
    await app.click(link);
    const both = await poll("the second download", async () => {
      const found = filesIn(folder, served.length);
      return found.length === 2 ? found : null;
    });
    const second = "Отчёт за ноябрь (1).pdf";
    assert.deepEqual(both, [REPORT, second].sort());
    assert.ok(readFileSync(join(folder, second)).equals(served), "second copy differs");
    assert.ok(readFileSync(join(folder, REPORT)).equals(served), "first copy changed");
    await app.element(
      ".tg-download-notice .tg-download-text",
      `Файл «${second}» сохранён в ~/Загрузки/Почта`,
    );

    // A notice closes on request.
    await app.run(
      `[...document.querySelectorAll(".tg-download-notice")]
         .forEach((n) => n.querySelector(".tg-download-close").click());`,
    );
    await app.waitFor(
      "the notices to close",
      "return !document.querySelector('.tg-download-notice')",
    );
    // Nothing else appeared in the folder (no partial or temporary files left).
    assert.deepEqual(readdirSync(folder).sort(), [REPORT, second].sort());
  },
);

/** Names the download folder of the test's desktop and answers its path. */
function downloadFolder(e2e: E2E): string {
  const config = e2e.desktop.env.XDG_CONFIG_HOME!;
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Загрузки"\n');
  return join(e2e.desktop.env.HOME!, "Загрузки");
}

const DESKTOP_FILE = {
  body: "[Desktop Entry]\nType=Application\nName=auto\nExec=false\n",
  headers: {
    "content-type": "application/x-desktop",
    "content-disposition": 'attachment; filename="auto-dl.desktop"',
  },
};

e2eTest(
  import.meta.filename,
  "only the user's click on a file link of the app saves a file; frames and page script save nothing",
  async (e2e) => {
    const folder = downloadFolder(e2e);
    const pages = await LoopbackPages.start({
      "/auto-dl.desktop": DESKTOP_FILE,
      "/bytes": {
        body: "\u0000\u0001bytes",
        headers: { "content-type": "application/octet-stream" },
      },
      // A frame that sends itself to an attachment, one to a type nothing can show, and one that
      // follows its own link with a download name.
      "/to-attachment": `<!doctype html><script>location.href = "/auto-dl.desktop";</script>`,
      "/to-bytes": `<!doctype html><script>location.href = "/bytes";</script>`,
      "/link-download": `<!doctype html><a id="l" href="/bytes" download="linked.bin">file</a>
        <script>document.getElementById("l").click();</script>`,
    });
    try {
      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);
      const token = await e2e.desktop.secret("session_token");
      assert.ok(token);
      const { conv, report } = await reportInChatWithBoris(e2e, token);
      const served = await e2e.service.raw(report.url, token);
      await app.click(".tg-chat-row .tg-chat-title", conv.title);
      const link = `a.tg-media-file[download="${REPORT}"]`;
      await app.element(link);
      await app.settled(".tg-messages");

      await app.run(
        `for (const src of arguments[0]) {
           const frame = document.createElement("iframe");
           frame.src = src;
           document.body.appendChild(frame);
         }`,
        ["/to-attachment", "/to-bytes", "/link-download"].map((path) => pages.origin + path),
      );
      await poll(
        "the frames' files asked for",
        async () =>
          pages.requested.includes("/auto-dl.desktop") &&
          pages.requested.filter((path) => path === "/bytes").length >= 1,
      );
      // The page's script clicks file links of its own making, one to the media proxy and one to
      // bytes it made itself: no user asked for either.
      await app.run(
        `for (const [href, name] of [
           [document.querySelector(arguments[0]).href + "&again=1", "again.pdf"],
           [URL.createObjectURL(new Blob(["made"], { type: "application/octet-stream" })), "made.bin"],
         ]) {
           const made = document.createElement("a");
           made.href = href;
           made.download = name;
           document.body.appendChild(made);
           made.click();
         }`,
        link,
      );

      // The user's own click saves the file, under its name: nothing took that name before.
      await app.click(link);
      await poll(`${REPORT} in ${folder}`, async () => filesIn(folder, served.length).length > 0);
      await app.element(
        ".tg-download-notice .tg-download-text",
        `Файл «${REPORT}» сохранён в ~/Загрузки`,
      );
      assert.equal(await app.run("return location.href"), "kivo://localhost/index.html");
      assert.deepEqual(readdirSync(folder), [REPORT]);
      assert.deepEqual(await app.texts(".tg-download-notice .tg-download-text"), [
        `Файл «${REPORT}» сохранён в ~/Загрузки`,
      ]);
    } finally {
      await pages.close();
    }
  },
);

/**
 * Stands in for the desktop's applications for PDF files and for folders: each address it is
 * given is written to the answered file. Without a file manager on the test's bus, "show in
 * folder" opens the folder with the folders' application.
 */
function recordOpeners(e2e: E2E, types: string[]): string {
  const record = join(e2e.root, "opened-files");
  const script = join(e2e.root, "record-open.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const data = e2e.desktop.env.XDG_DATA_HOME!;
  mkdirSync(join(data, "applications"), { recursive: true });
  writeFileSync(
    join(data, "applications/kivo-e2e-file-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=File opener\nExec=${script} %u\n` +
      `MimeType=${types.map((t) => `${t};`).join("")}\nNoDisplay=true\n`,
  );
  // The list's only section holds the defaults: these join it.
  appendFileSync(
    join(e2e.desktop.env.XDG_CONFIG_HOME!, "mimeapps.list"),
    types.map((t) => `${t}=kivo-e2e-file-opener.desktop\n`).join(""),
  );
  return record;
}

e2eTest(
  import.meta.filename,
  "a saved file's notice opens the file and shows its folder through the desktop",
  async (e2e) => {
    const folder = downloadFolder(e2e);
    const record = recordOpeners(e2e, ["application/pdf", "inode/directory"]);
    const opened = () =>
      existsSync(record)
        ? readFileSync(record, "utf8")
            .split("\n")
            .filter(Boolean)
            // GIO hands a local file to "%u" as its path or as a file: address.
            .map((given) => (given.startsWith("file:") ? fileURLToPath(given) : given))
        : [];

    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const { conv } = await reportInChatWithBoris(e2e, token);
    await app.click(".tg-chat-row .tg-chat-title", conv.title);
    const link = `a.tg-media-file[download="${REPORT}"]`;
    await app.element(link);
    await app.settled(".tg-messages");
    await app.click(link);
    await app.element(
      ".tg-download-notice .tg-download-text",
      `Файл «${REPORT}» сохранён в ~/Загрузки`,
    );

    await app.click(".tg-download-notice .tg-download-actions button", "Открыть");
    await poll("the file handed to its application", async () => opened().length === 1);
    assert.deepEqual(opened(), [join(folder, REPORT)]);

    await app.click(".tg-download-notice .tg-download-actions button", "Показать в папке");
    await poll("the folder handed to the folders' application", async () => opened().length === 2);
    assert.deepEqual(opened(), [join(folder, REPORT), folder]);
    assert.equal(await app.exists(".tg-download-reason"), false);
  },
);

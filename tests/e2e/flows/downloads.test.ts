import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { e2eTest, type E2E } from "../harness/e2e.ts";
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

/** The complete files in `dir` (WebKit writes into a temporary file first). */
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
    await app.element(".tg-download-notice", `Файл «${REPORT}» сохранён в ~/Загрузки/Почта`);
    assert.equal(await app.run("return location.href"), "kivo://localhost/index.html");

    // The same file again: a new name beside the first, which stays as it was.
    await app.click(link);
    const both = await poll("the second download", async () => {
      const found = filesIn(folder, served.length);
      return found.length === 2 ? found : null;
    });
    const second = "Отчёт за ноябрь (1).pdf";
    assert.deepEqual(both, [REPORT, second].sort());
    assert.ok(readFileSync(join(folder, second)).equals(served), "second copy differs");
    assert.ok(readFileSync(join(folder, REPORT)).equals(served), "first copy changed");
    await app.element(".tg-download-notice", `Файл «${second}» сохранён в ~/Загрузки/Почта`);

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

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { e2eTest } from "../harness/e2e.ts";
import { copyToClipboard } from "../harness/clipboard.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const UPLOADS = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
const UNKNOWN_HANDLE = "Ошибка загрузки файла: файл не выбран или уже отправлен";

interface Picked {
  handle: string;
  name: string;
  size: number;
  mime_type: string;
}

e2eTest(
  import.meta.filename,
  "a pasted image's handle uploads once, and not after the page has reloaded",
  async (e2e) => {
    const scratch = mkdtempSync(join(tmpdir(), "kivo-e2e-files-"));
    try {
      const png = Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        Buffer.alloc(3000, 7),
      ]);
      writeFileSync(join(scratch, "copied.png"), png);
      await copyToClipboard(e2e.desktop.env, "image/png", join(scratch, "copied.png"));

      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);
      const token = await e2e.desktop.secret("session_token");
      assert.ok(token);

      const pasted = () =>
        app.runAsync<Picked[]>(
          `const done = arguments[0];
           window.kivoHost.invoke("clipboard_files", {}).then(done, (e) => done(String(e)));`,
        );
      const upload = (handle: string) =>
        app.runAsync<{ status?: number; body?: string; refused?: string }>(
          `const [url, token, handle, done] = arguments;
           window.kivoHost.invoke("kivo_upload_handle", { args: { url, token, handle,
             filename: "pasted.png", mime_type: "image/png", upload_id: "e2e-paste" } })
             .then(done, (e) => done({ refused: String(e && e.message ? e.message : e) }));`,
          e2e.service.baseUrl + UPLOADS,
          token,
          handle,
        );

      const first = await pasted();
      assert.equal(first.length, 1, JSON.stringify(first));
      assert.match(first[0].name, /^image-\d{4}-\d{2}-\d{2}-\d{4}\.png$/);
      assert.equal(first[0].mime_type, "image/png");
      assert.equal(first[0].size, png.length);
      assert.match(first[0].handle, /^[0-9a-f]{32}$/);

      const sent = await upload(first[0].handle);
      assert.equal(sent.status, 201, JSON.stringify(sent));
      const attachment = JSON.parse(sent.body ?? "{}") as { size: number; media_type: string };
      assert.equal(attachment.size, png.length);
      assert.equal(attachment.media_type, "image/png");
      // Spent once the service took it.
      assert.match((await upload(first[0].handle)).refused ?? "", new RegExp(UNKNOWN_HANDLE));

      // A handle the page had before it reloaded is gone with that page.
      const second = await pasted();
      assert.equal(second.length, 1);
      await app.run("location.reload()");
      await app.waitFor("the page after its reload", "return window.kivoHost ? true : null");
      await app.element(".tg-chat-row");
      assert.match((await upload(second[0].handle)).refused ?? "", new RegExp(UNKNOWN_HANDLE));
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  },
);

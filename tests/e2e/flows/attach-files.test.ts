import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { PNG } from "pngjs";
import { Key } from "../harness/app.ts";
import { copyToClipboard } from "../harness/clipboard.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";
import type { ServiceAttachment } from "../harness/service.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS_CHAT = "dm-anna-boris";
const UPLOADS = `/v2/comm/v1/conversations/${BORIS_CHAT}/attachments`;
const MESSAGES = `/v2/comm/v1/conversations/${BORIS_CHAT}/messages`;

interface Message {
  id: string;
  attachments: ServiceAttachment[];
}

/** A small picture as an image viewer would copy it. */
function picture(): Buffer {
  const png = new PNG({ width: 48, height: 32 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([37, 99, 235, 255], i);
  return PNG.sync.write(png);
}

/** Anna's messages with Boris as the service stores them, oldest first. */
async function messagesWithBoris(e2e: E2E, token: string): Promise<Message[]> {
  const answer = await e2e.service.api<{ messages: Message[] }>(
    "GET",
    `${MESSAGES}?limit=100`,
    token,
  );
  assert.equal(answer.status, 200);
  return answer.body.messages;
}

/** Logged in as Anna with Boris's conversation open and the composer focused. */
async function openChatWithBoris(e2e: E2E) {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  const token = await e2e.desktop.secret("session_token");
  assert.ok(token);
  await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
  await app.settled(".tg-messages");
  await app.click(".tg-composer-input");
  return { app, token };
}

/** Files the service keeps for uploads (a request still coming in is a dot file). */
function storedUploads(e2e: E2E): string[] {
  return readdirSync(join(e2e.root, "service/uploads")).filter((name) => !name.startsWith("."));
}

e2eTest(
  import.meta.filename,
  "Ctrl+V with an image in the clipboard sends it as a message; copied text still pastes as text",
  async (e2e) => {
    const image = picture();
    const file = join(e2e.root, "copied.png");
    writeFileSync(file, image);
    const { app, token } = await openChatWithBoris(e2e);
    const before = await messagesWithBoris(e2e, token);

    await copyToClipboard(e2e.desktop.env, "image/png", file);
    await app.chord(Key.Control, "v");
    const sent = await poll("the pasted image's message at the service", async () => {
      const now = await messagesWithBoris(e2e, token);
      return now.length > before.length ? now.at(-1)! : null;
    });
    assert.equal(sent.attachments.length, 1, JSON.stringify(sent));
    assert.equal(sent.attachments[0].media_type, "image/png");
    assert.equal(sent.attachments[0].size, image.length);
    assert.ok((await e2e.service.raw(sent.attachments[0].url, token)).equals(image));
    await app.element(`.tg-bubble[data-message-id="${sent.id}"] img`);
    assert.equal(await app.run("return document.querySelector('.tg-composer-input').value"), "");

    // Text copied elsewhere is text: it lands in the field and nothing is uploaded.
    const words = join(e2e.root, "words.txt");
    writeFileSync(words, "вставленный текст");
    await copyToClipboard(e2e.desktop.env, "UTF8_STRING", words);
    await app.chord(Key.Control, "v");
    await app.waitFor(
      "the pasted text in the composer",
      "return document.querySelector('.tg-composer-input').value === 'вставленный текст' || null",
    );
    const uploads = e2e.service.requests().filter((r) => r.path === UPLOADS);
    assert.deepEqual(
      uploads.map((r) => r.status),
      [201],
    );
  },
);

e2eTest(
  import.meta.filename,
  "an upload cancelled while the service holds it stores nothing and sends nothing; the next one goes",
  async (e2e) => {
    // Files copied in a file manager: the host reads the file from disk as it goes out. Larger
    // than the sockets between the host and a service that does not read can hold, so part of it
    // is still on the host's side when the upload is cancelled.
    const big = Buffer.alloc(48 * 1024 * 1024, 7);
    const file = join(e2e.root, "запись.bin");
    writeFileSync(file, big);
    const copied = join(e2e.root, "copied-files.txt");
    writeFileSync(copied, `${pathToFileURL(file).href}\r\n`);
    const { app, token } = await openChatWithBoris(e2e);
    const before = await messagesWithBoris(e2e, token);
    const stored = storedUploads(e2e);

    const { fault } = await e2e.service.control<{ fault: { id: string } }>("POST", "/faults", {
      method: "POST",
      path: UPLOADS,
      hold: true,
      times: 1,
    });
    await copyToClipboard(e2e.desktop.env, "text/uri-list", copied);
    await app.chord(Key.Control, "v");
    await app.element(".tg-upload [role=progressbar]");
    // The fault is used up once the upload's request has reached the service, which holds it.
    await poll("the upload to reach the service", async () => {
      const { faults } = await e2e.service.control<{ faults: { id: string }[] }>("GET", "/faults");
      return faults.every((f) => f.id !== fault.id);
    });
    const shown = await app.run<string>(
      "return document.querySelector('.tg-upload [role=progressbar]').getAttribute('aria-valuenow')",
    );
    assert.ok(Number(shown) < 100, `the upload had gone out whole: ${shown}`);
    assert.match(
      await app.run<string>("return document.querySelector('.tg-upload').textContent"),
      /запись\.bin/,
    );
    await app.click('.tg-upload button[aria-label="Отменить загрузку"]');
    await app.waitFor(
      "the progress to go",
      "return document.querySelector('.tg-upload') === null || null",
    );
    assert.equal(await app.exists(".tg-chat-error"), false);
    await e2e.service.control("POST", `/faults/${fault.id}/release`);

    // The next paste of the same file goes through.
    await app.click(".tg-composer-input");
    await app.chord(Key.Control, "v");
    const sent = await poll("the next upload's message at the service", async () => {
      const now = await messagesWithBoris(e2e, token);
      return now.length > before.length ? now : null;
    });
    assert.equal(sent.length, before.length + 1, "the cancelled upload was sent");
    const [attachment] = sent.at(-1)!.attachments;
    assert.equal(attachment.size, big.length);
    // The service stored only the second upload, and dropped what came of the first.
    await poll("no upload coming in at the service", async () =>
      readdirSync(join(e2e.root, "service/uploads")).every((name) => !name.startsWith(".")),
    );
    assert.deepEqual(
      storedUploads(e2e).filter((name) => !stored.includes(name)),
      [attachment.id],
    );
    assert.deepEqual(
      e2e.service
        .requests()
        .filter((r) => r.path === UPLOADS)
        .map((r) => r.status),
      [201],
    );
  },
);

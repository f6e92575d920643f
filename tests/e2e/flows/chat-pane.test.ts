import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { Key, proxied, type App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";
import type { ServiceAttachment } from "../harness/service.ts";
import { isElement, WebDriverError } from "../harness/webdriver.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026", name: "Анна Петрова" };
const BORIS = { conv: "dm-anna-boris", title: "Борис Смирнов" };
const VERA = { conv: "dm-anna-vera", title: "Вера Кузнецова" };
const TEAM = { conv: "grp-team", title: "Команда KIVO" };

interface ServiceMessage {
  id: string;
  body: string;
  is_own: boolean;
  edited_at: string | null;
  reply_id?: string;
  topic_id?: string;
  forwarded_from?: unknown;
  reactions: { emoji: string; count: number; mine: boolean }[];
  attachments: ServiceAttachment[];
}

async function logIn(e2e: E2E): Promise<{ app: App; token: string }> {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  const token = await e2e.desktop.secret("session_token");
  assert.ok(token, "no session token in the keyring");
  return { app, token };
}

/** Opens a conversation from its row and waits for its messages and the composer. */
async function openChat(app: App, title: string): Promise<void> {
  await app.click(".tg-chat-row .tg-chat-title", title);
  await app.element(".tg-chat-row.active .tg-chat-title", title);
  await app.element(".tg-composer-input");
  await app.settled(".tg-messages");
}

/** The conversation's messages as the service stores them, oldest first. */
async function stored(e2e: E2E, token: string, convId: string): Promise<ServiceMessage[]> {
  const answer = await e2e.service.api<{ messages: ServiceMessage[] }>(
    "GET",
    `/v2/comm/v1/conversations/${convId}/messages?limit=200`,
    token,
  );
  assert.equal(answer.status, 200);
  return answer.body.messages;
}

/** Polls the service until one of the conversation's messages satisfies `match`. */
function storedMessage(
  e2e: E2E,
  token: string,
  convId: string,
  what: string,
  match: (m: ServiceMessage) => boolean,
): Promise<ServiceMessage> {
  return poll(`the service to store ${what}`, async () =>
    (await stored(e2e, token, convId)).find(match),
  );
}

/** The rows of the open conversation whose bubble holds `text`. */
function rowsWith(app: App, text: string): Promise<number> {
  return app.run<number>(
    `return [...document.querySelectorAll(".tg-messages .tg-msg-row")]
       .filter((row) => row.querySelector(".tg-bubble")?.textContent.includes(arguments[0])).length;`,
    text,
  );
}

/** Waits for the row whose bubble holds `text` and answers a reference to it. */
async function row(app: App, text: string) {
  const found = await app.waitFor(
    `a message reading "${text}"`,
    `return [...document.querySelectorAll(".tg-messages .tg-msg-row")]
       .find((row) => row.querySelector(".tg-bubble")?.textContent.includes(arguments[0])) ?? null;`,
    [text],
  );
  assert.ok(isElement(found));
  return found;
}

/**
 * The row holding `text` gets the pointer; then the toolbar button with `title` is pressed. The
 * list may still be gliding to a message that just arrived, which carries the row away from under
 * the pointer and hides its toolbar before the click lands: then the pointer follows the row and
 * tries again.
 */
async function toolbar(app: App, text: string, title: string): Promise<void> {
  for (let attempt = 1; ; attempt += 1) {
    await app.hover(await row(app, text));
    const button = await app.waitFor(
      `the toolbar button "${title}" over "${text}"`,
      `const row = [...document.querySelectorAll(".tg-messages .tg-msg-row")]
         .find((r) => r.querySelector(".tg-bubble")?.textContent.includes(arguments[0]));
       const button = row?.querySelector('.tg-msg-actions .tg-mini-action[title="' + arguments[1] + '"]');
       return button && button.getClientRects().length > 0 ? button : null;`,
      [text, title],
    );
    assert.ok(isElement(button));
    try {
      await app.driver.click(button);
      return;
    } catch (error) {
      const moved = error instanceof WebDriverError && error.error === "element not interactable";
      if (!moved || attempt === 5) throw error;
    }
  }
}

/** Right click on the row holding `text`, then the menu entry `entry`. */
async function menu(app: App, text: string, entry: string): Promise<void> {
  await app.run(
    `const row = [...document.querySelectorAll(".tg-messages .tg-msg-row")]
       .find((r) => r.querySelector(".tg-bubble")?.textContent.includes(arguments[0]));
     row.setAttribute("data-e2e-target", "1");`,
    text,
  );
  await app.rightClick('.tg-msg-row[data-e2e-target="1"] .tg-bubble');
  await app.run(
    `document.querySelector('[data-e2e-target="1"]')?.removeAttribute("data-e2e-target")`,
  );
  // Every entry must be reachable: the menu lies wholly inside the window, wherever the row was.
  const box = await app.run<number[]>(
    `const r = document.querySelector(".tg-context-menu").getBoundingClientRect();
     return [r.left, r.top, window.innerWidth - r.right, window.innerHeight - r.bottom];`,
  );
  assert.ok(
    box.every((gap) => gap >= 0),
    `the message menu over "${text}" leaves the window (gaps to the left, top, right, bottom: ${box.join(", ")})`,
  );
  await app.click(".tg-context-menu .tg-context-item", entry);
  await app.waitFor(
    "the message menu to close",
    "return !document.querySelector('.tg-context-menu')",
  );
}

function composerValue(app: App): Promise<string> {
  return app.run<string>(`return document.querySelector(".tg-composer-input").value`);
}

/** Types into the composer (replacing what it holds) and sends with Enter. */
async function send(app: App, text: string): Promise<void> {
  await app.type(".tg-composer-input", text);
  await app.press(Key.Enter);
}

e2eTest(
  import.meta.filename,
  "a message typed and sent with Enter is stored by the service; replies, edits, reactions and deletion then reach the stored message",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    await openChat(app, BORIS.title);

    // Shift+Enter breaks the line; Enter sends what was typed without its outer blanks.
    await app.type(".tg-composer-input", "  Первая строка");
    await app.chord(Key.Shift, Key.Enter);
    await app.typeKeys("вторая строка  ");
    assert.equal(await composerValue(app), "  Первая строка\nвторая строка  ");
    await app.press(Key.Enter);
    const first = await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the typed message",
      (m) => m.is_own && m.body === "Первая строка\nвторая строка",
    );
    await row(app, "Первая строка");
    assert.equal(await composerValue(app), "");

    // Boris answers. His message arrives over the stream after the echo of Anna's own message,
    // so once it shows the echo has been handled too: Anna's message is in the list once.
    const boris = await e2e.service.control<{ message: ServiceMessage }>("POST", "/messages", {
      sender: "boris",
      conversation_id: BORIS.conv,
      body: "Ответ Бориса из теста",
    });
    await row(app, "Ответ Бориса из теста");
    assert.equal(await rowsWith(app, "вторая строка"), 1);

    // A reply set from the hover toolbar goes out with the quoted message's id.
    await toolbar(app, "Ответ Бориса из теста", "Ответить");
    await app.element(
      ".tg-composer-wrap .tg-reply-preview .tg-reply-author",
      "Ответ для Борис Смирнов",
    );
    await send(app, "Отвечаю Борису");
    const reply = await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the reply",
      (m) => m.body === "Отвечаю Борису",
    );
    assert.equal(reply.reply_id, boris.message.id);
    await app.waitFor(
      "the reply preview to go away",
      "return !document.querySelector('.tg-composer-wrap .tg-reply-preview')",
    );
    assert.deepEqual(
      await app.run(
        `const row = [...document.querySelectorAll(".tg-messages .tg-msg-row")]
           .find((r) => r.textContent.includes("Отвечаю Борису"));
         return [row.querySelector(".tg-reply-quote .tg-reply-author")?.textContent,
                 row.querySelector(".tg-reply-quote .tg-reply-text")?.textContent];`,
      ),
      ["Борис Смирнов", "Ответ Бориса из теста"],
    );

    // Editing, reacting and deleting address the message by the id the service gave it: each
    // reaches the stored message only if the page replaced its local id.
    await menu(app, "вторая строка", "Редактировать");
    assert.equal(await composerValue(app), "Первая строка\nвторая строка");
    await app.element(
      ".tg-composer-wrap .tg-reply-preview .tg-reply-author",
      "Редактирование сообщения",
    );
    await send(app, "Исправленный текст");
    await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the edit",
      (m) => m.id === first.id && m.body === "Исправленный текст" && m.edited_at !== null,
    );
    await row(app, "Исправленный текст");
    assert.equal(await rowsWith(app, "вторая строка"), 0);

    await toolbar(app, "Исправленный текст", "Лайк");
    await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the reaction",
      (m) => m.id === first.id && m.reactions.some((r) => r.emoji === "👍" && r.mine),
    );
    await app.element(".tg-msg-row .tg-reaction-chip.mine", "👍 1");

    await toolbar(app, "Исправленный текст", "Удалить");
    await poll("the service to drop the deleted message", async () =>
      (await stored(e2e, token, BORIS.conv)).every((m) => m.id !== first.id),
    );
    assert.equal(await rowsWith(app, "Исправленный текст"), 0);
    assert.equal(await rowsWith(app, "Отвечаю Борису"), 1);

    // A quick template chosen from the slash menu is what goes out.
    await app.type(".tg-composer-input", "/дз");
    await app.clickContaining(".tg-slash-menu .tg-slash-item", "/дз — Проверка задания");
    assert.equal(
      await composerValue(app),
      "Задание принято, отличная работа! Если будут вопросы — пиши.",
    );
    await app.waitFor(
      "the slash menu to close",
      "return !document.querySelector('.tg-slash-menu')",
    );
    await app.click(".tg-composer-wrap .tg-send-btn");
    const template = await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the template's text",
      (m) => m.body === "Задание принято, отличная работа! Если будут вопросы — пиши.",
    );

    // The newest message sits just above the composer, where its menu, taller than the room
    // below the pointer, has to open upwards for "Удалить" to be reachable.
    await app.settled(".tg-messages");
    await menu(app, "Задание принято", "Удалить");
    await poll("the service to drop the message deleted from its menu", async () =>
      (await stored(e2e, token, BORIS.conv)).every((m) => m.id !== template.id),
    );
    assert.equal(await rowsWith(app, "Задание принято"), 0);
  },
);

/** A picture of distinct colours, so a wrong or truncated file would not pass for it. */
function picturePng(width: number, height: number): Buffer {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      png.data[at] = (x * 255) / width;
      png.data[at + 1] = (y * 255) / height;
      png.data[at + 2] = (x + y) % 256;
      png.data[at + 3] = 255;
    }
  }
  return PNG.sync.write(png);
}

/** A small valid PDF of one empty page, with its cross-reference offsets computed. */
function onePagePdf(): Buffer {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
  ];
  let text = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(text));
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(text);
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, "latin1");
}

e2eTest(
  import.meta.filename,
  "an image and a PDF picked in the file chooser are uploaded, sent as one message and shown in its bubble through the media proxy",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    await openChat(app, BORIS.title);
    const png = picturePng(320, 200);
    const pdf = onePagePdf();
    const pngPath = join(e2e.root, "kivo-picture.png");
    const pdfPath = join(e2e.root, "kivo-report.pdf");
    writeFileSync(pngPath, png);
    writeFileSync(pdfPath, pdf);

    await app.chooseFiles(".tg-composer input[type=file]", [pngPath, pdfPath]);
    const message = await storedMessage(
      e2e,
      token,
      BORIS.conv,
      "the message with both files",
      (m) => m.is_own && m.attachments.length === 2,
    );
    assert.equal(message.body, "");
    assert.deepEqual(
      message.attachments.map((a) => [a.filename, a.media_type]),
      [
        ["kivo-picture.png", "image/png"],
        ["kivo-report.pdf", "application/pdf"],
      ],
    );
    const [image, document] = message.attachments;
    assert.ok((await e2e.service.raw(image.url, token)).equals(png), "the stored picture differs");
    assert.ok((await e2e.service.raw(document.url, token)).equals(pdf), "the stored PDF differs");

    // The bubble: the picture decoded at its own size, both files relayed by the host's proxy.
    const port = await app.runAsync<number>(
      "const done = arguments[0]; window.kivoHost.invoke('get_media_proxy_port').then(done, done);",
    );
    const img = await app.waitFor<{ src: string; size: number[]; bubbles: number }>(
      "the picture in the bubble",
      `const img = [...document.querySelectorAll(".tg-msg-row img.tg-media-img")]
         .find((e) => e.alt === "kivo-picture.png");
       if (!img || !img.complete || img.naturalWidth === 0) return null;
       const bubble = img.closest(".tg-bubble");
       return { src: img.getAttribute("src"), size: [img.naturalWidth, img.naturalHeight],
                bubbles: bubble.querySelectorAll("a.tg-media-file").length };`,
    );
    assert.deepEqual(img.size, [320, 200]);
    assert.equal(img.bubbles, 1, "the PDF is not in the picture's bubble");
    assert.deepEqual(proxied(img.src), { port, url: e2e.service.baseUrl + image.url });
    const link = await app.run<string>(
      `return [...document.querySelectorAll(".tg-msg-row a.tg-media-file")]
         .find((a) => a.textContent.includes("kivo-report.pdf")).getAttribute("href")`,
    );
    assert.deepEqual(proxied(link), { port, url: e2e.service.baseUrl + document.url });
    const fetched = await app.runAsync<number[] | string>(
      `const [href, done] = arguments;
       fetch(href).then(async (r) => done([...new Uint8Array(await r.arrayBuffer())]),
                        (e) => done(String(e)));`,
      link,
    );
    assert.ok(Array.isArray(fetched), String(fetched));
    assert.ok(Buffer.from(fetched).equals(pdf), "the PDF through the proxy differs");
    const picture = await app.runAsync<number[] | string>(
      `const [src, done] = arguments;
       fetch(src).then(async (r) => done([...new Uint8Array(await r.arrayBuffer())]),
                       (e) => done(String(e)));`,
      img.src,
    );
    assert.ok(Array.isArray(picture), String(picture));
    assert.ok(Buffer.from(picture).equals(png), "the picture through the proxy differs");
    // The chooser is emptied, so the same files can be picked again.
    assert.equal(
      await app.run("return document.querySelector('.tg-composer input[type=file]').value"),
      "",
    );
  },
);

e2eTest(
  import.meta.filename,
  "other people's messages arrive live in the open conversation and in another conversation's row; the pill shows the stream's state",
  async (e2e) => {
    const { app } = await logIn(e2e);
    await app.element(".tg-chat-header .tg-conn-pill.live", `● ${ANNA.name}`);
    await openChat(app, BORIS.title);

    // Events the page must ignore: another type, a conversation it does not have, missing fields.
    for (const event of [
      { type: "typing", conversation_id: BORIS.conv },
      {
        type: "message",
        conversation_id: "no-such-conversation",
        message: { id: "x1", body: "Чужое" },
      },
      { type: "message", conversation_id: BORIS.conv },
    ]) {
      await e2e.service.control("POST", "/events", { user: "anna", event });
    }
    await e2e.service.control("POST", "/messages", {
      sender: "boris",
      conversation_id: BORIS.conv,
      body: "Живое сообщение Бориса",
    });
    await row(app, "Живое сообщение Бориса");
    assert.deepEqual(
      await app.run(
        `const rows = [...document.querySelectorAll(".tg-messages .tg-msg-row")];
         const last = rows[rows.length - 1];
         return [last.classList.contains("in"), last.querySelector(".tg-msg-sender")?.textContent,
                 rows.filter((r) => r.textContent.includes("Чужое")).length];`,
      ),
      [true, "Борис Смирнов", 0],
    );

    await e2e.service.control("POST", "/messages", {
      sender: "vera",
      conversation_id: VERA.conv,
      body: "Вера пишет в свой чат",
    });
    await app.waitFor(
      "Vera's row to show her new message",
      `return document.querySelector('.tg-chat-row[data-chat-id="${VERA.conv}"] .tg-chat-preview')
         ?.textContent === "Вера пишет в свой чат"`,
    );
    // The open conversation stays the same and holds nothing of Vera's.
    await app.element(".tg-chat-row.active .tg-chat-title", BORIS.title);
    assert.equal(await rowsWith(app, "Вера пишет"), 0);

    // The service ends the stream: the pill says so, with a close frame and without one, for as
    // long as the tries to reconnect are dropped, and is live again once they get through.
    for (const abrupt of [false, true]) {
      await app.element(".tg-chat-header .tg-conn-pill.live", `● ${ANNA.name}`);
      const held = await e2e.service.control<{ fault: { id: string } }>("POST", "/faults", {
        path: "/v2/comm/ws",
        drop: true,
      });
      const ended = await e2e.service.control<{ closed: number }>("POST", "/events/close", {
        user: "anna",
        abrupt,
      });
      assert.equal(ended.closed, 1);
      await app.waitFor(
        "the pill to show the disconnected state",
        `const pill = document.querySelector(".tg-chat-header .tg-conn-pill");
         return pill && !pill.classList.contains("live") && pill.textContent === arguments[0];`,
        [`○ ${ANNA.name}`],
      );
      await e2e.service.control("DELETE", `/faults/${held.fault.id}`);
    }
    await app.element(".tg-chat-header .tg-conn-pill.live", `● ${ANNA.name}`);
  },
);

e2eTest(
  import.meta.filename,
  "a message moved through the message menu lands in the chosen topic of a group",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    await openChat(app, BORIS.title);
    const source = (await stored(e2e, token, BORIS.conv))
      .filter((m) => m.body !== "" && !/[*_`]|https?:/.test(m.body))
      .at(-1);
    assert.ok(source, "Boris's conversation has no text message");
    const snippet = source.body.split("\n")[0].slice(0, 30);

    await menu(app, snippet, "Перенести в чат / тему");
    await app.element(".tg-modal .tg-modal-title", "Перенести сообщение");
    await app.run(
      `const select = document.querySelector(".tg-modal select");
       const option = [...select.options].find((o) => o.textContent === arguments[0]);
       option.selected = true;
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      TEAM.title,
    );
    // The group's topics load into a second select; choose "Разработка".
    await app.waitFor(
      "the group's topics",
      `const selects = document.querySelectorAll(".tg-modal select");
       return selects.length === 2 &&
         [...selects[1].options].some((o) => o.textContent.includes("Разработка"));`,
    );
    await app.run(
      `const select = document.querySelectorAll(".tg-modal select")[1];
       const option = [...select.options].find((o) => o.textContent.includes("Разработка"));
       option.selected = true;
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await app.click(".tg-modal .tg-btn-primary", "Перенести");
    await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
    const moved = await storedMessage(
      e2e,
      token,
      TEAM.conv,
      "the moved message",
      (m) => m.body === source.body && m.topic_id === "t-dev",
    );
    assert.ok(moved.forwarded_from, "the copy does not say where it came from");
    // It is still in Boris's conversation.
    assert.ok((await stored(e2e, token, BORIS.conv)).some((m) => m.id === source.id));

    // The group shows it under its topic's tab.
    await openChat(app, TEAM.title);
    await app.clickContaining(".tg-topics-bar .tg-topic-tab", "Разработка");
    await row(app, snippet);
  },
);

import assert from "node:assert/strict";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
// A view of the message list holds a few dozen rows at most, whatever the conversation's length.
const MOST_ROWS = 80;

/** A group of Boris's with Anna in it, holding one message so that it has a last message. */
async function borisGroup(e2e: E2E, title: string): Promise<string> {
  const { id } = await e2e.service.control<{ id: string }>("POST", "/groups", {
    owner: "boris",
    title,
    members: ["anna"],
  });
  await post(e2e, id, 0, 0);
  return id;
}

/** Boris writes messages `from` to `to` (inclusive) into the conversation. */
async function post(e2e: E2E, conversationId: string, from: number, to: number): Promise<void> {
  for (let i = from; i <= to; i += 1) {
    await e2e.service.control("POST", "/messages", {
      sender: "boris",
      conversation_id: conversationId,
      body: `Сообщение номер ${i}.`,
    });
  }
}

/** The mounted rows and the list's position: which rows, and whether the end is in view. */
interface ListState {
  rows: number;
  first: string;
  last: string;
  atEnd: boolean;
  scrollTop: number;
}

const listState = `
  const list = document.querySelector(".tg-messages");
  const rows = list.querySelectorAll(".tg-msg-row");
  return {
    rows: rows.length,
    first: rows[0]?.textContent ?? "",
    last: rows[rows.length - 1]?.textContent ?? "",
    atEnd: list.scrollHeight - list.scrollTop - list.clientHeight <= 4,
    scrollTop: list.scrollTop,
  };`;

/** Waits until the newest row reads message `n` and is in view at the end of the list. */
async function newestInView(app: App, n: number): Promise<ListState> {
  return app.waitFor<ListState>(
    `message ${n} in view at the end`,
    `const [n] = arguments;
     const list = document.querySelector(".tg-messages");
     const rows = list.querySelectorAll(".tg-msg-row");
     const last = rows[rows.length - 1];
     if (!last || !last.textContent.includes("Сообщение номер " + n + ".")) return null;
     const box = list.getBoundingClientRect();
     const row = last.getBoundingClientRect();
     const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= 4;
     return atEnd && row.bottom <= box.bottom + 1 && row.top >= box.top
       ? { rows: rows.length, last: last.textContent }
       : null;`,
    [n],
  );
}

e2eTest(
  import.meta.filename,
  "a conversation that receives more than a thousand messages mounts only the rows near its view, follows the newest, also after the reader scrolled up",
  async (e2e) => {
    const open = await borisGroup(e2e, "Длинная переписка");
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    await app.click(".tg-chat-row .tg-chat-title", "Длинная переписка");
    await app.element(".tg-chat-row.active .tg-chat-title", "Длинная переписка");
    await app.element(".tg-conn-pill.live");

    await post(e2e, open, 1, 1100);
    const followed = await newestInView(app, 1100);
    assert.ok(followed.rows <= MOST_ROWS, `${followed.rows} rows in the DOM`);

    // Scrolled up far into the history, the next message brings the newest into view again, as
    // any change of the message count does, with the rows still bounded.
    await app.run(
      `const list = document.querySelector(".tg-messages");
       list.scrollTop = list.scrollTop - 3 * list.clientHeight;`,
    );
    await app.waitFor(
      "the view away from the newest message",
      `const list = document.querySelector(".tg-messages");
       return list.scrollHeight - list.scrollTop - list.clientHeight > 4 || null;`,
    );
    await post(e2e, open, 1101, 1105);
    const back = await newestInView(app, 1105);
    assert.ok(back.rows <= MOST_ROWS, `${back.rows} rows in the DOM`);

    // The in-chat search still finds a message far from the view among all that arrived.
    await app.click('button[title="Поиск сообщений в чате"]');
    await app.type('input[placeholder="Поиск по сообщениям в этом чате..."]', "номер 17.");
    await app.element(".tg-msg-row .tg-bubble span span", "Сообщение номер 17.");
    assert.equal((await app.run<ListState>(listState)).rows, 1);
  },
);

e2eTest(
  import.meta.filename,
  "opening a conversation that received two thousand messages while closed shows its newest message",
  async (e2e) => {
    const closed = await borisGroup(e2e, "Пропущенная переписка");
    // Another conversation changes after it, so that one opens first at login.
    await e2e.service.control("POST", "/messages", {
      sender: "boris",
      conversation_id: "dm-anna-boris",
      body: "Позже, чем группа",
    });
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    await app.element(".tg-conn-pill.live");
    await app.element(".tg-chat-row .tg-chat-title", "Пропущенная переписка");
    assert.equal(
      await app.exists(".tg-chat-row.active .tg-chat-title"),
      true,
      "some conversation is open",
    );
    const openTitle = await app.run<string>(
      `return document.querySelector(".tg-chat-row.active .tg-chat-title").textContent`,
    );
    assert.notEqual(openTitle, "Пропущенная переписка");

    await post(e2e, closed, 1, 2000);
    await app.waitFor(
      "the last message in the closed conversation's row",
      `return [...document.querySelectorAll(".tg-chat-row")].some((r) =>
         r.textContent.includes("Сообщение номер 2000."))`,
    );
    await app.click(".tg-chat-row .tg-chat-title", "Пропущенная переписка");
    const shown = await newestInView(app, 2000);
    assert.ok(shown.rows <= MOST_ROWS, `${shown.rows} rows in the DOM`);
  },
);

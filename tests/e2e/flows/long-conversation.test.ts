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

/** Where the row showing message `n` is relative to the top of the list's view, if mounted. */
function rowOffset(app: App, n: number): Promise<number | null> {
  return app.run<number | null>(
    `const [n] = arguments;
     const list = document.querySelector(".tg-messages");
     const row = [...list.querySelectorAll(".tg-msg-row")]
       .find((r) => r.textContent.includes("Сообщение номер " + n + "."));
     return row ? row.getBoundingClientRect().top - list.getBoundingClientRect().top : null;`,
    n,
  );
}

e2eTest(
  import.meta.filename,
  "a conversation that receives more than a thousand messages mounts only the rows near its view, follows the newest, and leaves a reader who scrolled up where they are",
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

    // Scrolled up, the next messages land without moving what the reader sees.
    await app.run(
      `const list = document.querySelector(".tg-messages");
       list.scrollTop = list.scrollTop - 3 * list.clientHeight;`,
    );
    const seen = await app.waitFor<number>(
      "a row in view after scrolling up",
      `const list = document.querySelector(".tg-messages");
       const rows = [...list.querySelectorAll(".tg-msg-row")];
       const view = list.getBoundingClientRect();
       const row = rows.find((r) => {
         const box = r.getBoundingClientRect();
         return box.top >= view.top && box.bottom <= view.bottom;
       });
       const n = row && /Сообщение номер (\\d+)\\./.exec(row.textContent);
       return n ? Number(n[1]) : null;`,
    );
    const before = await rowOffset(app, seen);
    await post(e2e, open, 1101, 1105);
    await app.waitFor(
      "message 1105 in the conversation's row",
      `return document.querySelector(".tg-chat-row.active")?.textContent.includes("Сообщение номер 1105.")`,
    );
    // Two polls apart: the arrivals have been rendered and laid out.
    await app.settled(".tg-messages");
    assert.equal(await rowOffset(app, seen), before);
    const state = await app.run<ListState>(listState);
    assert.equal(state.atEnd, false);
    assert.ok(state.rows <= MOST_ROWS, `${state.rows} rows in the DOM`);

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

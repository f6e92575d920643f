import assert from "node:assert/strict";
import { DEFAULT_WAIT_MS, Key, type App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { focusSteps } from "../harness/focus.ts";
import { sleep } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS_TITLE = "Борис Смирнов";
const QUESTION = "Проверим всё с клавиатуры?";
// Tab stops between two regions of the layout (and menu entries before a wanted one) are few.
const MAX_STOPS = 30;
// A conversation longer than its list mounts at once, all of it loaded (the newest 100 are).
const LONG = 95;

interface ServiceMessage {
  id: string;
  body: string;
  is_own: boolean;
  reply_id?: string;
  edited_at: string | null;
  reactions: { emoji: string; count: number; mine: boolean }[];
  forwarded_from?: { message_id: string } | null;
}

/**
 * What has focus, in words: a message row by its message id, a control inside one with that id,
 * a menu entry, the lightbox, else a control by its purpose or name.
 */
function focused(app: App): Promise<string> {
  return app.run<string>(
    `const e = document.activeElement;
     if (!e || e === document.body) return "nothing";
     const name = e.getAttribute("aria-label") ?? e.getAttribute("title") ??
       e.getAttribute("autocomplete") ?? e.labels?.[0]?.textContent.trim() ??
       e.querySelector("img")?.alt ?? e.textContent.trim();
     const row = e.closest(".tg-messages [role=article]");
     if (row === e) return "message " + row.dataset.messageId;
     if (row) return "in message " + row.dataset.messageId + ": " + name;
     if (e.closest("[role=menu]")) return "menu " + e.textContent.trim();
     if (e.closest(".tg-lightbox")) return "lightbox " + name;
     if (e.closest(".tg-emoji-picker")) return "emoji " + e.textContent.trim();
     if (e.closest(".tg-chat-row")) return "chat " + e.closest(".tg-chat-row").querySelector(".tg-chat-title").textContent;
     return name;`,
  );
}

const { expectFocus, tab } = focusSteps(focused);

/** Tabs (or Shift+Tabs) until focus is on what `wanted` accepts; answers where it stopped. */
async function tabUntil(app: App, wanted: (at: string) => boolean, back = false): Promise<string> {
  const stops: string[] = [];
  for (;;) {
    const at = await tab(app, back);
    stops.push(at);
    if (wanted(at)) return at;
    assert.ok(stops.length < MAX_STOPS, `Tab never reached the target: ${stops.join(" | ")}`);
  }
}

/** Presses `key` (an arrow) until focus is on the menu entry `entry`. */
async function menuEntry(app: App, entry: string, key: string = Key.ArrowDown): Promise<void> {
  for (let i = 0; (await focused(app)) !== `menu ${entry}`; i++) {
    assert.ok(i < MAX_STOPS, `the menu has no entry "${entry}"`);
    await app.press(key);
    await sleep(50);
  }
}

async function openMenu(app: App, how: "Enter" | "Shift+F10" = "Enter"): Promise<void> {
  if (how === "Enter") await app.press(Key.Enter);
  else await app.chord(Key.Shift, Key.F10);
  await app.waitFor(
    "the message menu with the focus in it",
    `return document.querySelector("[role=menu]")?.contains(document.activeElement) ?? false`,
  );
}

async function menuClosed(app: App): Promise<void> {
  await app.waitFor("the menu to close", `return document.querySelector("[role=menu]") === null`);
}

/** The messages of a conversation as Anna's client gets them from the service. */
async function messagesOf(e2e: E2E, token: string, conversationId: string) {
  const answer = await e2e.service.api<{ messages: ServiceMessage[] }>(
    "GET",
    `/v2/comm/v1/conversations/${conversationId}/messages?limit=100`,
    token,
  );
  assert.equal(answer.status, 200);
  return answer.body.messages;
}

/** Polls the service until `check` finds what it looks for in a conversation's messages. */
async function serviceShows<T>(
  what: string,
  read: () => Promise<ServiceMessage[]>,
  check: (messages: ServiceMessage[]) => T | undefined | false,
): Promise<T> {
  const deadline = Date.now() + DEFAULT_WAIT_MS;
  for (;;) {
    const found = check(await read());
    if (found) return found;
    assert.ok(Date.now() < deadline, `the service never showed ${what}`);
    await sleep(200);
  }
}

/** Logs Anna in from the keyboard: the theme toggle, the login name, the password. */
async function logIn(app: App, someTitle: string): Promise<void> {
  await app.element(".tg-auth-card");
  assert.equal(await tab(app), "Светлая тема");
  assert.equal(await tab(app), "username");
  await app.typeKeys(ANNA.ident);
  assert.equal(await tab(app), "current-password");
  await app.typeKeys(ANNA.password);
  await app.press(Key.Enter);
  await app.element(".tg-chat-row .tg-chat-title", someTitle);
  await expectFocus(app, "Поиск по чатам");
}

/** From the search field into the conversation list, along it with the arrows, Enter. */
async function openConversation(app: App, title: string): Promise<void> {
  const firstRow = await tabUntil(app, (at) => at.startsWith("chat "));
  const titles = await app.run<string[]>(
    `return [...document.querySelectorAll(".tg-chat-row .tg-chat-title")].map((t) => t.textContent)`,
  );
  const steps = titles.indexOf(title) - titles.indexOf(firstRow.slice("chat ".length));
  for (let i = 0; i < Math.abs(steps); i++) {
    await app.press(steps > 0 ? Key.ArrowDown : Key.ArrowUp);
  }
  await expectFocus(app, `chat ${title}`);
  await app.press(Key.Enter);
  await app.element(".tg-chat-header .tg-header-name", title);
}

e2eTest(
  import.meta.filename,
  "keyboard only in a conversation: reach a message, react, reply, edit, delete, forward, view a picture, a template and an emoji",
  async (e2e) => {
    const { conversations } = await e2e.service.control<{
      conversations: { id: string; title: string; kind?: string }[];
    }>("GET", "/conversations?user=anna");
    const boris = conversations.find((c) => c.title === BORIS_TITLE);
    assert.ok(boris, "Anna has a conversation with Boris");
    const { message: question } = await e2e.service.control<{ message: { id: string } }>(
      "POST",
      "/messages",
      { sender: "boris", conversation_id: boris.id, body: QUESTION },
    );

    const app = await e2e.launch();
    await logIn(app, BORIS_TITLE);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const borisMessages = () => messagesOf(e2e, token, boris.id);

    await openConversation(app, BORIS_TITLE);
    await app.element(`.tg-messages [role=article][data-message-id="${question.id}"]`);

    // Tab into the message list: it is entered on the newest message.
    await tabUntil(app, (at) => at.startsWith("message "));
    await expectFocus(app, `message ${question.id}`);
    const toolbarShown = await app.run<boolean>(
      `return document.activeElement.querySelector(".tg-msg-actions").getClientRects().length > 0`,
    );
    assert.ok(toolbarShown, "the focused row shows its toolbar");

    // React: Shift+F10 opens the menu on its first quick reaction, Enter gives it.
    await openMenu(app, "Shift+F10");
    await expectFocus(app, "menu 👍");
    await app.press(Key.Enter);
    await menuClosed(app);
    await expectFocus(app, `message ${question.id}`);
    await serviceShows("Anna's 👍 on the question", borisMessages, (all) =>
      all.find((m) => m.id === question.id)?.reactions.some((r) => r.emoji === "👍" && r.mine),
    );

    // Reply: the menu's Ответить, then the composer has the focus.
    await openMenu(app);
    await menuEntry(app, "Ответить");
    await app.press(Key.Enter);
    await expectFocus(app, "Сообщение");
    await app.typeKeys("Да, отвечаю с клавиатуры");
    await app.press(Key.Enter);
    const reply = await serviceShows("the reply to the question", borisMessages, (all) =>
      all.find((m) => m.is_own && m.body === "Да, отвечаю с клавиатуры"),
    );
    assert.equal(reply.reply_id, question.id);

    // Edit: back up into the list (on the row last used), down to the reply, its menu.
    await tabUntil(app, (at) => at.startsWith("message "), true);
    await expectFocus(app, `message ${question.id}`);
    await app.press(Key.ArrowDown);
    await expectFocus(app, `message ${reply.id}`);
    await openMenu(app);
    await menuEntry(app, "Редактировать");
    await app.press(Key.Enter);
    await expectFocus(app, "Сообщение");
    await app.typeKeys(" (правка)");
    await app.press(Key.Enter);
    await serviceShows("the edited reply", borisMessages, (all) =>
      all.some((m) => m.id === reply.id && m.body === "Да, отвечаю с клавиатуры (правка)"),
    );

    // Delete the reply: the list is entered on it, the menu's last entry, and the focus goes to
    // the message before it.
    await tabUntil(app, (at) => at.startsWith("message "), true);
    await expectFocus(app, `message ${reply.id}`);
    await openMenu(app);
    await menuEntry(app, "Удалить", Key.ArrowUp);
    await app.press(Key.Enter);
    await serviceShows("the reply gone", borisMessages, (all) =>
      all.every((m) => m.id !== reply.id),
    );
    await expectFocus(app, `message ${question.id}`);

    // Forward the question: the dialog's conversation field is chosen from the keyboard.
    await openMenu(app);
    await menuEntry(app, "Перенести в чат / тему");
    await app.press(Key.Enter);
    await app.element(".tg-modal");
    await expectFocus(app, "Куда перенести (диалог или группа)");
    const before = await app.run<string>(`return document.activeElement.value`);
    await app.press(Key.ArrowDown);
    const target = await app.waitFor<string>(
      "another conversation chosen",
      `const v = document.activeElement.value; return v !== arguments[0] ? v : null`,
      [before],
    );
    assert.notEqual(target, boris.id);
    await tabUntil(app, (at) => at === "Перенести");
    await app.press(Key.Enter);
    await app.waitFor("the dialog to close", `return document.querySelector(".tg-modal") === null`);
    await serviceShows(
      "the question forwarded",
      () => messagesOf(e2e, token, target),
      (all) => all.some((m) => m.body === QUESTION && m.forwarded_from?.message_id === question.id),
    );

    // The picture of the first message: Home, Tab to it, Enter opens the lightbox, Escape
    // closes it and gives the focus back.
    await expectFocus(app, `message ${question.id}`);
    const first = (await borisMessages())[0];
    await app.press(Key.Home);
    await expectFocus(app, `message ${first.id}`);
    const picture = await tabUntil(
      app,
      (at) => at.startsWith(`in message ${first.id}: `) && at.includes(".png"),
    );
    const isImageButton = await app.run<boolean>(
      `return document.activeElement.classList.contains("tg-image-btn")`,
    );
    assert.ok(isImageButton, `${picture} opens the picture`);
    await app.press(Key.Enter);
    await app.element(".tg-lightbox");
    await app.waitFor(
      "the focus in the lightbox",
      `return document.querySelector(".tg-lightbox").contains(document.activeElement)`,
    );
    await app.press(Key.Escape);
    await app.waitFor(
      "the lightbox to close",
      `return document.querySelector(".tg-lightbox") === null`,
    );
    await expectFocus(app, picture);

    // The composer: a template from its menu, an emoji from the picker, sent.
    await tabUntil(app, (at) => at === "Сообщение");
    await app.typeKeys("/");
    await app.element(".tg-slash-menu");
    await app.press(Key.ArrowDown, Key.Enter);
    const template = await app.waitFor<string>(
      "a template's text in the composer",
      `const v = document.activeElement.value; return v && v !== "/" ? v : null`,
    );
    await tabUntil(app, (at) => at === "Эмодзи");
    await app.press(Key.Enter);
    await app.element(".tg-emoji-picker");
    await app.press(Key.ArrowRight);
    await app.waitFor(
      "the second emoji focused",
      `return document.activeElement === document.querySelectorAll(".tg-emoji-picker .tg-emoji-btn")[1]`,
    );
    const emoji = (await focused(app)).slice("emoji ".length);
    await app.press(Key.Enter);
    await app.press(Key.Escape);
    await expectFocus(app, "Эмодзи");
    await tabUntil(app, (at) => at === "Сообщение", true);
    await app.press(Key.Enter);
    await serviceShows("the template with the emoji sent", borisMessages, (all) =>
      all.some((m) => m.is_own && m.body === template + emoji),
    );
  },
);

e2eTest(
  import.meta.filename,
  "keyboard only in a long conversation: Home and End, and the arrows onto rows that were not mounted",
  async (e2e) => {
    const title = "Длинная переписка";
    const { id } = await e2e.service.control<{ id: string }>("POST", "/groups", {
      owner: "boris",
      title,
      members: ["anna"],
    });
    const posted: string[] = [];
    for (let i = 1; i <= LONG; i += 1) {
      const { message } = await e2e.service.control<{ message: { id: string } }>(
        "POST",
        "/messages",
        { sender: "boris", conversation_id: id, body: `Строка ${i}.` },
      );
      posted.push(message.id);
    }
    const app = await e2e.launch();
    const mounted = (messageId: string) =>
      app.run<boolean>(
        `return document.querySelector('.tg-messages [data-message-id="' + arguments[0] + '"]') !== null`,
        messageId,
      );

    await logIn(app, title);
    await openConversation(app, title);
    await app.element(`.tg-messages [role=article][data-message-id="${posted.at(-1)}"]`);
    assert.equal(await mounted(posted[0]), false, "the oldest rows are not mounted");

    await tabUntil(app, (at) => at.startsWith("message "));
    await expectFocus(app, `message ${posted.at(-1)}`);
    await app.press(Key.Home);
    await expectFocus(app, `message ${posted[0]}`);
    assert.equal(await mounted(posted.at(-1)!), false, "the window moved to the top");
    await app.press(Key.ArrowDown, Key.ArrowDown);
    await expectFocus(app, `message ${posted[2]}`);
    await app.press(Key.End);
    await expectFocus(app, `message ${posted.at(-1)}`);

    // Up one row at a time from the newest to a few rows above those mounted at the end: each
    // is mounted before it is focused, and the focused row is in view.
    const firstMounted = await app.run<number>(
      `return Number(document.querySelector(".tg-messages [role=article]").getAttribute("aria-posinset"))`,
    );
    const target = firstMounted - 1 - 5;
    assert.ok(target > 0, "rows above the mounted ones");
    assert.equal(await mounted(posted[target]), false);
    for (let i = 0; i < LONG - 1 - target; i++) await app.press(Key.ArrowUp);
    await expectFocus(app, `message ${posted[target]}`);
    await app.waitFor(
      "the focused row in view",
      `const row = document.activeElement.getBoundingClientRect();
       const list = document.querySelector(".tg-messages").getBoundingClientRect();
       return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;`,
    );
  },
);

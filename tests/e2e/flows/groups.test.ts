import assert from "node:assert/strict";
import { Key, type App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { NotificationService } from "../harness/notifications.ts";
import { fingerprint, readPng } from "../harness/png.ts";
import { poll } from "../harness/poll.ts";
import { run } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const VERA = { ident: "vera@kivo.test", password: "kivo-vera-2026" };
const TEAM = { conv: "grp-team", title: "Команда KIVO" };

interface ServiceGroup {
  id: string;
  title: string;
  description: string;
  visibility: string;
  join_mode: string;
  kind: string;
  my_role: string | null;
  default_permissions: Record<string, boolean>;
}

async function logIn(e2e: E2E): Promise<{ app: App; token: string }> {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  const token = await e2e.desktop.secret("session_token");
  assert.ok(token, "no session token in the keyring");
  return { app, token };
}

async function serviceToken(e2e: E2E, who: { ident: string; password: string }) {
  const login = await e2e.service.api<{ token: string }>("POST", "/api/auth/login", undefined, {
    email: who.ident,
    password: who.password,
  });
  assert.equal(login.status, 200);
  return login.body.token;
}

async function fromSidebarMenu(app: App, entry: string): Promise<void> {
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", entry);
}

/** Picks the option whose text is `text` in the select `css`, as a user's choice does. */
async function choose(app: App, css: string, text: string): Promise<void> {
  await app.element(css);
  const chosen = await app.run<boolean>(
    `const [css, text] = arguments;
     const select = document.querySelector(css);
     const option = [...select.options].find((o) => o.textContent.trim() === text);
     if (!option) return false;
     option.selected = true;
     select.dispatchEvent(new Event("change", { bubbles: true }));
     return true;`,
    css,
    text,
  );
  assert.ok(chosen, `${css} has no option "${text}"`);
}

const luminance = ([r, g, b]: number[]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

/**
 * Waits until the select `css` is painted so that its text can be read: what the window shows
 * inside it (mostly its face) differs clearly in luminance from the colour of its text.
 */
async function readableSelect(app: App, css: string): Promise<void> {
  let last = 0;
  const painted = poll(`${css} painted readable`, async () => {
    const [box, colour] = await app.run<[number[], string]>(
      `const select = document.querySelector(arguments[0]);
       const r = select.getBoundingClientRect();
       const d = devicePixelRatio;
       return [[r.left * d, r.top * d, r.width * d, r.height * d], getComputedStyle(select).color];`,
      css,
    );
    const text = (colour.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
    const [x, y, width, height] = box;
    const [face] = fingerprint(readPng(await app.screenshot()), 1, 1, { x, y, width, height });
    last = Math.round(Math.abs(luminance(text) - luminance(face)));
    return last > 80;
  });
  await painted.catch((error: Error) => {
    throw new Error(`${error.message}: text and face differ by ${last} in luminance`);
  });
}

/** The list of conversations as the service keeps it for the holder of `token`. */
async function listed(e2e: E2E, token: string): Promise<{ id: string; title: string }[]> {
  const answer = await e2e.service.api<{ conversations: { id: string; title: string }[] }>(
    "GET",
    "/v2/comm/v1/conversations",
    token,
  );
  assert.equal(answer.status, 200);
  return answer.body.conversations;
}

async function group(e2e: E2E, token: string, id: string) {
  return e2e.service.api<{ group: ServiceGroup }>("GET", `/v2/comm/v1/groups/${id}`, token);
}

function rowGone(app: App, title: string): Promise<unknown> {
  return app.waitFor(
    `the row "${title}" to leave the list`,
    `return ![...document.querySelectorAll(".tg-chat-row .tg-chat-title")]
       .some((e) => e.textContent === arguments[0])`,
    [title],
  );
}

e2eTest(
  import.meta.filename,
  "a group made from the sidebar menu is stored; an open group is joined from the catalogue, then left; a group is deleted by its owner",
  async (e2e) => {
    // Someone else's open group, made for this test: Anna is not in it.
    await e2e.service.control("POST", "/groups", {
      owner: "boris",
      members: ["vera"],
      title: "Настольные игры",
      description: "",
      visibility: "open",
    });
    const { app, token } = await logIn(e2e);

    await fromSidebarMenu(app, "Новая группа или канал");
    await app.element(".tg-modal-title", "Новая группа или канал");
    await app.type('.tg-modal input[placeholder="Название"]', "  Поход в горы ");
    await readableSelect(app, '.tg-modal select[aria-label="Тип"]');
    await choose(app, '.tg-modal select[aria-label="Видимость"]', "Открытая (в каталоге)");
    await app.click(".tg-modal .tg-btn-primary", "Создать");
    await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
    await app.element(".tg-chat-row .tg-chat-title", "Поход в горы");
    const made = (await listed(e2e, token)).find((c) => c.title === "Поход в горы");
    assert.ok(made, "the service does not list the new group");
    const record = (await group(e2e, token, made.id)).body.group;
    assert.deepEqual(
      [record.kind, record.visibility, record.join_mode, record.my_role],
      ["group", "open", "free", "owner"],
    );

    // The owner may not leave: the refusal is shown, and the group stays.
    await app.rightClick(".tg-chat-row .tg-chat-title", "Поход в горы");
    await app.click(".tg-context-menu .tg-context-item", "Выйти из группы");
    await app.element(".tg-chat-error", "Владелец не может выйти из группы — удалите её");
    await app.element(".tg-chat-row .tg-chat-title", "Поход в горы");

    await fromSidebarMenu(app, "Каталог групп и каналов");
    await app.element(".tg-modal-title", "Каталог групп и каналов");
    await app.element(".tg-catalogue-card .tg-star-name", "Настольные игры");
    const offers = await app.run<Record<string, boolean>>(
      `return Object.fromEntries([...document.querySelectorAll(".tg-catalogue-card")].map((card) =>
         [card.querySelector(".tg-star-name").textContent, card.querySelector("button") !== null]));`,
    );
    // Anna is in the news channel and owns the new group; the others she may join.
    assert.equal(offers["Новости KIVO"], false);
    assert.equal(offers["Поход в горы"], false);
    assert.equal(offers["Настольные игры"], true);
    assert.equal(
      await app.run<string>(
        `return [...document.querySelectorAll(".tg-catalogue-card")]
           .find((c) => c.textContent.includes("Настольные игры"))
           .querySelector(".tg-star-desc").textContent`,
      ),
      "2 участн.",
    );
    await app.run(
      `[...document.querySelectorAll(".tg-catalogue-card")]
         .find((c) => c.textContent.includes("Настольные игры"))
         .setAttribute("data-e2e-target", "1");`,
    );
    await app.click('.tg-catalogue-card[data-e2e-target="1"] .tg-btn-primary', "Вступить");
    await app.waitFor("the catalogue to close", "return !document.querySelector('.tg-modal')");
    await app.element(".tg-chat-row .tg-chat-title", "Настольные игры");
    const games = (await listed(e2e, token)).find((c) => c.title === "Настольные игры");
    assert.ok(games, "the service does not list the joined group");
    assert.equal((await group(e2e, token, games.id)).body.group.my_role, "member");

    await app.rightClick(".tg-chat-row .tg-chat-title", "Настольные игры");
    await app.click(".tg-context-menu .tg-context-item", "Выйти из группы");
    await rowGone(app, "Настольные игры");
    assert.ok(!(await listed(e2e, token)).some((c) => c.id === games.id));
    assert.equal((await group(e2e, token, games.id)).body.group.my_role, null);

    await app.rightClick(".tg-chat-row .tg-chat-title", "Поход в горы");
    await app.click(".tg-context-menu .tg-context-item", "Удалить группу");
    await rowGone(app, "Поход в горы");
    assert.equal((await group(e2e, token, made.id)).status, 404);
  },
);

/** Opens the side panel's "Инфо" tab of the selected conversation. */
async function openInfo(app: App): Promise<void> {
  if (!(await app.exists(".tg-right-panel"))) {
    await app.click('.tg-chat-header button[title="Информация о чате"]');
  }
  await app.click(".tg-right-panel .tg-right-tab", "Инфо");
  await app.element(".tg-group-info .tg-group-settings");
}

async function openChat(app: App, title: string): Promise<void> {
  await app.click(".tg-chat-row .tg-chat-title", title);
  await app.element(".tg-chat-row.active .tg-chat-title", title);
  await app.element(".tg-composer-input");
}

e2eTest(
  import.meta.filename,
  "in a group: a topic is created and written into, an invite link lands in the clipboard, and changed settings are there after a restart",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    await openChat(app, TEAM.title);

    await app.click(".tg-topics-bar .tg-topic-tab.create", "Создать тему");
    await app.element(".tg-modal-title", "Создать тему в группе");
    await app.type('.tg-modal input[placeholder="Название новой темы"]', "Маршрут");
    await app.click(".tg-modal .tg-btn-primary", "Создать тему");
    await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
    await app.clickContaining(".tg-topics-bar .tg-topic-tab", "Маршрут");
    const topics = await e2e.service.api<{ topics: { id: string; title: string }[] }>(
      "GET",
      `/v2/comm/v1/groups/${TEAM.conv}/topics`,
      token,
    );
    const topic = topics.body.topics.find((t) => t.title === "Маршрут");
    assert.ok(topic, "the service has no such topic");
    await app.type(".tg-composer-input", "Выходим в семь утра");
    await app.press(Key.Enter);
    const stored = await poll("the message stored by the service", async () => {
      const answer = await e2e.service.api<{ messages: { body: string; topic_id: string }[] }>(
        "GET",
        `/v2/comm/v1/conversations/${TEAM.conv}/messages?limit=200`,
        token,
      );
      return answer.body.messages.find((m) => m.body === "Выходим в семь утра");
    });
    assert.equal(stored.topic_id, topic.id);

    await openInfo(app);
    await app.click(".tg-group-info .tg-btn-secondary", "Создать приглашение в чат");
    await app.element(".tg-group-notice", "Ссылка-приглашение создана и скопирована");
    const link = await app.waitFor<string>(
      "the invite link in its field",
      `return document.querySelector(".tg-group-info .tg-invite-link")?.value || null`,
    );
    // What another program pasting now would get: the X clipboard of the test's display.
    const clipboard = await run("xclip", ["-o", "-selection", "clipboard"], e2e.desktop.env);
    assert.equal(clipboard.code, 0, clipboard.stderr);
    assert.equal(clipboard.stdout, link);
    // The link is one the service made: someone else learns the group from it.
    const vera = await serviceToken(e2e, VERA);
    const invited = await e2e.service.api<{ group: ServiceGroup }>(
      "GET",
      new URL(link).pathname,
      vera,
    );
    assert.equal(invited.status, 200);
    assert.equal(invited.body.group.title, TEAM.title);

    await app.type(".tg-group-settings textarea", "Планёрка по вторникам");
    await choose(app, '.tg-group-settings select[aria-label="Вход"]', "Вход: по заявке");
    await app.click(".tg-group-settings .tg-check-row", "Отправлять медиа и файлы");
    await app.click(".tg-group-settings .tg-btn-primary", "Сохранить настройки");
    await app.element(".tg-group-notice", "Настройки чата сохранены");
    const saved = (await group(e2e, token, TEAM.conv)).body.group;
    assert.deepEqual(
      [saved.description, saved.join_mode, saved.default_permissions.send_media],
      ["Планёрка по вторникам", "approval", false],
    );

    const again = await e2e.restart();
    await again.element(".tg-chat-row .tg-chat-title", TEAM.title);
    await openChat(again, TEAM.title);
    await openInfo(again);
    const form = await again.waitFor<[string, string, boolean, boolean]>(
      "the settings form filled from the service",
      `const s = document.querySelector(".tg-group-settings");
       const check = (text) => [...s.querySelectorAll(".tg-check-row")]
         .find((l) => l.textContent.trim() === text).querySelector("input").checked;
       const description = s.querySelector("textarea").value;
       return description === "" ? null : [description,
         s.querySelector('select[aria-label="Вход"]').value,
         check("Отправлять медиа и файлы"), check("Отправлять сообщения")];`,
    );
    assert.deepEqual(form, ["Планёрка по вторникам", "approval", false, true]);
    assert.equal(
      (await again.texts(".tg-group-info .tg-group-description"))[0],
      "Планёрка по вторникам",
    );
  },
);

e2eTest(
  import.meta.filename,
  "a create-topic dialog left open never creates its topic in another group opened from a notification",
  async (e2e) => {
    // Anna may create topics in both groups; Boris writes in the second one.
    const other = await e2e.service.control<{ id: string }>("POST", "/groups", {
      owner: "anna",
      members: ["boris"],
      title: "Походы",
      topics: 1,
    });
    const notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      const { app, token } = await logIn(e2e);
      await openChat(app, TEAM.title);
      await app.click(".tg-topics-bar .tg-topic-tab.create", "Создать тему");
      await app.element(".tg-modal-title", "Создать тему в группе");
      await app.type('.tg-modal input[placeholder="Название новой темы"]', "Маршрут");

      await e2e.service.control("POST", "/messages", {
        sender: "boris",
        conversation_id: other.id,
        body: "Кто идёт в субботу?",
      });
      const [notice] = await notices.waitForNotifies(1);
      await notices.click(notice.id as number);
      await app.element(".tg-chat-row.active .tg-chat-title", "Походы");

      // The dialog belonged to the team's topics bar: it is gone, and nothing was made anywhere.
      await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
      for (const id of [TEAM.conv, other.id]) {
        const topics = await e2e.service.api<{ topics: { title: string }[] }>(
          "GET",
          `/v2/comm/v1/groups/${id}/topics`,
          token,
        );
        assert.ok(!topics.body.topics.some((t) => t.title === "Маршрут"), id);
      }
    } finally {
      await notices.stop();
    }
  },
);

e2eTest(
  import.meta.filename,
  "leaving the open group while in one of its topics: the conversation shown next never keeps that group's topics, even when its own load fails",
  async (e2e) => {
    await e2e.service.control("POST", "/groups", {
      owner: "boris",
      members: ["anna"],
      title: "Выходим",
      topics: 3,
    });
    const { app } = await logIn(e2e);
    await openChat(app, "Выходим");
    await app.clickContaining(".tg-topics-bar .tg-topic-tab", "Тема 3");
    await app.element(".tg-topics-bar .tg-topic-tab.active", "🔥Тема 3");

    // Whatever is selected next cannot load its messages.
    await e2e.service.control("POST", "/faults", {
      method: "GET",
      path: "/v2/comm/v1/conversations/*/messages",
      status: 500,
      body: { detail: "Сбой загрузки" },
    });
    await app.rightClick(".tg-chat-row .tg-chat-title", "Выходим");
    await app.click(".tg-context-menu .tg-context-item", "Выйти из группы");
    await rowGone(app, "Выходим");
    const next = await app.waitFor<string>(
      "another conversation selected",
      `return document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent ?? null`,
    );
    assert.notEqual(next, "Выходим");
    await app.waitFor(
      `"${next}" without the topics of the group that was left`,
      `return ![...document.querySelectorAll(".tg-topics-bar .tg-topic-tab")]
         .some((tab) => tab.textContent.includes("Тема"))`,
    );
  },
);

e2eTest(
  import.meta.filename,
  "a double click on «Создать тему» makes one topic, in the dialog and in the Инфо tab",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    await openChat(app, TEAM.title);
    const titled = async (title: string) => {
      const topics = await e2e.service.api<{ topics: { title: string }[] }>(
        "GET",
        `/v2/comm/v1/groups/${TEAM.conv}/topics`,
        token,
      );
      return topics.body.topics.filter((t) => t.title === title).length;
    };
    const tabShown = (title: string) =>
      app.waitFor(
        `the tab "${title}"`,
        `return [...document.querySelectorAll(".tg-topics-bar .tg-topic-tab")]
           .some((tab) => tab.textContent.includes(arguments[0]))`,
        [title],
      );
    /** Both clicks land before the service has answered the first. */
    const doubleClick = (css: string) =>
      app.run(
        `const button = [...document.querySelectorAll(arguments[0])]
           .find((b) => b.textContent.includes("Создать тему"));
         button.click();
         button.click();`,
        css,
      );

    await app.click(".tg-topics-bar .tg-topic-tab.create", "Создать тему");
    await app.type('.tg-modal input[placeholder="Название новой темы"]', "Маршрут");
    await doubleClick(".tg-modal .tg-btn-primary");
    await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
    await tabShown("Маршрут");

    await openInfo(app);
    await app.type('.tg-group-topics input[placeholder="Название новой темы"]', "Снаряжение");
    await doubleClick(".tg-group-topics .tg-btn-primary");
    await app.element(".tg-group-notice", "Тема создана");
    await tabShown("Снаряжение");

    assert.deepEqual([await titled("Маршрут"), await titled("Снаряжение")], [1, 1]);
    const tabs = await app.texts(".tg-topics-bar .tg-topic-tab");
    assert.equal(tabs.filter((t) => t.includes("Маршрут") || t.includes("Снаряжение")).length, 2);
  },
);

e2eTest(
  import.meta.filename,
  "a group renamed in its settings carries the new name in the list and the chat header",
  async (e2e) => {
    const { app } = await logIn(e2e);
    await openChat(app, TEAM.title);
    await openInfo(app);
    await app.type('.tg-group-settings input[aria-label="Название"]', "Команда KIVO • релиз");
    await app.click(".tg-group-settings .tg-btn-primary", "Сохранить настройки");
    await app.element(".tg-group-notice", "Настройки чата сохранены");
    await app.element(".tg-group-info .tg-group-name", "Команда KIVO • релиз");
    await app.element(".tg-chat-row.active .tg-chat-title", "Команда KIVO • релиз");
    await app.element(".tg-chat-header .tg-header-name", "Команда KIVO • релиз");
  },
);

e2eTest(
  import.meta.filename,
  "joining from the catalogue: a group that admits by approval says the request was sent, one only by invitation says why not",
  async (e2e) => {
    const club = await e2e.service.control<{ id: string }>("POST", "/groups", {
      owner: "boris",
      title: "Клуб по заявке",
      visibility: "open",
      join_mode: "approval",
    });
    await e2e.service.control("POST", "/groups", {
      owner: "boris",
      title: "Только по приглашению",
      visibility: "open",
      join_mode: "invite",
    });
    const { app, token } = await logIn(e2e);
    const join = (title: string) =>
      app.run(
        `[...document.querySelectorAll(".tg-catalogue-card")]
           .find((c) => c.querySelector(".tg-star-name").textContent === arguments[0])
           .querySelector(".tg-btn-primary").click();`,
        title,
      );

    await fromSidebarMenu(app, "Каталог групп и каналов");
    await app.element(".tg-catalogue-card .tg-star-name", "Клуб по заявке");
    await join("Клуб по заявке");
    await app.element(".tg-modal .tg-group-notice", "Заявка отправлена администраторам группы");
    assert.equal(await app.exists(".tg-modal .tg-auth-error"), false);
    assert.equal((await group(e2e, token, club.id)).body.group.my_role, null);

    await join("Только по приглашению");
    await app.element(".tg-modal .tg-auth-error", "Вступить можно только по приглашению");
    assert.equal(await app.exists(".tg-modal .tg-group-notice"), false);
    await app.press(Key.Escape);
    await app.waitFor("the catalogue to close", "return !document.querySelector('.tg-modal')");
  },
);

import assert from "node:assert/strict";
import { Key, type App } from "../harness/app.ts";
import { audit, blocking, describe, type Violation } from "../harness/axe.ts";
import { e2eTest } from "../harness/e2e.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const FIND_USER = "Найти собеседника по телефону или @нику";

async function closeWithEscape(app: App, css: string): Promise<void> {
  await app.press(Key.Escape);
  await app.waitFor(`${css} to close`, `return document.querySelector(arguments[0]) === null`, [
    css,
  ]);
}

/** Opens an entry of the sidebar menu. */
async function fromMenu(app: App, entry: string): Promise<void> {
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", entry);
}

/** Right click on the newest message bubble of the open conversation. */
async function messageMenu(app: App): Promise<void> {
  await app.run(
    `const bubbles = document.querySelectorAll(".tg-messages .tg-msg-row .tg-bubble");
     bubbles[bubbles.length - 1].setAttribute("data-e2e-target", "1");`,
  );
  await app.rightClick('.tg-bubble[data-e2e-target="1"]');
  await app.run(
    `document.querySelector('[data-e2e-target="1"]')?.removeAttribute("data-e2e-target")`,
  );
  await app.element(".tg-context-menu");
}

async function openConversation(app: App, title: string): Promise<void> {
  await app.click(".tg-chat-row .tg-chat-title", title);
  await app.element(".tg-chat-header .tg-header-name", title);
  await app.settled(".tg-messages");
}

/** Every screen, menu and dialog of the main layout that this account can open, audited. */
async function auditMainLayout(app: App, theme: string): Promise<Violation[]> {
  const found: Violation[] = [];
  const check = async (what: string) => found.push(...(await audit(app, `${what} (${theme})`)));

  await openConversation(app, "Команда KIVO");
  await check("main layout");

  // The message list's stop (a row, with its toolbar shown) and the menu it opens from the keys.
  await app.run(
    `document.querySelector('.tg-messages [role=article][tabindex="0"]').focus({ preventScroll: true })`,
  );
  await app.waitFor(
    "a focused message row",
    `return document.activeElement?.getAttribute("role") === "article"`,
  );
  await check("message list with a focused row");
  await app.chord(Key.Shift, Key.F10);
  await app.element(".tg-context-menu");
  await check("message menu from the keyboard");
  await closeWithEscape(app, ".tg-context-menu");

  await app.click('.tg-chat-header button[title="Информация о чате"]');
  await app.element(".tg-right-panel");
  await check("side panel");
  await app.click(".tg-right-panel .tg-right-tab", "Медиа");
  await check("side panel, media");
  await closeWithEscape(app, ".tg-right-panel");

  await messageMenu(app);
  await check("message menu");
  await app.clickContaining(".tg-context-menu .tg-context-item", "Перенести в чат / тему");
  await app.element(".tg-modal");
  await check("forward dialog");
  await closeWithEscape(app, ".tg-modal");
  await messageMenu(app);
  await app.clickContaining(".tg-context-menu .tg-context-item", "Просмотры и реакции");
  await app.element(".tg-modal");
  await check("message details dialog");
  await closeWithEscape(app, ".tg-modal");

  await app.click('.tg-chat-header button[title="Что я пропустил (сводка ветки)"]');
  await app.element(".tg-modal");
  await check("summary dialog");
  await closeWithEscape(app, ".tg-modal");

  if (await app.exists(".tg-topics-bar .tg-topic-tab.create")) {
    await app.click(".tg-topics-bar .tg-topic-tab.create");
    await app.element(".tg-modal");
    await check("create topic dialog");
    await closeWithEscape(app, ".tg-modal");
  }

  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.element(".tg-hamburger-menu");
  await check("sidebar menu");
  await closeWithEscape(app, ".tg-hamburger-menu");
  for (const entry of [
    "Новая группа или канал",
    "Каталог групп и каналов",
    "Уведомления",
    "Мои устройства",
    "Приватность и сохранность",
    "Профиль и обновления",
  ]) {
    await fromMenu(app, entry);
    await app.element(".tg-modal");
    await check(`dialog "${entry}"`);
    await closeWithEscape(app, ".tg-modal");
  }

  await app.click(`button[title="${FIND_USER}"]`);
  await app.element(".tg-modal");
  await check("user search dialog");
  await closeWithEscape(app, ".tg-modal");

  await app.click('.tg-folders-strip button[title="Создать папку"]');
  await app.element(".tg-modal");
  await check("new folder dialog");
  await app.typeKeys("Доступность");
  await app.click(".tg-modal .tg-btn-primary");
  await app.rightClick(".tg-folder-tab", "Доступность");
  await app.clickContaining(".tg-context-menu .tg-context-item", "Переименовать папку");
  await app.element(".tg-modal");
  await check("rename folder dialog");
  await closeWithEscape(app, ".tg-modal");
  await app.rightClick(".tg-folder-tab", "Доступность");
  await app.clickContaining(".tg-context-menu .tg-context-item", "Удалить папку");
  await app.waitFor(
    "the folder to go",
    `return ![...document.querySelectorAll(".tg-folder-tab")].some((t) => t.textContent === "Доступность")`,
  );

  await openConversation(app, "Борис Смирнов");
  await app.click("button.tg-image-btn");
  await app.element(".tg-lightbox");
  await check("lightbox");
  await closeWithEscape(app, ".tg-lightbox");

  return found;
}

e2eTest(
  import.meta.filename,
  "axe finds no critical and no serious violation other than contrast on the login screen, the layout, its menus and dialogs, in both themes",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    const found: Violation[] = [];
    found.push(...(await audit(app, "login screen (dark)")));
    await app.click(".tg-auth-theme-toggle");
    await app.waitFor(
      "the light theme",
      "return document.documentElement.getAttribute('data-theme') === 'light'",
    );
    found.push(...(await audit(app, "login screen (light)")));
    await app.click(".tg-auth-theme-toggle");

    // A refused login keeps the focus in the form (the busy button is never disabled).
    await app.type('.tg-auth-card input[autocomplete="username"]', ANNA.ident);
    await app.type('.tg-auth-card input[autocomplete="current-password"]', "not-the-password");
    await app.click(".tg-auth-card .tg-btn-primary");
    await app.element(".tg-auth-card [role=alert]");
    found.push(...(await audit(app, "login screen with an error (dark)")));
    const focusInForm = await app.run<boolean>(
      `return document.querySelector(".tg-auth-card").contains(document.activeElement);`,
    );
    assert.ok(focusInForm, "the focus stays in the login form after a refused login");

    await e2e.logIn(ANNA.ident, ANNA.password);
    found.push(...(await auditMainLayout(app, "dark")));
    await fromMenu(app, "Светлая тема");
    await app.waitFor(
      "the light theme",
      "return document.documentElement.getAttribute('data-theme') === 'light'",
    );
    found.push(...(await auditMainLayout(app, "light")));

    const failing = blocking(found);
    assert.equal(failing.length, 0, `accessibility violations:\n${describe(failing)}`);
  },
);

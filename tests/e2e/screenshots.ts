/**
 * Renders the main screens of the real application into docs/screenshots/: the login screen in
 * both themes, the main layout with an open conversation, the composer answering a message, the
 * side panel's media and a group's "Инфо" tab, the conversation summary, an image carousel, every
 * menu and every dialog that exists (the settings and group dialogs included). It runs in the
 * same private environment as the end-to-end tests.
 */
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key, type App } from "./harness/app.ts";
import { E2E } from "./harness/e2e.ts";
import { repoRoot } from "./harness/paths.ts";
import { poll } from "./harness/poll.ts";
import { sleep } from "./harness/processes.ts";
import { StandInSite } from "./harness/standInSite.ts";
import { isElement } from "./harness/webdriver.ts";

const outDir = process.env.KIVO_SCREENSHOTS_DIR ?? join(repoRoot, "docs/screenshots");
const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };

/** The demo RUTUBE video, whose preview the service knows, and a player page standing in for its site's. */
const DEMO_RUTUBE_ID = "c6cc4d620b1d4338901770a44b3e82f4";
const STAND_IN_PLAYER = `<!doctype html><meta charset="utf-8"><body style="margin:0;height:100vh;
  display:flex;align-items:center;justify-content:center;flex-direction:column;gap:12px;
  background:linear-gradient(135deg,#0c4a6e,#0b0f19);color:#fff;font:600 22px sans-serif">
  <div style="font-size:56px">▶</div>KIVO Messenger: обзор возможностей</body>`;

/** The id of Anna's direct conversation with the person of that name. */
async function conversationWith(e2e: E2E, title: string): Promise<string> {
  const { conversations } = await e2e.service.control<{
    conversations: { id: string; title: string; kind: string }[];
  }>("GET", "/conversations?user=anna");
  const found = conversations.find((c) => c.kind === "direct" && c.title === title);
  if (!found) throw new Error(`no conversation with ${title}`);
  return found.id;
}

/**
 * The window once it has settled: every image on screen loaded, no scrolling under way, and two
 * screenshots in a row the same (a frame on screen may lag behind the page).
 */
async function settledScreenshot(app: App): Promise<Buffer> {
  await app.waitFor(
    "the images on screen to load",
    `return [...document.images].every((img) => img.complete || img.getClientRects().length === 0)`,
  );
  let previous = await app.screenshot();
  for (let attempt = 0; attempt < 40; attempt++) {
    await sleep(250);
    const current = await app.screenshot();
    if (current.equals(previous)) return current;
    previous = current;
  }
  throw new Error("the window never stopped changing");
}

async function shoot(app: App, name: string): Promise<void> {
  const file = join(outDir, `${name}.png`);
  writeFileSync(file, await settledScreenshot(app));
  console.log(`screenshots: ${file}`);
}

/** A click on the sidebar's title: a click in the layout closes every menu. */
async function closeMenus(app: App): Promise<void> {
  await app.click(".tg-sidebar-title");
  await app.waitFor(
    "the menus to close",
    "return !document.querySelector('.tg-context-menu, .tg-hamburger-menu')",
  );
}

async function closeDialog(app: App, css: string, text?: string): Promise<void> {
  await app.click(css, text);
  await app.waitFor("the dialog to close", "return !document.querySelector('.tg-modal')");
}

async function render(e2e: E2E): Promise<void> {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await shoot(app, "login-dark");

  await app.click(".tg-auth-theme-toggle");
  await app.waitFor("the light theme", "return document.documentElement.dataset.theme === 'light'");
  await shoot(app, "login-light");
  await app.click(".tg-auth-theme-toggle");
  await app.waitFor("the dark theme", "return document.documentElement.dataset.theme === 'dark'");

  await app.type('.tg-auth-card input[autocomplete="username"]', ANNA.ident);
  await app.type('.tg-auth-card input[autocomplete="current-password"]', "wrong-password");
  await app.click(".tg-auth-card .tg-btn-primary", "Войти");
  await app.element(".tg-auth-card .tg-auth-error");
  await shoot(app, "login-error");

  // RUTUBE on loopback: the card's preview comes from the service, the player from this site.
  const rutube = await StandInSite.start({ [`/play/embed/${DEMO_RUTUBE_ID}/`]: STAND_IN_PLAYER });
  e2e.outside.route("rutube.ru", rutube);
  const withVera = await conversationWith(e2e, "Вера Кузнецова");
  await e2e.service.control("POST", "/messages", {
    sender: "vera",
    conversation_id: withVera,
    body: `А вот и [запись презентации](https://rutube.ru/video/${DEMO_RUTUBE_ID}/) 🎬`,
  });

  await e2e.logIn(ANNA.ident, ANNA.password);
  await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
  await app.waitFor(
    "the conversation with its media",
    `return document.querySelectorAll(".tg-msg-row").length > 3 &&
       document.querySelector("video.tg-media-video") !== null`,
  );
  await shoot(app, "main-conversation");

  // The composer answering Boris's latest message, with a draft typed under the reply preview.
  const incoming = await app.waitFor(
    "an incoming message",
    `return [...document.querySelectorAll(".tg-messages .tg-msg-row.in")].at(-1) ?? null`,
  );
  if (!isElement(incoming)) throw new Error("no incoming message to answer");
  await app.hover(incoming);
  await app.click(".tg-msg-row.in .tg-msg-actions .tg-mini-action[title='Ответить']");
  await app.element(".tg-composer-wrap .tg-reply-preview");
  await app.type(".tg-composer-input", "Да, уже смотрю — пришлю правки к вечеру");
  await app.hover(await app.element(".tg-composer-input"));
  await shoot(app, "composer-reply");
  await app.click(".tg-composer-wrap .tg-reply-preview .tg-icon-btn");
  // Emptied with the keyboard: the driver's clear does not tell the page that the text changed.
  await app.click(".tg-composer-input");
  await app.chord(Key.Control, "a");
  await app.press(Key.Backspace);
  // The field and the page's own state both empty (the send button shows only for a text), so the
  // draft cannot come back in a later scene.
  await app.waitFor(
    "the composer to empty",
    `return document.querySelector(".tg-composer-input").value === "" &&
       !document.querySelector(".tg-send-btn")`,
  );
  await app.waitFor(
    "the reply preview to close",
    "return !document.querySelector('.tg-composer-wrap .tg-reply-preview')",
  );

  // The side panel on its media tab: the conversation's pictures and videos.
  await app.click('.tg-chat-header button[title="Информация о чате"]');
  await app.click(".tg-right-panel .tg-right-tab", "Медиа");
  await app.element(".tg-right-panel .tg-right-panel-body img");
  await shoot(app, "side-panel-media");
  await app.click(".tg-right-panel .tg-right-header .tg-icon-btn");
  await app.waitFor("the side panel to close", "return !document.querySelector('.tg-right-panel')");

  // What the conversation with Boris amounts to, from the header's summary button.
  await app.click('.tg-chat-header button[title="Что я пропустил (сводка ветки)"]');
  await app.element(".tg-summary-modal .tg-summary-counts");
  await shoot(app, "dialog-summary");
  await closeDialog(app, '.tg-summary-modal button[aria-label="Закрыть"]');

  // The album of two pictures, on its second picture.
  await app.run(
    `document.querySelector(".tg-carousel").scrollIntoView({ block: "center", behavior: "instant" })`,
  );
  await app.click(".tg-carousel .tg-carousel-nav.next");
  await app.element(".tg-carousel .tg-carousel-badge", "2 / 2");
  await app.element(".tg-carousel img.tg-carousel-img");
  await shoot(app, "carousel");

  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.element(".tg-hamburger-menu");
  await shoot(app, "sidebar-menu");
  await closeMenus(app);

  await app.rightClick(".tg-chat-row .tg-chat-title", "Команда KIVO");
  await app.element(".tg-context-menu");
  await shoot(app, "conversation-menu");
  await closeMenus(app);

  // The first of the user's own folders.
  await app.rightClick('.tg-folders-strip .tg-folder-tab[title^="ПКМ"]');
  await app.element(".tg-context-menu");
  await shoot(app, "folder-menu");
  await app.click(".tg-context-menu .tg-context-item", "Переименовать папку");
  await app.element(".tg-modal .tg-modal-title", "Переименовать папку");
  await shoot(app, "dialog-rename-folder");
  await closeDialog(app, ".tg-modal .tg-btn-secondary", "Отмена");

  await app.click('.tg-folders-strip .tg-folder-tab[title="Создать папку"]');
  await app.element(".tg-modal .tg-modal-title", "Новая папка");
  await shoot(app, "dialog-new-folder");
  await closeDialog(app, ".tg-modal .tg-btn-secondary", "Отмена");

  await app.click('.tg-sidebar-head button[title="Найти собеседника по телефону или @нику"]');
  await app.element(".tg-modal .tg-modal-title", "Найти собеседника");
  await app.type(".tg-modal input.tg-field-input", "@vera");
  await app.click(".tg-modal .tg-btn-primary", "Найти");
  await app.element(".tg-modal .tg-star-card");
  await shoot(app, "dialog-user-search");
  await closeDialog(app, '.tg-modal button[aria-label="Закрыть"]');

  // The settings: the profile dialog from the connection pill, the others from the sidebar menu.
  await app.click(".tg-conn-pill");
  await app.element(".tg-profile-modal .tg-profile-update .tg-star-name");
  await shoot(app, "dialog-profile");
  await closeDialog(app, '.tg-modal button[aria-label="Закрыть"]');
  const settingsScenes: [string, string, string][] = [
    ["Уведомления", ".tg-modal .tg-check-row", "dialog-notifications"],
    ["Мои устройства", ".tg-modal .tg-device-card", "dialog-devices"],
    ["Приватность и сохранность", ".tg-modal .tg-check-row", "dialog-privacy"],
  ];
  for (const [entry, content, name] of settingsScenes) {
    await app.click('.tg-sidebar-head button[title="Меню"]');
    await app.click(".tg-hamburger-menu .tg-hm-item", entry);
    await app.element(content);
    await shoot(app, name);
    await closeDialog(app, '.tg-modal button[aria-label="Закрыть"]');
  }

  // Groups: the create dialog and the catalogue from the sidebar menu, then the team group's
  // create-topic dialog from its topics bar and its "Инфо" tab in the side panel.
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", "Новая группа или канал");
  await app.element(".tg-modal .tg-modal-title", "Новая группа или канал");
  await app.type('.tg-modal input[placeholder="Название"]', "Поход в горы");
  await shoot(app, "dialog-new-group");
  await closeDialog(app, ".tg-modal .tg-btn-secondary", "Отмена");
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", "Каталог групп и каналов");
  await app.element(".tg-modal .tg-catalogue-card .tg-btn-primary", "Вступить");
  await shoot(app, "dialog-catalogue");
  await closeDialog(app, '.tg-modal button[aria-label="Закрыть"]');
  await app.click(".tg-chat-row .tg-chat-title", "Команда KIVO");
  await app.click(".tg-topics-bar .tg-topic-tab.create", "Создать тему");
  await app.element(".tg-modal .tg-modal-title", "Создать тему в группе");
  await shoot(app, "dialog-create-topic");
  await closeDialog(app, ".tg-modal .tg-btn-secondary", "Отмена");
  await app.click('.tg-chat-header button[title="Информация о чате"]');
  await app.click(".tg-right-panel .tg-right-tab", "Инфо");
  await app.element(".tg-right-panel .tg-group-info .tg-group-members");
  await shoot(app, "side-panel-group-info");
  await app.click(".tg-right-panel .tg-right-header .tg-icon-btn");
  await app.waitFor("the side panel to close", "return !document.querySelector('.tg-right-panel')");

  // A link to an outside video: its card under the text, then the in-app player.
  await app.click(".tg-chat-row .tg-chat-title", "Вера Кузнецова");
  await app.element(".tg-ext-video-card img.tg-ext-video-thumb");
  await app.settled(".tg-messages");
  await shoot(app, "video-card");
  await app.click(".tg-ext-video-card .tg-ext-video-title");
  await app.element(".tg-video-player-modal iframe.tg-video-player-frame");
  await poll("the player's page", async () => rutube.requested.length > 0);
  await shoot(app, "video-player");
  await app.click('.tg-video-player-modal button[aria-label="Закрыть"]');
  await app.waitFor("the player to close", "return !document.querySelector('iframe')");
  await rutube.close();
  await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");

  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", "Светлая тема");
  await app.waitFor("the light theme", "return document.documentElement.dataset.theme === 'light'");
  await shoot(app, "main-conversation-light");
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", "Тёмная тема");

  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", "Выйти из аккаунта");
  await app.click(".tg-auth-card .tg-link-btn");
  await app.element(".tg-layout .tg-chat-row");
  await shoot(app, "guest-preview");
}

mkdirSync(outDir, { recursive: true });
const e2e = await E2E.create();
try {
  await render(e2e);
} catch (error) {
  console.error(
    `screenshots: failed; the window and logs are in ${await e2e.keepFailure("screenshots", "screenshots.test.ts")}`,
  );
  throw error;
} finally {
  await e2e.teardown();
}

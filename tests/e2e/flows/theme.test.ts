import assert from "node:assert/strict";
import { e2eTest } from "../harness/e2e.ts";
import type { App } from "../harness/app.ts";

const THEME_KEY = "kivo_messenger_theme_v1";

/** What the login screen looks like right now: theme attribute, colours and the toggle. */
function loginLook(app: App) {
  return app.run<{
    theme: string | null;
    page: string;
    card: string;
    toggleTitle: string | null;
    stored: string | null;
  }>(
    `const key = arguments[0];
     const toggle = document.querySelector(".tg-auth-screen .tg-auth-theme-toggle");
     return {
       theme: document.documentElement.getAttribute("data-theme"),
       page: getComputedStyle(document.querySelector(".tg-auth-screen")).backgroundColor,
       card: getComputedStyle(document.querySelector(".tg-auth-card")).backgroundColor,
       toggleTitle: toggle && toggle.getAttribute("title"),
       stored: localStorage.getItem(key),
     };`,
    THEME_KEY,
  );
}

e2eTest(
  import.meta.filename,
  "first start shows the dark login screen; the light theme survives a restart",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-screen .tg-auth-card");
    assert.deepEqual(await app.texts(".tg-auth-title"), ["KIVO Messenger"]);
    assert.deepEqual(await app.texts(".tg-auth-card .tg-btn-primary"), ["Войти"]);

    const dark = await loginLook(app);
    assert.equal(dark.theme, "dark");
    assert.equal(dark.page, "rgb(11, 15, 25)");
    assert.equal(dark.card, "rgb(17, 24, 39)");
    assert.equal(dark.toggleTitle, "Светлая тема");

    await app.click(".tg-auth-theme-toggle");
    await app.waitFor(
      "the light theme",
      "return document.documentElement.getAttribute('data-theme') === 'light'",
    );
    const light = await loginLook(app);
    assert.equal(light.page, "rgb(243, 246, 251)");
    assert.equal(light.card, "rgb(255, 255, 255)");
    assert.equal(light.toggleTitle, "Тёмная тема");
    assert.equal(light.stored, "light");

    await e2e.restart();
    await app.element(".tg-auth-screen .tg-auth-card");
    const restarted = await loginLook(app);
    assert.equal(restarted.theme, "light");
    assert.equal(restarted.page, "rgb(243, 246, 251)");
    assert.equal(restarted.toggleTitle, "Тёмная тема");
    assert.equal(restarted.stored, "light");
  },
);

import assert from "node:assert/strict";
import type { App } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const AVATAR = "/v2/comm/v1/avatars/anna";

async function openSidebarMenu(app: App): Promise<void> {
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.element(".tg-hamburger-menu");
}

e2eTest(
  import.meta.filename,
  "logout empties the secure store and returns to the login screen; the guest preview then shows only the saved messages",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    assert.ok(await e2e.desktop.secret("session_token"));
    assert.ok(await e2e.desktop.secret("remembered_credentials"));
    // While logged in, the host's media proxy adds the session token.
    assert.equal(await app.statusThroughMediaProxy(e2e.service.baseUrl + AVATAR), 200);

    await openSidebarMenu(app);
    await app.click(".tg-hamburger-menu .tg-hm-item", "Выйти из аккаунта");
    await app.element(".tg-auth-screen .tg-auth-card");
    const requestsAtLogout = e2e.service.requests().length;

    assert.equal(await e2e.desktop.secret("session_token"), null);
    assert.equal(await e2e.desktop.secret("remembered_credentials"), null);
    assert.equal((await app.localStorage()).kivo_messenger_session_v1, undefined);
    const fields = await app.run<{ name: string; password: string; type: string }>(
      `const card = document.querySelector(".tg-auth-card");
       const name = card.querySelector('input[autocomplete="username"]');
       const password = card.querySelector('input[autocomplete="current-password"]');
       return { name: name.value, password: password.value, type: password.type };`,
    );
    assert.deepEqual(fields, { name: ANNA.ident, password: "", type: "password" });
    // The host forgot the token: the proxy's request now reaches the service without one.
    assert.equal(await app.statusThroughMediaProxy(e2e.service.baseUrl + AVATAR), 401);
    await e2e.service.waitForRequest(
      "the avatar refused without a token",
      (r) => r.path === AVATAR && r.status === 401,
    );

    await app.click(".tg-auth-card .tg-link-btn", "Открыть предпросмотр интерфейса без входа");
    await app.element(".tg-layout .tg-chat-row");
    assert.deepEqual(await app.texts(".tg-chat-row .tg-chat-title"), ["Избранное"]);
    await app.element(".tg-chat-row.active .tg-chat-title", "Избранное");
    assert.deepEqual(await app.texts(".tg-messages .tg-bubble > span:not(.tg-msg-footer)"), [
      "Войдите под своим аккаунтом сайта, чтобы загрузить ваши диалоги и группы.",
    ]);
    await openSidebarMenu(app);
    const entries = await app.texts(".tg-hamburger-menu .tg-hm-item");
    assert.equal(entries.at(-1), "Войти в аккаунт");
    // With the fonts at hand every entry shows whole, none cut short.
    const cut = await app.run<string[]>(
      `return [...document.querySelectorAll(".tg-hamburger-menu .tg-hm-text")]
         .filter((text) => text.scrollWidth > text.clientWidth)
         .map((text) => text.textContent);`,
    );
    assert.deepEqual(cut, []);
    // Nothing of the previous account was asked for.
    const asked = e2e.service
      .requests()
      .slice(requestsAtLogout)
      .filter((r) => r.path.startsWith("/v2/comm/v1/conversations"));
    assert.deepEqual(asked, []);

    await app.click(".tg-hamburger-menu .tg-hm-item", "Войти в аккаунт");
    await app.element(".tg-auth-screen .tg-auth-card");
  },
);

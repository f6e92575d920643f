import assert from "node:assert/strict";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const EXPIRED_TEXT = "Сессия истекла — войдите снова.";

function logins(e2e: E2E) {
  return e2e.service.requests().filter((r) => r.method === "POST" && r.path === "/api/auth/login");
}

/**
 * Keeps the page from hearing of the expiry on its event stream, whose close for an expired token
 * would start the renewal at once: the stream is ended and the next try to open it is left
 * hanging, so the first thing to meet the expired token is the test's own request.
 */
async function holdEventStream(e2e: E2E): Promise<void> {
  await e2e.service.control("POST", "/faults", { path: "/v2/comm/ws", delay_ms: 600_000 });
  await e2e.service.control("POST", "/events/close", { user: "anna" });
}

/**
 * Logs in, then has the service end every session of the user while the page's event stream is
 * held (see above); answers the dead token.
 */
async function logInAndExpire(e2e: E2E): Promise<string> {
  await e2e.launch();
  await e2e.app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  const token = await e2e.desktop.secret("session_token");
  assert.ok(token);
  await holdEventStream(e2e);
  await e2e.service.control("POST", "/tokens/expire", { user: "anna" });
  const refused = await e2e.service.api("GET", "/v2/comm/v1/conversations", token);
  assert.equal(refused.status, 401, "the service refuses the expired token");
  return token;
}

e2eTest(
  import.meta.filename,
  "an expired token is renewed on the next refresh with the remembered login, without the login screen",
  async (e2e) => {
    const app = e2e.app;
    const expired = await logInAndExpire(e2e);
    // Record whether the login screen shows at any moment from here on.
    await app.run(
      `window.kivoE2eSawLogin = false;
       new MutationObserver(() => {
         if (document.querySelector(".tg-auth-screen")) window.kivoE2eSawLogin = true;
       }).observe(document.body, { childList: true, subtree: true });`,
    );

    // A conversation menu action writes to the service and then reloads the list.
    const [title] = await app.texts(".tg-chat-row .tg-chat-title");
    await app.rightClick(".tg-chat-row .tg-chat-title", title);
    await app.click(".tg-context-menu .tg-context-item", "Отключить уведомления");

    const renewed = await poll("a new token in the secure store", async () => {
      const current = await e2e.desktop.secret("session_token");
      return current !== null && current !== expired && current;
    });
    const expected = await e2e.service.conversationTitles(renewed);
    await app.waitFor(
      "the conversations loaded with the new token",
      `return JSON.stringify([...document.querySelectorAll(".tg-chat-row .tg-chat-title")]
         .map((e) => e.textContent)) === JSON.stringify(arguments[0]);`,
      [expected],
    );
    assert.equal(await app.run("return window.kivoE2eSawLogin"), false);
    assert.equal(await app.exists(".tg-auth-screen"), false);
    assert.equal(logins(e2e).filter((r) => r.status === 200).length, 2);
    assert.deepEqual(JSON.parse((await e2e.desktop.secret("remembered_credentials")) ?? "null"), {
      ident: ANNA.ident,
      password: ANNA.password,
    });
  },
);

e2eTest(
  import.meta.filename,
  "a folder the service refused for the expired token starts the renewal, and the next try creates it",
  async (e2e) => {
    const app = e2e.app;
    const expired = await logInAndExpire(e2e);
    await app.click('.tg-folder-tab[title="Создать папку"]');
    await app.type(".tg-modal-backdrop input", "Дом");
    await app.click(".tg-modal-backdrop .tg-btn-primary", "Создать");

    await poll("a new token in the secure store", async () => {
      const current = await e2e.desktop.secret("session_token");
      return current !== null && current !== expired;
    });
    const refused = e2e.service
      .requests()
      .filter((r) => r.method === "POST" && r.path === "/v2/comm/v1/folders");
    assert.deepEqual(
      refused.map((r) => r.status),
      [401],
    );
    // The dialog waits for the user's next try, which now goes out with the renewed token.
    await app.click(".tg-modal-backdrop .tg-btn-primary", "Создать");
    await app.element(".tg-folder-tab", "Дом");
    assert.equal(await app.exists(".tg-modal-backdrop"), false);
    assert.equal(await app.exists(".tg-auth-screen"), false);
  },
);

e2eTest(
  import.meta.filename,
  "when the renewed token is refused too, the login screen says the session expired and nothing stays stored",
  async (e2e) => {
    await logInAndExpire(e2e);
    // From now on the service refuses the conversation list to every token, fresh ones included.
    await e2e.service.control("POST", "/faults", {
      path: "/v2/comm/v1/conversations",
      method: "GET",
      status: 401,
      body: { detail: "Токен недействителен" },
    });
    const loginsBefore = logins(e2e).length;

    // The next start refreshes the list with the stored token.
    const app = await e2e.restart();
    await app.element(".tg-auth-screen .tg-auth-error", EXPIRED_TEXT);
    assert.equal(await app.exists(".tg-layout"), false);

    // One silent login was tried, and only one.
    const tried = logins(e2e).slice(loginsBefore);
    assert.deepEqual(
      tried.map((r) => r.status),
      [200],
    );
    assert.equal(await e2e.desktop.secret("session_token"), null);
    assert.equal(await e2e.desktop.secret("remembered_credentials"), null);
    const stored = await app.localStorage();
    assert.equal(stored.kivo_messenger_session_v1, undefined);
    assert.equal(stored.kivo_messenger_creds_v1, undefined);
  },
);

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { appIdentifier } from "../harness/paths.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026", name: "Анна Петрова" };
const SESSION_KEY = "kivo_messenger_session_v1";

/** Waits until the sidebar lists exactly the conversations the service lists for this token. */
async function expectServiceConversations(e2e: E2E, token: string): Promise<string[]> {
  const expected = await e2e.service.conversationTitles(token);
  assert.ok(expected.length > 1, "the seeded user has conversations");
  await e2e.app.waitFor(
    "the sidebar to list the service's conversations",
    `const expected = arguments[0];
     const shown = [...document.querySelectorAll(".tg-chat-row .tg-chat-title")]
       .map((e) => e.textContent);
     return JSON.stringify(shown) === JSON.stringify(expected);`,
    [expected],
  );
  return expected;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

/** Which screen the application shows: "login", "main" once conversations are listed, or null. */
function screen(app: App): Promise<string | null> {
  return app.run<string | null>(
    `if (document.querySelector(".tg-auth-screen")) return "login";
     const rows = document.querySelectorAll(".tg-chat-row");
     return document.querySelector(".tg-layout") && rows.length > 1 ? "main" : null;`,
  );
}

e2eTest(
  import.meta.filename,
  "a wrong password is refused; a correct login lists the user's conversations and keeps the login in the secure store only",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");

    await app.type('.tg-auth-card input[autocomplete="username"]', ANNA.ident);
    await app.type('.tg-auth-card input[autocomplete="current-password"]', "not-her-password");
    await app.click(".tg-auth-card .tg-btn-primary", "Войти");
    await app.element(".tg-auth-card .tg-auth-error", "Неверный логин или пароль.");
    assert.equal(await app.exists(".tg-layout"), false);
    assert.equal(await e2e.desktop.secret("session_token"), null);
    assert.equal(await e2e.desktop.secret("remembered_credentials"), null);
    await e2e.service.waitForRequest(
      "the refused login",
      (r) => r.method === "POST" && r.path === "/api/auth/login" && r.status === 401,
    );

    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token, "the secure store holds the session token");
    // The stored token is the live one: the service lists the same conversations for it.
    await expectServiceConversations(e2e, token);

    const remembered = await e2e.desktop.secret("remembered_credentials");
    assert.deepEqual(JSON.parse(remembered ?? "null"), {
      ident: ANNA.ident,
      password: ANNA.password,
    });

    const stored = await app.localStorage();
    for (const [key, value] of Object.entries(stored)) {
      assert.ok(!value.includes(token), `local storage ${key} holds the token`);
      assert.ok(!value.includes(ANNA.password), `local storage ${key} holds the password`);
    }
    const session = JSON.parse(stored[SESSION_KEY] ?? "null") as Record<string, unknown>;
    assert.deepEqual(Object.keys(session), ["user"]);
    assert.equal((session.user as { email?: string }).email, ANNA.ident);

    // The sidebar menu names who is logged in.
    await app.click('.tg-sidebar-head button[title="Меню"]');
    await app.element(".tg-hamburger-menu .tg-hm-status");
    const [line] = await app.texts(".tg-hamburger-menu .tg-hm-status");
    assert.ok(line.endsWith(ANNA.name), line);

    // On disk, the web view's data (local storage included) holds neither the token nor the
    // password once the application has quit and written everything out.
    await app.quit();
    const webData = join(e2e.desktop.env.XDG_DATA_HOME!, appIdentifier);
    const files = filesUnder(webData);
    assert.ok(
      files.some((f) => readFileSync(f).includes(SESSION_KEY)),
      "the session entry is in the web view's local storage on disk",
    );
    for (const secret of [token, ANNA.password]) {
      for (const encoding of ["utf8", "utf16le"] as const) {
        const bytes = Buffer.from(secret, encoding);
        const holders = files.filter((f) => readFileSync(f).includes(bytes));
        assert.deepEqual(holders, [], `a secret (${encoding}) is on disk`);
      }
    }
  },
);

e2eTest(
  import.meta.filename,
  "after a restart the user is still logged in and the conversations load without the login screen",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const before = await expectServiceConversations(e2e, token);

    await e2e.restart();
    const first = await app.waitFor<string>(
      "the first screen after the restart",
      `if (document.querySelector(".tg-auth-screen")) return "login";
       return document.querySelector(".tg-layout") ? "main" : null;`,
    );
    assert.equal(first, "main");
    const after = await expectServiceConversations(e2e, token);
    assert.deepEqual(after, before);
    assert.equal(await screen(app), "main");

    // The stored token carried the session over: nobody logged in again.
    assert.equal(await e2e.desktop.secret("session_token"), token);
    const logins = e2e.service
      .requests()
      .filter((r) => r.method === "POST" && r.path === "/api/auth/login");
    assert.equal(logins.length, 1);
  },
);

import assert from "node:assert/strict";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";
import { run } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS = { conv: "dm-anna-boris", title: "Борис Смирнов" };
const VERA = { conv: "dm-anna-vera", title: "Вера Кузнецова" };
const LIVE_PILL = ".tg-chat-header .tg-conn-pill.live";

function post(e2e: E2E, sender: string, conversationId: string, body: string) {
  return e2e.service.control("POST", "/messages", {
    sender,
    conversation_id: conversationId,
    body,
  });
}

async function openStreams(e2e: E2E): Promise<number> {
  return (await e2e.service.control<{ open: number }>("GET", "/events/streams?user=anna")).open;
}

async function streamsBecome(e2e: E2E, count: number): Promise<void> {
  await poll(`anna to hold ${count} open event streams`, async () => {
    return (await openStreams(e2e)) === count;
  });
}

async function loggedInWithBorisOpen(e2e: E2E): Promise<App> {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  await app.click(".tg-chat-row .tg-chat-title", BORIS.title);
  await app.element(".tg-chat-row.active .tg-chat-title", BORIS.title);
  await app.element(LIVE_PILL);
  await streamsBecome(e2e, 1);
  return app;
}

const bubbleWith = (app: App, text: string) =>
  app.waitFor(
    `a message "${text}" in the open conversation`,
    `return [...document.querySelectorAll(".tg-messages .tg-bubble")]
       .some((b) => b.textContent.includes(arguments[0]));`,
    [text],
  );

const rowText = (app: App, conv: string, part: string) =>
  app.run<string | null>(
    `return document.querySelector('.tg-chat-row[data-chat-id="${conv}"] ${part}')?.textContent ?? null`,
  );

e2eTest(
  import.meta.filename,
  "the stream comes back by itself after the service closes or cuts it, with what was sent meanwhile, one stream at a time, none after logout",
  async (e2e) => {
    const app = await loggedInWithBorisOpen(e2e);
    const outages = [
      { name: "close frame", close: {} },
      { name: "cut", close: { abrupt: true } },
    ];
    for (const { name, close } of outages) {
      // While the outage lasts, every try to reconnect is dropped as by a service that is away.
      const fault = await e2e.service.control<{ fault: { id: string } }>("POST", "/faults", {
        path: "/v2/comm/ws",
        drop: true,
      });
      const closed = await e2e.service.control<{ closed: number }>("POST", "/events/close", {
        user: "anna",
        ...close,
      });
      assert.equal(closed.closed, 1, name);
      await app.waitFor(
        `the pill to show the lost connection (${name})`,
        `return document.querySelector(".tg-chat-header .tg-conn-pill:not(.live)")?.textContent.startsWith("○")`,
      );
      await post(e2e, "boris", BORIS.conv, `Пока тебя не было: ${name}`);
      await post(e2e, "vera", VERA.conv, `Вера во время обрыва: ${name}`);
      await e2e.service.control("DELETE", `/faults/${fault.fault.id}`);

      await app.element(LIVE_PILL);
      await bubbleWith(app, `Пока тебя не было: ${name}`);
      await app.waitFor(
        `Вера's row to show her message (${name})`,
        `return document.querySelector('.tg-chat-row[data-chat-id="${VERA.conv}"] .tg-chat-preview')
           ?.textContent.includes(arguments[0])`,
        [`Вера во время обрыва: ${name}`],
      );
      await streamsBecome(e2e, 1);
    }

    // Live again: the next message arrives through the stream, not through a reload.
    const listLoads = () =>
      e2e.service
        .requests()
        .filter((r) => r.method === "GET" && r.path.split("?")[0] === "/v2/comm/v1/conversations")
        .length;
    const loadsBefore = listLoads();
    await post(e2e, "boris", BORIS.conv, "Снова на связи");
    await bubbleWith(app, "Снова на связи");
    assert.equal(listLoads(), loadsBefore);

    await app.click('.tg-sidebar-head button[title="Меню"]');
    await app.click(".tg-hamburger-menu .tg-hm-item", "Выйти из аккаунта");
    await app.element(".tg-auth-card");
    await streamsBecome(e2e, 0);
    // The desktop reporting the network back is no reason for a stream without a session.
    await app.run(
      `window.dispatchEvent(new CustomEvent("kivo-network", { detail: { available: true } }));
       window.dispatchEvent(new Event("online"));`,
    );
    const upgrades = () => e2e.service.requests().filter((r) => r.path.startsWith("/v2/comm/ws"));
    const before = upgrades().length;
    await app.element(".tg-auth-card");
    assert.equal(await openStreams(e2e), 0);
    assert.equal(upgrades().length, before);
  },
);

e2eTest(
  import.meta.filename,
  "the stream comes back by itself after the service process restarts, with what was sent before and after",
  async (e2e) => {
    const app = await loggedInWithBorisOpen(e2e);
    // The stream goes first (a gateway going away), the service keeps taking messages, then the
    // process itself stops and starts again with the state it left.
    await e2e.service.control("POST", "/faults", { path: "/v2/comm/ws", drop: true });
    await e2e.service.control("POST", "/events/close", { user: "anna" });
    await app.waitFor(
      "the pill to show the lost connection",
      `return document.querySelector(".tg-chat-header .tg-conn-pill:not(.live)") !== null`,
    );
    await post(e2e, "boris", BORIS.conv, "Перед перезапуском");
    await e2e.service.restart();
    await post(e2e, "boris", BORIS.conv, "После перезапуска");

    await bubbleWith(app, "Перед перезапуском");
    await bubbleWith(app, "После перезапуска");
    await app.element(LIVE_PILL);
    await streamsBecome(e2e, 1);
    await post(e2e, "boris", BORIS.conv, "И дальше вживую");
    await bubbleWith(app, "И дальше вживую");
  },
);

e2eTest(
  import.meta.filename,
  "a stream closed for a refused token leads to the automatic re-login and a new stream",
  async (e2e) => {
    const app = await loggedInWithBorisOpen(e2e);
    const expired = await e2e.desktop.secret("session_token");
    await e2e.service.control("POST", "/tokens/expire", { user: "anna" });
    await e2e.service.control("POST", "/events/close", { user: "anna", code: 4401 });

    const renewed = await poll("a new token in the secure store", async () => {
      const current = await e2e.desktop.secret("session_token");
      return current !== null && current !== expired && current;
    });
    assert.ok(renewed);
    await app.element(LIVE_PILL);
    await streamsBecome(e2e, 1);
    await post(e2e, "boris", BORIS.conv, "После нового входа");
    await bubbleWith(app, "После нового входа");
    assert.equal(await app.exists(".tg-auth-screen"), false);
    const logins = e2e.service
      .requests()
      .filter((r) => r.method === "POST" && r.path === "/api/auth/login");
    assert.deepEqual(
      logins.map((r) => r.status),
      [200, 200],
    );
  },
);

e2eTest(
  import.meta.filename,
  "stream upgrades refused with 401 for an expired token lead to the re-login, not to endless tries",
  async (e2e) => {
    const app = await loggedInWithBorisOpen(e2e);
    const expired = await e2e.desktop.secret("session_token");
    // Cut first, so no close frame tells of the expiry: the next try meets a 401 on the upgrade,
    // which the page sees only as a try that failed before it opened.
    await e2e.service.control("POST", "/events/close", { user: "anna", abrupt: true });
    await e2e.service.control("POST", "/tokens/expire", { user: "anna" });

    await poll("a new token in the secure store", async () => {
      const current = await e2e.desktop.secret("session_token");
      return current !== null && current !== expired;
    });
    await app.element(LIVE_PILL);
    await streamsBecome(e2e, 1);
    const refused = () =>
      e2e.service
        .log()
        .split("\n")
        .filter((line) => line === "devservice: WS /v2/comm/ws 401").length;
    const tries = refused();
    assert.ok(tries >= 1 && tries <= 3, `the expired token was tried ${tries} times`);
    await post(e2e, "boris", BORIS.conv, "Снова вижу сообщения");
    await bubbleWith(app, "Снова вижу сообщения");
    assert.equal(refused(), tries);
  },
);

e2eTest(
  import.meta.filename,
  "a message to a conversation that is not open raises its counter and the window title, and opening it resets both",
  async (e2e) => {
    const app = await loggedInWithBorisOpen(e2e);
    const badge = () => rowText(app, VERA.conv, ".tg-unread-badge");
    const before = Number((await badge()) ?? "0");
    const title = () => app.run<string>("return document.title");
    const totalBefore = /^\((\d+)\) KIVO Messenger$/.exec(await title())?.[1] ?? "0";

    await post(e2e, "vera", VERA.conv, "Ты где?");
    await app.waitFor(
      "Вера's counter to rise by one",
      `return document.querySelector('.tg-chat-row[data-chat-id="${VERA.conv}"] .tg-unread-badge')
         ?.textContent === arguments[0]`,
      [String(before + 1)],
    );
    const raised = `(${Number(totalBefore) + 1}) KIVO Messenger`;
    await app.waitFor("the page title", "return document.title === arguments[0]", [raised]);
    // The host writes the same title on the window.
    await poll(`a window titled "${raised}"`, async () => {
      const found = await run(
        "xdotool",
        ["search", "--name", `^\\(${Number(totalBefore) + 1}\\) KIVO`],
        e2e.desktop.env,
      );
      return found.code === 0 && found.stdout.trim() !== "";
    });

    await app.click(".tg-chat-row .tg-chat-title", VERA.title);
    await app.element(".tg-chat-row.active .tg-chat-title", VERA.title);
    assert.equal(await badge(), null);
    const lowered = Number(totalBefore) + 1 - (before + 1);
    const expected = lowered > 0 ? `(${lowered}) KIVO Messenger` : "KIVO Messenger";
    await app.waitFor("the page title after reading", "return document.title === arguments[0]", [
      expected,
    ]);
  },
);

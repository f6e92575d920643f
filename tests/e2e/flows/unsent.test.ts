import assert from "node:assert/strict";
import { Key } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS = { conv: "dm-anna-boris", title: "Борис Смирнов" };

/** The marks of the open conversation's bubble holding `text`. */
const bubbleState = `
  const row = [...document.querySelectorAll(".tg-messages .tg-msg-row")]
    .find((r) => r.querySelector(".tg-bubble")?.textContent.includes(arguments[0]));
  if (!row) return null;
  return {
    mark: row.querySelector(".tg-msg-status")?.getAttribute("aria-label") ?? null,
    delivered: row.querySelector(".lucide-check-check") !== null,
    id: row.querySelector(".tg-bubble").getAttribute("data-message-id"),
  };`;

e2eTest(
  import.meta.filename,
  "a send the service refuses is marked as not sent, and sent again from its mark it is stored once and shows as delivered",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    await app.click(".tg-chat-row .tg-chat-title", BORIS.title);
    await app.element(".tg-chat-row.active .tg-chat-title", BORIS.title);

    await e2e.service.control("POST", "/faults", {
      method: "POST",
      path: `/v2/comm/v1/conversations/${BORIS.conv}/messages`,
      status: 503,
      body: { detail: "Сервис перегружен" },
      times: 1,
    });
    await app.type(".tg-composer-input", "Со второй попытки");
    await app.press(Key.Enter);
    const failed = await app.waitFor<{ mark: string; delivered: boolean }>(
      "the failure mark",
      `const state = (() => {${bubbleState}})();
       return state && state.mark === "Не отправлено" ? state : null;`,
      ["Со второй попытки"],
    );
    assert.equal(failed.delivered, false);
    await app.element(".tg-chat-error", "Не отправлено: Сервис перегружен");
    assert.equal(await app.run(`return document.querySelector(".tg-composer-input").value`), "");

    await app.clickContaining(".tg-msg-unsent .tg-unsent-btn", "Отправить снова");
    const delivered = await app.waitFor<{ id: string }>(
      "the message to show as delivered",
      `const state = (() => {${bubbleState}})();
       return state && state.delivered && state.mark === null ? state : null;`,
      ["Со второй попытки"],
    );
    const stored = await poll("the message stored by the service", async () => {
      const answer = await e2e.service.api<{ messages: { id: string; body: string }[] }>(
        "GET",
        `/v2/comm/v1/conversations/${BORIS.conv}/messages?limit=200`,
        token,
      );
      const found = answer.body.messages.filter((m) => m.body === "Со второй попытки");
      return found.length > 0 && found;
    });
    assert.equal(stored.length, 1);
    assert.equal(delivered.id, stored[0].id);
    assert.equal(await app.exists(".tg-chat-error"), false);
  },
);

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key, type App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { NotificationService } from "../harness/notifications.ts";
import { poll } from "../harness/poll.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS = { conv: "dm-anna-boris", title: "Борис Смирнов" };
const VERA = { conv: "dm-anna-vera", title: "Вера Кузнецова" };
const GLEB = { conv: "dm-anna-gleb", title: "Глеб Орлов" };
const TEAM = { conv: "grp-team", title: "Команда KIVO" };

interface ServiceMessage {
  id: string;
  body: string;
  is_own: boolean;
  reply_id?: string | null;
  topic_id?: string | null;
  attachments: { filename: string }[];
}

async function logIn(e2e: E2E): Promise<{ app: App; token: string }> {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  await app.element(".tg-chat-header .tg-conn-pill.live");
  const token = await e2e.desktop.secret("session_token");
  assert.ok(token, "no session token in the keyring");
  return { app, token };
}

async function openChat(app: App, title: string): Promise<void> {
  await app.click(".tg-chat-row .tg-chat-title", title);
  await app.element(".tg-chat-row.active .tg-chat-title", title);
}

/** Another user writes; the message's row shows when its conversation is open. */
async function post(e2e: E2E, sender: string, conversationId: string, body: string) {
  return e2e.service.control<{ message: ServiceMessage }>("POST", "/messages", {
    sender,
    conversation_id: conversationId,
    body,
  });
}

/** Right click on the bubble of the open conversation's message holding `text`. */
async function rightClickMessage(app: App, text: string): Promise<void> {
  await app.waitFor(
    `a message reading "${text}"`,
    `const row = [...document.querySelectorAll(".tg-messages .tg-msg-row")]
       .find((r) => r.querySelector(".tg-bubble")?.textContent.includes(arguments[0]));
     if (!row) return false;
     document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
     row.setAttribute("data-e2e-target", "1");
     return true;`,
    [text],
  );
  await app.rightClick('.tg-msg-row[data-e2e-target="1"] .tg-bubble');
  await app.element(".tg-context-menu");
}

function stored(e2e: E2E, token: string, convId: string): Promise<ServiceMessage[]> {
  return e2e.service
    .api<{
      messages: ServiceMessage[];
    }>("GET", `/v2/comm/v1/conversations/${convId}/messages?limit=200`, token)
    .then((answer) => answer.body.messages);
}

e2eTest(
  import.meta.filename,
  "a file picked in a group's topic is sent into that topic when the upload ends in another chat, whose reply stays for its own next message",
  async (e2e) => {
    const { app, token } = await logIn(e2e);
    const waiting = await post(e2e, "boris", BORIS.conv, "Борис ждёт ответа");
    await openChat(app, TEAM.title);
    await app.clickContaining(".tg-topics-bar .tg-topic-tab", "Дизайн");
    await app.element(".tg-topics-bar .tg-topic-tab.active", "🎯Дизайн");

    // The upload reaches the service and waits there until the test lets it go on.
    const { fault } = await e2e.service.control<{ fault: { id: string } }>("POST", "/faults", {
      method: "POST",
      path: `/v2/comm/v1/conversations/${TEAM.conv}/attachments`,
      hold: true,
      times: 1,
    });
    const file = join(e2e.root, "kivo-design.txt");
    writeFileSync(file, "эскизы");
    await app.chooseFiles(".tg-composer input[type=file]", [file]);
    await poll("the upload to be held by the service", async () => {
      const { faults } = await e2e.service.control<{ faults: { id: string }[] }>("GET", "/faults");
      return !faults.some((f) => f.id === fault.id);
    });

    // Meanwhile Борис's chat opens and a reply to him is set.
    await openChat(app, BORIS.title);
    await rightClickMessage(app, "Борис ждёт ответа");
    await app.click(".tg-context-menu .tg-context-item", "Ответить");
    const replyAuthor = ".tg-composer-wrap .tg-reply-preview .tg-reply-author";
    await app.element(replyAuthor, "Ответ для Борис Смирнов");
    await e2e.service.control("POST", `/faults/${fault.id}/release`);

    const sent = await poll("the file's message in the group", async () =>
      (await stored(e2e, token, TEAM.conv)).find((m) =>
        m.attachments.some((a) => a.filename === "kivo-design.txt"),
      ),
    );
    assert.equal(sent.topic_id, "t-design");
    assert.equal(sent.reply_id ?? null, null);
    await app.element('.tg-composer button[title="Прикрепить файл / фото / видео"]');
    assert.equal(await app.exists(".tg-chat-error"), false);

    // The reply set in Борис's chat was not used up: his chat's next message answers him.
    await app.element(replyAuthor, "Ответ для Борис Смирнов");
    await app.type(".tg-composer-input", "Отвечаю Борису");
    await app.press(Key.Enter);
    const answer = await poll("the answer to Борис", async () =>
      (await stored(e2e, token, BORIS.conv)).find((m) => m.body === "Отвечаю Борису"),
    );
    assert.equal(answer.reply_id, waiting.message.id);
    const inBoris = (await stored(e2e, token, BORIS.conv)).flatMap((m) => m.attachments);
    assert.ok(
      !inBoris.some((a) => a.filename === "kivo-design.txt"),
      "the file is in Борис's chat",
    );
  },
);

e2eTest(
  import.meta.filename,
  "the message menu, the move dialog and the views dialog close when a notification's click opens another conversation under them",
  async (e2e) => {
    const notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      const { app } = await logIn(e2e);
      await openChat(app, VERA.title);
      await post(e2e, "vera", VERA.conv, "Вера спрашивает");

      /** Another user's message notifies; a click on it opens that conversation. */
      const openByNotification = async (sender: string, conv: string, title: string) => {
        const before = notices.notifies().length;
        await post(e2e, sender, conv, `Пишет ${sender}`);
        const shown = await notices.waitForNotifies(before + 1);
        await notices.click(shown[before].id as number);
        await app.element(".tg-chat-row.active .tg-chat-title", title);
      };
      const closed = (what: string, css: string) =>
        app.waitFor(`${what} to close`, "return !document.querySelector(arguments[0])", [css]);

      // The menu of Вера's message, then Борис's conversation opens under it.
      await rightClickMessage(app, "Вера спрашивает");
      await openByNotification("boris", BORIS.conv, BORIS.title);
      await closed("the message menu", ".tg-context-menu");

      // The move dialog of Борис's message, then Глеб's conversation opens under it.
      await rightClickMessage(app, "Пишет boris");
      await app.click(".tg-context-menu .tg-context-item", "Перенести в чат / тему");
      await app.element(".tg-modal .tg-modal-title", "Перенести сообщение");
      await openByNotification("gleb", GLEB.conv, GLEB.title);
      await closed("the move dialog", ".tg-modal");

      // The views dialog of Глеб's message, then Вера's conversation opens under it.
      await rightClickMessage(app, "Пишет gleb");
      await app.click(".tg-context-menu .tg-context-item", "Просмотры и реакции");
      await app.element(".tg-modal .tg-modal-title", "Просмотры и реакции");
      await openByNotification("vera", VERA.conv, VERA.title);
      await closed("the views dialog", ".tg-modal");

      assert.deepEqual(
        e2e.service.requests().filter((r) => r.path.endsWith("/forward")),
        [],
        "nothing was moved",
      );
      assert.equal(await app.exists(".tg-composer-wrap .tg-reply-preview"), false);
    } finally {
      await notices.stop();
    }
  },
);

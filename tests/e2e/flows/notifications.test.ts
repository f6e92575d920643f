import assert from "node:assert/strict";
import { join } from "node:path";
import { Key, type App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { NotificationService, type NotificationCall } from "../harness/notifications.ts";
import { appBinary, sharedDataDir } from "../harness/paths.ts";
import { poll } from "../harness/poll.ts";
import { run, start, type Started } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const BORIS = { conv: "dm-anna-boris", title: "Борис Смирнов" };
const VERA = { conv: "dm-anna-vera", title: "Вера Кузнецова" };
const GLEB = { conv: "dm-anna-gleb" };
const TEAM = { conv: "grp-team", title: "Команда KIVO" };

function post(e2e: E2E, sender: string, conversationId: string, body: string) {
  return e2e.service.control("POST", "/messages", {
    sender,
    conversation_id: conversationId,
    body,
  });
}

/** The notifications asked for so far, as title and text. */
function shown(calls: NotificationCall[]): [string | undefined, string | undefined][] {
  return calls.map((c) => [c.summary, c.body]);
}

/** Chooses an entry of a pointer menu opened by a right click on `css` (holding `text`). */
async function menuEntry(
  app: App,
  css: string,
  text: string | undefined,
  entry: string,
): Promise<void> {
  await app.rightClick(css, text);
  await app.click(".tg-context-menu .tg-context-item", entry);
  await app.waitFor("the menu to close", "return !document.querySelector('.tg-context-menu')");
}

/**
 * Waits until the menu opened on `css` offers `entry`, opening it anew each time: a menu shows the
 * state of when it opened, and the page takes the new state once the list has been reloaded.
 */
async function menuOffers(
  app: App,
  css: string,
  text: string | undefined,
  entry: string,
): Promise<void> {
  await poll(`the menu of ${text ?? css} to offer "${entry}"`, async () => {
    await app.rightClick(css, text);
    await app.element(".tg-context-menu .tg-context-item");
    const entries = await app.texts(".tg-context-menu .tg-context-item");
    await app.press(Key.Escape);
    await app.waitFor("the menu to close", "return !document.querySelector('.tg-context-menu')");
    return entries.includes(entry);
  });
}

/**
 * Closes an X window as a window manager's close button does: WM_DELETE_WINDOW, which the
 * application answers by quitting normally (xdotool of this Debian has no such command, and its
 * windowclose destroys the window under the application's feet).
 */
const CLOSE_WINDOW = `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
`;

/** Anna logged in with the event stream live and Вера's chat open; other chats' messages notify. */
async function openVerasChat(e2e: E2E) {
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  await app.element(".tg-chat-header .tg-conn-pill.live");
  await app.click(".tg-chat-row .tg-chat-title", VERA.title);
  return app;
}

/** Opens another window and gives it the focus, as a user switching to another program. */
async function focusAnotherWindow(e2e: E2E): Promise<Started> {
  const other = start("xmessage", ["-title", "kivo-e2e-other", "Другое окно"], {
    env: e2e.desktop.env,
    logFile: join(e2e.root, "xmessage.log"),
  });
  try {
    const window = await poll("the other window", async () => {
      const found = await run("xdotool", ["search", "--name", "kivo-e2e-other"], e2e.desktop.env);
      return found.code === 0 && found.stdout.trim().split("\n")[0];
    });
    const focused = await run("xdotool", ["windowfocus", window], e2e.desktop.env);
    assert.equal(focused.code, 0, focused.stderr);
    await e2e.app.waitFor("the window to lose the focus", "return !document.hasFocus()");
    return other;
  } catch (error) {
    await other.stop();
    throw error;
  }
}

e2eTest(
  import.meta.filename,
  "another user's message raises one desktop notification, none for a muted conversation or folder or with the switch off; a click brings the window and opens the conversation",
  async (e2e) => {
    const notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      const app = await openVerasChat(e2e);
      await app.element(".tg-chat-row.active .tg-chat-title", VERA.title);
      await app.waitFor("the focused window", "return document.hasFocus()");

      // A message in a conversation that is not open: exactly one notification.
      await post(e2e, "boris", BORIS.conv, "Первое сообщение Бориса");
      const [first] = await notices.waitForNotifies(1);
      assert.equal(first.app_name, "KIVO Messenger");
      assert.equal(first.replaces_id, 0);
      assert.deepEqual(first.actions, ["default", "Открыть"]);
      assert.equal(first.hints?.["desktop-entry"], "app.kivo.messenger");
      assert.deepEqual(shown([first]), [[BORIS.title, "Первое сообщение Бориса"]]);

      // The open conversation in the focused window says nothing; the next message elsewhere does.
      await post(e2e, "vera", VERA.conv, "Вера пишет в открытый чат");
      await post(e2e, "boris", TEAM.conv, "В группе");
      const team = (await notices.waitForNotifies(2))[1];
      assert.deepEqual(shown(notices.notifies()), [
        [BORIS.title, "Первое сообщение Бориса"],
        [TEAM.title, "Борис Смирнов: В группе"],
      ]);

      // A muted conversation says nothing.
      const borisRow = `.tg-chat-row[data-chat-id="${BORIS.conv}"] .tg-chat-title`;
      await menuEntry(app, borisRow, BORIS.title, "Отключить уведомления");
      await menuOffers(app, borisRow, BORIS.title, "Включить уведомления");
      await post(e2e, "boris", BORIS.conv, "Заглушённый чат");
      await post(e2e, "boris", TEAM.conv, "После заглушённого чата");
      await notices.waitForNotifies(3);

      // A conversation in a muted folder says nothing.
      // The folder's tab reads its name and its unread badge: it is marked to be found by name.
      await app.run(
        `[...document.querySelectorAll(".tg-folder-tab")]
           .find((tab) => tab.textContent.startsWith("Личное") && tab.title)
           .setAttribute("data-e2e-folder", "personal");`,
      );
      const folderTab = '.tg-folder-tab[data-e2e-folder="personal"]';
      await menuEntry(app, folderTab, undefined, "Тихий режим папки");
      await menuOffers(app, folderTab, undefined, "Включить звук папки");
      await post(e2e, "gleb", GLEB.conv, "Глеб в тихой папке");
      await post(e2e, "boris", TEAM.conv, "После тихой папки");
      await notices.waitForNotifies(4);

      // With the desktop-notification switch off, nothing is shown.
      const desktopSwitch = async () => {
        await app.click('.tg-sidebar-head button[title="Меню"]');
        await app.click(".tg-hamburger-menu .tg-hm-item", "Уведомления");
        await app.click(".tg-modal .tg-check-row", "Системные уведомления на экране");
        await app.click(".tg-modal .tg-btn-primary", "Готово");
      };
      await desktopSwitch();
      assert.equal(await app.run("return localStorage.getItem('kivo_notif_desktop')"), "0");
      await post(e2e, "boris", TEAM.conv, "Уведомления выключены");
      await app.waitFor(
        "the group's row to show the message",
        `return document.querySelector('.tg-chat-row[data-chat-id="${TEAM.conv}"] .tg-chat-preview')
           ?.textContent.includes("Уведомления выключены")`,
      );
      await desktopSwitch();
      await post(e2e, "boris", TEAM.conv, "Уведомления снова включены");
      await notices.waitForNotifies(5);

      // Each of these replaced the group's notification, counting only what was announced.
      const calls = notices.notifies();
      assert.deepEqual(shown(calls.slice(2)), [
        [TEAM.title, "Борис Смирнов: После заглушённого чата\n(2 новых сообщения)"],
        [TEAM.title, "Борис Смирнов: После тихой папки\n(3 новых сообщения)"],
        [TEAM.title, "Борис Смирнов: Уведомления снова включены\n(4 новых сообщения)"],
      ]);
      for (const call of calls.slice(2)) assert.equal(call.replaces_id, team.id);
      assert.equal(calls.length, 5);

      // Another window takes the focus; a click on the group's notification brings the window
      // back with the group open.
      const other = await focusAnotherWindow(e2e);
      try {
        await notices.click(team.id as number);
        await app.element(".tg-chat-row.active .tg-chat-title", TEAM.title);
        await app.waitFor("the window to have the focus again", "return document.hasFocus()");
      } finally {
        await other.stop();
      }
    } finally {
      await notices.stop();
    }
  },
);

e2eTest(
  import.meta.filename,
  "a token renewed behind the scenes keeps the account's notifications: the next message replaces the group's notification with the count",
  async (e2e) => {
    const notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      const app = await openVerasChat(e2e);
      const other = await focusAnotherWindow(e2e);
      try {
        await post(e2e, "boris", TEAM.conv, "До продления");
        const [first] = await notices.waitForNotifies(1);

        // The service ends the session (and its event stream); the next write to it logs in again
        // with the remembered login and opens the stream with the new token.
        const expired = await e2e.desktop.secret("session_token");
        await e2e.service.control("POST", "/tokens/expire", { user: "anna" });
        const gleb = `.tg-chat-row[data-chat-id="${GLEB.conv}"] .tg-chat-title`;
        await menuEntry(app, gleb, undefined, "Отключить уведомления");
        await poll("a new token in the secure store", async () => {
          const current = await e2e.desktop.secret("session_token");
          return current !== null && current !== expired;
        });
        await poll(
          "the event stream opened again",
          async () => (e2e.service.log().match(/^devservice: WS \S+ 101$/gm) ?? []).length >= 2,
        );

        await post(e2e, "boris", TEAM.conv, "После продления");
        const [, second] = await notices.waitForNotifies(2);
        assert.equal(second.replaces_id, first.id);
        assert.equal(second.body, "Борис Смирнов: После продления\n(2 новых сообщения)");
        assert.deepEqual(
          notices.calls().filter((c) => c.method === "CloseNotification"),
          [],
          "nothing withdrawn",
        );
      } finally {
        await other.stop();
      }
    } finally {
      await notices.stop();
    }
  },
);

e2eTest(
  import.meta.filename,
  "after the notification service restarts, a notification never replaces another conversation's and a click opens its own conversation",
  async (e2e) => {
    let notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      const app = await openVerasChat(e2e);
      await post(e2e, "boris", BORIS.conv, "До перезапуска");
      await notices.waitForNotifies(1);

      // The desktop's notification service restarts (it records into the same file) and
      // numbers its notifications from the start again.
      await notices.stop();
      notices = await NotificationService.start(e2e.root, e2e.desktop.env);
      await post(e2e, "gleb", GLEB.conv, "Глеб после перезапуска");
      const [, gleb] = await notices.waitForNotifies(2);
      assert.equal(gleb.replaces_id, 0);
      await post(e2e, "boris", BORIS.conv, "Борис после перезапуска");
      const [, , boris] = await notices.waitForNotifies(3);
      assert.equal(boris.body, "Борис после перезапуска\n(2 новых сообщения)");
      assert.equal(boris.replaces_id, 0, "the previous service's id means nothing to this one");
      assert.notEqual(boris.id, gleb.id);

      await notices.click(gleb.id as number);
      await app.element(".tg-chat-row.active .tg-chat-title", "Глеб Орлов");
    } finally {
      await notices.stop();
    }
  },
);

e2eTest(
  import.meta.filename,
  "closing the window takes the application's notifications away",
  async (e2e) => {
    const notices = await NotificationService.start(e2e.root, e2e.desktop.env);
    try {
      // Under the driver the application is ended by force, so it logs in once there and is then
      // started on its own with the stored session, to be closed as a user closes it.
      await e2e.launch();
      await e2e.app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);
      await e2e.app.quit();
      const alone = start(appBinary, [], {
        env: {
          ...e2e.desktop.env,
          KIVO_SERVICE_BASE_URL: e2e.service.baseUrl,
          KIVO_DATA_DIR: sharedDataDir,
        },
        logFile: join(e2e.root, "alone.log"),
      });
      try {
        // Once the stream is open and the list is loaded (its first conversation opened), a
        // message in a conversation further down is announced.
        await poll("the stream and the conversations of the second start", async () => {
          const log = e2e.service.log();
          const streams = log.match(/^devservice: WS \S+ 101$/gm) ?? [];
          const opened =
            log.match(/^devservice: GET \S+\/conversations\/[^/\s]+\/messages /gm) ?? [];
          return streams.length >= 2 && opened.length >= 2;
        });
        await post(e2e, "gleb", GLEB.conv, "Перед закрытием");
        const shownIds = (await notices.waitForNotifies(1)).map((n) => n.id);
        const window = await poll("the application's window", async () => {
          const found = await run("xdotool", ["search", "--name", "KIVO"], e2e.desktop.env);
          return found.code === 0 && found.stdout.trim().split("\n").pop();
        });
        const closing = await run("python3", ["-c", CLOSE_WINDOW, window], e2e.desktop.env);
        assert.equal(closing.code, 0, closing.stderr);
        assert.equal(await alone.exited, 0);
        // The service reads what the application wrote before it exited.
        const closed = await poll("the notification to be closed", async () => {
          const ids = notices
            .calls()
            .filter((c) => c.method === "CloseNotification")
            .map((c) => c.id);
          return ids.length > 0 && ids;
        });
        assert.deepEqual(closed, shownIds);
      } finally {
        await alone.stop();
      }
    } finally {
      await notices.stop();
    }
  },
);

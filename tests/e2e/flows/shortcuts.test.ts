import assert from "node:assert/strict";
import { DEFAULT_WAIT_MS, Key } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";
import { run, sleep } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };

e2eTest(
  import.meta.filename,
  "the keyboard shortcuts reach the page, and Ctrl+Q from the keyboard quits",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);

    await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
    await app.chord(Key.Control, "k");
    await app.waitFor(
      "the conversation search focused",
      "return document.activeElement?.getAttribute('placeholder') === 'Поиск'",
    );
    await app.chord(Key.Control, "f");
    await app.waitFor(
      "the in-chat search focused",
      "return document.activeElement?.classList.contains('tg-search-input') &&" +
        " document.activeElement.closest('.tg-main') !== null",
    );

    // The key comes from the X keyboard, as the user's does: WebDriver's keys reach only the
    // page, and Ctrl+Q is the window's.
    // The title carries the unread total once the list has loaded: "(3) KIVO Messenger".
    const found = await run("xdotool", ["search", "--name", "KIVO Messenger$"], e2e.desktop.env);
    const windows = found.stdout.trim().split("\n").filter(Boolean);
    assert.equal(windows.length, 1, found.stdout + found.stderr);
    const pressed = await run(
      "xdotool",
      ["windowfocus", windows[0], "key", "--clearmodifiers", "ctrl+q"],
      e2e.desktop.env,
    );
    assert.equal(pressed.code, 0, pressed.stderr);
    const deadline = Date.now() + DEFAULT_WAIT_MS;
    while (!app.exited && Date.now() < deadline) await sleep(50);
    assert.equal(app.exited, true, "the application still runs after Ctrl+Q");
  },
);

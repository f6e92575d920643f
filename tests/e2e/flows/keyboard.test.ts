import assert from "node:assert/strict";
import { Key, type App } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";
import { focusSteps } from "../harness/focus.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const FIND_USER = "Найти собеседника по телефону или @нику";
// Tab stops that any layout reaches before the list: the head, the search, the folder tabs.
const MAX_TABS_TO_LIST = 25;

/** What has focus, in words: a row by its title, a field by its purpose, a button by its name. */
function focused(app: App): Promise<string> {
  return app.run<string>(
    `const e = document.activeElement;
     if (!e || e === document.body) return "nothing";
     const row = e.closest(".tg-chat-row");
     if (row) return "row " + row.querySelector(".tg-chat-title").textContent;
     const where = e.closest(".tg-modal") ? "dialog " : e.closest(".tg-hamburger-menu") ? "menu " : "";
     return where + (e.getAttribute("autocomplete") ?? e.getAttribute("placeholder") ??
       e.getAttribute("title") ?? e.textContent.trim());`,
  );
}

/** The rows' titles in list order and the selected row's title. */
function rows(app: App): Promise<{ titles: string[]; selected: string | null; ids: string[] }> {
  return app.run(
    `const rows = [...document.querySelectorAll(".tg-chat-row")];
     return {
       titles: rows.map((r) => r.querySelector(".tg-chat-title").textContent),
       ids: rows.map((r) => r.dataset.chatId),
       selected: document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent ?? null,
     };`,
  );
}

const { expectFocus, tab } = focusSteps(focused);

e2eTest(
  import.meta.filename,
  "keyboard only: log in, move to a conversation with the arrows and open it, open a dialog and a menu and close them with Escape",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");

    // The login screen: the theme toggle comes first, then the login name, the password.
    assert.equal(await tab(app), "Светлая тема");
    assert.equal(await tab(app), "username");
    await app.typeKeys(ANNA.ident);
    assert.equal(await tab(app), "current-password");
    await app.typeKeys(ANNA.password);
    await app.press(Key.Enter);
    await app.waitFor(
      "the main layout with the service's conversations",
      `return document.querySelector(".tg-layout") !== null &&
         document.querySelectorAll(".tg-chat-row").length > 3 &&
         [...document.querySelectorAll(".tg-chat-row")].some((row) =>
           row.querySelector(".tg-chat-title")?.textContent !== "Избранное");`,
    );
    const before = await rows(app);
    assert.ok(before.selected, "a conversation is selected");

    // The login form went with the focus: the conversation search has it now.
    await expectFocus(app, "Поиск");

    // Tab through the sidebar into the list: the list is entered on the selected row.
    const stops: string[] = [];
    while (!stops.at(-1)?.startsWith("row ")) {
      assert.ok(stops.length < MAX_TABS_TO_LIST, `Tab never reached the list: ${stops.join(", ")}`);
      stops.push(await tab(app));
    }
    assert.match(stops[0], /^Все/, "the folder tabs come after the search, as one stop");
    assert.equal(stops.at(-1), `row ${before.selected}`);
    const ring = await app.run<string>(
      "return getComputedStyle(document.activeElement).outlineStyle",
    );
    assert.equal(ring, "solid", "the focused row shows a focus ring");

    // Two rows down, then Enter: that conversation opens and its messages are loaded.
    const from = before.titles.indexOf(before.selected!);
    const target = from + 2;
    assert.ok(target < before.titles.length, "the list has two rows below the selected one");
    await app.press(Key.ArrowDown, Key.ArrowDown);
    await expectFocus(app, `row ${before.titles[target]}`);
    assert.equal((await rows(app)).selected, before.selected, "arrows only move focus");
    await app.press(Key.Enter);
    await app.element(".tg-chat-row.active .tg-chat-title", before.titles[target]);
    await e2e.service.waitForRequest(
      "the opened conversation's messages",
      (r) =>
        r.method === "GET" &&
        r.path.startsWith(`/v2/comm/v1/conversations/${before.ids[target]}/messages`),
    );
    await expectFocus(app, `row ${before.titles[target]}`);

    // Back up to the find-user button and open its dialog: focus goes into the dialog's field.
    for (let i = 0; (await focused(app)) !== FIND_USER; i++) {
      assert.ok(i < MAX_TABS_TO_LIST, "Shift+Tab never reached the find-user button");
      await tab(app, true);
    }
    await app.press(Key.Enter);
    await app.element(".tg-modal", undefined);
    await expectFocus(app, "dialog Телефон, @никнейм или имя");
    await app.typeKeys("анна");
    await app.press(Key.Escape);
    await app.waitFor(
      "the dialog to close",
      `return document.querySelector(".tg-modal") === null;`,
    );
    await expectFocus(app, FIND_USER);

    // The sidebar menu: Shift+Tab to its button, Enter opens it onto its first entry, Escape
    // closes it and focus returns to the button.
    assert.equal(await tab(app, true), "Меню");
    await app.press(Key.Enter);
    await app.element(".tg-hamburger-menu");
    await expectFocus(app, "menu Избранное");
    await app.press(Key.Escape);
    await app.waitFor(
      "the sidebar menu to close",
      `return document.querySelector(".tg-hamburger-menu") === null;`,
    );
    await expectFocus(app, "Меню");
  },
);

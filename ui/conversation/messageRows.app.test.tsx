// The message list from the keyboard, through the real root component against the fake host: one
// Tab stop of focusable rows, the arrows, Home and End between them (onto rows that the window
// had not mounted, too), the message menu from a row, and the row's own controls.
import { act, screen, waitFor, within } from "@testing-library/react";
import { vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  composerField,
  openChat,
  rowWith,
  startLoggedIn,
  type User,
} from "../test/messengerHarness";
import { streamBatchApplied } from "../test/streamBatch";

let host: FakeHost;

// Enough older messages before the seeded four that the list mounts only the newest part.
const OLDER = 70;
const TOTAL = OLDER + 4;

// jsdom lays nothing out: the list gets a 500 px view of rows 60 px tall, stacked with the spacers
// as their style says, and a scroll position that scrolling sets, so that the window of mounted
// rows follows the rows that keys bring into view as it does in the application.
const ROW_PX = 60;
const VIEW_PX = 500;

function stackedLayout() {
  const inList = (el: Element) => el.parentElement?.classList.contains("tg-messages") ?? false;
  const isList = (el: Element) => el.classList.contains("tg-messages");
  const height = (el: Element): number => {
    if (!(el instanceof HTMLElement) || !inList(el)) return 0;
    if (el.classList.contains("tg-messages-spacer")) return parseFloat(el.style.height) || 0;
    return el.hasAttribute("data-row-key") ? ROW_PX : 0;
  };
  const content = (list: Element) =>
    Array.from(list.children).reduce((sum, child) => sum + height(child), 0);
  const tops = new WeakMap<Element, number>();
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return height(this);
  });
  vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    if (!inList(this)) return 0;
    let top = 0;
    for (const sibling of this.parentElement!.children) {
      if (sibling === this) break;
      top += height(sibling);
    }
    return top;
  });
  vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
    return isList(this) ? VIEW_PX : 0;
  });
  vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) {
    return isList(this) ? 600 : 0;
  });
  vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
    return isList(this) ? content(this) : 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return Math.min(tops.get(this) ?? 0, Math.max(0, content(this) - VIEW_PX));
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (
    this: Element,
    value: number,
  ) {
    const next = Math.min(Math.max(0, value), Math.max(0, content(this) - VIEW_PX));
    if (next === (tops.get(this) ?? 0)) return;
    tops.set(this, next);
    // As in a browser, the list hears of its new position after the change, not within it.
    setTimeout(() => act(() => this.dispatchEvent(new Event("scroll"))));
  });
}

/** The scroll events the layout has queued, and the frame the list answers them in, have passed. */
async function scrollsHeard() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

afterEach(() => {
  vi.restoreAllMocks();
});

beforeEach(() => {
  stackedLayout();
  host = installFakeHost();
  const seeded = host.service.messages.get("c-ivan")!;
  const older = Array.from({ length: OLDER }, (_, i) => ({
    id: `old-${i + 1}`,
    sender_name: i % 2 === 0 ? "Иван Смирнов" : "Анна Петрова",
    is_own: i % 2 === 1,
    body: `Старое ${i + 1}`,
    created_at: "2026-12-15T08:00:00Z",
  }));
  host.service.messages.set("c-ivan", [...older, ...seeded]);
});

async function openIvan(): Promise<User> {
  const { user } = await startLoggedIn(host);
  await openChat(user, "Иван Смирнов", "До встречи!");
  return user;
}

const log = () => screen.getByRole("log", { name: "Сообщения" });

/** The row that has focus, by its message id; anything else by its tag. */
function focusedRow(): string {
  const active = document.activeElement as HTMLElement | null;
  if (active?.getAttribute("role") === "article") return active.dataset.messageId!;
  return `not a row: ${active?.tagName ?? "nothing"}`;
}

const mountedIds = () =>
  Array.from(log().querySelectorAll<HTMLElement>("[role=article]")).map((r) => r.dataset.messageId);

/** Tabs from the composer backwards into the list, the way a reader comes up from typing. */
async function enterListFromComposer(user: User) {
  composerField().focus();
  // The composer's own buttons before its field come first.
  for (let stops = 0; !log().contains(document.activeElement) && stops < 10; stops++) {
    await user.tab({ shift: true });
  }
}

describe("the message list as one Tab stop of rows", () => {
  it("is a named polite log of articles with their places among all messages", async () => {
    await openIvan();
    const list = log();
    expect(list).toHaveAttribute("aria-relevant", "additions");
    await waitFor(() => expect(list).toHaveAttribute("aria-live", "polite"));
    const newest = rowWith("До встречи!");
    expect(newest).toHaveAttribute("aria-posinset", String(TOTAL));
    expect(newest).toHaveAttribute("aria-setsize", String(TOTAL));
    // Only part of the conversation is mounted, so moving to the first row must mount it.
    expect(mountedIds()).not.toContain("old-1");
    const stops = Array.from(list.querySelectorAll("[role=article]")).filter(
      (row) => (row as HTMLElement).tabIndex === 0,
    );
    expect(stops).toEqual([newest]);
  });

  it("is silent while the reader is among older messages, and polite again at the newest", async () => {
    const user = await openIvan();
    await waitFor(() => expect(log()).toHaveAttribute("aria-live", "polite"));
    await enterListFromComposer(user);
    await user.keyboard("{Home}");
    await waitFor(() => expect(focusedRow()).toBe("old-1"));
    expect(log()).toHaveAttribute("aria-live", "off");
    await user.keyboard("{End}");
    await waitFor(() => expect(focusedRow()).toBe("i4"));
    await waitFor(() => expect(log()).toHaveAttribute("aria-live", "polite"));
  });

  it.each([
    ["Tab from the header", false],
    ["Shift+Tab from the composer", true],
  ])("%s lands on the newest row, past the controls of older rows", async (_name, back) => {
    const user = await openIvan();
    if (back) await enterListFromComposer(user);
    else {
      // The last stop above the list; the photo of an older row is the list's first control.
      const above = screen.getAllByRole("button", { name: "Информация о чате" })[0];
      above.focus();
      let guard = 0;
      while (!log().contains(document.activeElement) && guard++ < 10) await user.tab();
    }
    expect(focusedRow()).toBe("i4");
  });

  it("comes back to the row the reader left, while it is mounted", async () => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(focusedRow()).toBe("i2");
    await enterListFromComposer(user);
    expect(focusedRow()).toBe("i2");
  });

  it.each([
    ["ArrowUp", "{ArrowUp}", "i3"],
    ["ArrowUp twice", "{ArrowUp}{ArrowUp}", "i2"],
    ["ArrowDown at the newest stays", "{ArrowDown}", "i4"],
    ["Home goes to the first, which was not mounted", "{Home}", "old-1"],
    ["Home then ArrowDown", "{Home}{ArrowDown}", "old-2"],
    ["Home then End", "{Home}{End}", "i4"],
    ["ArrowUp past the mounted rows", "{ArrowUp>40/}", "old-34"],
    ["Home, then ArrowDown past the mounted rows", "{Home}{ArrowDown>50/}", "old-51"],
  ])("%s moves focus to that row", async (_name, keys, expected) => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard(keys);
    await waitFor(() => expect(focusedRow()).toBe(expected));
    const row = document.activeElement as HTMLElement;
    expect(row.tabIndex).toBe(0);
    // The row is in view, and stays there once the list has heard of its own scrolling.
    await scrollsHeard();
    const list = log();
    expect(row.offsetTop).toBeGreaterThanOrEqual(list.scrollTop);
    expect(row.offsetTop + ROW_PX).toBeLessThanOrEqual(list.scrollTop + VIEW_PX);
    expect(log().querySelectorAll('[role=article][tabindex="0"]')).toHaveLength(1);
  });

  it.each([
    ["Shift+F10", "{Shift>}{F10}{/Shift}"],
    ["the context-menu key", "{ContextMenu}"],
    ["Enter", "{Enter}"],
  ])("%s opens the row's message menu, and Escape gives focus back to the row", async (_n, key) => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{ArrowUp}{ArrowUp}");
    await user.keyboard(key);
    const menu = screen.getByRole("menu", { name: "Сообщение" });
    expect(menu.contains(document.activeElement)).toBe(true);
    // It is this row's menu: editing is offered for the own message only.
    expect(within(menu).getByRole("menuitem", { name: "Редактировать" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focusedRow()).toBe("i2");
  });

  it("a menu entry acts on the focused row: Ответить quotes that message", async () => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{Home}");
    await waitFor(() => expect(focusedRow()).toBe("old-1"));
    await user.keyboard("{Enter}");
    await user.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Ответить" }));
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent("Старое 1");
  });

  it("Tab from a row goes through its toolbar and bubble controls, then out of the list", async () => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{ArrowUp}{ArrowUp}");
    const row = rowWith("Отлично");
    const names: string[] = [];
    for (;;) {
      await user.tab();
      const active = document.activeElement as HTMLElement;
      if (!row.contains(active)) break;
      names.push(active.getAttribute("title") ?? active.textContent!.trim());
    }
    expect(names).toEqual([
      "Ответить",
      "Редактировать",
      "Перенести / Переслать в другой чат или тему",
      "Закрепить",
      "Лайк",
      "Огонь",
      "Удалить",
      "👍 1",
    ]);
    expect(log().contains(document.activeElement)).toBe(false);
    // Shift+Tab from the row itself leaves the list upwards, not into an older row.
    await user.tab({ shift: true });
    expect(row.contains(document.activeElement)).toBe(true);
    row.focus();
    await user.tab({ shift: true });
    expect(log().contains(document.activeElement)).toBe(false);
  });

  it.each([
    ["Tab", false],
    ["Shift+Tab", true],
  ])("%s in the forward dialog opened from a row stays in the dialog", async (_name, back) => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{Enter}");
    const menu = screen.getByRole("menu");
    await user.click(within(menu).getByRole("menuitem", { name: "Перенести в чат / тему" }));
    const dialog = await screen.findByRole("dialog");
    for (let i = 0; i < 6; i++) {
      await user.tab({ shift: back });
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
  });

  it("the view count is a named button that opens who viewed the message", async () => {
    const { user } = await startLoggedIn(host);
    await openChat(user, "Новости KIVO", "Вышла версия 0.1.0");
    const views = screen.getByRole("button", { name: "Кто посмотрел: 87" });
    views.focus();
    await user.keyboard("{Enter}");
    expect(await screen.findByRole("dialog")).toBeInTheDocument();
  });
});

describe("focus kept on a row", () => {
  it("a new message in the open conversation leaves focus on an older row in place", async () => {
    const user = await openIvan();
    await enterListFromComposer(user);
    await user.keyboard("{Home}");
    await waitFor(() => expect(focusedRow()).toBe("old-1"));
    const stream = host.eventSockets.open()[0];
    act(() => stream.accept());
    act(() =>
      stream.receive(
        JSON.stringify({
          type: "message",
          conversation_id: "c-ivan",
          message: { id: "live-1", body: "Новое", sender_id: "u2", sender_name: "Иван Смирнов" },
        }),
      ),
    );
    await streamBatchApplied();
    await waitFor(() => expect(rowWith("Старое 1")).toHaveAttribute("aria-setsize", "75"));
    expect(focusedRow()).toBe("old-1");
  });

  it.each([
    ["a row in the middle", "{ArrowUp}{ArrowUp}", "i2", "i3"],
    ["the newest row", "", "i4", "i3"],
  ])("deleting %s moves focus to its neighbour", async (_name, keys, deleted, neighbour) => {
    const user = await openIvan();
    await enterListFromComposer(user);
    if (keys) await user.keyboard(keys);
    expect(focusedRow()).toBe(deleted);
    await user.keyboard("{Enter}");
    await user.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Удалить" }));
    await waitFor(() => expect(mountedIds()).not.toContain(deleted));
    await waitFor(() => expect(focusedRow()).toBe(neighbour));
  });
});

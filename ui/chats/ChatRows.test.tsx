import { act, fireEvent, render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ChatItem } from "../service/chatRecord";
import { ChatRows, type ChatRowsProps } from "./ChatRows";
import { FALLBACK_VIEWPORT_HEIGHT, OVERSCAN_ROWS } from "./listWindow";

const ROW = 64;

function chat(n: number): ChatItem {
  return {
    id: `c${n}`,
    title: `Беседа ${n}`,
    initials: "Б",
    color: "#336699",
    kind: "group",
    status: "",
    online: false,
    p2p: false,
    unread: 0,
    messages: [],
  };
}

const chats = (count: number) => Array.from({ length: count }, (_, i) => chat(i));

function renderRows(props: Partial<ChatRowsProps> & { chats: ChatItem[] }) {
  const onSelect = vi.fn<ChatRowsProps["onSelect"]>();
  const onMenu = vi.fn<ChatRowsProps["onMenu"]>();
  const all: ChatRowsProps = {
    selectedChatId: "",
    filterKey: "all\n",
    onSelect,
    onMenu,
    ...props,
  };
  const view = render(<ChatRows {...all} />);
  const list = view.container.querySelector<HTMLElement>(".tg-chat-list")!;
  const track = list.firstElementChild as HTMLElement;
  const rerender = (next: Partial<ChatRowsProps>) => {
    Object.assign(all, next);
    view.rerender(<ChatRows {...all} />);
  };
  return { ...view, list, track, onSelect, onMenu, rerender };
}

const rows = (list: HTMLElement) => Array.from(list.querySelectorAll<HTMLElement>(".tg-chat-row"));
const titles = (list: HTMLElement) =>
  rows(list).map((row) => row.querySelector(".tg-chat-title")!.textContent);
const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => `Беседа ${from + i}`);

/** Scrolls the list as the engine would and lets the next animation frame run. */
async function scrollTo(list: HTMLElement, top: number) {
  list.scrollTop = top;
  fireEvent.scroll(list);
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

// Before layout the list assumes this many rows in view, plus one partly uncovered.
const inView = Math.ceil(FALLBACK_VIEWPORT_HEIGHT / ROW) + 1;

describe("the windowed conversation list", () => {
  it.each([
    { count: 3, mounted: 3 },
    { count: 40, mounted: inView + OVERSCAN_ROWS },
    { count: 1000, mounted: inView + OVERSCAN_ROWS },
  ])(
    "mounts the first $mounted of $count rows and keeps the height of all",
    ({ count, mounted }) => {
      const { list, track } = renderRows({ chats: chats(count) });
      expect(titles(list)).toEqual(range(0, mounted));
      expect(mounted).toBeLessThan(30);
      expect(track.style.height).toBe(`${count * ROW}px`);
      expect(track.style.paddingTop).toBe("0px");
      expect(rows(list).map((r) => r.getAttribute("aria-posinset"))).toEqual(
        range(0, mounted).map((_, i) => String(i + 1)),
      );
      expect(rows(list).every((r) => r.getAttribute("aria-setsize") === String(count))).toBe(true);
    },
  );

  it.each([
    { name: "to row 500", top: 500 * ROW, first: 500 },
    { name: "into the middle of row 500", top: 500 * ROW + 40, first: 500 },
    { name: "to the bottom", top: 1000 * ROW - FALLBACK_VIEWPORT_HEIGHT, first: 1000 - inView + 1 },
  ])("scrolling $name mounts the rows there and keeps the full height", async ({ top, first }) => {
    const { list, track } = renderRows({ chats: chats(1000) });
    await scrollTo(list, top);
    const start = first - OVERSCAN_ROWS;
    const end = Math.min(1000, first + inView + OVERSCAN_ROWS);
    expect(titles(list)).toEqual(range(start, end));
    expect(track.style.paddingTop).toBe(`${start * ROW}px`);
    expect(track.style.height).toBe(`${1000 * ROW}px`);
    expect(titles(list)).not.toContain("Беседа 0");

    await scrollTo(list, 0);
    expect(titles(list)).toEqual(range(0, inView + OVERSCAN_ROWS));
    expect(track.style.paddingTop).toBe("0px");
  });

  it.each([
    {
      name: "a new filter shows the top of its results",
      filterKey: "all\n7",
      next: chats(1000).filter((c) => c.title.endsWith("7")),
      scrollTop: 0,
      shown: ["Беседа 7", "Беседа 17", "Беседа 27"],
    },
    {
      name: "the same filter with an updated list keeps the place",
      filterKey: "all\n",
      next: chats(1000).map((c) => (c.id === "c600" ? { ...c, unread: 3 } : c)),
      scrollTop: 600 * ROW,
      shown: ["Беседа 594", "Беседа 595", "Беседа 596"],
    },
  ])("$name", async ({ filterKey, next, scrollTop, shown }) => {
    const { list, track, rerender } = renderRows({ chats: chats(1000) });
    await scrollTo(list, 600 * ROW);
    expect(titles(list)[0]).toBe("Беседа 594");

    rerender({ chats: next, filterKey });
    expect(list.scrollTop).toBe(scrollTop);
    expect(titles(list).slice(0, 3)).toEqual(shown);
    expect(track.style.height).toBe(`${next.length * ROW}px`);
  });

  it("shows the top for a new filter that comes before the frame of a scroll", async () => {
    const { list, rerender } = renderRows({ chats: chats(1000) });
    list.scrollTop = 300 * ROW;
    fireEvent.scroll(list);
    rerender({ chats: chats(1000).slice(1), filterKey: "all\n1" });
    expect(list.scrollTop).toBe(0);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(titles(list).slice(0, 2)).toEqual(["Беседа 1", "Беседа 2"]);
  });

  it("keeps the selected row marked wherever it is mounted, and its clicks and menu work", async () => {
    const list1000 = chats(1000);
    const { list, onSelect, onMenu } = renderRows({ chats: list1000, selectedChatId: "c700" });
    expect(list.querySelector(".tg-chat-row.active")).toBeNull();

    await scrollTo(list, 695 * ROW);
    const active = list.querySelectorAll(".tg-chat-row.active");
    expect(active).toHaveLength(1);
    expect(active[0]).toHaveTextContent("Беседа 700");
    expect(active[0]).toHaveAttribute("aria-selected", "true");
    expect(active[0]).toHaveAttribute("aria-posinset", "701");

    fireEvent.click(active[0]);
    expect(onSelect).toHaveBeenCalledWith(list1000[700]);
    const other = rows(list).find((r) => r.textContent?.includes("Беседа 705"))!;
    fireEvent.contextMenu(other);
    expect(onMenu).toHaveBeenCalledTimes(1);
    expect(onMenu.mock.calls[0][1]).toBe(list1000[705]);

    await scrollTo(list, 0);
    expect(list.querySelector(".tg-chat-row.active")).toBeNull();
    await scrollTo(list, 690 * ROW);
    expect(list.querySelector(".tg-chat-row.active")).toHaveTextContent("Беседа 700");
  });

  it("follows the list's height and the row height the layout gives", async () => {
    let resized: (() => void) | null = null;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized = callback;
        }
        observe() {}
        disconnect() {
          resized = null;
        }
      },
    );
    const rowHeight = vi
      .spyOn(HTMLElement.prototype, "offsetHeight", "get")
      .mockImplementation(function (this: HTMLElement) {
        return this.classList.contains("tg-chat-row") ? 80 : 0;
      });
    let height = 400;
    const clientHeight = vi
      .spyOn(HTMLElement.prototype, "clientHeight", "get")
      .mockImplementation(function (this: HTMLElement) {
        return this.classList.contains("tg-chat-list") ? height : 0;
      });
    try {
      const { list, track, unmount } = renderRows({ chats: chats(1000) });
      // 400 px of 80 px rows: five in view, one partly uncovered, the overscan below.
      expect(titles(list)).toEqual(range(0, 6 + OVERSCAN_ROWS));
      expect(track.style.height).toBe(`${1000 * 80}px`);

      height = 1600;
      act(() => resized!());
      expect(titles(list)).toEqual(range(0, 21 + OVERSCAN_ROWS));

      await scrollTo(list, 100 * 80);
      expect(titles(list)[0]).toBe(`Беседа ${100 - OVERSCAN_ROWS}`);
      expect(track.style.paddingTop).toBe(`${(100 - OVERSCAN_ROWS) * 80}px`);

      unmount();
      expect(resized).toBeNull();
    } finally {
      rowHeight.mockRestore();
      clientHeight.mockRestore();
    }
  });
});

describe("the conversation list from the keyboard", () => {
  const focusedTitle = () =>
    (document.activeElement as HTMLElement | null)
      ?.closest(".tg-chat-row")
      ?.querySelector(".tg-chat-title")?.textContent;
  const tabStops = (list: HTMLElement) =>
    rows(list)
      .filter((row) => row.tabIndex === 0)
      .map((row) => row.querySelector(".tg-chat-title")!.textContent);
  const rowTitled = (list: HTMLElement, title: string) =>
    rows(list).find((row) => row.querySelector(".tg-chat-title")!.textContent === title)!;

  it("is one tab stop, on the selected row, and marks the selected row as such", () => {
    const { list } = renderRows({ chats: chats(5), selectedChatId: "c2" });
    expect(list).toHaveAttribute("role", "listbox");
    expect(tabStops(list)).toEqual(["Беседа 2"]);
    expect(rows(list).map((r) => r.getAttribute("aria-selected"))).toEqual([
      "false",
      "false",
      "true",
      "false",
      "false",
    ]);
    expect(rows(list).every((r) => r.getAttribute("role") === "option")).toBe(true);
  });

  it.each([
    { keys: ["{ArrowDown}"], from: 2, to: "Беседа 3" },
    { keys: ["{ArrowDown}", "{ArrowDown}", "{ArrowDown}"], from: 2, to: "Беседа 5" },
    { keys: ["{ArrowUp}"], from: 2, to: "Беседа 1" },
    { keys: ["{ArrowUp}", "{ArrowUp}", "{ArrowUp}"], from: 1, to: "Беседа 0" },
    { keys: ["{ArrowDown}"], from: 39, to: "Беседа 39" },
    { keys: ["{Home}"], from: 30, to: "Беседа 0" },
    { keys: ["{End}"], from: 0, to: "Беседа 39" },
    { keys: ["{End}", "{ArrowUp}", "{Home}", "{ArrowDown}"], from: 5, to: "Беседа 1" },
  ])(
    "$keys from row $from focuses $to and moves the tab stop along",
    async ({ keys, from, to }) => {
      const { list, onSelect } = renderRows({ chats: chats(40), selectedChatId: `c${from}` });
      // A selected row beyond the mounted window is brought into it first.
      if (!rows(list).some((r) => r.tabIndex === 0 && r.dataset.chatId === `c${from}`)) {
        await scrollTo(list, Math.max(0, from - 3) * ROW);
      }
      const user = userEvent.setup();
      await user.tab();
      expect(focusedTitle()).toBe(`Беседа ${from}`);
      for (const key of keys) await user.keyboard(key);
      expect(focusedTitle()).toBe(to);
      expect(tabStops(list)).toEqual([to]);
      expect(onSelect).not.toHaveBeenCalled();
    },
  );

  it.each(["{Enter}", " "])("%s opens the focused conversation like a click", async (key) => {
    const list40 = chats(40);
    const { onSelect } = renderRows({ chats: list40, selectedChatId: "c0" });
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    await user.keyboard(key);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(onSelect).toHaveBeenCalledWith(list40[2]);
  });

  it("keeps focus on its conversation when the list is reloaded and reordered", async () => {
    const { list, rerender } = renderRows({ chats: chats(40), selectedChatId: "c0" });
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(focusedTitle()).toBe("Беседа 3");

    // A reload brings new objects in a new order: the focused conversation moves to the top.
    const reordered = chats(40).map((c) => ({ ...c, unread: 1 }));
    reordered.unshift(...reordered.splice(3, 1));
    rerender({ chats: reordered });
    expect(focusedTitle()).toBe("Беседа 3");
    expect(rows(list)[0]).toBe(document.activeElement);
    expect(tabStops(list)).toEqual(["Беседа 3"]);

    // Moved far down, out of the mounted window: the list follows it there.
    const sunk = chats(40);
    sunk.push(...sunk.splice(3, 1));
    rerender({ chats: sunk });
    expect(focusedTitle()).toBe("Беседа 3");
    expect(rowTitled(list, "Беседа 3")).toHaveAttribute("aria-posinset", "40");
    await user.keyboard("{ArrowUp}");
    expect(focusedTitle()).toBe("Беседа 39");
  });

  it("does not scroll after a clicked row that a reload moves away", async () => {
    const { list, rerender } = renderRows({ chats: chats(40), selectedChatId: "c0" });
    const user = userEvent.setup();
    await user.click(rowTitled(list, "Беседа 3"));
    expect(focusedTitle()).toBe("Беседа 3");
    const sunk = chats(40);
    sunk.push(...sunk.splice(3, 1));
    rerender({ chats: sunk });
    expect(list.scrollTop).toBe(0);
    expect(titles(list)[0]).toBe("Беседа 0");
  });

  it("leaves the list where the user scrolls it, away from the focused row and back", async () => {
    const { list, rerender } = renderRows({ chats: chats(1000), selectedChatId: "c0" });
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard("{ArrowDown}");
    expect(focusedTitle()).toBe("Беседа 1");

    await scrollTo(list, 500 * ROW);
    expect(list.scrollTop).toBe(500 * ROW);
    expect(titles(list)).not.toContain("Беседа 1");
    // A reload while it is scrolled away does not pull the list back either.
    rerender({ chats: chats(1000).map((c) => ({ ...c })) });
    expect(list.scrollTop).toBe(500 * ROW);

    await scrollTo(list, 0);
    expect(focusedTitle()).toBe("Беседа 1");
    expect(list.scrollTop).toBe(0);
  });

  it("lets go of the row once focus moves elsewhere: the selected row is the tab stop again", async () => {
    const view = render(
      <>
        <ChatRows
          chats={chats(5)}
          selectedChatId="c1"
          filterKey="all\n"
          onSelect={() => {}}
          onMenu={() => {}}
        />
        <button type="button">дальше</button>
      </>,
    );
    const list = view.container.querySelector<HTMLElement>(".tg-chat-list")!;
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(tabStops(list)).toEqual(["Беседа 3"]);
    await user.tab();
    expect(document.activeElement).toHaveTextContent("дальше");
    expect(tabStops(list)).toEqual(["Беседа 1"]);
    view.rerender(
      <>
        <ChatRows
          chats={chats(5).reverse()}
          selectedChatId="c1"
          filterKey="all\n"
          onSelect={() => {}}
          onMenu={() => {}}
        />
        <button type="button">дальше</button>
      </>,
    );
    // A reload while focus is elsewhere does not pull it back into the list.
    expect(document.activeElement).toHaveTextContent("дальше");
  });
});

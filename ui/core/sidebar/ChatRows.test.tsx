import { act, fireEvent, render } from "@testing-library/react";
import type { ChatItem } from "../chatList";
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
    expect(active[0]).toHaveAttribute("aria-current", "true");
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

import { act, fireEvent, render } from "@testing-library/react";
import type { ComponentProps } from "react";
import type { ChatItem } from "../service/chatRecord";
import { installFakeHost } from "../test/fakeHost";
import { ChatPane } from "./ChatPane";
import { toMessageItem, type MessageItem } from "../service/messageRecord";

// jsdom lays nothing out: the list's heights are set by the test, and the size observer reports
// only what the test says has changed, the way a browser reports a row that an image has grown.
class FakeResizeObserver {
  static live: FakeResizeObserver[] = [];
  readonly targets = new Set<Element>();
  private fresh: Element[] = [];

  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.live.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
    this.fresh.push(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
    FakeResizeObserver.live = FakeResizeObserver.live.filter((o) => o !== this);
  }
  /** The first report of every newly observed element, as a browser gives on the next frame. */
  reportNew() {
    const entries = this.fresh.filter((t) => this.targets.has(t));
    this.fresh = [];
    if (entries.length) this.report(entries);
  }
  report(targets: Element[]) {
    const entries = targets
      .filter((t) => this.targets.has(t))
      .map((target) => ({ target }) as ResizeObserverEntry);
    if (entries.length) this.callback(entries, this as unknown as ResizeObserver);
  }
}

/**
 * A layout for the message list, which jsdom does not lay out: every child of the list stacked
 * without padding or gaps, rows as tall as `heights` says for their message id (100 by default),
 * spacers as tall as their style, anything else nothing; a viewport of `box.view`.
 */
function fakeLayout(list: HTMLElement) {
  const heights = new Map<string, number>();
  const box = { view: 500, top: 0 };
  const heightOf = (el: Element): number => {
    if (!(el instanceof HTMLElement)) return 0;
    if (el.classList.contains("tg-messages-spacer")) return parseFloat(el.style.height) || 0;
    const id = el.getAttribute("data-message-id");
    return id === null ? 0 : (heights.get(id) ?? 100);
  };
  const content = () => Array.from(list.children).reduce((sum, el) => sum + heightOf(el), 0);
  const max = () => Math.max(0, content() - box.view);
  layoutOf = {
    offsetHeight: (el) => (el.parentElement === list ? heightOf(el) : 0),
    offsetTop: (el) => {
      if (el.parentElement !== list) return 0;
      let top = 0;
      for (const sibling of list.children) {
        if (sibling === el) break;
        top += heightOf(sibling);
      }
      return top;
    },
  };
  Object.defineProperties(list, {
    clientHeight: { configurable: true, get: () => box.view },
    clientWidth: { configurable: true, get: () => 600 },
    scrollHeight: { configurable: true, get: () => content() },
    scrollTop: {
      configurable: true,
      get: () => Math.min(box.top, max()),
      set: (value: number) => {
        const next = Math.min(Math.max(0, value), max());
        if (next === box.top) return;
        box.top = next;
        fireEvent.scroll(list);
      },
    },
  });
  const row = (id: string) => list.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
  return {
    box,
    heights,
    row,
    /** Where a row is in the viewport, or null when it is not mounted. */
    onScreen: (id: string) => {
      const el = row(id);
      return el ? layoutOf!.offsetTop(el) - list.scrollTop : null;
    },
    atEnd: () => list.scrollTop === max(),
    /** A scroll that only the position tells about: the keyboard, a touch, the scroll bar. */
    async userScrollsTo(top: number) {
      await act(async () => {
        list.scrollTop = top;
        await nextFrame();
      });
    },
    async wheel(deltaY: number) {
      await act(async () => {
        fireEvent.wheel(list, { deltaY });
        list.scrollTop = list.scrollTop + deltaY;
        await nextFrame();
      });
    },
  };
}

let layoutOf: {
  offsetHeight: (el: HTMLElement) => number;
  offsetTop: (el: HTMLElement) => number;
} | null = null;

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(resolve));
}

const chat = (messages: MessageItem[], id = "c1"): ChatItem => ({
  id,
  title: "Анна",
  initials: "АН",
  color: "#16a34a",
  kind: "direct",
  status: "",
  online: true,
  p2p: true,
  unread: 0,
  isRemote: true,
  messages,
});

const message = (i: number, own = false) =>
  toMessageItem({ id: `m${i}`, body: `сообщение ${i}`, is_own: own });
const history = (count: number) => Array.from({ length: count }, (_, i) => message(i));

beforeEach(() => {
  installFakeHost();
  FakeResizeObserver.live = [];
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  layoutOf = null;
  for (const name of ["offsetHeight", "offsetTop"] as const) {
    vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(function (this: HTMLElement) {
      return layoutOf ? layoutOf[name](this) : 0;
    });
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function renderList(messages: MessageItem[], query = "") {
  const props = {
    chat: chat(messages),
    topicCount: 0,
    selectedTopicId: "general",
    messageSearchQuery: query,
    onPreview: () => {},
  };
  const view = render(<ChatPane {...props} />);
  const list = view.container.querySelector<HTMLElement>(".tg-messages")!;
  const layout = fakeLayout(list);
  const observer = () => {
    expect(FakeResizeObserver.live).toHaveLength(1);
    return FakeResizeObserver.live[0];
  };
  // The list is laid out: the size observer's first reports.
  await act(async () => {
    observer().report([list]);
    observer().reportNew();
    await nextFrame();
  });
  const rows = () => Array.from(list.querySelectorAll<HTMLElement>(".tg-msg-row"));
  const ids = () => rows().map((r) => r.getAttribute("data-message-id"));
  /** A row's pictures finish loading: it grows. */
  const grows = (id: string, to: number) =>
    act(() => {
      layout.heights.set(id, to);
      observer().report([layout.row(id)!]);
    });
  const show = (next: MessageItem[], extra: Partial<ComponentProps<typeof ChatPane>> = {}) =>
    act(async () => {
      view.rerender(<ChatPane {...props} chat={chat(next)} {...extra} />);
      observer().reportNew();
      await nextFrame();
    });
  return { ...view, props, list, layout, observer, rows, ids, grows, show };
}

describe("the message list mounts only the rows in and near its view", () => {
  it("of a long conversation, ending with the newest message in view", async () => {
    const { rows, ids, layout } = await renderList(history(1000));
    // A 500 px view of 100 px rows with the overscan: a few dozen rows, not a thousand.
    expect(rows().length).toBeLessThan(30);
    expect(ids().at(-1)).toBe("m999");
    expect(layout.atEnd()).toBe(true);
    expect(layout.onScreen("m999")).toBe(400);
    // Each mounted row still tells its place in the whole list.
    const first = rows()[0];
    expect(first.getAttribute("aria-posinset")).toBe(String(Number(ids()[0]!.slice(1)) + 1));
    expect(rows().at(-1)!.getAttribute("aria-posinset")).toBe("1000");
    expect(first.getAttribute("aria-setsize")).toBe("1000");
  });

  it("and mounts older ones as the reader scrolls up, keeping the row at the top in place", async () => {
    const { ids, layout, list } = await renderList(history(1000));
    // The older rows are taller than the ones measured so far: the spacer's guess was short.
    for (let i = 0; i < 990; i += 1) layout.heights.set(`m${i}`, 130);
    for (let step = 0; step < 12; step += 1) await layout.wheel(-300);
    const top = ids()[0]!;
    expect(Number(top.slice(1))).toBeLessThan(960);
    const shown = layout.row(`m${Number(ids().at(-1)!.slice(1)) - 10}`)!;
    const id = shown.getAttribute("data-message-id")!;
    const before = layout.onScreen(id);
    await layout.userScrollsTo(list.scrollTop - 10);
    expect(layout.onScreen(id)).toBe(before! + 10);
    expect(layout.atEnd()).toBe(false);
  });
});

describe("the view stays on the newest message", () => {
  it("while pictures above it load, and their first report moves nothing", async () => {
    const { layout, grows } = await renderList(history(6));
    expect(layout.box.top).toBe(100);
    await grows("m0", 400);
    expect(layout.box.top).toBe(400);
    expect(layout.atEnd()).toBe(true);
    await grows("m4", 364);
    expect(layout.atEnd()).toBe(true);
  });

  it("when the list itself gets shorter", async () => {
    const { list, layout, observer } = await renderList(history(6));
    await act(async () => {
      // A taller composer leaves less room: the same content, 100 less of it in view.
      layout.box.view = 400;
      observer().report([list]);
    });
    expect(layout.box.top).toBe(200);
  });

  it("as messages arrive, with a bounded number of rows mounted", async () => {
    const { layout, rows, show } = await renderList(history(50));
    let messages = history(50);
    for (let i = 50; i < 120; i += 1) {
      messages = [...messages, message(i)];
      await show(messages);
    }
    expect(layout.atEnd()).toBe(true);
    expect(layout.onScreen("m119")).toBe(400);
    expect(rows().length).toBeLessThan(30);
  });

  it.each([
    ["over the same content", false],
    ["while a picture above grew", true],
  ])("not when a row takes focus between a scroll and its event, %s", async (_name, grew) => {
    const { list, layout } = await renderList(history(10));
    expect(layout.atEnd()).toBe(true);
    // The position moves and the scroll event would come with the next frame; the press of the
    // pointer focuses a row before that, which renders the list.
    if (grew) layout.heights.set("m0", 300);
    layout.box.top = 150;
    act(() => list.querySelector<HTMLElement>('[data-message-id="m3"]')!.focus());
    expect(document.activeElement).toHaveAttribute("data-message-id", "m3");
    expect(list.scrollTop).toBe(150);
    await act(async () => {
      fireEvent.scroll(list);
      await nextFrame();
    });
    expect(list.scrollTop).toBe(150);
  });

  it("until the user scrolls up, and again once they are back at the end", async () => {
    const { layout, grows } = await renderList(history(10));
    await layout.userScrollsTo(130);
    // Pictures load in rows above the one at the top of the view and below it: that row stays.
    await grows("m0", 400);
    expect(layout.onScreen("m0")).toBe(-430);
    expect(layout.onScreen("m1")).toBe(-30);
    await grows("m3", 300);
    expect(layout.onScreen("m1")).toBe(-30);

    await layout.userScrollsTo(layout.box.top + 100);
    await grows("m1", 200);
    expect(layout.atEnd()).toBe(false);

    await layout.userScrollsTo(100_000);
    await grows("m1", 300);
    expect(layout.atEnd()).toBe(true);
  });
});

describe("the engine's own moves", () => {
  it("a position that went back while the content changed is not the reader scrolling up", async () => {
    const { list, layout, grows } = await renderList(history(10));
    // The content got shorter (the view is clamped back), then a picture made it taller again
    // before the scroll was reported.
    act(() => {
      layout.box.top = 300;
      layout.heights.set("m9", 150);
      fireEvent.scroll(list);
    });
    await grows("m0", 300);
    expect(layout.atEnd()).toBe(true);
  });
});

describe("arriving messages", () => {
  it("bring the newest into view, for a reader who scrolled up too", async () => {
    const { layout, show } = await renderList(history(40));
    await layout.wheel(-900);
    expect(layout.atEnd()).toBe(false);
    await show([...history(40), message(40)]);
    expect(layout.atEnd()).toBe(true);
    expect(layout.onScreen("m40")).toBe(400);
  });

  it("in another topic still bring the newest into view while it is followed", async () => {
    const { layout, show } = await renderList(history(10));
    const other = toMessageItem({ id: "t", body: "в другой теме", topic_id: "x" });
    await show([...history(10), other], { topicCount: 2 });
    expect(layout.atEnd()).toBe(true);
  });
});

describe("filters and conversations", () => {
  it("rows that come back as the in-chat search is cleared do not move the view", async () => {
    const { layout, rows, show, grows } = await renderList(history(6), "сообщение 5");
    expect(rows()).toHaveLength(1);
    expect(layout.atEnd()).toBe(true);
    await show(history(6), { messageSearchQuery: "" });
    expect(rows()).toHaveLength(6);
    expect(layout.box.top).toBe(0);
    // Back at the end, growth is followed again.
    await layout.userScrollsTo(100_000);
    await grows("m2", 300);
    expect(layout.atEnd()).toBe(true);
  });

  it.each([
    ["another conversation", { chat: chat(history(200), "c2") }, "m199"],
    ["another topic", { selectedTopicId: "t" }, "t199"],
  ])("%s opens at its newest message", async (_name, change, newest) => {
    const inTopic = Array.from({ length: 200 }, (_, i) =>
      toMessageItem({ id: `t${i}`, body: `в теме ${i}`, topic_id: "t" }),
    );
    const { layout, props, rerender, observer } = await renderList([...history(300), ...inTopic]);
    const grouped = { ...props, topicCount: 2 };
    await act(async () => {
      rerender(<ChatPane {...grouped} />);
      await nextFrame();
    });
    await layout.wheel(-300);
    await layout.userScrollsTo(0);
    expect(layout.atEnd()).toBe(false);
    await act(async () => {
      rerender(<ChatPane {...grouped} {...change} />);
      observer().reportNew();
      await nextFrame();
    });
    expect(layout.atEnd()).toBe(true);
    expect(layout.onScreen(newest)).toBe(400);
  });

  it("not when a catch-up after a lost connection brings messages to a reader who scrolled up", async () => {
    const { layout, show } = await renderList(history(40));
    await layout.wheel(-900);
    const top = layout.onScreen("m30");
    const missed = [...history(40), message(40), message(41)];
    await show(missed, { caughtUp: { chatId: "c1", count: 42 } });
    expect(layout.onScreen("m30")).toBe(top);
    expect(layout.atEnd()).toBe(false);
    // The next message after it is news again: the list goes to it.
    await show([...missed, message(42)], { caughtUp: { chatId: "c1", count: 42 } });
    expect(layout.atEnd()).toBe(true);
  });

  it("but to the end for a reader who was there when the catch-up came", async () => {
    const { layout, show } = await renderList(history(40));
    await show([...history(40), message(40)], { caughtUp: { chatId: "c1", count: 41 } });
    expect(layout.atEnd()).toBe(true);
  });

  it("and with the same message in view when the catch-up's rows replace older ones above it", async () => {
    const { layout, show } = await renderList(history(40));
    await layout.wheel(-900);
    const top = layout.onScreen("m30");
    const caughtUp = [...history(40).slice(5), message(40), message(41)];
    await show(caughtUp, { caughtUp: { chatId: "c1", count: 37 } });
    expect(layout.onScreen("m30")).toBe(top);
    expect(layout.atEnd()).toBe(false);
  });
});

import { act, fireEvent, render } from "@testing-library/react";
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

/** Scroll geometry of the message list: a viewport of `view` over `height` of content. */
function layOut(list: HTMLElement, height: number) {
  const box = { height, top: 0, view: 500 };
  const max = () => Math.max(0, box.height - box.view);
  Object.defineProperties(list, {
    clientHeight: { configurable: true, get: () => box.view },
    scrollHeight: { configurable: true, get: () => box.height },
    scrollTop: {
      configurable: true,
      get: () => box.top,
      set: (value: number) => (box.top = Math.min(Math.max(0, value), max())),
    },
  });
  return {
    box,
    /** The end is in view when nothing is left below the viewport. */
    atEnd: () => box.top === max(),
    /** A scroll that only the position tells about: the keyboard, a touch, the scroll bar. */
    userScrollsTo(top: number) {
      list.scrollTop = top;
      fireEvent.scroll(list);
    },
    wheel(deltaY: number) {
      fireEvent.wheel(list, { deltaY });
      list.scrollTop = box.top + deltaY;
      fireEvent.scroll(list);
    },
  };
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

const history = Array.from({ length: 6 }, (_, i) =>
  toMessageItem({ id: `m${i}`, body: `сообщение ${i}` }),
);

let geometry: ReturnType<typeof layOut> | null = null;
/** The list's own smooth scrolls: asked for, and whether they finish at once. */
const smooth = { asked: 0, finishes: true };

beforeEach(() => {
  installFakeHost();
  FakeResizeObserver.live = [];
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  geometry = null;
  smooth.asked = 0;
  smooth.finishes = true;
  // The smooth scroll to the anchor; like any scroll it is announced.
  Element.prototype.scrollIntoView = function scrollIntoView() {
    smooth.asked += 1;
    if (!geometry || !smooth.finishes) return;
    geometry.box.top = Math.max(0, geometry.box.height - geometry.box.view);
    fireEvent.scroll(this.parentElement!);
  };
});

afterEach(() => {
  vi.restoreAllMocks();
});

function renderList(query = "") {
  const props = {
    chat: chat(history),
    topicCount: 0,
    selectedTopicId: "general",
    messageSearchQuery: query,
    onPreview: () => {},
  };
  const view = render(<ChatPane {...props} />);
  const list = view.container.querySelector<HTMLElement>(".tg-messages")!;
  geometry = layOut(list, 1000);
  list.querySelector(".tg-messages-end")!.scrollIntoView();
  const observer = () => {
    expect(FakeResizeObserver.live).toHaveLength(1);
    return FakeResizeObserver.live[0];
  };
  const rows = () => Array.from(list.querySelectorAll(".tg-msg-row"));
  /** Pictures in the first row finish loading: the content grows above the viewport. */
  const pictureLoads = (by: number) =>
    act(() => {
      geometry!.box.height += by;
      observer().report([rows()[0]]);
    });
  act(() => observer().reportNew());
  return { ...view, props, list, geometry, observer, rows, pictureLoads };
}

describe("the view stays on the newest message", () => {
  it("while pictures above it load, and their first report moves nothing", () => {
    const { geometry, pictureLoads } = renderList();
    expect(geometry.box.top).toBe(500);
    pictureLoads(300);
    expect(geometry.box.top).toBe(800);
    expect(geometry.atEnd()).toBe(true);
    pictureLoads(264);
    expect(geometry.atEnd()).toBe(true);
  });

  it("when the list itself gets shorter", () => {
    const { list, geometry, observer } = renderList();
    act(() => {
      // A taller composer leaves less room: the same content, 100 less of it in view.
      geometry.box.view = 400;
      observer().report([list]);
    });
    expect(geometry.box.top).toBe(600);
  });

  it("until the user scrolls up, and again once they are back at the end", () => {
    const { geometry, pictureLoads } = renderList();
    geometry.userScrollsTo(200);
    pictureLoads(300);
    expect(geometry.box.top).toBe(200);

    // Scrolling down without reaching the end does not follow yet.
    geometry.userScrollsTo(400);
    pictureLoads(100);
    expect(geometry.box.top).toBe(400);

    geometry.userScrollsTo(geometry.box.height - 500);
    pictureLoads(100);
    expect(geometry.atEnd()).toBe(true);
  });

  it("again when a new message arrives after the user scrolled away", () => {
    const { geometry, pictureLoads, props, rerender } = renderList();
    geometry.userScrollsTo(100);
    const more = chat([...history, toMessageItem({ id: "new", body: "новое" })]);
    rerender(<ChatPane {...props} chat={more} />);
    geometry.box.top = 100; // the smooth scroll has only begun
    pictureLoads(200);
    expect(geometry.atEnd()).toBe(true);
  });

  it("without moving when rows come back as the in-chat search is cleared", async () => {
    const { geometry, props, rerender, observer, rows } = renderList("сообщение 5");
    expect(rows()).toHaveLength(1);
    expect(geometry.atEnd()).toBe(true);
    rerender(<ChatPane {...props} messageSearchQuery="" />);
    // Let the row observer pick up the rows that came back.
    await act(async () => {});
    expect(rows()).toHaveLength(6);
    geometry.box.height = 1500;
    act(() => observer().reportNew());
    expect(geometry.box.top).toBe(500);
    // Those rows are watched from now on: their own growth is followed again.
    const back = rows()[1];
    expect(observer().targets.has(back)).toBe(true);
    geometry.userScrollsTo(1000);
    act(() => {
      geometry.box.height += 200;
      observer().report([back]);
    });
    expect(geometry.atEnd()).toBe(true);
  });
  it("while its own smooth scroll runs, even if positions step back on the way", () => {
    const { geometry, pictureLoads, props, rerender } = renderList();
    smooth.finishes = false;
    geometry.userScrollsTo(0);
    rerender(<ChatPane {...props} chat={chat([...history, toMessageItem({ id: "n" })])} />);
    const asked = smooth.asked;
    geometry.userScrollsTo(300);
    geometry.userScrollsTo(250);
    pictureLoads(200);
    expect(smooth.asked).toBe(asked + 1);
  });

  it("not once the wheel turns upwards, even during its own scroll", () => {
    const { geometry, pictureLoads, props, rerender } = renderList();
    smooth.finishes = false;
    rerender(<ChatPane {...props} chat={chat([...history, toMessageItem({ id: "n" })])} />);
    const asked = smooth.asked;
    geometry.wheel(-100);
    pictureLoads(200);
    expect(smooth.asked).toBe(asked);
    expect(geometry.box.top).toBe(400);
    // Downwards is no reason to stop following.
    smooth.finishes = true;
    geometry.userScrollsTo(geometry.box.height - geometry.box.view);
    geometry.wheel(50);
    pictureLoads(100);
    expect(geometry.atEnd()).toBe(true);
  });

  it("not when a catch-up after a lost connection brings messages to a reader who scrolled up", () => {
    const { geometry, props, rerender } = renderList();
    geometry.userScrollsTo(100);
    const asked = smooth.asked;
    const missed = [...history, toMessageItem({ id: "m6" }), toMessageItem({ id: "m7" })];
    geometry.box.height = 1200;
    rerender(<ChatPane {...props} chat={chat(missed)} caughtUp={{ chatId: "c1", count: 8 }} />);
    expect(smooth.asked).toBe(asked);
    expect(geometry.box.top).toBe(100);
    // The next message after it is news again: the list goes to it.
    const next = chat([...missed, toMessageItem({ id: "m8" })]);
    rerender(<ChatPane {...props} chat={next} caughtUp={{ chatId: "c1", count: 8 }} />);
    expect(smooth.asked).toBe(asked + 1);
  });

  it("but to the end for a reader who was there when the catch-up came", () => {
    const { geometry, props, rerender } = renderList();
    const missed = [...history, toMessageItem({ id: "m6" })];
    geometry.box.height = 1100;
    rerender(<ChatPane {...props} chat={chat(missed)} caughtUp={{ chatId: "c1", count: 7 }} />);
    expect(geometry.atEnd()).toBe(true);
  });

  it("and with the same message in view when the catch-up's rows replace older ones above it", () => {
    const { geometry, props, rerender } = renderList();
    // Rows of 100 under the 30 of the divider, placed by the scroll position.
    const rect = (top: number, height: number) =>
      ({ top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top }) as DOMRect;
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      if (this.classList.contains("tg-messages")) return rect(0, 500);
      const rows = Array.from(this.parentElement!.querySelectorAll(":scope > [data-row-key]"));
      return rect(30 + rows.indexOf(this) * 100 - geometry.box.top, 100);
    });
    // "сообщение 2" is at the top of the view, 20 of it hidden above.
    geometry.userScrollsTo(250);
    const asked = smooth.asked;
    const caughtUp = [
      ...history.slice(1),
      toMessageItem({ id: "m6" }),
      toMessageItem({ id: "m7" }),
    ];
    rerender(<ChatPane {...props} chat={chat(caughtUp)} caughtUp={{ chatId: "c1", count: 7 }} />);
    expect(smooth.asked).toBe(asked);
    expect(geometry.box.top).toBe(150);
  });
});

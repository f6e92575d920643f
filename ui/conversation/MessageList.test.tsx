import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import type { ChatItem } from "../service/chatRecord";
import { installFakeHost } from "../test/fakeHost";
import { ChatPane } from "./ChatPane";
import { toMessageItem, type MessageItem } from "../service/messageRecord";

const chat = (messages: MessageItem[], id = "c1"): ChatItem => ({
  id,
  title: "Анна",
  initials: "АН",
  color: "#16a34a",
  kind: "direct",
  status: "Личный чат",
  online: true,
  p2p: true,
  unread: 0,
  isRemote: true,
  messages,
});

const pdf = { id: "p", filename: "doc.pdf", media_type: "application/pdf", size: 2048, url: "/p" };
const img = (id: string) => ({
  id,
  filename: `${id}.jpg`,
  media_type: "image/jpeg",
  url: `/${id}`,
});

const layoutClick = vi.fn();

function renderPane(messages: MessageItem[], extra: Partial<Parameters<typeof ChatPane>[0]> = {}) {
  const props = {
    chat: chat(messages),
    topicCount: 0,
    selectedTopicId: "general",
    messageSearchQuery: "",
    onPreview: () => {},
    ...extra,
  };
  // The layout around the pane closes menus on clicks; some clicks must not get there.
  const wrapper = ({ children }: { children: ReactNode }) => (
    <div onClick={layoutClick}>{children}</div>
  );
  return { props, ...render(<ChatPane {...props} />, { wrapper }) };
}

const scrollIntoView = vi.fn();

beforeEach(() => {
  installFakeHost();
  scrollIntoView.mockClear();
  layoutClick.mockClear();
  Element.prototype.scrollIntoView = scrollIntoView;
});

describe("message bubble", () => {
  it("shows the parts of an incoming message in order", async () => {
    const onOpenDetails = vi.fn();
    const onToggleReaction = vi.fn();
    const message = toMessageItem({
      id: "m1",
      sender_name: "Анна",
      body: "см. **файл**",
      created_at: new Date(2026, 0, 1, 10, 5).toISOString(),
      views_count: 3,
      reply_author: "Борис",
      reply_text: "где отчёт?",
      reactions: [
        { emoji: "👍", count: 2, mine: true },
        { emoji: "🔥", count: 1 },
      ],
      attachments: [pdf, img("x")],
    });
    const { container } = renderPane([message], { onOpenDetails, onToggleReaction });
    const bubble = container.querySelector(".tg-msg-row.in .tg-bubble")!;
    const parts = Array.from(bubble.children).map((el) => el.className || el.tagName);
    expect(parts).toEqual([
      "tg-msg-sender",
      "tg-reply-quote",
      "tg-attachments",
      "SPAN",
      "tg-msg-footer",
      "tg-reactions",
    ]);
    expect(bubble.querySelector(".tg-msg-sender")).toHaveTextContent("Анна");
    expect(bubble.querySelector(".tg-reply-author")).toHaveTextContent("Борис");
    expect(bubble.querySelector(".tg-reply-text")).toHaveTextContent("где отчёт?");
    expect(within(bubble as HTMLElement).getByText("файл").tagName).toBe("STRONG");

    // The image comes first although the service listed the file before it.
    const attachments = bubble.querySelector(".tg-attachments")!;
    expect(await within(attachments as HTMLElement).findByAltText("x.jpg")).toBeInTheDocument();
    expect(attachments.lastElementChild).toHaveTextContent("doc.pdf (2 КБ)");

    const views = within(bubble as HTMLElement).getByTitle("Кто посмотрел");
    expect(views).toHaveTextContent("3");
    expect(bubble.querySelector(".tg-msg-footer")!.textContent).toBe(" 310:05");
    await userEvent.click(views);
    expect(onOpenDetails).toHaveBeenCalledWith("m1");
    expect(layoutClick).not.toHaveBeenCalled();

    const chips = bubble.querySelectorAll(".tg-reaction-chip");
    expect(Array.from(chips).map((c) => [c.textContent, c.classList.contains("mine")])).toEqual([
      ["👍 2", true],
      ["🔥 1", false],
    ]);
    await userEvent.click(chips[1]);
    expect(onToggleReaction).toHaveBeenCalledWith("m1", "🔥");
  });

  it.each([
    [[img("a"), img("b"), pdf], "1 / 2", 1],
    [[img("a"), pdf], null, 1],
    [[pdf, img("a")], null, 1],
  ])("groups images before files: %#", async (attachments, badge, files) => {
    const { container } = renderPane([toMessageItem({ id: "m", attachments })]);
    const box = container.querySelector(".tg-attachments")!;
    expect(box.querySelector(".tg-carousel-badge")?.textContent ?? null).toBe(badge);
    expect(await within(box as HTMLElement).findAllByText(/КБ\)$/)).toHaveLength(files);
    expect(box.lastElementChild).toHaveTextContent("doc.pdf");
  });

  it("marks an outgoing message without a sender line or views element", () => {
    const { container } = renderPane([
      toMessageItem({ id: "o", is_own: true, body: "ок", views_count: 0 }),
    ]);
    const row = container.querySelector(".tg-msg-row")!;
    expect(row).toHaveClass("out");
    expect(row.querySelector(".tg-msg-sender")).toBeNull();
    expect(screen.queryByTitle("Кто посмотрел")).toBeNull();
    expect(row.querySelector(".tg-msg-footer svg")).not.toBeNull();
  });

  it("renders links safely with the text's own URL", () => {
    renderPane([
      toMessageItem({ id: "l", body: "[сайт](https://kivo.example/x) и https://a.b/c." }),
    ]);
    const links = screen.getAllByRole("link");
    expect(links.map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["сайт", "https://kivo.example/x"],
      ["https://a.b/c", "https://a.b/c"],
    ]);
    for (const a of links) {
      expect(a).toHaveClass("tg-msg-link");
      expect(a).toHaveAttribute("target", "_blank");
      expect(a).toHaveAttribute("rel", "noreferrer");
    }
  });

  it.each([
    [
      "nulls everywhere",
      { id: null, body: null, sender_name: null, reactions: null, attachments: null },
    ],
    [
      "wrong types",
      {
        id: {},
        body: ["x"],
        views_count: "x",
        reactions: [1, { emoji: {} }],
        attachments: [7, { media_type: 5 }],
      },
    ],
    ["an empty record", {}],
    ["a huge text", { id: "h", body: "слово ".repeat(50000) + "https://x.y/" }],
  ])("survives %s", async (_name, record) => {
    const { container } = renderPane([toMessageItem(record)]);
    await act(async () => {});
    expect(container.querySelectorAll(".tg-msg-row")).toHaveLength(1);
  });
});

describe("message list", () => {
  it("shows the divider first and an empty list as the divider alone", () => {
    const { container } = renderPane([]);
    const list = container.querySelector(".tg-messages")!;
    expect(list.firstElementChild).toHaveClass("tg-date-divider");
    expect(list.firstElementChild).toHaveTextContent("Сообщения");
    expect(list.querySelectorAll(".tg-msg-row")).toHaveLength(0);
  });

  it("filters by topic and search query", () => {
    const messages = [
      toMessageItem({ id: "1", body: "общее" }),
      toMessageItem({ id: "2", body: "релиз", topic_id: "t" }),
      toMessageItem({ id: "3", body: "релиз вышел", topic_id: "t" }),
    ];
    const { container } = renderPane(messages, {
      topicCount: 2,
      selectedTopicId: "t",
      messageSearchQuery: "ВЫШЕЛ",
    });
    const texts = Array.from(container.querySelectorAll(".tg-bubble > span:not(.tg-msg-footer)"));
    expect(texts.map((t) => t.textContent)).toEqual(["релиз вышел"]);
  });

  it("gives each row the places for its toolbar and menu", async () => {
    const onMessageContextMenu = vi.fn();
    const { container } = renderPane([toMessageItem({ id: "r", body: "текст" })], {
      renderRowActions: (m) => <div className="tg-msg-actions">{`действия ${m.id}`}</div>,
      onMessageContextMenu,
    });
    const row = container.querySelector(".tg-msg-row")!;
    expect(row.firstElementChild).toHaveTextContent("действия r");
    expect(row.lastElementChild).toHaveClass("tg-bubble");
    await userEvent.pointer({ keys: "[MouseRight]", target: row });
    expect(onMessageContextMenu).toHaveBeenCalledWith(
      expect.anything(),
      expect.objectContaining({ id: "r" }),
    );
  });
});

import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import type { Topic } from "../service/groups";
import type { ChatItem } from "../service/chatRecord";
import { ConnectionPill } from "./ConnectionPill";
import { installFakeHost } from "../test/fakeHost";
import { TopicsBar } from "./ChatBars";
import { ChatPane } from "./ChatPane";
import { toMessageItem, type MessageItem } from "../service/messageRecord";
import { SidePanel } from "./SidePanel";
import { useChatChrome, type ChatChromeInput } from "./useChatChrome";

beforeEach(() => {
  installFakeHost();
});

const chat = (messages: MessageItem[], extra: Partial<ChatItem> = {}): ChatItem => ({
  id: "c1",
  title: "Команда разработки",
  initials: "КР",
  color: "#0284c7",
  kind: "group",
  status: "Группа • 3 участн.",
  online: true,
  p2p: false,
  unread: 0,
  isRemote: true,
  messages,
  ...extra,
});

describe("connection pill", () => {
  it.each([
    [true, true, { name: "Анна", username: "anna" }, "● Анна", true],
    [true, true, { username: "anna" }, "● anna", true],
    [true, true, {}, "● Аккаунт", true],
    [true, false, { name: "Анна", username: "anna" }, "○ Анна", false],
    [true, false, { username: "anna" }, "○ Синхронизация", false],
    [false, false, undefined, "Войти в аккаунт", false],
    [false, true, undefined, "Войти в аккаунт", false],
  ])("logged in %s, connected %s, user %j: %s", (loggedIn, connected, user, text, live) => {
    render(
      <ConnectionPill loggedIn={loggedIn} connected={connected} user={user} onClick={() => {}} />,
    );
    const pill = screen.getByTitle("Статус аккаунта");
    expect(pill).toHaveTextContent(text, { normalizeWhitespace: false });
    expect(pill).toHaveClass("tg-conn-pill");
    expect(pill.classList.contains("live")).toBe(live);
  });
});

describe("topics bar", () => {
  const topics: Topic[] = [
    { id: "general", title: "Общее", icon: "💬" },
    { id: "t2", title: "Релизы", icon: "🚀" },
  ];
  it.each([
    ["group, two topics", "group", topics, false, ["💬Общее", "🚀Релизы"]],
    ["channel, two topics", "channel", topics, true, ["💬Общее", "🚀Релизы"]],
    [
      "group, one topic, may create",
      "group",
      topics.slice(0, 1),
      true,
      ["💬Общее", "Создать тему"],
    ],
    ["group, none, may create", "group", [], true, ["Создать тему"]],
    [
      "group, two topics, may create",
      "group",
      topics,
      true,
      ["💬Общее", "🚀Релизы", "Создать тему"],
    ],
    ["group, one topic", "group", topics.slice(0, 1), false, null],
    ["channel, one topic, may create", "channel", topics.slice(0, 1), true, null],
    ["direct, none", "direct", [], false, null],
  ])("%s", (_name, kind, list, canCreate, tabs) => {
    const { container } = render(
      <TopicsBar
        kind={kind}
        topics={list}
        canCreate={canCreate}
        selectedTopicId="t2"
        onSelect={() => {}}
        onCreate={() => {}}
      />,
    );
    const bar = container.querySelector(".tg-topics-bar");
    if (tabs === null) {
      expect(bar).toBeNull();
      return;
    }
    const shown = Array.from(bar!.querySelectorAll(".tg-topic-tab"));
    expect(shown.map((t) => t.textContent)).toEqual(tabs);
    expect(shown.filter((t) => t.classList.contains("active")).map((t) => t.textContent)).toEqual(
      list.length > 1 ? ["🚀Релизы"] : [],
    );
  });
});

describe("topics as a tab list", () => {
  const topics: Topic[] = [
    { id: "general", title: "Общее", icon: "💬" },
    { id: "t2", title: "Релизы", icon: "🚀" },
    { id: "t3", title: "Идеи", icon: "💡" },
  ];
  function Bar({ initial }: { initial: string }) {
    const [selected, setSelected] = useState(initial);
    return (
      <TopicsBar
        kind="group"
        topics={topics}
        canCreate
        selectedTopicId={selected}
        onSelect={setSelected}
        onCreate={() => {}}
      />
    );
  }
  const stops = () => screen.getAllByRole("tab").map((t) => t.tabIndex);

  it("holds only the topics, with one Tab stop, and the arrows select", async () => {
    render(<Bar initial="t2" />);
    const list = screen.getByRole("tablist", { name: "Темы" });
    expect(within(list).queryByText("Создать тему")).toBeNull();
    expect(stops()).toEqual([-1, 0, -1]);
    screen.getByRole("tab", { name: /Релизы/ }).focus();
    await userEvent.keyboard("{ArrowRight}");
    expect(screen.getByRole("tab", { name: /Идеи/ })).toHaveAttribute("aria-selected", "true");
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: /Идеи/ }));
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: /Общее/ }));
    expect(stops()).toEqual([0, -1, -1]);
  });

  it("keeps a Tab stop on the first topic when the selected one is not listed", () => {
    render(<Bar initial="gone" />);
    expect(stops()).toEqual([0, -1, -1]);
    expect(screen.getAllByRole("tab").some((t) => t.getAttribute("aria-selected") === "true")).toBe(
      false,
    );
  });
});

/** The chat pane with its chrome, wired the way the root component wires it. */
function Pane({ initial, ...input }: Partial<ChatChromeInput> & { initial: ChatItem }) {
  const [selectedTopicId, setSelectedTopicId] = useState("general");
  const chrome = useChatChrome({
    chat: initial,
    group: { topics: [], canCreateTopics: false },
    selectedTopicId,
    onSelectTopic: setSelectedTopicId,
    account: { loggedIn: true, connected: true, user: { name: "Анна" } },
    onCall: () => {},
    ...input,
  });
  return (
    <>
      <ChatPane
        chat={input.chat ?? initial}
        topicCount={input.group?.topics.length ?? 0}
        selectedTopicId={selectedTopicId}
        messageSearchQuery={chrome.messageSearchQuery}
        header={chrome.header}
        onPreview={() => {}}
      />
      {chrome.panelOpen && (
        <SidePanel
          messages={chrome.panelMessages}
          tab={chrome.panelTab}
          onTabChange={chrome.setPanelTab}
          onClose={chrome.closePanel}
          onPreview={() => {}}
        />
      )}
    </>
  );
}

const texts = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".tg-bubble > span:not(.tg-msg-footer)")).map(
    (t) => t.textContent,
  );

describe("chat header", () => {
  it("shows the conversation and its controls in order", async () => {
    const onCall = vi.fn();
    const { container } = render(
      <Pane initial={chat([], { p2p: true, pinnedText: "Планёрка в 10:00" })} onCall={onCall} />,
    );
    const header = container.querySelector("header.tg-chat-header")!;
    expect(header.querySelector(".tg-header-name")).toHaveTextContent("Команда разработки");
    const status = header.querySelector(".tg-header-status")!;
    expect(status).toHaveTextContent("Группа • 3 участн.");
    expect(status).toHaveClass("p2p");
    const actions = header.querySelector(".tg-header-actions")!;
    expect(Array.from(actions.children).map((b) => b.getAttribute("title"))).toEqual([
      "Статус аккаунта",
      "Что я пропустил (сводка ветки)",
      "Поиск сообщений в чате",
      "P2P звонок",
      "Информация о чате",
    ]);
    await userEvent.click(within(actions as HTMLElement).getByTitle("P2P звонок"));
    expect(onCall).toHaveBeenCalledTimes(1);

    const pinned = container.querySelector(".tg-pinned-bar")!;
    expect(pinned.querySelector(".tg-pinned-title")).toHaveTextContent("Закреплённое сообщение");
    expect(pinned.querySelector(".tg-pinned-text")).toHaveTextContent("Планёрка в 10:00");
  });

  it("has no pinned bar and a plain status without them", () => {
    const { container } = render(<Pane initial={chat([])} />);
    expect(container.querySelector(".tg-pinned-bar")).toBeNull();
    expect(container.querySelector(".tg-header-status")).not.toHaveClass("p2p");
  });

  it("toggles the side panel from its button and from the conversation's name", async () => {
    const { container } = render(<Pane initial={chat([])} />);
    const button = screen.getByTitle("Информация о чате");
    await userEvent.click(button);
    expect(container.querySelector("aside.tg-right-panel")).not.toBeNull();
    expect(button).toHaveClass("active");
    await userEvent.click(container.querySelector(".tg-header-left")!);
    expect(container.querySelector("aside.tg-right-panel")).toBeNull();
    expect(button).not.toHaveClass("active");
  });
});

describe("in-chat search", () => {
  const messages = [
    toMessageItem({ id: "1", body: "план на завтра" }),
    toMessageItem({ id: "2", body: "отчёт готов" }),
  ];

  it("starts empty on opening and empties on closing, showing every message again", async () => {
    const { container } = render(<Pane initial={chat(messages)} />);
    const toggle = screen.getByTitle("Поиск сообщений в чате");
    await userEvent.click(toggle);
    expect(toggle).toHaveClass("active");
    const input = screen.getByPlaceholderText("Поиск по сообщениям в этом чате...");
    expect(input).toHaveFocus();
    await userEvent.type(input, "отчёт");
    expect(texts(container)).toEqual(["отчёт готов"]);

    await userEvent.click(toggle);
    expect(container.querySelector(".tg-search-input")).toBeNull();
    expect(texts(container)).toEqual(["план на завтра", "отчёт готов"]);

    await userEvent.click(toggle);
    expect(screen.getByPlaceholderText("Поиск по сообщениям в этом чате...")).toHaveValue("");
  });

  it("has a clear button only while the query is not empty", async () => {
    const { container } = render(<Pane initial={chat(messages)} />);
    await userEvent.click(screen.getByTitle("Поиск сообщений в чате"));
    expect(container.querySelector(".tg-search-bar .tg-icon-btn")).toBeNull();
    await userEvent.type(screen.getByPlaceholderText(/Поиск по сообщениям/), "план");
    expect(texts(container)).toEqual(["план на завтра"]);
    await userEvent.click(container.querySelector(".tg-search-bar .tg-icon-btn")!);
    expect(screen.getByPlaceholderText(/Поиск по сообщениям/)).toHaveValue("");
    expect(texts(container)).toHaveLength(2);
    expect(container.querySelector(".tg-search-bar .tg-icon-btn")).toBeNull();
  });
});

describe("side panel", () => {
  const file = (id: string, media_type: string) => ({
    id,
    filename: `${id}.bin`,
    media_type,
    size: 2048,
    url: `/v2/comm/v1/attachments/${id}`,
  });
  const messages = [
    toMessageItem({
      id: "1",
      body: "смотри https://kivo.example/a и http://kivo.example/b",
      attachments: [file("doc", "application/pdf"), file("pic", "IMAGE/PNG")],
    }),
    toMessageItem({
      id: "2",
      body: "ещё раз https://kivo.example/a\nи https://kivo.example/c.",
      attachments: [file("clip", "video/mp4"), file("song", "audio/ogg"), file("raw", "")],
    }),
    toMessageItem({ id: "3", body: "без ссылок", topic_id: "t2" }),
  ];

  async function openOn(tab: string, initial = chat(messages)) {
    const view = render(<Pane initial={initial} />);
    await userEvent.click(screen.getByTitle("Информация о чате"));
    const panel = view.container.querySelector<HTMLElement>("aside.tg-right-panel")!;
    await userEvent.click(within(panel).getByRole("tab", { name: tab }));
    return { ...view, panel, body: panel.querySelector<HTMLElement>(".tg-right-panel-body")! };
  }

  it("has its head, four tabs in order and starts on the information tab", async () => {
    render(<Pane initial={chat(messages)} />);
    await userEvent.click(screen.getByTitle("Информация о чате"));
    const tabs = Array.from(document.querySelectorAll(".tg-right-tab"));
    expect(tabs.map((t) => t.textContent)).toEqual(["Инфо", "Медиа", "Файлы", "Ссылки"]);
    expect(tabs[0]).toHaveClass("active");
    expect(document.querySelector(".tg-right-header")).toHaveTextContent("Информация о чате");
  });

  it("is a tab list that Escape closes, giving focus back to its toggle", async () => {
    render(<Pane initial={chat(messages)} />);
    const toggle = screen.getByTitle("Информация о чате");
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    toggle.focus();
    await userEvent.keyboard("{Enter}");
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    const info = screen.getByRole("tab", { name: "Инфо" });
    expect(document.activeElement).toBe(info);
    await userEvent.keyboard("{ArrowRight}");
    const media = screen.getByRole("tab", { name: "Медиа" });
    expect(media).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tabpanel")).toHaveAccessibleName("Медиа");
    await userEvent.keyboard("{Escape}");
    expect(document.querySelector("aside.tg-right-panel")).toBeNull();
    expect(document.activeElement).toBe(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "false");
  });

  it("lists each link once, at its first appearance, without the full stop after it", async () => {
    const { body } = await openOn("Ссылки");
    const links = within(body).getAllByRole("link");
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      "https://kivo.example/a",
      "http://kivo.example/b",
      "https://kivo.example/c",
    ]);
    for (const a of links) {
      expect(a).toHaveClass("tg-star-card");
      expect(a).toHaveAttribute("target", "_blank");
      expect(a).toHaveAttribute("rel", "noreferrer");
      expect(a).toHaveTextContent(a.getAttribute("href")!);
    }
  });

  it("splits pictures and videos from every other file, in message order", async () => {
    const { body, panel } = await openOn("Медиа");
    expect(await within(body).findByAltText("pic.bin")).toHaveClass("tg-media-img");
    expect(body.querySelectorAll(".tg-media-video")).toHaveLength(1);
    expect(body.children).toHaveLength(2);

    await userEvent.click(within(panel).getByRole("tab", { name: "Файлы" }));
    await within(body).findAllByText(/КБ\)$/);
    expect(body.children).toHaveLength(3);
    expect(body.firstElementChild).toHaveTextContent("doc.bin (2 КБ)");
    expect(body.querySelectorAll(".tg-media-audio")).toHaveLength(1);
    expect(body.lastElementChild).toHaveTextContent("raw.bin (2 КБ)");
  });

  it.each([
    ["Медиа", "В этой ветке пока нет фото и видео"],
    ["Файлы", "Документов пока нет"],
    ["Ссылки", "Ссылок пока нет"],
  ])("says when %s is empty", async (tab, text) => {
    const { body } = await openOn(tab, chat([toMessageItem({ id: "x", body: "просто текст" })]));
    expect(body.textContent).toBe(text);
  });

  it("follows the in-chat search and keeps its tab when closed", async () => {
    const { body, container } = await openOn("Ссылки");
    await userEvent.click(screen.getByTitle("Поиск сообщений в чате"));
    await userEvent.type(screen.getByPlaceholderText(/Поиск по сообщениям/), "ещё");
    expect(
      within(body)
        .getAllByRole("link")
        .map((a) => a.textContent),
    ).toEqual(["https://kivo.example/a", "https://kivo.example/c"]);
    await userEvent.click(screen.getByTitle("Закрыть"));
    expect(container.querySelector(".tg-right-panel")).toBeNull();
    await userEvent.click(screen.getByTitle("Информация о чате"));
    expect(container.querySelector(".tg-right-tab.active")).toHaveTextContent("Ссылки");
  });
});

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
});

const at = (minute: number) => `2026-12-16T10:${String(minute).padStart(2, "0")}:00Z`;

/** Two more messages in the conversation with Иван: a question with a link, a reacted answer. */
function addDiscussion() {
  host.service.messages.get("c-ivan")!.push(
    {
      id: "i5",
      sender_name: "Иван Смирнов",
      is_own: false,
      body: "Ты видел план на https://docs.test/plan ?",
      created_at: at(1),
    },
    {
      id: "i6",
      sender_name: "Анна Петрова",
      is_own: true,
      body: "Да, и ещё вот это: https://docs.test/faq",
      created_at: at(2),
      reactions: [
        { emoji: "🔥", count: 2, mine: false },
        { emoji: "👍", count: 1, mine: true },
      ],
    },
  );
}

function addEmptyConversation() {
  host.service.conversations.push({
    id: "c-empty",
    title: "Пустой чат",
    kind: "direct",
    unread: 0,
    updated_at: at(3),
  });
  host.service.messages.set("c-empty", []);
}

async function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов");
  return { ...view, user: userEvent.setup({ delay: null }) };
}

const bubbleTexts = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".tg-bubble > span:not(.tg-msg-footer)")).map(
    (t) => t.textContent,
  );

async function openConversation(
  user: ReturnType<typeof userEvent.setup>,
  container: HTMLElement,
  title: string,
  lastText: string,
) {
  await user.click(await screen.findByText(title, { selector: ".tg-chat-title" }));
  await waitFor(() => expect(bubbleTexts(container).at(-1)).toBe(lastText));
}

const summaryButton = () => screen.getByTitle("Что я пропустил (сводка ветки)");
const dialog = () => screen.getByRole("dialog", { name: "Сводка: что было в ветке" });
const noDialog = () => expect(screen.queryByRole("dialog")).toBeNull();
const countsLine = () => dialog().querySelector(".tg-summary-counts")!.textContent;
const headings = () =>
  Array.from(dialog().querySelectorAll(".tg-summary-heading")).map((h) => h.textContent);
const authorsLine = () => dialog().querySelector(".tg-summary-authors-line")?.textContent;

describe("the conversation summary", () => {
  it("lists counts, authors, highlights by score and the shared links, and closes", async () => {
    addDiscussion();
    const { container, user } = await start();
    await openConversation(
      user,
      container,
      "Иван Смирнов",
      "Да, и ещё вот это: https://docs.test/faq",
    );
    await user.click(summaryButton());

    expect(within(dialog()).getByText("Сводка: что было в ветке")).toBeInTheDocument();
    expect(countsLine()).toBe("Сообщений: 6 • Участников: 2 • Вложений: 1");
    expect(
      Array.from(dialog().querySelectorAll(".tg-summary-counts b")).map((b) => b.textContent),
    ).toEqual(["6", "2", "1"]);
    expect(headings()).toEqual([
      "Активные участники",
      "Главные сообщения и вопросы",
      "Ссылки из переписки",
    ]);
    expect(authorsLine()).toBe("Иван Смирнов (4), Анна Петрова (2)");
    const cards = Array.from(dialog().querySelectorAll(".tg-summary-highlight"));
    expect(cards.map((c) => c.textContent)).toEqual([
      "Анна Петрова: Да, и ещё вот это: https://docs.test/faq",
      "Иван Смирнов: Ты видел план на https://docs.test/plan ?",
    ]);
    expect(cards.map((c) => c.querySelector("b")?.textContent)).toEqual([
      "Анна Петрова:",
      "Иван Смирнов:",
    ]);
    const anchors = Array.from(dialog().querySelectorAll("a"));
    expect(anchors.map((a) => [a.textContent, a.getAttribute("href"), a.target, a.rel])).toEqual([
      ["https://docs.test/plan", "https://docs.test/plan", "_blank", "noreferrer"],
      ["https://docs.test/faq", "https://docs.test/faq", "_blank", "noreferrer"],
    ]);
    // Nothing of it goes to the service.
    const calls = host.service.calls.length;

    await user.click(within(dialog()).getByLabelText("Закрыть"));
    noDialog();
    expect(host.service.calls).toHaveLength(calls);
  });

  it.each([
    [
      "the seeded conversation: no question, link or reacted long text",
      "Иван Смирнов",
      "До встречи!",
      "Сообщений: 4 • Участников: 2 • Вложений: 1",
      ["Активные участники"],
    ],
    [
      "an empty conversation",
      "Пустой чат",
      undefined,
      "Сообщений: 0 • Участников: 0 • Вложений: 0",
      [],
    ],
  ])("%s shows only the sections that have content", async (_n, title, last, counts, shown) => {
    addEmptyConversation();
    const { container, user } = await start();
    if (last) {
      await openConversation(user, container, title, last);
    } else {
      await user.click(screen.getByText(title, { selector: ".tg-chat-title" }));
      await waitFor(() =>
        expect(
          host.service.callsTo("GET", "/v2/comm/v1/conversations/c-empty/messages"),
        ).toHaveLength(1),
      );
      await waitFor(() => expect(bubbleTexts(container)).toEqual([]));
    }
    await user.click(summaryButton());
    expect(countsLine()).toBe(counts);
    expect(headings()).toEqual(shown);
    expect(dialog().querySelectorAll(".tg-summary-highlight, a")).toHaveLength(0);
    // A click on the backdrop closes it; one inside does not.
    await user.click(dialog());
    expect(dialog()).toBeInTheDocument();
    await user.click(container.querySelector(".tg-modal-backdrop")!);
    noDialog();
  });

  it("summarises only what the in-chat search and the selected topic leave shown", async () => {
    // The general topic holds the messages without a topic.
    host.service.messages
      .get("g-team")!
      .push({ id: "t3", sender_name: "Вера", body: "Без темы", created_at: at(4) });
    const { container, user } = await start();
    await openConversation(user, container, "Иван Смирнов", "До встречи!");
    await user.click(screen.getByTitle("Поиск сообщений в чате"));
    await user.type(screen.getByPlaceholderText("Поиск по сообщениям в этом чате..."), "встреч");
    await waitFor(() => expect(bubbleTexts(container)).toEqual(["До встречи!"]));
    await user.click(summaryButton());
    expect(countsLine()).toBe("Сообщений: 1 • Участников: 1 • Вложений: 0");
    expect(authorsLine()).toBe("Иван Смирнов (1)");
    await user.keyboard("{Escape}");
    noDialog();

    await user.clear(screen.getByPlaceholderText("Поиск по сообщениям в этом чате..."));
    await openConversation(user, container, "Команда", "Без темы");
    expect(bubbleTexts(container)).toEqual(["Без темы"]);
    await user.click(summaryButton());
    expect(countsLine()).toBe("Сообщений: 1 • Участников: 1 • Вложений: 0");
    expect(authorsLine()).toBe("Вера (1)");
    await user.keyboard("{Escape}");

    await user.click(screen.getByText("Релиз"));
    await waitFor(() => expect(bubbleTexts(container)).toEqual(["Готово"]));
    await user.click(summaryButton());
    expect(authorsLine()).toBe("Мария (1)");
  });

  it("keeps the summary taken at the press while messages arrive; a new press takes a new one", async () => {
    const { container, user } = await start();
    await openConversation(user, container, "Иван Смирнов", "До встречи!");
    const [stream] = host.eventSockets.open();
    act(() => stream.accept());
    await user.click(summaryButton());
    const before = dialog().innerHTML;
    expect(countsLine()).toBe("Сообщений: 4 • Участников: 2 • Вложений: 1");

    act(() =>
      stream.receive(
        JSON.stringify({
          type: "message",
          conversation_id: "c-ivan",
          message: {
            id: "i9",
            sender_name: "Пётр",
            body: "Кто-нибудь видел вчерашний отчёт по релизу?",
            created_at: at(5),
          },
        }),
      ),
    );
    await waitFor(() =>
      expect(bubbleTexts(container).at(-1)).toBe("Кто-нибудь видел вчерашний отчёт по релизу?"),
    );
    expect(dialog().innerHTML).toBe(before);

    await user.keyboard("{Escape}");
    await user.click(summaryButton());
    expect(countsLine()).toBe("Сообщений: 5 • Участников: 3 • Вложений: 1");
    expect(authorsLine()).toBe("Иван Смирнов (3), Анна Петрова (1), Пётр (1)");
    expect(dialog().querySelectorAll(".tg-summary-highlight")).toHaveLength(1);
  });

  it("does not survive a sign-out into the next session", async () => {
    const { container, user } = await start();
    await openConversation(user, container, "Иван Смирнов", "До встречи!");
    await user.click(summaryButton());
    expect(dialog()).toBeInTheDocument();
    // The dialog covers the menu; the sign-out comes from behind it, as a lost session's would.
    fireEvent.click(screen.getByTitle("Меню"));
    fireEvent.click(screen.getByText("Выйти из аккаунта"));
    await user.type(
      await screen.findByPlaceholderText("name@example.com, @nick или +7..."),
      "anna",
    );
    await user.type(screen.getByPlaceholderText("Введите пароль"), "secret");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    await openConversation(user, container, "Иван Смирнов", "До встречи!");
    noDialog();
  });
});

import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { streamBatchApplied } from "../test/streamBatch";
import { MessengerApp } from "./MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

function startLoggedIn() {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  return { ...view, token, user: userEvent.setup({ delay: null }) };
}

/** The one stream the page holds open; a test fails if there are more or none. */
function stream() {
  const open = host.eventSockets.open();
  expect(open).toHaveLength(1);
  return open[0];
}

const pill = () => screen.getByTitle("Статус аккаунта");
const rowOf = (id: string) =>
  document.querySelector<HTMLElement>(`.tg-chat-row[data-chat-id="${id}"]`)!;
const bubbles = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".tg-bubble > span:not(.tg-msg-footer)")).map(
    (t) => t.textContent,
  );

const message = (id: string, body: string) => ({
  id,
  body,
  sender_name: "Иван Смирнов",
  created_at: new Date(2026, 11, 16, 13, 45).toISOString(),
});

describe("the event stream in the application", () => {
  it("opens with the session, shows live messages, and closes at logout", async () => {
    const { container, token, user } = startLoggedIn();
    await screen.findByText("Иван Смирнов");
    await waitFor(() => expect(bubbles(container)).toEqual(["Заметка"]));
    expect(stream().url).toBe(`wss://127.0.0.1:8443/v2/comm/ws?token=${encodeURIComponent(token)}`);
    expect(pill()).toHaveTextContent("○ Анна");
    expect(pill()).not.toHaveClass("live");

    act(() => stream().accept());
    expect(pill()).toHaveTextContent("● Анна");
    expect(pill()).toHaveClass("live");
    await user.click(screen.getByTitle("Меню"));
    expect(screen.getByText("● В сети • Анна")).toBeInTheDocument();
    await user.click(container.querySelector(".tg-main")!);

    // Into the open conversation, twice: one bubble.
    const own = JSON.stringify({
      type: "message",
      conversation_id: "c-saved",
      message: message("s9", "из потока"),
    });
    act(() => stream().receive(own));
    act(() => stream().receive(own));
    await streamBatchApplied();
    expect(bubbles(container)).toEqual(["Заметка", "из потока"]);

    // Into another conversation: its row changes and its unread counter rises; its place stays.
    const order = () =>
      Array.from(container.querySelectorAll(".tg-chat-title")).map((t) => t.textContent);
    const before = order();
    act(() =>
      stream().receive(
        JSON.stringify({
          type: "message",
          conversation_id: "c-ivan",
          message: message("i9", "Уже еду"),
        }),
      ),
    );
    await streamBatchApplied();
    const ivan = rowOf("c-ivan");
    expect(ivan).toHaveTextContent("Уже еду");
    expect(ivan).toHaveTextContent("13:45");
    expect(within(ivan).getByText("3")).toBeInTheDocument();
    expect(order()).toEqual(before);

    // Nothing of this reaches the list.
    act(() => stream().receive("{not json"));
    act(() => stream().receive(JSON.stringify({ type: "typing", conversation_id: "c-ivan" })));
    act(() =>
      stream().receive(
        JSON.stringify({ type: "message", conversation_id: "c-404", message: message("x", "?") }),
      ),
    );
    await streamBatchApplied();
    expect(bubbles(container)).toEqual(["Заметка", "из потока"]);

    const socket = stream();
    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByText("Выйти из аккаунта"));
    await screen.findByRole("button", { name: "Войти" });
    // The login screen can be on the page a moment before the session effect's clean-up has run.
    await waitFor(() => expect(socket.closeCalls).toBe(1));
    // The menu entry that had the focus is gone: the login field takes it, not the page.
    expect(screen.getByLabelText("Email, никнейм или телефон")).toHaveFocus();
    expect(host.eventSockets.open()).toEqual([]);
    expect(host.eventSockets.sockets.every((s) => s.closeCalls === 1)).toBe(true);
  });

  it("keeps every message the stream brings into the open conversation", async () => {
    const { container } = startLoggedIn();
    await screen.findByText("Иван Смирнов");
    await waitFor(() => expect(bubbles(container)).toEqual(["Заметка"]));
    const texts = Array.from({ length: 150 }, (_, i) => `поток ${i}`);
    act(() => {
      texts.forEach((text, i) =>
        stream().receive(
          JSON.stringify({
            type: "message",
            conversation_id: "c-saved",
            message: message(`f${i}`, text),
          }),
        ),
      );
    });
    await streamBatchApplied();
    // Only the rows near the view are mounted; each tells its place among all the messages.
    const rows = Array.from(container.querySelectorAll(".tg-messages .tg-msg-row"));
    expect(rows.map((r) => r.getAttribute("aria-setsize"))).toEqual(rows.map(() => "151"));
    expect(bubbles(container).at(-1)).toBe("поток 149");
    expect(rows.at(-1)?.getAttribute("aria-posinset")).toBe("151");
  });

  it("shows the disconnected texts while the stream is down, and reopens only that one", async () => {
    const { user } = startLoggedIn();
    await screen.findByText("Иван Смирнов");
    act(() => stream().accept());
    expect(pill()).toHaveClass("live");
    act(() => stream().closed());
    expect(pill()).toHaveTextContent("○ Анна");
    expect(pill()).not.toHaveClass("live");
    await user.click(screen.getByTitle("Меню"));
    expect(screen.getByText("● Подключение • Анна")).toBeInTheDocument();
    // Reloading the list (here: opening a conversation) opens no stream of its own.
    await user.click(screen.getByText("Иван Смирнов"));
    act(() => window.dispatchEvent(new Event("online")));
    expect(host.eventSockets.open()).toHaveLength(1);
  });

  it("starts a call from the header with the call text", async () => {
    const { container, user } = startLoggedIn();
    await screen.findByText("Иван Смирнов");
    await waitFor(() => expect(bubbles(container)).toEqual(["Заметка"]));
    await user.click(screen.getByTitle("P2P звонок"));
    await waitFor(() =>
      expect(
        host.service
          .callsTo("POST", "/v2/comm/v1/conversations/c-saved/messages")
          .map((c) => c.body),
      ).toEqual([{ body: "📞 Инициирован защищённый звонок" }]),
    );
  });

  it("opens no stream in the guest preview, whose pill offers the login", async () => {
    const view = render(<MessengerApp />);
    const user = userEvent.setup({ delay: null });
    await user.click(await screen.findByText("Открыть предпросмотр интерфейса без входа"));
    await view.findByTitle("Статус аккаунта");
    expect(pill()).toHaveTextContent("Войти в аккаунт");
    expect(host.eventSockets.sockets).toHaveLength(0);
  });
});

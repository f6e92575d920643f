import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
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
    expect(bubbles(container)).toEqual(["Заметка", "из потока"]);

    // Into another conversation: its row changes, its unread counter and place do not.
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
    const ivan = rowOf("c-ivan");
    expect(ivan).toHaveTextContent("Уже еду");
    expect(ivan).toHaveTextContent("13:45");
    expect(within(ivan).getByText("2")).toBeInTheDocument();
    expect(order()).toEqual(before);

    // Nothing of this reaches the list.
    act(() => stream().receive("{not json"));
    act(() => stream().receive(JSON.stringify({ type: "typing", conversation_id: "c-ivan" })));
    act(() =>
      stream().receive(
        JSON.stringify({ type: "message", conversation_id: "c-404", message: message("x", "?") }),
      ),
    );
    expect(bubbles(container)).toEqual(["Заметка", "из потока"]);

    const socket = stream();
    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByText("Выйти из аккаунта"));
    await screen.findByRole("button", { name: "Войти" });
    // The menu entry that had the focus is gone: the login field takes it, not the page.
    expect(screen.getByLabelText("Email, никнейм или телефон")).toHaveFocus();
    expect(socket.closeCalls).toBe(1);
    expect(host.eventSockets.open()).toEqual([]);
    expect(host.eventSockets.sockets.every((s) => s.closeCalls === 1)).toBe(true);
  });

  it("shows the disconnected texts when the service drops the stream, and does not reconnect", async () => {
    const { user } = startLoggedIn();
    await screen.findByText("Иван Смирнов");
    act(() => stream().accept());
    expect(pill()).toHaveClass("live");
    const opened = host.eventSockets.sockets.length;
    act(() => stream().closed());
    expect(pill()).toHaveTextContent("○ Анна");
    expect(pill()).not.toHaveClass("live");
    await user.click(screen.getByTitle("Меню"));
    expect(screen.getByText("● Подключение • Анна")).toBeInTheDocument();
    // Reloading the list (here: opening a conversation) opens nothing new.
    await user.click(screen.getByText("Иван Смирнов"));
    expect(host.eventSockets.sockets).toHaveLength(opened);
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

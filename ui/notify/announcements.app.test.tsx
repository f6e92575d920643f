import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "../app/MessengerApp";
import { ANNOUNCE_WINDOW_MS } from "./useMessageAnnouncements";
import { BATCH_DELAY_MS } from "../service/eventBatcher";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The text of the page's polite status region: what a screen reader was told last. */
function spoken(): string {
  const region = document.querySelector(".tg-visually-hidden[role=status]");
  expect(region).not.toBeNull();
  expect(region).toHaveAttribute("aria-live", "polite");
  return region!.textContent ?? "";
}

async function startLoggedIn() {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  localStorage.setItem(
    "kivo_messenger_session_v1",
    JSON.stringify({ user: { id: "u1", name: "Анна" } }),
  );
  render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов");
  const open = host.eventSockets.open();
  expect(open).toHaveLength(1);
  act(() => open[0].accept());
  return open[0];
}

let nextId = 1;
type Stream = Awaited<ReturnType<typeof startLoggedIn>>;
function deliver(stream: Stream, conversationId: string, body: string, senderId = "u2") {
  act(() =>
    stream.receive(
      JSON.stringify({
        type: "message",
        conversation_id: conversationId,
        message: { id: `live-${nextId++}`, body, sender_id: senderId, sender_name: "Иван Смирнов" },
      }),
    ),
  );
  // The stream hands its events over in batches: this one's is applied before the next arrives.
  act(() => vi.advanceTimersByTime(BATCH_DELAY_MS));
}

describe("announcements to screen readers", () => {
  it("says who wrote what in another conversation, and nothing for the open one or one's own", async () => {
    const stream = await startLoggedIn();
    const selected = document.querySelector(".tg-chat-row.active")!.getAttribute("data-chat-id")!;
    vi.useFakeTimers();
    deliver(stream, selected, "Видно на экране");
    deliver(stream, "g-news", "Моё же сообщение", "u1");
    expect(spoken()).not.toContain("Видно на экране");
    expect(spoken()).not.toContain("Моё же");

    deliver(stream, "c-ivan", "Ты где?");
    expect(spoken()).toBe("Иван Смирнов: Ты где?");
  });

  it("gathers the messages of the throttle window into one count, then speaks singly again", async () => {
    const stream = await startLoggedIn();
    vi.useFakeTimers();
    deliver(stream, "c-ivan", "Первое");
    expect(spoken()).toBe("Иван Смирнов: Первое");

    deliver(stream, "c-ivan", "Второе");
    deliver(stream, "g-news", "Третье");
    deliver(stream, "g-team", "Четвёртое");
    expect(spoken()).toBe("Иван Смирнов: Первое");
    // The three batches took their delay out of the window.
    act(() => vi.advanceTimersByTime(ANNOUNCE_WINDOW_MS - 1 - 3 * BATCH_DELAY_MS));
    expect(spoken()).toBe("Иван Смирнов: Первое");
    act(() => vi.advanceTimersByTime(1));
    expect(spoken()).toBe("3 новых сообщения в 3 чатах");

    // The count opened another window: one message in it is said alone when it ends.
    deliver(stream, "g-news", "Пятое");
    expect(spoken()).toBe("3 новых сообщения в 3 чатах");
    act(() => vi.advanceTimersByTime(ANNOUNCE_WINDOW_MS));
    expect(spoken()).toBe("Иван Смирнов: Пятое");

    // A quiet window later the next message is said at once.
    act(() => vi.advanceTimersByTime(ANNOUNCE_WINDOW_MS));
    deliver(stream, "c-ivan", "Шестое");
    expect(spoken()).toBe("Иван Смирнов: Шестое");
  });

  it("tells of the connection being lost and back, and names its state on the pill", async () => {
    const stream = await startLoggedIn();
    const pill = () => screen.getByTitle("Статус аккаунта");
    expect(pill()).toHaveAccessibleName("Анна: Подключено");
    expect(spoken()).toBe("Подключено");

    act(() => stream.closed());
    expect(spoken()).toBe("Нет соединения");
    expect(pill()).toHaveAccessibleName("Анна: Нет соединения");
  });
});

import { act, render, screen, waitFor } from "@testing-library/react";
import { streamBatchApplied } from "../test/streamBatch";
import { StrictMode } from "react";
import { vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "../app/MessengerApp";
import { NOTIFICATION_EVENT } from "./desktopNotifications";

let host: FakeHost;
let focused: boolean;
let plays: number;

/** The web view's audio element, counting what the page asks it to play. */
class CountingAudio {
  currentTime = 0;
  constructor(readonly src: string) {}
  play() {
    plays += 1;
    // No sound device: the web view refuses, and the page must not mind.
    return Promise.reject(new Error("NotAllowedError"));
  }
}

beforeEach(() => {
  host = installFakeHost();
  focused = true;
  plays = 0;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.stubGlobal("Audio", CountingAudio);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function startLoggedIn() {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { id: "u1" } }));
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
async function deliver(
  stream: Awaited<ReturnType<typeof startLoggedIn>>,
  conversationId: string,
  body: string,
) {
  act(() =>
    stream.receive(
      JSON.stringify({
        type: "message",
        conversation_id: conversationId,
        message: { id: `live-${nextId++}`, body, sender_id: "u2", sender_name: "Иван Смирнов" },
      }),
    ),
  );
  await streamBatchApplied();
}

const shown = () => host.commandsNamed("notification_show");
const withdrawn = () => host.commandsNamed("notification_withdraw").map((c) => c.key);

function setFocus(value: boolean) {
  focused = value;
  act(() => {
    window.dispatchEvent(new Event(value ? "focus" : "blur"));
  });
}

describe("notifications of incoming messages in the application", () => {
  it("tells of another conversation's message; a click on it opens that conversation", async () => {
    const stream = await startLoggedIn();
    await deliver(stream, "c-ivan", "Ты где?");
    expect(shown()).toEqual([
      { key: "conversation:c-ivan", title: "Иван Смирнов", body: "Ты где?" },
    ]);
    expect(plays).toBe(1);

    act(() => {
      window.dispatchEvent(
        new CustomEvent(NOTIFICATION_EVENT, {
          detail: { key: "conversation:c-ivan", action: "activated" },
        }),
      );
    });
    await waitFor(() =>
      expect(document.querySelector(".tg-chat-row.active .tg-chat-title")).toHaveTextContent(
        "Иван Смирнов",
      ),
    );
    // Seen now: its notification is taken away.
    expect(withdrawn()).toEqual(["conversation:c-ivan"]);
  });

  it("keeps quiet about the conversation on screen until the window loses the focus", async () => {
    const stream = await startLoggedIn();
    const selected = document.querySelector(".tg-chat-row.active")!.getAttribute("data-chat-id")!;
    await deliver(stream, selected, "Видно на экране");
    expect(shown()).toEqual([]);
    expect(plays).toBe(0);

    setFocus(false);
    await deliver(stream, selected, "Окно свёрнуто");
    expect(shown()).toEqual([
      { key: `conversation:${selected}`, title: "Избранное", body: "Окно свёрнуто" },
    ]);
    expect(plays).toBe(1);
  });

  it("follows the switches and the muted conversations and folders", async () => {
    localStorage.setItem("kivo_notif_preview", "0");
    localStorage.setItem("kivo_notif_sound", "0");
    localStorage.setItem("kivo_muted_folders_v1", JSON.stringify(["f-work"]));
    const stream = await startLoggedIn();
    await deliver(stream, "c-ivan", "В заглушённой папке");
    await deliver(stream, "g-team", "Тоже в ней");
    await deliver(stream, "g-news", "Секретная новость");
    expect(shown()).toEqual([
      { key: "conversation:g-news", title: "Новости KIVO", body: "Новое сообщение" },
    ]);
    expect(plays).toBe(0);
  });

  it("tells of every message of a burst once, though the burst is applied at once", async () => {
    const stream = await startLoggedIn();
    const frame = (conversationId: string, id: string, body: string) =>
      JSON.stringify({
        type: "message",
        conversation_id: conversationId,
        message: { id, body, sender_id: "u2", sender_name: "Иван Смирнов" },
      });
    act(() => {
      stream.receive(frame("c-ivan", "burst-1", "Первое"));
      stream.receive(frame("g-news", "burst-2", "Новость"));
      stream.receive(frame("c-ivan", "burst-1", "Первое"));
    });
    await streamBatchApplied();
    expect(shown()).toEqual([
      { key: "conversation:c-ivan", title: "Иван Смирнов", body: "Первое" },
      { key: "conversation:g-news", title: "Новости KIVO", body: "Иван Смирнов: Новость" },
    ]);
    expect(plays).toBe(1);
    expect(document.querySelector('.tg-chat-row[data-chat-id="c-ivan"]')).toHaveTextContent(
      "Первое",
    );
  });
});

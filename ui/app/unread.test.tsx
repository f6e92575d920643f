// Unread counters that follow the event stream, and their total in the window title and on the
// launcher (the host's set_unread_count).
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { streamBatchApplied } from "../test/streamBatch";
import { MessengerApp } from "./MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function startConnected() {
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(
    "kivo_messenger_session_v1",
    JSON.stringify({ user: { id: "u1", name: "Анна" } }),
  );
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов");
  const open = host.eventSockets.open();
  expect(open).toHaveLength(1);
  act(() => open[0].accept());
  // Each message is applied before the next arrives, as on a quiet stream.
  const send = async (conversationId: string, id: string, extra: Record<string, unknown> = {}) => {
    act(() =>
      open[0].receive(
        JSON.stringify({
          type: "message",
          conversation_id: conversationId,
          message: { id, body: "новое", sender_id: "u2", sender_name: "Иван Смирнов", ...extra },
        }),
      ),
    );
    await streamBatchApplied();
  };
  return { ...view, send, user: userEvent.setup({ delay: null }) };
}

const badgeOf = (id: string) =>
  document.querySelector(`.tg-chat-row[data-chat-id="${id}"] .tg-unread-badge`)?.textContent ??
  null;
const folderBadge = (name: string) =>
  within(screen.getByRole("tab", { name: new RegExp(name) })).queryByText(/^\d+$/)?.textContent ??
  null;

describe("unread counters", () => {
  it("rise for a message elsewhere, once per message, never for the user's own, and reset on opening", async () => {
    const { send, user } = await startConnected();
    // The service's counters: Иван 2, Команда 1.
    await waitFor(() => expect(document.title).toBe("(3) KIVO Messenger"));
    expect(host.unreadCounts).toEqual([3]);

    await send("c-ivan", "n1");
    await send("c-ivan", "n1");
    expect(badgeOf("c-ivan")).toBe("3");
    expect(folderBadge("Работа")).toBe("4");
    expect(folderBadge("Все")).toBe("4");
    expect(document.title).toBe("(4) KIVO Messenger");
    await send("g-team", "n2", { sender_id: "u1" });
    await send("g-team", "n3", { is_own: true });
    expect(badgeOf("g-team")).toBe("1");
    expect(host.unreadCounts).toEqual([3, 4]);

    await user.click(screen.getByText("Иван Смирнов"));
    expect(badgeOf("c-ivan")).toBeNull();
    expect(document.title).toBe("(1) KIVO Messenger");
    expect(host.unreadCounts).toEqual([3, 4, 1]);
    // Being read as it arrives: the open conversation in the focused window.
    await send("c-ivan", "n4");
    expect(badgeOf("c-ivan")).toBeNull();
    expect(host.unreadCounts).toEqual([3, 4, 1]);
  });

  it("count the open conversation while the window is away, until the user comes back", async () => {
    const { send, user } = await startConnected();
    await user.click(screen.getByText("Иван Смирнов"));
    await waitFor(() => expect(document.title).toBe("(1) KIVO Messenger"));
    vi.mocked(document.hasFocus).mockReturnValue(false);
    act(() => window.dispatchEvent(new Event("blur")));
    await send("c-ivan", "n1");
    expect(badgeOf("c-ivan")).toBe("1");
    expect(document.title).toBe("(2) KIVO Messenger");
    vi.mocked(document.hasFocus).mockReturnValue(true);
    act(() => window.dispatchEvent(new Event("focus")));
    expect(badgeOf("c-ivan")).toBeNull();
    expect(host.unreadCounts).toEqual([3, 1, 2, 1]);
  });

  it("of a muted conversation show in its badge but not in the total", async () => {
    host.service.conversations.find((c) => c.id === "c-ivan")!.muted = true;
    const { send } = await startConnected();
    await waitFor(() => expect(document.title).toBe("(1) KIVO Messenger"));
    await send("c-ivan", "n1");
    expect(badgeOf("c-ivan")).toBe("3");
    expect(document.title).toBe("(1) KIVO Messenger");
    expect(host.unreadCounts).toEqual([1]);
  });
});

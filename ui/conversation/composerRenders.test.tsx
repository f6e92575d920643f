// How much of the conversation redraws when the user types or sends: only the new message's own
// bubble may render, whatever the length of the history.
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { sessionKey } from "../platform/storage";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

// Counts the renders of each bubble's text, keyed by the text.
const textRenders = vi.hoisted(() => new Map<string, number>());
vi.mock("./MessageText", async (importOriginal) => {
  const original = await importOriginal<typeof import("./MessageText")>();
  return {
    MessageText: (props: { text: string }) => {
      textRenders.set(props.text, (textRenders.get(props.text) ?? 0) + 1);
      return original.MessageText(props);
    },
  };
});

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  textRenders.clear();
});

const history = Array.from({ length: 60 }, (_, i) => ({
  id: `h${i}`,
  sender_name: i % 2 ? "Анна Петрова" : "Иван Смирнов",
  is_own: i % 2 === 1,
  body: `история ${i}`,
  created_at: "2026-12-16T09:00:00Z",
}));

async function openLongConversation() {
  host.service.messages.set(
    "c-ivan",
    history.map((m) => ({ ...m })),
  );
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(sessionKey, JSON.stringify({ user: { name: "Анна Петрова" } }));
  render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  const user = userEvent.setup({ delay: null });
  await user.click(await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" }));
  await screen.findByText("история 59");
  return user;
}

const historyRenders = () => history.reduce((sum, m) => sum + (textRenders.get(m.body) ?? 0), 0);

it("typing and sending render only the new message's bubble", async () => {
  const user = await openLongConversation();
  const field = screen.getByRole("textbox", { name: "Сообщение" });
  await user.click(field);
  textRenders.clear();

  await user.type(field, "новое");
  expect(historyRenders()).toBe(0);

  await user.keyboard("{Enter}");
  await screen.findByText("новое", { selector: ".tg-bubble span span" });
  // The answer gives the message its stored id: that redraws its own bubble, no other.
  await waitFor(() =>
    expect(host.service.callsTo("POST", "/v2/comm/v1/conversations/c-ivan/messages")).toHaveLength(
      1,
    ),
  );
  const stored = () => host.service.messages.get("c-ivan")!.find((m) => m.body === "новое")?.id;
  await waitFor(() =>
    expect(
      screen
        .getByText("новое", { selector: ".tg-bubble span span" })
        .closest(".tg-bubble")
        ?.getAttribute("data-message-id"),
    ).toBe(stored()),
  );
  expect(historyRenders()).toBe(0);
  expect(textRenders.get("новое")).toBeGreaterThan(0);

  // A reaction redraws the bubble it is on.
  const row = screen.getByText("история 58").closest(".tg-msg-row")!;
  await user.click(row.querySelector('[title="Лайк"]')!);
  expect(row.querySelector(".tg-reaction-chip")).toHaveTextContent("👍 1");
  expect(textRenders.get("история 58")).toBeGreaterThan(0);
  textRenders.delete("история 58");
  expect(historyRenders()).toBe(0);
});

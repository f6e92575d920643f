// The event stream after a drop: it comes back by itself, catches up through the list reload and
// the open conversation's load, hands a refused token to the automatic re-login, and ends at logout.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "./MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

function startLoggedIn({ remembered = true } = {}) {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  if (remembered) {
    host.secureStore.set(
      "remembered_credentials",
      JSON.stringify({ ident: "anna", password: "secret" }),
    );
  }
  localStorage.setItem(
    "kivo_messenger_session_v1",
    JSON.stringify({ user: { id: "u1", name: "Анна" } }),
  );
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
const bubbles = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".tg-bubble > span:not(.tg-msg-footer)")).map(
    (t) => t.textContent,
  );
const listLoads = () => host.service.callsTo("GET", "/v2/comm/v1/conversations").length;
const networkBack = () =>
  act(() => window.dispatchEvent(new CustomEvent("kivo-network", { detail: { available: true } })));

async function connected(container: HTMLElement) {
  await waitFor(() => expect(bubbles(container)).toEqual(["Заметка"]));
  act(() => stream().accept());
  expect(pill()).toHaveClass("live");
}

describe("the stream after a drop", () => {
  it("comes back when the network does and shows what was sent meanwhile", async () => {
    const { container, token } = startLoggedIn();
    await connected(container);
    const loads = listLoads();

    act(() => stream().closed());
    expect(pill()).toHaveTextContent("○ Анна");
    // Sent while the client was away: only a fetch can bring it.
    host.service.messages.get("c-saved")!.push({
      id: "s2",
      sender_name: "Анна Петрова",
      is_own: true,
      body: "пока вас не было",
      created_at: "2026-12-16T09:50:00Z",
    });
    networkBack();
    expect(stream().url).toMatch(new RegExp(`token=${token}$`));
    act(() => stream().accept());
    expect(pill()).toHaveClass("live");
    await waitFor(() => expect(bubbles(container)).toEqual(["Заметка", "пока вас не было"]));
    expect(listLoads()).toBe(loads + 1);
    // The old socket was never reopened and no second one is open.
    expect(host.eventSockets.open()).toHaveLength(1);
  });

  it.each([
    ["closes the stream with a refusal", () => act(() => stream().closed(4401))],
    [
      "refuses the next try's upgrade",
      () => {
        act(() => stream().closed());
        networkBack();
        // The page sees a refused upgrade as a connection that failed before it opened.
        act(() => stream().fail());
      },
    ],
  ])(
    "goes to the automatic re-login when the service %s, not to endless tries",
    async (_name, refuse) => {
      const { container, token } = startLoggedIn();
      await connected(container);
      host.service.expireTokens();
      refuse();
      // The re-login logs in with the remembered credentials and opens the next session's stream.
      await waitFor(() => expect(host.service.callsTo("POST", "/api/auth/login")).toHaveLength(1));
      await waitFor(() => expect(stream().url).not.toMatch(new RegExp(`token=${token}$`)));
      const withOldToken = host.eventSockets.sockets.filter((s) => s.url.endsWith(token));
      expect(withOldToken.filter((s) => s.closeCalls === 0 && s.readyState !== 3)).toEqual([]);
      networkBack();
      expect(host.eventSockets.sockets.filter((s) => s.url.endsWith(token))).toHaveLength(
        withOldToken.length,
      );
    },
  );

  it("shows the login screen when the refused token cannot be renewed", async () => {
    const { container } = startLoggedIn({ remembered: false });
    await connected(container);
    host.service.expireTokens();
    act(() => stream().closed(4401));
    expect(await screen.findByText("Сессия истекла — войдите снова.")).toBeInTheDocument();
    await waitFor(() => expect(host.eventSockets.open()).toEqual([]));
    const count = host.eventSockets.sockets.length;
    networkBack();
    expect(host.eventSockets.sockets).toHaveLength(count);
  });

  it("tries no more after logout", async () => {
    const { container, user } = startLoggedIn();
    await connected(container);
    act(() => stream().closed(1001));
    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByText("Выйти из аккаунта"));
    await screen.findByRole("button", { name: "Войти" });
    // The session effect's clean-up may run a moment after the login screen shows.
    await waitFor(() => expect(host.eventSockets.open()).toEqual([]));
    const count = host.eventSockets.sockets.length;
    networkBack();
    act(() => window.dispatchEvent(new Event("online")));
    expect(host.eventSockets.sockets).toHaveLength(count);
    expect(host.eventSockets.open()).toEqual([]);
  });
});

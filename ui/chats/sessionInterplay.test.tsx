import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "../app/MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  Element.prototype.scrollIntoView = () => {};
});

/** A session left by an earlier run: the profile in local storage, the token in the secure store. */
function storeSession(token: string, credentials?: { ident: string; password: string }) {
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
  host.secureStore.set("session_token", token);
  if (credentials) host.secureStore.set("remembered_credentials", JSON.stringify(credentials));
}

function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  return { ...view, user: userEvent.setup({ delay: null }) };
}

const logins = () => host.service.callsTo("POST", "/api/auth/login");

describe("the conversation list and the session", () => {
  it("logs in again with the remembered credentials when the stored token is rejected", async () => {
    storeSession("token-expired", { ident: "anna", password: "secret" });
    start();
    expect(await screen.findByText("Иван Смирнов")).toHaveClass("tg-chat-title");
    expect(logins()).toHaveLength(1);
    const fresh = host.secureStore.get("session_token")!;
    expect(fresh).not.toBe("token-expired");
    const lists = host.service.callsTo("GET", "/v2/comm/v1/conversations");
    expect(lists.map((c) => c.token)).toEqual(["token-expired", fresh]);
  });

  it("shows the login screen with the expiry text when the credentials no longer work", async () => {
    storeSession("token-expired", { ident: "anna", password: "changed" });
    start();
    expect(await screen.findByText("Сессия истекла — войдите снова.")).toBeInTheDocument();
    expect(host.secureStore.has("session_token")).toBe(false);
    expect(host.secureStore.has("remembered_credentials")).toBe(false);
  });

  it("stops after one re-login when the fresh token is rejected too", async () => {
    storeSession("token-expired", { ident: "anna", password: "secret" });
    host.service.respondWith(
      "GET",
      "/v2/comm/v1/conversations",
      { status: 401, body: JSON.stringify({ detail: "Not authenticated" }) },
      2,
    );
    start();
    expect(await screen.findByText("Сессия истекла — войдите снова.")).toBeInTheDocument();
    expect(logins()).toHaveLength(1);
    expect(host.service.callsTo("GET", "/v2/comm/v1/conversations")).toHaveLength(2);
  });

  it("leaves nothing of the account in a guest preview opened after logout", async () => {
    storeSession(host.service.issueToken());
    const { user, container } = start();
    await screen.findByText("Иван Смирнов");
    await screen.findByText("Работа");
    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByText("Выйти из аккаунта"));
    await user.click(await screen.findByText("Открыть предпросмотр интерфейса без входа"));

    const titles = Array.from(container.querySelectorAll(".tg-chat-title")).map(
      (e) => e.textContent,
    );
    expect(titles).toEqual(["Избранное"]);
    expect(screen.queryByText("Работа")).toBeNull();
    expect(container.querySelector(".tg-messages")).toHaveTextContent(
      "Войдите под своим аккаунтом сайта, чтобы загрузить ваши диалоги и группы.",
    );
    await user.click(screen.getByTitle("Меню"));
    const menu = container.querySelector<HTMLElement>(".tg-hamburger-menu")!;
    expect(within(menu).getByText("Войти в аккаунт")).toBeInTheDocument();
  });
});

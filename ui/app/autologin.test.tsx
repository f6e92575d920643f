// The automatic-login switch of the privacy dialog: what a login leaves for the next start,
// and what an expired token leads to, with the switch on and off.
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "./MessengerApp";
import { loadStoredSession, reloginWithRememberedCredentials } from "../service/session";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const switchKey = "kivo_privacy_autologin";
const sessionEntry = "kivo_messenger_session_v1";
const switchLabel = "Сохранять сессию для автоматического входа";

function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  return { ...view, user: userEvent.setup({ delay: null }) };
}

type Pointer = ReturnType<typeof userEvent.setup>;

async function logIn() {
  const app = start();
  await app.user.click(await screen.findByLabelText("Email, никнейм или телефон"));
  await app.user.paste("anna");
  await app.user.click(screen.getByLabelText("Пароль"));
  await app.user.paste("secret");
  await app.user.click(screen.getByRole("button", { name: "Войти" }));
  await screen.findByText("Иван Смирнов");
  const token = host.hostToken;
  expect(token).toMatch(/^token-/);
  return { ...app, token };
}

async function flipSwitch(user: Pointer) {
  await user.click(screen.getByTitle("Меню"));
  await user.click(screen.getByRole("button", { name: "Приватность и сохранность" }));
  const dialog = screen.getByRole("dialog");
  await user.click(within(dialog).getByRole("checkbox", { name: switchLabel }));
  await user.click(within(dialog).getByText("Закрыть"));
}

/** Reloads the conversation list through the profile dialog, as the user can at any time. */
async function reloadList(user: Pointer) {
  await user.click(screen.getByTitle("Меню"));
  await user.click(screen.getByRole("button", { name: "Профиль и обновления" }));
  const dialog = screen.getByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "Проверить обновления" }));
}

const logins = () => host.service.callsTo("POST", "/api/auth/login").length;

describe("logging in", () => {
  it.each([
    ["nothing stored (the default)", null, true],
    ["'1'", "1", true],
    ["any other value", "false", true],
    ["'0'", "0", false],
  ])("with the switch read from %s", async (_label, stored, kept) => {
    if (stored !== null) localStorage.setItem(switchKey, stored);
    const { token, unmount } = await logIn();
    expect(host.secureStore.get("session_token")).toBe(kept ? token : undefined);
    expect(host.secureStore.has("remembered_credentials")).toBe(kept);
    expect(localStorage.getItem(sessionEntry) !== null).toBe(kept);

    unmount();
    start();
    if (kept) {
      await screen.findByText("Иван Смирнов");
      expect(host.hostToken).toBe(token);
    } else {
      expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });
});

describe("switching automatic login", () => {
  it("off forgets the stored login at once; this run goes on, the next start asks again", async () => {
    const { user, token, container, unmount } = await logIn();
    expect(host.secureStore.has("remembered_credentials")).toBe(true);
    await flipSwitch(user);
    expect(localStorage.getItem(switchKey)).toBe("0");
    await waitFor(() => expect(host.secureStore.size).toBe(0));
    expect(localStorage.getItem(sessionEntry)).toBeNull();
    expect(container.querySelector(".tg-layout")).toBeInTheDocument();
    expect(host.hostToken).toBe(token);

    const loads = () => host.service.callsTo("GET", "/v2/comm/v1/conversations");
    const before = loads().length;
    await reloadList(user);
    await waitFor(() => expect(loads().length).toBe(before + 1));
    expect(loads().at(-1)?.token).toBe(token);
    expect(screen.queryByRole("button", { name: "Войти" })).toBeNull();

    unmount();
    start();
    expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
  });

  it("off turns an expired token into the login screen without a silent re-login", async () => {
    const { user } = await logIn();
    await flipSwitch(user);
    await waitFor(() => expect(host.secureStore.size).toBe(0));
    const before = logins();
    host.service.expireTokens();
    await reloadList(user);
    expect(await screen.findByRole("alert")).toHaveTextContent("Сессия истекла — войдите снова.");
    expect(screen.getByRole("button", { name: "Войти" })).toBeInTheDocument();
    expect(logins()).toBe(before);
    expect(host.hostToken).toBe("");
  });

  it("on again keeps this session for the next start, but not the password", async () => {
    localStorage.setItem(switchKey, "0");
    const { user, token, unmount } = await logIn();
    expect(host.secureStore.size).toBe(0);
    await flipSwitch(user);
    expect(localStorage.getItem(switchKey)).toBe("1");
    await waitFor(() => expect(host.secureStore.get("session_token")).toBe(token));
    expect(host.secureStore.has("remembered_credentials")).toBe(false);

    unmount();
    start();
    await screen.findByText("Иван Смирнов");
    expect(host.hostToken).toBe(token);
  });

  it("with the switch on, an expired token still logs in again silently", async () => {
    const { user, token } = await logIn();
    const before = logins();
    host.service.expireTokens();
    await reloadList(user);
    await waitFor(() => expect(logins()).toBe(before + 1));
    await waitFor(() => expect(host.hostToken).toMatch(/^token-/));
    expect(host.hostToken).not.toBe(token);
    expect(screen.queryByRole("button", { name: "Войти" })).toBeNull();
  });
});

describe("what a start with the switch off trusts", () => {
  it("neither a leftover token nor leftover credentials", async () => {
    localStorage.setItem(switchKey, "0");
    host.secureStore.set("session_token", host.service.issueToken());
    host.secureStore.set(
      "remembered_credentials",
      JSON.stringify({ ident: "anna", password: "secret" }),
    );
    localStorage.setItem(sessionEntry, JSON.stringify({ user: { name: "Анна Петрова" } }));

    expect(await reloginWithRememberedCredentials()).toBeNull();
    expect(logins()).toBe(0);
    expect(await loadStoredSession()).toBeNull();
    expect(host.secureStore.size).toBe(0);
    expect(localStorage.getItem(sessionEntry)).toBeNull();
  });
});

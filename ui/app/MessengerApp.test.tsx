import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { MessengerApp } from "./MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  // No pause between simulated keys and clicks: nothing here depends on them, and on a loaded
  // machine every pause is a trip through the event loop.
  return { ...view, user: userEvent.setup({ delay: null }) };
}

async function loginScreen() {
  const app = start();
  await screen.findByRole("button", { name: "Войти" });
  return app;
}

/** Pastes each value into its field: these tests are about the form, not about typing. */
async function enterCredentials(
  user: ReturnType<typeof userEvent.setup>,
  name: string,
  password: string,
) {
  if (name) await pasteInto(user, screen.getByLabelText("Email, никнейм или телефон"), name);
  if (password) await pasteInto(user, screen.getByLabelText("Пароль"), password);
}

async function pasteInto(
  user: ReturnType<typeof userEvent.setup>,
  field: HTMLElement,
  text: string,
) {
  await user.click(field);
  await user.paste(text);
}

describe("login screen", () => {
  it("logs in, stores the session safely and hands the token to the host", async () => {
    const { user, container } = await loginScreen();
    await enterCredentials(user, "  anna@example.test ", "secret");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    await waitFor(() => expect(container.querySelector(".tg-layout")).toBeInTheDocument());
    expect(screen.queryByRole("button", { name: "Войти" })).not.toBeInTheDocument();
    const token = host.secureStore.get("session_token")!;
    expect(token).toMatch(/^token-/);
    await waitFor(() => expect(host.hostToken).toBe(token));
    expect(host.service.calls[0].body).toEqual({ email: "anna@example.test", password: "secret" });
    expect(localStorage.getItem("kivo_messenger_session_v1")).not.toContain(token);
  });

  it.each([
    ["a wrong password", "anna", "wrong", null, "Неверный логин или пароль."],
    [
      "a blank login name",
      "   ",
      "secret",
      null,
      "Введите логин (email, ник или телефон) и пароль.",
    ],
    ["no password", "anna", "", null, "Введите логин (email, ник или телефон) и пароль."],
    [
      "a host failure",
      "anna",
      "secret",
      "Ошибка сети: соединение отклонено",
      "Ошибка сети: соединение отклонено",
    ],
  ])("shows the error for %s", async (_label, name, password, networkFailure, text) => {
    host.networkFailure = networkFailure;
    const { user, container } = await loginScreen();
    await enterCredentials(user, name, password);
    await user.click(screen.getByRole("button", { name: "Войти" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("alert")).toHaveClass("tg-auth-error");
    expect(container.querySelector(".tg-layout")).not.toBeInTheDocument();
  });

  it("shows the service's own message and submits with Enter", async () => {
    host.service.respondWith("POST", "/api/auth/login", {
      status: 429,
      body: JSON.stringify({ message: "Слишком много попыток" }),
    });
    const { user } = await loginScreen();
    await enterCredentials(user, "anna", "secret");
    await user.keyboard("{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Слишком много попыток");
  });

  it("is busy while the login runs and clears the old error", async () => {
    const { user, container } = await loginScreen();
    await enterCredentials(user, "anna", "wrong");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    await screen.findByRole("alert");
    const release = host.holdServiceCalls();
    await user.clear(screen.getByLabelText("Пароль"));
    await pasteInto(user, screen.getByLabelText("Пароль"), "secret");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    const busy = await screen.findByRole("button", { name: "Вход..." });
    // Busy, yet focusable: a disabled button would drop the focus to the page.
    expect(busy).toHaveAttribute("aria-disabled", "true");
    await user.click(busy);
    expect(document.activeElement).toBe(busy);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await user.type(screen.getByLabelText("Пароль"), "{Enter}");
    release();
    await waitFor(() => expect(container.querySelector(".tg-layout")).toBeInTheDocument());
    expect(host.service.callsTo("POST", "/api/auth/login")).toHaveLength(2);
  });

  it("shows and hides the password", async () => {
    const { user } = await loginScreen();
    const field = screen.getByLabelText("Пароль");
    expect(field).toHaveAttribute("type", "password");
    await user.click(screen.getByTitle("Показать пароль"));
    expect(field).toHaveAttribute("type", "text");
    await user.click(screen.getByTitle("Скрыть пароль"));
    expect(field).toHaveAttribute("type", "password");
  });

  it("opens the guest preview without calling the service", async () => {
    const { user, container } = await loginScreen();
    await user.click(
      screen.getByRole("button", { name: "Открыть предпросмотр интерфейса без входа" }),
    );
    expect(container.querySelector(".tg-layout")).toBeInTheDocument();
    await waitFor(() => expect(host.commandsNamed("updater_check").length).toBeGreaterThan(0));
    expect(host.service.calls).toEqual([]);
    expect(host.commandsNamed("set_auth_token")).toEqual([]);
    expect(fireEvent.contextMenu(container.querySelector(".tg-layout")!)).toBe(false);
  });

  it("shows the main layout for a login answer without a token but loads nothing", async () => {
    host.service.respondWith("POST", "/api/auth/login", {
      status: 200,
      body: JSON.stringify({ user: { name: "Анна" } }),
    });
    const { user, container } = await loginScreen();
    await enterCredentials(user, "anna", "secret");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    await waitFor(() => expect(container.querySelector(".tg-layout")).toBeInTheDocument());
    await waitFor(() => expect(host.commandsNamed("updater_check").length).toBeGreaterThan(0));
    expect(host.commandsNamed("set_auth_token")).toEqual([]);
    expect(host.service.calls.map((c) => c.path)).toEqual(["/api/auth/login"]);
  });
});

it("logout from the sidebar menu clears the store and the host's token", async () => {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  host.secureStore.set(
    "remembered_credentials",
    JSON.stringify({ ident: "anna", password: "secret" }),
  );
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
  const { user } = start();
  await waitFor(() => expect(host.hostToken).toBe(token));
  await user.click(await screen.findByTitle("Меню"));
  await user.click(screen.getByText("Выйти из аккаунта"));
  expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
  expect(host.secureStore.size).toBe(0);
  expect(localStorage.getItem("kivo_messenger_session_v1")).toBeNull();
  expect(host.hostToken).toBe("");
});

it("one click in the layout closes the pointer menus and the sidebar menu", async () => {
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
  const { user, container } = start();
  const row = await screen.findByText("Иван Смирнов");
  await user.pointer({ keys: "[MouseRight]", target: row });
  expect(screen.getByRole("menu")).toHaveClass("tg-context-menu");
  await user.click(container.querySelector(".tg-main")!);
  expect(screen.queryByRole("menu")).not.toBeInTheDocument();
  await user.click(screen.getByTitle("Меню"));
  expect(container.querySelector(".tg-hamburger-menu")).toBeInTheDocument();
  await user.click(container.querySelector(".tg-main")!);
  expect(container.querySelector(".tg-hamburger-menu")).not.toBeInTheDocument();
});

describe("start-up", () => {
  it("restores a session left in local storage by an earlier version and moves its secrets", async () => {
    const token = host.service.issueToken();
    const user = { name: "Анна Петрова" };
    localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ token, user }));
    localStorage.setItem(
      "kivo_messenger_creds_v1",
      JSON.stringify({ ident: "anna", password: "secret" }),
    );
    const { container } = start();
    await waitFor(() => expect(container.querySelector(".tg-layout")).toBeInTheDocument());
    expect(host.secureStore.get("session_token")).toBe(token);
    expect(JSON.parse(host.secureStore.get("remembered_credentials")!)).toEqual({
      ident: "anna",
      password: "secret",
    });
    expect(JSON.parse(localStorage.getItem("kivo_messenger_session_v1")!)).toEqual({ user });
    expect(localStorage.getItem("kivo_messenger_creds_v1")).toBeNull();
    await waitFor(() => expect(host.hostToken).toBe(token));
  });

  it("restores a session from the secure store", async () => {
    const token = host.service.issueToken();
    host.secureStore.set("session_token", token);
    localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
    const { container } = start();
    await waitFor(() => expect(container.querySelector(".tg-layout")).toBeInTheDocument());
    await waitFor(() => expect(host.hostToken).toBe(token));
  });

  it("renders nothing until the stored session is restored", async () => {
    let answer: (value: string | null) => void = () => undefined;
    const invoke = host.invoke;
    window.kivoHost = {
      ...host,
      invoke: (name, args) =>
        name === "secure_store_get"
          ? new Promise((resolve) => (answer = resolve))
          : invoke(name, args),
    };
    const { container } = start();
    expect(container).toBeEmptyDOMElement();
    answer(null);
    expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
  });

  it.each([
    ["missing", null, "dark"],
    ["dark", "dark", "dark"],
    ["something else", "purple", "dark"],
    ["light with blanks", " light", "dark"],
    ["light", "light", "light"],
  ])("a %s theme key starts the UI %s", async (_label, stored, theme) => {
    if (stored !== null) localStorage.setItem("kivo_messenger_theme_v1", stored);
    await loginScreen();
    expect(document.documentElement).toHaveAttribute("data-theme", theme);
    expect(localStorage.getItem("kivo_messenger_theme_v1")).toBe(theme);
  });

  it("toggles the theme from the login screen and stores it at once", async () => {
    const { user } = await loginScreen();
    await user.click(screen.getByTitle("Светлая тема"));
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(localStorage.getItem("kivo_messenger_theme_v1")).toBe("light");
    await user.click(screen.getByTitle("Тёмная тема"));
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(localStorage.getItem("kivo_messenger_theme_v1")).toBe("dark");
  });
});

describe("the chat error line", () => {
  const folderTab = (name: string) =>
    Array.from(document.querySelectorAll<HTMLElement>(".tg-folder-tab")).find((t) =>
      t.textContent?.startsWith(name),
    )!;
  const chatRow = (title: string) => screen.getByText(title, { selector: ".tg-chat-title" });
  const errorLine = () => document.querySelector(".tg-composer-wrap .tg-chat-error");

  it.each([
    [
      "folder",
      "DELETE",
      "/v2/comm/v1/folders/f-work",
      () => folderTab("Работа"),
      "Удалить папку",
      "Папка занята",
    ],
    [
      "group",
      "DELETE",
      "/v2/comm/v1/groups/g-team",
      () => chatRow("Команда"),
      "Удалить группу",
      "Нет прав на удаление",
    ],
  ])(
    "shows a failed %s deletion until another conversation is opened",
    async (_label, method, path, target, entry, detail) => {
      host.secureStore.set("session_token", host.service.issueToken());
      localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "А" } }));
      host.service.respondWith(method, path, { status: 409, body: JSON.stringify({ detail }) });
      const { user } = start();
      await screen.findByText("Команда", { selector: ".tg-chat-title" });
      await waitFor(() => expect(folderTab("Работа")).toBeDefined());
      await user.pointer({ keys: "[MouseRight]", target: target() });
      await user.click(screen.getByRole("menuitem", { name: entry }));
      await waitFor(() => expect(errorLine()).toHaveTextContent(detail));
      expect(errorLine()?.textContent).toBe(detail);
      await user.click(chatRow("Иван Смирнов"));
      expect(errorLine()).toBeNull();
    },
  );
});

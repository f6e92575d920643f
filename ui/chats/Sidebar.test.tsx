import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { mutedFoldersKey as MUTED_FOLDERS_KEY } from "../platform/storage";
import {
  ChatListHarness,
  harnessOptions,
  renderHarnessLoggedIn,
  type HarnessOptions,
} from "../test/sidebarHarness";

let host: FakeHost;
let options: HarnessOptions;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  Element.prototype.scrollIntoView = () => {};
  options = harnessOptions();
});

const renderLoggedIn = () => renderHarnessLoggedIn(host, options);

const rowTitles = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".tg-chat-row .tg-chat-title")).map((e) => e.textContent);

const tab = (name: string) =>
  screen
    .getAllByRole("tab")
    .find((b) => b.classList.contains("tg-folder-tab") && b.textContent?.startsWith(name))!;

const menuEntries = () =>
  within(screen.getByRole("menu"))
    .getAllByRole("menuitem")
    .map((e) => e.textContent);

describe("sidebar with a session", () => {
  it("lists the conversations with their folders and badges and opens the first one", async () => {
    const { container } = await renderLoggedIn();
    expect(rowTitles(container)).toEqual(["Избранное", "Иван Смирнов", "Команда", "Новости KIVO"]);
    expect(container.querySelector(".tg-chat-row.active")).toHaveTextContent("Избранное");
    expect(
      await screen.findByText("Заметка", { selector: ".tg-bubble span span" }),
    ).toBeInTheDocument();

    const tabs = Array.from(container.querySelectorAll(".tg-folder-tab")).map((t) => [
      t.textContent,
      t.getAttribute("title"),
    ]);
    expect(tabs).toEqual([
      ["Все3", null],
      ["Личные2", null],
      ["Группы1", null],
      ["Работа3", "ПКМ: переименовать, удалить или тихий режим"],
      ["", "Создать папку"],
    ]);
  });

  it("filters by tab and query, and clears a badge on selection", async () => {
    const { user, container } = await renderLoggedIn();
    await user.click(tab("Группы"));
    expect(rowTitles(container)).toEqual(["Команда"]);
    await user.click(tab("Все"));
    await user.type(screen.getByPlaceholderText("Поиск"), "встреч");
    expect(rowTitles(container)).toEqual(["Иван Смирнов"]);
    await user.clear(screen.getByPlaceholderText("Поиск"));

    const ivan = screen.getByText("Иван Смирнов").closest(".tg-chat-row")!;
    expect(ivan.querySelector(".tg-unread-badge")).toHaveTextContent("2");
    await user.click(ivan);
    expect(ivan).toHaveClass("active");
    expect(ivan.querySelector(".tg-unread-badge")).toBeNull();
    expect(tab("Все")).toHaveTextContent(/^Все1$/);
    expect(
      await screen.findByText("До встречи!", { selector: ".tg-bubble span span" }),
    ).toBeInTheDocument();
    expect(ivan.querySelector(".tg-chat-preview")).toHaveTextContent("До встречи!");
  });

  it("mutes, renames and deletes a folder from its menu", async () => {
    const { user } = await renderLoggedIn();
    await user.pointer({ keys: "[MouseRight]", target: tab("Работа") });
    expect(menuEntries()).toEqual(["Переименовать папку", "Тихий режим папки", "Удалить папку"]);

    await user.click(screen.getByText("Тихий режим папки"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(tab("Работа")).toHaveTextContent(/^Работа$/);
    expect(tab("Работа").querySelector("svg")).not.toBeNull();
    expect(localStorage.getItem(MUTED_FOLDERS_KEY)).toBe('["f-work"]');
    expect(tab("Все")).toHaveTextContent(/^Все3$/);

    await user.pointer({ keys: "[MouseRight]", target: tab("Работа") });
    expect(menuEntries()).toContain("Включить звук папки");
    await user.click(screen.getByText("Переименовать папку"));
    const dialog = screen.getByRole("dialog", { name: "Переименовать папку" });
    const input = within(dialog).getByRole("textbox");
    expect(input).toHaveValue("Работа");
    expect(input).toHaveFocus();
    await user.clear(input);
    await user.type(input, "  Проекты ");
    await user.click(within(dialog).getByText("Сохранить"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(host.service.callsTo("PATCH", "/v2/comm/v1/folders/f-work")[0].body).toEqual({
      name: "Проекты",
    });
    await screen.findByText("Проекты");

    await user.click(tab("Проекты"));
    await user.pointer({ keys: "[MouseRight]", target: tab("Проекты") });
    await user.click(screen.getByText("Удалить папку"));
    await waitFor(() => expect(screen.queryByText("Проекты")).toBeNull());
    expect(tab("Все")).toHaveClass("active");
    expect(options.onChatError).not.toHaveBeenCalled();
  });

  it("reports a failed folder deletion in the chat error line without reloading", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith("DELETE", "/v2/comm/v1/folders/f-work", {
      status: 409,
      body: JSON.stringify({ detail: "Папка занята" }),
    });
    const listLoads = host.service.callsTo("GET", "/v2/comm/v1/conversations").length;
    await user.pointer({ keys: "[MouseRight]", target: tab("Работа") });
    await user.click(screen.getByText("Удалить папку"));
    await waitFor(() => expect(options.onChatError).toHaveBeenCalledWith("Папка занята"));
    expect(host.service.callsTo("GET", "/v2/comm/v1/conversations")).toHaveLength(listLoads);
    expect(tab("Работа")).toBeInTheDocument();
  });

  it("creates a folder from the last tab; a blank name or a failure keeps the dialog open", async () => {
    const { user } = await renderLoggedIn();
    await user.click(screen.getByTitle("Создать папку"));
    const dialog = screen.getByRole("dialog", { name: "Новая папка" });
    const input = within(dialog).getByPlaceholderText("Название папки");
    expect(input).toHaveFocus();

    await user.type(input, "   ");
    await user.click(within(dialog).getByText("Создать"));
    expect(host.service.callsTo("POST", "/v2/comm/v1/folders")).toHaveLength(0);

    host.service.respondWith("POST", "/v2/comm/v1/folders", { status: 500, body: "<html>" });
    await user.type(input, "Дом");
    await user.click(within(dialog).getByText("Создать"));
    await waitFor(() =>
      expect(host.service.callsTo("POST", "/v2/comm/v1/folders")).toHaveLength(1),
    );
    expect(screen.getByRole("dialog", { name: "Новая папка" })).toBeInTheDocument();

    await user.click(within(dialog).getByText("Создать"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(host.service.callsTo("POST", "/v2/comm/v1/folders")[1].body).toEqual({ name: "Дом" });
    expect(await screen.findByText("Дом")).toHaveClass("tg-folder-tab");

    await user.click(screen.getByTitle("Создать папку"));
    await user.click(screen.getByText("Отмена"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a new folder refused for an expired token hands the session to the re-login, dialog open", async () => {
    const { user, session } = await renderLoggedIn();
    host.service.expireTokens();
    await user.click(screen.getByTitle("Создать папку"));
    const dialog = screen.getByRole("dialog", { name: "Новая папка" });
    await user.type(within(dialog).getByPlaceholderText("Название папки"), "Дом");
    await user.click(within(dialog).getByText("Создать"));
    await waitFor(() => expect(options.onUnauthorized).toHaveBeenCalledWith(session));
    expect(screen.getByRole("dialog", { name: "Новая папка" })).toBeInTheDocument();
  });

  it("creates one folder when the slow service gets a second click on Создать", async () => {
    const { user } = await renderLoggedIn();
    await user.click(screen.getByTitle("Создать папку"));
    const dialog = screen.getByRole("dialog", { name: "Новая папка" });
    await user.type(within(dialog).getByPlaceholderText("Название папки"), "Дом");
    const release = host.holdServiceCalls();
    await user.click(within(dialog).getByText("Создать"));
    await user.click(within(dialog).getByText("Создать"));
    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(await screen.findByText("Дом")).toHaveClass("tg-folder-tab");
    expect(host.service.callsTo("POST", "/v2/comm/v1/folders")).toHaveLength(1);
    expect(screen.getAllByText("Дом")).toHaveLength(1);
  });

  it.each([
    [
      "Иван Смирнов",
      ["Отключить уведомления", "Убрать из «Работа»", "Убрать в архив", "Скрыть / очистить диалог"],
    ],
    [
      "Новости KIVO",
      [
        "Отключить уведомления",
        "В папку «Работа»",
        "Убрать в архив",
        "Скрыть / очистить диалог",
        "Выйти из группы",
        "Удалить группу",
      ],
    ],
  ])("offers the conversation menu of %s", async (title, entries) => {
    const { user } = await renderLoggedIn();
    await user.pointer({ keys: "[MouseRight]", target: screen.getByText(title) });
    expect(menuEntries()).toEqual(entries);
    await user.click(screen.getByTestId("layout"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["Отключить уведомления", "PATCH", "/v2/comm/v1/conversations/c-ivan/prefs", { muted: true }],
    ["Убрать в архив", "PATCH", "/v2/comm/v1/conversations/c-ivan/prefs", { archived: true }],
    [
      "Скрыть / очистить диалог",
      "PATCH",
      "/v2/comm/v1/conversations/c-ivan/prefs",
      { hidden: true },
    ],
    ["Убрать из «Работа»", "DELETE", "/v2/comm/v1/folders/f-work/items/c-ivan", null],
  ])("%s calls the service and reloads the list", async (entry, method, path, body) => {
    const { user } = await renderLoggedIn();
    const listLoads = host.service.callsTo("GET", "/v2/comm/v1/conversations").length;
    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Иван Смирнов") });
    await user.click(screen.getByText(entry));
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() =>
      expect(host.service.callsTo("GET", "/v2/comm/v1/conversations")).toHaveLength(listLoads + 1),
    );
    expect(host.service.callsTo(method, path).map((c) => c.body)).toEqual([body]);
  });

  it("shows the muted badge after muting and reloads even when a menu action fails", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith("PATCH", "/v2/comm/v1/conversations/c-ivan/prefs", {
      status: 500,
      body: "",
    });
    const listLoads = host.service.callsTo("GET", "/v2/comm/v1/conversations").length;
    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Иван Смирнов") });
    await user.click(screen.getByText("Отключить уведомления"));
    await waitFor(() =>
      expect(host.service.callsTo("GET", "/v2/comm/v1/conversations")).toHaveLength(listLoads + 1),
    );
    expect(options.onChatError).not.toHaveBeenCalled();

    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Иван Смирнов") });
    await user.click(screen.getByText("Отключить уведомления"));
    const row = screen.getByText("Иван Смирнов").closest(".tg-chat-row")!;
    await waitFor(() => expect(row.querySelector(".tg-unread-badge")).toHaveClass("muted"));
  });

  it("deletes a group, reporting a failure in the chat error line", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith("DELETE", "/v2/comm/v1/groups/g-news", {
      status: 403,
      body: JSON.stringify({ detail: "Недостаточно прав" }),
    });
    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Новости KIVO") });
    await user.click(screen.getByText("Удалить группу"));
    await waitFor(() => expect(options.onChatError).toHaveBeenCalledWith("Недостаточно прав"));

    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Новости KIVO") });
    await user.click(screen.getByText("Удалить группу"));
    await waitFor(() => expect(screen.queryByText("Новости KIVO")).toBeNull());
  });

  it("finds users by the trimmed query with the button or Enter", async () => {
    const { user } = await renderLoggedIn();
    await user.click(screen.getByTitle("Найти собеседника по телефону или @нику"));
    const dialog = screen.getByRole("dialog", { name: "Найти собеседника" });
    const input = within(dialog).getByPlaceholderText("Телефон, @никнейм или имя");
    expect(input).toHaveFocus();

    await user.type(input, "   {Enter}");
    expect(host.service.callsTo("GET", "/v2/comm/users/search")).toHaveLength(0);

    await user.clear(input);
    await user.type(input, " иван {Enter}");
    const card = await within(dialog).findByText("Иван Смирнов");
    expect(card).toHaveClass("tg-star-name");
    expect(card.nextElementSibling).toHaveTextContent("@ivan");
    expect(host.service.callsTo("GET", "/v2/comm/users/search")[0].query.get("q")).toBe("иван");

    await user.clear(input);
    await user.type(input, "79991234567");
    await user.click(within(dialog).getByText("Найти"));
    const unnamed = await within(dialog).findByText("Пользователь");
    expect(unnamed.nextElementSibling).toHaveTextContent(/^$/);
  });

  it("shows no results of a search the dialog was closed on when it opens again", async () => {
    const { user } = await renderLoggedIn();
    const find = screen.getByTitle("Найти собеседника по телефону или @нику");
    await user.click(find);
    const release = host.holdServiceCalls();
    await user.type(screen.getByPlaceholderText("Телефон, @никнейм или имя"), "иван{Enter}");
    await user.click(screen.getByRole("button", { name: "Закрыть" }));
    await user.click(find);
    release();
    await waitFor(() =>
      expect(host.service.callsTo("GET", "/v2/comm/users/search")).toHaveLength(1),
    );
    // A later search's results showing means the earlier answer has been dealt with.
    const dialog = screen.getByRole("dialog", { name: "Найти собеседника" });
    const input = within(dialog).getByPlaceholderText("Телефон, @никнейм или имя");
    expect(input).toHaveValue("");
    expect(dialog.querySelector(".tg-star-card")).toBeNull();
    await user.type(input, "79991234567{Enter}");
    await within(dialog).findByText("Пользователь");
    expect(Array.from(dialog.querySelectorAll(".tg-star-name"), (e) => e.textContent)).toEqual([
      "Пользователь",
    ]);
  });

  it("opens and closes the sidebar menu and jumps to the saved conversation", async () => {
    const { user, container } = await renderLoggedIn();
    await user.click(screen.getByText("Команда"));
    expect(screen.getByTitle("Меню")).toHaveAttribute("aria-expanded", "false");
    await user.click(screen.getByTitle("Меню"));
    expect(screen.getByTitle("Меню")).toHaveAttribute("aria-expanded", "true");
    const menu = container.querySelector(".tg-hamburger-menu")!;
    expect(menu.querySelector(".tg-hm-status")).toHaveTextContent("● Подключение • Анна Петрова");
    expect(Array.from(menu.querySelectorAll(".tg-hm-item")).map((e) => e.textContent)).toEqual([
      " Избранное",
      " Новая группа или канал",
      " Каталог групп и каналов",
      " Уведомления",
      " Мои устройства",
      " Приватность и сохранность",
      " Профиль и обновления",
      "Светлая тема",
      "Выйти из аккаунта",
    ]);
    await user.click(menu.querySelector(".tg-hm-status")!);
    expect(container.querySelector(".tg-hamburger-menu")).not.toBeNull();
    await user.click(screen.getByText(" Избранное", { normalizer: (s) => s }));
    expect(container.querySelector(".tg-hamburger-menu")).toBeNull();
    expect(container.querySelector(".tg-chat-row.active")).toHaveTextContent("Избранное");

    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByTestId("layout"));
    expect(container.querySelector(".tg-hamburger-menu")).toBeNull();
  });
});

describe("a long conversation list", () => {
  const groups = Array.from({ length: 300 }, (_, i) => ({
    id: `g-${i}`,
    title: `${i % 2 === 0 ? "Проект" : "Семья"} ${String(i).padStart(3, "0")}`,
    kind: "group",
    members_count: 2,
    unread: 0,
    updated_at: "2026-12-16T08:00:00Z",
  }));

  async function renderLong() {
    host.service.conversations.push(...groups);
    const view = await renderLoggedIn();
    await screen.findByText("Проект 000");
    const list = view.container.querySelector<HTMLElement>(".tg-chat-list")!;
    const scrollTo = async (top: number) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
      await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    };
    return { ...view, list, scrollTo };
  }

  it("mounts a window of the rows and opens a conversation found by scrolling", async () => {
    const { user, container, list, scrollTo } = await renderLong();
    const total = String(4 + groups.length);
    const first = rowTitles(container);
    expect(first.slice(0, 5)).toEqual([
      "Избранное",
      "Иван Смирнов",
      "Команда",
      "Новости KIVO",
      "Проект 000",
    ]);
    expect(first.length).toBeLessThan(30);
    expect(screen.queryByText("Семья 251")).toBeNull();
    expect(container.querySelector(".tg-chat-row")).toHaveAttribute("aria-setsize", total);

    await scrollTo(250 * 64);
    expect(rowTitles(container)).not.toContain("Избранное");
    const row = screen.getByText("Семья 251").closest(".tg-chat-row")!;
    expect(row).toHaveAttribute("aria-posinset", "256");
    await user.click(row);
    expect(row).toHaveClass("active");
    expect(container.querySelectorAll(".tg-chat-row.active")).toHaveLength(1);
    expect(list.scrollTop).toBe(250 * 64);
  });

  it("shows the top of the results for every new query, and of the whole list when it is cleared", async () => {
    const { user, container, list, scrollTo } = await renderLong();
    await scrollTo(200 * 64);
    const search = screen.getByPlaceholderText("Поиск");

    await user.type(search, "семья");
    expect(list.scrollTop).toBe(0);
    expect(rowTitles(container).slice(0, 3)).toEqual(["Семья 001", "Семья 003", "Семья 005"]);
    expect(container.querySelector(".tg-chat-row")).toHaveAttribute("aria-setsize", "150");
    expect(search).toHaveFocus();

    await scrollTo(100 * 64);
    expect(rowTitles(container)).not.toContain("Семья 001");
    await user.type(search, " 2");
    expect(list.scrollTop).toBe(0);
    expect(rowTitles(container).slice(0, 3)).toEqual(["Семья 201", "Семья 203", "Семья 205"]);

    await user.clear(search);
    expect(list.scrollTop).toBe(0);
    expect(rowTitles(container).slice(0, 2)).toEqual(["Избранное", "Иван Смирнов"]);
  });
});

describe("sidebar menu entries", () => {
  const entries = [
    [" Новая группа или канал", "onNewGroup"],
    [" Каталог групп и каналов", "onCatalogue"],
    [" Уведомления", "onNotifications"],
    [" Мои устройства", "onDevices"],
    [" Приватность и сохранность", "onPrivacy"],
    [" Профиль и обновления", "onProfile"],
    ["Светлая тема", "onToggleTheme"],
    ["Выйти из аккаунта", "onLogout"],
  ] as const;

  it.each(entries)("%p runs its action and closes the menu", async (text, action) => {
    const actions = Object.fromEntries(entries.map(([, name]) => [name, vi.fn()]));
    const user = userEvent.setup();
    const { container } = render(
      <ChatListHarness
        session={{ token: host.service.issueToken() }}
        options={options}
        onLogout={actions.onLogout}
        onToggleTheme={actions.onToggleTheme}
        menuActions={actions}
      />,
    );
    await user.click(screen.getByTitle("Меню"));
    await user.click(screen.getByText(text, { normalizer: (s) => s }));
    expect(container.querySelector(".tg-hamburger-menu")).toBeNull();
    for (const [, name] of entries) {
      expect(actions[name]).toHaveBeenCalledTimes(name === action ? 1 : 0);
    }
  });
});

describe("sidebar without a token", () => {
  it("shows the placeholder conversation without folder editing or menus", async () => {
    const user = userEvent.setup();
    const { container } = render(<ChatListHarness session={null} options={options} />);
    expect(rowTitles(container)).toEqual(["Избранное"]);
    expect(screen.queryByTitle("Создать папку")).toBeNull();
    await user.pointer({
      keys: "[MouseRight]",
      target: screen.getByText("Избранное", { selector: ".tg-chat-title" }),
    });
    expect(screen.queryByRole("menu")).toBeNull();
    await user.click(screen.getByTitle("Найти собеседника по телефону или @нику"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByTitle("Меню"));
    expect(screen.getByText("Войти в аккаунт")).toBeInTheDocument();
    expect(host.service.calls).toHaveLength(0);
  });
});

describe("sidebar from the keyboard", () => {
  const focusedRowTitle = () =>
    document.activeElement?.closest(".tg-chat-row")?.querySelector(".tg-chat-title")?.textContent;

  it("focus starts in the search; Tab follows the layout: the folder tabs and the list one stop each, menu and find user behind", async () => {
    const { user } = await renderLoggedIn();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Поиск"));
    await user.tab({ shift: true });
    expect(document.activeElement).toHaveAttribute(
      "title",
      "Найти собеседника по телефону или @нику",
    );
    await user.tab({ shift: true });
    expect(document.activeElement).toHaveAttribute("title", "Меню");
    const stops: string[] = [];
    for (let i = 0; i < 6; i++) {
      await user.tab();
      const active = document.activeElement as HTMLElement;
      stops.push(
        active.closest(".tg-chat-row")
          ? `row ${focusedRowTitle()}`
          : (active.getAttribute("title") ??
              active.getAttribute("placeholder") ??
              active.textContent ??
              ""),
      );
    }
    expect(stops.slice(0, 5)).toEqual([
      "Найти собеседника по телефону или @нику",
      "Поиск",
      "Все3",
      "Создать папку",
      "row Избранное",
    ]);
    expect(stops[5]).not.toMatch(/^row /);
  });

  it("says so when the search finds nothing, and only then", async () => {
    const { user } = await renderLoggedIn();
    const status = () => document.querySelector(".tg-search-status[role=status]");
    expect(status()).toHaveTextContent(/^$/);
    await user.type(screen.getByPlaceholderText("Поиск"), "щщщ");
    expect(status()).toHaveTextContent("Ничего не найдено");
    await user.clear(screen.getByPlaceholderText("Поиск"));
    expect(status()).toHaveTextContent(/^$/);
  });

  it("reads each row as one sentence", async () => {
    await renderLoggedIn();
    expect(screen.getAllByRole("option")).toHaveLength(4);
    for (const option of screen.getAllByRole("option")) {
      expect(option).toHaveAccessibleName(
        option.querySelector(".tg-visually-hidden")!.textContent!,
      );
    }
    expect(screen.getAllByRole("option")[2]).toHaveAccessibleName(
      /^Команда, 1 непрочитанное, \d\d:\d\d: \S/,
    );
  });

  it("folder tabs are a tab list: the arrows move and select, the selected tab is the Tab stop", async () => {
    const { user, container } = await renderLoggedIn();
    const list = screen.getByRole("tablist", { name: "Папки" });
    const names = () =>
      within(list)
        .getAllByRole("tab")
        .map((t) => t.textContent);
    expect(names()).toEqual(["Все3", "Личные2", "Группы1", "Работа3"]);
    tab("Все").focus();
    await user.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(tab("Личные"));
    expect(tab("Личные")).toHaveAttribute("aria-selected", "true");
    expect(tab("Все")).toHaveAttribute("aria-selected", "false");
    expect(rowTitles(container)).toEqual(["Избранное", "Иван Смирнов"]);
    expect(
      within(list)
        .getAllByRole("tab")
        .map((t) => t.tabIndex),
    ).toEqual([-1, 0, -1, -1]);
    await user.keyboard("{ArrowLeft}{ArrowLeft}");
    expect(document.activeElement).toBe(tab("Работа"));
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(tab("Все"));
    await user.keyboard("{End}");
    expect(tab("Работа")).toHaveAttribute("aria-selected", "true");
  });

  it("moves to a conversation with the arrows and opens it with Enter", async () => {
    const { user, container } = await renderLoggedIn();
    container.querySelector<HTMLElement>(".tg-chat-row.active")!.focus();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(focusedRowTitle()).toBe("Команда");
    expect(container.querySelector(".tg-chat-row.active")).toHaveTextContent("Избранное");
    await user.keyboard("{Enter}");
    expect(container.querySelector(".tg-chat-row.active")).toHaveTextContent("Команда");
    await waitFor(() =>
      expect(host.service.callsTo("GET", "/v2/comm/v1/conversations/g-team/messages")).not.toEqual(
        [],
      ),
    );
    // Its loaded messages re-render the list; focus stays on the row.
    expect(focusedRowTitle()).toBe("Команда");
  });

  it("opens the sidebar menu from the keyboard onto its first entry, moves in it with the arrows, and Escape closes it", async () => {
    const { user, container } = await renderLoggedIn();
    const button = screen.getByTitle("Меню");
    button.focus();
    await user.keyboard("{Enter}");
    expect(document.activeElement).toHaveTextContent("Избранное");
    expect(container.querySelector(".tg-hamburger-menu")).toContainElement(
      document.activeElement as HTMLElement,
    );
    await user.keyboard("{End}");
    expect(document.activeElement).toHaveTextContent("Выйти из аккаунта");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toHaveTextContent("Новая группа или канал");
    await user.keyboard("{Escape}");
    expect(container.querySelector(".tg-hamburger-menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("Escape closes the conversation menu and the user-search dialog, focus back where it was", async () => {
    const { user } = await renderLoggedIn();
    const row = screen.getByText("Иван Смирнов", { selector: ".tg-chat-title" });
    await user.pointer({ keys: "[MouseRight]", target: row });
    expect(screen.getByRole("menu", { name: "Диалог" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(host.service.callsTo("PATCH", "/v2/comm/v1/conversations/c-ivan/prefs")).toEqual([]);

    const find = screen.getByTitle("Найти собеседника по телефону или @нику");
    find.focus();
    await user.keyboard("{Enter}");
    expect(screen.getByPlaceholderText("Телефон, @никнейм или имя")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(find).toHaveFocus();
  });
});

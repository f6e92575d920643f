import { screen, waitFor, within } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { harnessOptions, renderHarnessLoggedIn, type HarnessOptions } from "../test/sidebarHarness";

let host: FakeHost;
let options: HarnessOptions;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  Element.prototype.scrollIntoView = () => {};
  options = harnessOptions();
});

const renderLoggedIn = () => renderHarnessLoggedIn(host, options);

type User = Awaited<ReturnType<typeof renderLoggedIn>>["user"];

async function fromMenu(user: User, entry: string) {
  await user.click(screen.getByTitle("Меню"));
  await user.click(screen.getByText(entry, { exact: false, selector: ".tg-hm-text" }));
}

const listLoads = () => host.service.callsTo("GET", "/v2/comm/v1/conversations").length;
const createCalls = () => host.service.callsTo("POST", "/v2/comm/v1/groups");
const failure = (detail: string) => ({ status: 403, body: JSON.stringify({ detail }) });

describe("the create dialog", () => {
  it("does nothing with a blank title", async () => {
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Новая группа или канал");
    const dialog = screen.getByRole("dialog", { name: "Новая группа или канал" });
    const input = within(dialog).getByPlaceholderText("Название");
    expect(input).toHaveFocus();
    await user.type(input, "   ");
    await user.click(within(dialog).getByText("Создать"));
    expect(createCalls()).toHaveLength(0);
    expect(screen.getByRole("dialog", { name: "Новая группа или канал" })).toBeInTheDocument();
  });

  it.each([
    {
      kind: "Группа",
      visibility: "Закрытая (по приглашению)",
      sent: ["group", "private", "invite"],
    },
    { kind: "Канал", visibility: "Открытая (в каталоге)", sent: ["channel", "open", "free"] },
  ])(
    "creates a $kind «$visibility» with the join mode derived, then reloads the list",
    async ({ kind, visibility, sent }) => {
      const { user } = await renderLoggedIn();
      const loads = listLoads();
      await fromMenu(user, "Новая группа или канал");
      const dialog = screen.getByRole("dialog", { name: "Новая группа или канал" });
      await user.type(within(dialog).getByPlaceholderText("Название"), "  Поход в горы ");
      await user.selectOptions(within(dialog).getByLabelText("Тип"), kind);
      await user.selectOptions(within(dialog).getByLabelText("Видимость"), visibility);
      await user.click(within(dialog).getByText("Создать"));

      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      const [kindSent, visibilitySent, joinMode] = sent;
      expect(createCalls().map((c) => c.body)).toEqual([
        {
          title: "Поход в горы",
          kind: kindSent,
          visibility: visibilitySent,
          join_mode: joinMode,
          description: "",
        },
      ]);
      expect(await screen.findByText("Поход в горы", { selector: ".tg-chat-title" })).toBeVisible();
      expect(listLoads()).toBe(loads + 1);
    },
  );

  it("keeps kind and visibility between openings and empties only the title", async () => {
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Новая группа или канал");
    let dialog = screen.getByRole("dialog");
    await user.type(within(dialog).getByPlaceholderText("Название"), "Черновик");
    await user.selectOptions(within(dialog).getByLabelText("Тип"), "Канал");
    await user.selectOptions(within(dialog).getByLabelText("Видимость"), "Открытая (в каталоге)");
    await user.click(within(dialog).getByText("Отмена"));

    await fromMenu(user, "Новая группа или канал");
    dialog = screen.getByRole("dialog");
    expect(within(dialog).getByPlaceholderText("Название")).toHaveValue("");
    expect(within(dialog).getByLabelText("Тип")).toHaveValue("channel");
    expect(within(dialog).getByLabelText("Видимость")).toHaveValue("open");
  });

  it("shows a refused creation in its error box and stays open; a second try creates it", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith("POST", "/v2/comm/v1/groups", failure("Слишком много групп"));
    const loads = listLoads();
    await fromMenu(user, "Новая группа или канал");
    const dialog = screen.getByRole("dialog");
    await user.type(within(dialog).getByPlaceholderText("Название"), "Клуб");
    await user.click(within(dialog).getByText("Создать"));

    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Слишком много групп");
    expect(within(dialog).getByRole("alert")).toHaveClass("tg-auth-error");
    expect(within(dialog).getByPlaceholderText("Название")).toHaveValue("Клуб");
    expect(listLoads()).toBe(loads);

    await user.click(within(dialog).getByText("Создать"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(createCalls()).toHaveLength(2);
  });
});

describe("the catalogue dialog", () => {
  it("shows the entries loaded last at once and replaces them with the answer", async () => {
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Каталог групп и каналов");
    const names = () =>
      within(screen.getByRole("dialog", { name: "Каталог групп и каналов" }))
        .queryAllByText(/./, { selector: ".tg-star-name" })
        .map((e) => e.textContent);
    await waitFor(() => expect(names()).toEqual(["Новости KIVO", "Открытый клуб"]));
    await user.click(screen.getByRole("button", { name: "Закрыть" }));

    host.service.catalogue = [
      { id: "g-chess", title: "Шахматы", description: "", members_count: 7, is_member: false },
    ];
    const resume = host.holdServiceCalls();
    await fromMenu(user, "Каталог групп и каналов");
    expect(names()).toEqual(["Новости KIVO", "Открытый клуб"]);
    resume();
    await waitFor(() => expect(names()).toEqual(["Шахматы"]));
  });

  it("says so when there are no open groups", async () => {
    host.service.catalogue = [];
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Каталог групп и каналов");
    await waitFor(() =>
      expect(host.service.callsTo("GET", "/v2/comm/v1/groups/catalogue")).toHaveLength(1),
    );
    const empty = within(screen.getByRole("dialog")).getByText("Открытых групп пока нет");
    expect(empty).toHaveClass("tg-catalogue-empty");
    expect(document.querySelector(".tg-star-card")).toBeNull();
  });

  it.each([
    { is_member: true, join: false },
    { is_member: false, join: true },
    { is_member: undefined, join: true },
    { is_member: "true", join: true },
    { is_member: null, join: true },
  ])("an entry with is_member $is_member offers joining: $join", async ({ is_member, join }) => {
    host.service.catalogue = [{ id: "g-open", title: "Клуб", members_count: 3, is_member }];
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Каталог групп и каналов");
    const card = (await screen.findByText("Клуб", { selector: ".tg-star-name" })).closest(
      ".tg-star-card",
    )!;
    expect(card.querySelector("button")?.textContent ?? null).toBe(join ? "Вступить" : null);
  });

  it("joins, closes and reloads the list", async () => {
    host.service.groups.set("g-open", { id: "g-open", title: "Открытый клуб", my_role: null });
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Каталог групп и каналов");
    const card = (await screen.findByText("Открытый клуб")).closest(".tg-star-card")!;
    expect(card.querySelector(".tg-star-desc")).toHaveTextContent(/^15 участн\.$/);
    const loads = listLoads();
    await user.click(
      within(card as HTMLElement).getByRole("button", {
        name: "Вступить в группу «Открытый клуб»",
      }),
    );
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(host.service.callsTo("POST", "/v2/comm/v1/groups/g-open/join")).toHaveLength(1);
    await waitFor(() => expect(listLoads()).toBe(loads + 1));
  });

  it("shows a refused join in its error box and stays open", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith(
      "POST",
      "/v2/comm/v1/groups/g-open/join",
      failure("Вступить можно только по приглашению"),
    );
    await fromMenu(user, "Каталог групп и каналов");
    const dialog = screen.getByRole("dialog");
    const loads = listLoads();
    await user.click(await within(dialog).findByText("Вступить"));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(
      "Вступить можно только по приглашению",
    );
    expect(screen.getByRole("dialog", { name: "Каталог групп и каналов" })).toBeInTheDocument();
    expect(listLoads()).toBe(loads);
  });

  it("renders entries with missing, null or mistyped fields with their defaults", async () => {
    host.service.catalogue = [
      { id: "g-1", title: null, description: null, members_count: null },
      { id: 42, title: 7, description: 5, members_count: "x" },
      { title: { nested: true }, description: ["a"], members_count: "12", is_member: false },
      { id: "", title: "Без id", members_count: -1 },
      { id: "g-2", title: "Строка", description: "", members_count: "" },
    ];
    const { user } = await renderLoggedIn();
    await fromMenu(user, "Каталог групп и каналов");
    const dialog = screen.getByRole("dialog");
    await waitFor(() => expect(dialog.querySelectorAll(".tg-star-card")).toHaveLength(5));
    const cards = [...dialog.querySelectorAll(".tg-star-card")].map((card) => [
      card.querySelector(".tg-star-name")!.textContent,
      card.querySelector(".tg-star-desc")!.textContent,
      card.querySelector("button")?.textContent ?? null,
    ]);
    expect(cards).toEqual([
      ["", "0 участн.", "Вступить"],
      ["7", "5", "Вступить"],
      ["", "12 участн.", null],
      ["Без id", "-1 участн.", null],
      ["Строка", "0 участн.", "Вступить"],
    ]);
    await user.click(within(dialog).getAllByText("Вступить")[1]);
    await waitFor(() =>
      expect(host.service.callsTo("POST", "/v2/comm/v1/groups/42/join")).toHaveLength(1),
    );
  });
});

describe("leaving a group", () => {
  it("reports a refused leave in the chat error line and still reloads the list", async () => {
    const { user } = await renderLoggedIn();
    host.service.respondWith(
      "POST",
      "/v2/comm/v1/groups/g-news/leave",
      failure("Владелец не может выйти из группы"),
    );
    const loads = listLoads();
    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Новости KIVO") });
    await user.click(screen.getByText("Выйти из группы"));
    await waitFor(() =>
      expect(options.onChatError).toHaveBeenCalledWith("Владелец не может выйти из группы"),
    );
    await waitFor(() => expect(listLoads()).toBe(loads + 1));
    expect(screen.getByText("Новости KIVO")).toBeInTheDocument();

    await user.pointer({ keys: "[MouseRight]", target: screen.getByText("Новости KIVO") });
    await user.click(screen.getByText("Выйти из группы"));
    await waitFor(() => expect(screen.queryByText("Новости KIVO")).toBeNull());
    expect(options.onChatError).toHaveBeenCalledTimes(1);
  });
});

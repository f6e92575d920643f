import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

type Json = Record<string, unknown>;

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
});

type User = ReturnType<typeof userEvent.setup>;

async function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" });
  return { ...view, user: userEvent.setup({ delay: null }) };
}

/** A conversation of a group kind in the service, with its group record, topics and members. */
function addGroup(
  id: string,
  title: string,
  kind: string,
  record: Json | null,
  extra: { topics?: Json[]; members?: Json[]; conversation?: Json } = {},
) {
  host.service.conversations.push({ id, title, kind, unread: 0, ...extra.conversation });
  host.service.messages.set(id, []);
  if (record) host.service.groups.set(id, { id, ...record });
  if (extra.topics) host.service.topics.set(id, extra.topics);
  if (extra.members) host.service.members.set(id, extra.members);
}

const infoTab = () => document.querySelector<HTMLElement>(".tg-group-info");
const tab = () => within(infoTab()!);
const settings = () => document.querySelector<HTMLElement>(".tg-group-settings");
const members = () => document.querySelector<HTMLElement>(".tg-group-members");
const topicsSection = () => document.querySelector<HTMLElement>(".tg-group-topics");
const notice = () => infoTab()?.querySelector(".tg-group-notice")?.textContent ?? null;
const headerName = () => document.querySelector(".tg-header-name")?.textContent;
const groupCalls = (id: string) => host.service.callsTo("GET", `/v2/comm/v1/groups/${id}`).length;

/** Opens a conversation and waits until the selected conversation's load has landed. */
async function openChat(user: User, title: string) {
  await user.click(await screen.findByText(title, { selector: ".tg-chat-title" }));
  await waitFor(() => expect(headerName()).toBe(title));
}

/** Opens a group (the side panel is open) and waits until its load has filled the tab. */
async function openGroup(user: User, title: string) {
  await openChat(user, title);
  await waitFor(() => expect(infoTab()).toHaveAttribute("aria-busy", "false"));
}

// The fake host answers in-process, without timers: one turn of the event loop lets every
// released answer run its whole chain of promises and the renders it causes.
async function settle() {
  await act(() => new Promise<void>((done) => setTimeout(done, 0)));
}

async function openInfo(user: User) {
  if (!document.querySelector(".tg-right-panel")) {
    await user.click(screen.getByTitle("Информация о чате"));
  }
  await waitFor(() => expect(infoTab()).not.toBeNull());
}

const checkbox = (label: string) => tab().getByRole<HTMLInputElement>("checkbox", { name: label });
const field = (label: string) => tab().getByRole<HTMLInputElement>("textbox", { name: label });
const select = (label: string) => tab().getByRole<HTMLSelectElement>("combobox", { name: label });
const patches = (id: string) =>
  host.service.callsTo("PATCH", `/v2/comm/v1/groups/${id}`).map((c) => c.body as Json);

/**
 * Holds the answers to requests whose URL contains `part` until the returned function is
 * called; everything else goes through at once.
 */
function holdRequestsTo(part: string): () => Promise<void> {
  const invoke = host.invoke;
  const held: (() => void)[] = [];
  let holding = true;
  host.invoke = async (name, args) => {
    const request = (args?.args ?? {}) as Json;
    if (holding && name === "kivo_fetch" && String(request.url).includes(part)) {
      await new Promise<void>((resume) => held.push(resume));
    }
    return invoke(name, args);
  };
  return async () => {
    holding = false;
    await act(async () => held.forEach((resume) => resume()));
    await settle();
  };
}

describe("the Инфо tab of a group", () => {
  it("shows the header, invitations, topics, the filled settings and the members", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    const info = infoTab()!;
    expect(info.querySelector(".tg-group-name")).toHaveTextContent("Команда");
    expect(info.querySelector(".tg-group-status")).toHaveTextContent("Группа • 3 участн.");
    expect(info.querySelector(".tg-group-role")).toHaveTextContent("Ваша роль: owner • Закрытый");
    expect(info.querySelector(".tg-group-description")).toHaveTextContent("Планёрка в 10:00");
    expect(info.querySelector(".tg-avatar")).toHaveStyle({ width: "72px", fontSize: "24px" });
    expect(tab().getByRole("button", { name: "Создать приглашение в чат" })).toBeInTheDocument();
    expect(within(topicsSection()!).getByText("Темы (вкладки)")).toBeInTheDocument();

    expect(field("Название")).toHaveValue("Команда");
    expect(field("Описание чата")).toHaveValue("Планёрка в 10:00");
    expect(select("Видимость")).toHaveValue("private");
    expect(select("Вход")).toHaveValue("invite");
    expect(select("История")).toHaveValue("since_join");
    expect(checkbox("Разрешить комментарии к сообщениям")).toBeChecked();
    expect(checkbox("Включить темы (вкладки) в группе")).toBeChecked();
    expect(
      within(settings()!)
        .getAllByRole<HTMLInputElement>("checkbox")
        .slice(2)
        .map((c) => [c.parentElement!.textContent, c.checked]),
    ).toEqual([
      ["Отправлять сообщения", true],
      ["Отправлять медиа и файлы", true],
      ["Ставить реакции", true],
      ["Писать комментарии", true],
      ["Приглашать участников", false],
    ]);

    expect(members()!.querySelector(".tg-group-heading")).toHaveTextContent("Участники (3)");
    expect(
      Array.from(members()!.querySelectorAll(".tg-group-member")).map((row) => [
        row.querySelector(".tg-group-member-name")?.textContent,
        row.querySelector(".tg-group-member-role")?.textContent ?? null,
      ]),
    ).toEqual([
      ["Анна Петрова", "owner"],
      ["Олег", "admin"],
      ["Мария", null],
    ]);
  });

  it("never shows the previous group's permissions for a group whose record has none", async () => {
    host.service.groups.get("g-team")!.default_permissions = {
      send_messages: false,
      send_media: false,
      add_reactions: false,
      add_comments: false,
      invite_users: true,
    };
    addGroup("g-bare", "Без прав", "group", { title: "Без прав", my_role: "owner" });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    expect(checkbox("Отправлять сообщения")).not.toBeChecked();
    expect(checkbox("Приглашать участников")).toBeChecked();

    await openGroup(user, "Без прав");
    expect(field("Название")).toHaveValue("Без прав");
    expect(
      ["Отправлять сообщения", "Отправлять медиа и файлы", "Ставить реакции", "Писать комментарии"]
        .map((label) => checkbox(label).checked)
        .concat(checkbox("Приглашать участников").checked),
    ).toEqual([true, true, true, true, false]);
  });

  it.each([
    ["no role", { title: "Клуб", visibility: "open", can_manage: true }, null, true],
    ["a plain member", { title: "Клуб", my_role: "member" }, "Ваша роль: member", false],
    [
      "a member who may manage",
      { title: "Клуб", my_role: "member", visibility: "public", can_manage: true },
      "Ваша роль: member • Публичный",
      true,
    ],
    ["an admin", { title: "Клуб", my_role: "admin" }, "Ваша роль: admin", true],
  ])("for %s: role line and settings", async (_name, record, line, managed) => {
    addGroup("g-club", "Клуб", "group", record);
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Клуб");
    expect(infoTab()!.querySelector(".tg-group-role")?.textContent ?? null).toBe(line);
    expect(settings() !== null).toBe(managed);
  });

  it("lists 30 of 45 members and counts all of them", async () => {
    const many = Array.from({ length: 45 }, (_, i) => ({
      id: `m${i}`,
      display_name: `Участник ${i + 1}`,
      role: i === 0 ? "owner" : "member",
    }));
    addGroup("g-big", "Большая", "group", { title: "Большая" }, { members: many });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Большая");
    expect(members()!.querySelector(".tg-group-heading")).toHaveTextContent("Участники (45)");
    const rows = members()!.querySelectorAll(".tg-group-member");
    expect(rows).toHaveLength(30);
    expect(rows[29]).toHaveTextContent("Участник 30");
    expect(members()!.querySelectorAll(".tg-group-member-role")).toHaveLength(1);
  });

  it("hides the topics bar and the topic section for one topic without creation", async () => {
    addGroup(
      "g-one",
      "Одна тема",
      "group",
      { title: "Одна тема", my_role: "member" },
      { topics: [{ id: "general", title: "Общее", icon: "💬" }] },
    );
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Одна тема");
    expect(document.querySelector(".tg-topics-bar")).toBeNull();
    expect(topicsSection()).toBeNull();
  });

  it("offers a channel invitations but no topics, even where the service allows them", async () => {
    const channel = host.service.groups.get("g-news")!;
    Object.assign(channel, { my_role: "owner", can_manage: true });
    host.service.topics.set("g-news", [
      { id: "general", title: "Общее", icon: "💬" },
      { id: "t2", title: "Анонсы", icon: "📢" },
    ]);
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Новости KIVO");
    expect(tab().getByRole("button", { name: "Создать приглашение в чат" })).toBeInTheDocument();
    expect(topicsSection()).toBeNull();
    expect(settings()).not.toBeNull();
    expect(tab().queryByRole("checkbox", { name: "Включить темы (вкладки) в группе" })).toBeNull();
    expect(select("Видимость")).toHaveValue("open");
    // The channel's own tabs are still shown; only creating them is for groups.
    const bar = document.querySelector(".tg-topics-bar")!;
    expect(Array.from(bar.querySelectorAll(".tg-topic-tab")).map((t) => t.textContent)).toEqual([
      "💬Общее",
      "📢Анонсы",
    ]);
  });

  it("shows nothing of a group for a direct conversation", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await openChat(user, "Иван Смирнов");
    const info = infoTab()!;
    expect(info.querySelector(".tg-group-name")).toHaveTextContent("Иван Смирнов");
    expect(info.querySelector(".tg-group-role")).toBeNull();
    expect(info.querySelector(".tg-group-invites")).toBeNull();
    expect(settings()).toBeNull();
    expect(members()).toBeNull();
  });
});

describe("saving the settings", () => {
  it("leaves a blank title out, sends a cleared description, reloads and then says so", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.clear(field("Название"));
    await user.type(field("Название"), "   ");
    await user.clear(field("Описание чата"));
    await user.selectOptions(select("Видимость"), "open");
    await user.selectOptions(select("Вход"), "approval");
    await user.selectOptions(select("История"), "all");
    await user.click(checkbox("Разрешить комментарии к сообщениям"));
    await user.click(checkbox("Включить темы (вкладки) в группе"));
    await user.click(checkbox("Приглашать участников"));
    await user.click(checkbox("Ставить реакции"));
    const loads = groupCalls("g-team");
    await user.click(tab().getByRole("button", { name: "Сохранить настройки" }));

    await waitFor(() => expect(notice()).toBe("Настройки чата сохранены"));
    expect(patches("g-team")).toStrictEqual([
      {
        description: "",
        visibility: "open",
        join_mode: "approval",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: false,
        default_permissions: {
          send_messages: true,
          send_media: true,
          add_reactions: false,
          add_comments: true,
          invite_users: true,
        },
      },
    ]);
    // The form now shows what the service keeps: its title and the saved changes.
    expect(groupCalls("g-team")).toBe(loads + 1);
    expect(field("Название")).toHaveValue("Команда");
    expect(field("Описание чата")).toHaveValue("");
    expect(select("Вход")).toHaveValue("approval");
    expect(infoTab()!.querySelector(".tg-group-role")).toHaveTextContent("• Публичный");
    // The record's description is empty now: the conversation's pinned text stands in.
    expect(infoTab()!.querySelector(".tg-group-description")).toHaveTextContent("Планёрка в 10:00");
  });

  it("sends neither visibility, entry, history nor topics for a general conversation", async () => {
    addGroup("g-all", "Общий чат", "general", {
      title: "Общий чат",
      description: "Для всех",
      my_role: "admin",
      visibility: "open",
      join_mode: "free",
      history_policy: "all",
      topics_enabled: true,
    });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Общий чат");
    expect(tab().queryByRole("combobox")).toBeNull();
    expect(tab().queryByRole("checkbox", { name: "Включить темы (вкладки) в группе" })).toBeNull();
    expect(infoTab()!.querySelector(".tg-group-invites")).toBeNull();
    await user.type(field("Название"), " 2");
    await user.click(tab().getByRole("button", { name: "Сохранить настройки" }));
    await waitFor(() => expect(notice()).toBe("Настройки чата сохранены"));
    expect(patches("g-all")).toStrictEqual([
      {
        title: "Общий чат 2",
        description: "Для всех",
        comments_enabled: true,
        default_permissions: {
          send_messages: true,
          send_media: true,
          add_reactions: true,
          add_comments: true,
          invite_users: false,
        },
      },
    ]);
  });

  it("keeps the form as the user left it and shows why when the service refuses", async () => {
    host.service.respondWith("PATCH", "/v2/comm/v1/groups/g-team", {
      status: 403,
      body: JSON.stringify({ detail: "Недостаточно прав" }),
    });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.clear(field("Название"));
    await user.type(field("Название"), "Новое имя");
    await user.click(checkbox("Отправлять сообщения"));
    const loads = groupCalls("g-team");
    await user.click(tab().getByRole("button", { name: "Сохранить настройки" }));
    await waitFor(() => expect(notice()).toBe("Недостаточно прав"));
    expect(field("Название")).toHaveValue("Новое имя");
    expect(checkbox("Отправлять сообщения")).not.toBeChecked();
    expect(groupCalls("g-team")).toBe(loads);
    expect(host.service.groups.get("g-team")!.title).toBe("Команда");
  });
});

describe("invitations", () => {
  it("stores the link, copies it, shows it read-only and selects it on a click", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(notice()).toBe("Ссылка-приглашение создана и скопирована"));
    const link = infoTab()!.querySelector<HTMLInputElement>("input.tg-field-input.tg-invite-link")!;
    expect(link.value).toMatch(/^https:\/\/127\.0\.0\.1:8443\/join\/g-team-/);
    expect(link).toHaveAttribute("readonly");
    expect(await navigator.clipboard.readText()).toBe(link.value);
    link.setSelectionRange(0, 0);
    await user.click(link);
    expect([link.selectionStart, link.selectionEnd]).toEqual([0, link.value.length]);
  });

  it("still shows the link when the clipboard refuses it", async () => {
    const { user } = await start();
    const writeText = vi.fn((_text: string) => Promise.reject(new Error("NotAllowedError")));
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(notice()).toBe("Ссылка-приглашение создана и скопирована"));
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".tg-invite-link")).toHaveValue(writeText.mock.calls[0][0]);
  });

  it("still shows and copies the link where clipboard items take no text still to come", async () => {
    const { user } = await start();
    const writeText = vi.fn((_text: string) => Promise.resolve());
    const write = vi.fn(() => Promise.resolve());
    vi.stubGlobal(
      "ClipboardItem",
      class {
        constructor() {
          throw new TypeError("ClipboardItem takes no promise");
        }
      },
    );
    vi.stubGlobal("navigator", { ...navigator, clipboard: { write, writeText } });
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(notice()).toBe("Ссылка-приглашение создана и скопирована"));
    const link = document.querySelector<HTMLInputElement>(".tg-invite-link")!.value;
    expect(link).toMatch(/\/join\/g-team-/);
    expect(writeText.mock.calls).toEqual([[link]]);
    expect(write).not.toHaveBeenCalled();
  });

  it("shows the service's refusal as the notice and no link", async () => {
    host.service.respondWith("POST", "/v2/comm/v1/groups/g-team/invites", {
      status: 403,
      body: JSON.stringify({ detail: "Приглашать могут только администраторы" }),
    });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(notice()).toBe("Приглашать могут только администраторы"));
    expect(document.querySelector(".tg-invite-link")).toBeNull();
  });
});

describe("the group state follows the selected conversation", () => {
  it("starts afresh on each selection and fills from that conversation's load", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    await user.type(field("Название"), " черновик");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(document.querySelector(".tg-invite-link")).not.toBeNull());

    await openChat(user, "Иван Смирнов");
    expect(notice()).toBeNull();
    const release = holdRequestsTo("/groups/g-team");
    await user.click(screen.getByText("Команда", { selector: ".tg-chat-title" }));
    await waitFor(() => expect(headerName()).toBe("Команда"));
    // While the load runs the tab shows no group sections and no topics bar.
    expect(settings()).toBeNull();
    expect(members()).toBeNull();
    expect(infoTab()!.querySelector(".tg-group-role")).toBeNull();
    expect(document.querySelector(".tg-topics-bar")).toBeNull();
    await release();
    await waitFor(() => expect(settings()).not.toBeNull());
    expect(field("Название")).toHaveValue("Команда");
    expect(document.querySelector(".tg-invite-link")).toBeNull();
    expect(notice()).toBeNull();
  });

  it("leaves the shown group alone when a load for another conversation lands late", async () => {
    const { user } = await start();
    await openInfo(user);
    const release = holdRequestsTo("/g-team");
    await user.click(await screen.findByText("Команда", { selector: ".tg-chat-title" }));
    await waitFor(() => expect(headerName()).toBe("Команда"));
    Object.assign(host.service.groups.get("g-news")!, { my_role: "admin" });
    await openGroup(user, "Новости KIVO");
    await user.clear(field("Название"));
    await user.type(field("Название"), "Новости 2027");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await waitFor(() => expect(notice()).toBe("Ссылка-приглашение создана и скопирована"));
    await release();
    expect(host.service.callsTo("GET", "/v2/comm/v1/groups/g-team/members")).toHaveLength(1);
    expect(infoTab()!.querySelector(".tg-group-name")).toHaveTextContent("Новости KIVO");
    expect(field("Название")).toHaveValue("Новости 2027");
    expect(notice()).toBe("Ссылка-приглашение создана и скопирована");
    expect(document.querySelector(".tg-invite-link")).not.toBeNull();
    expect(members()).toBeNull();
    expect(document.querySelector(".tg-topics-bar")).toBeNull();
  });

  it("drops the answer of an action started in a conversation no longer shown", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    const release = holdRequestsTo("/g-team/invites");
    await user.click(tab().getByRole("button", { name: "Создать приглашение в чат" }));
    await openGroup(user, "Новости KIVO");
    await release();
    expect(host.service.callsTo("POST", "/v2/comm/v1/groups/g-team/invites")).toHaveLength(1);
    expect(notice()).toBeNull();
    expect(document.querySelector(".tg-invite-link")).toBeNull();
  });
});

const topicTabs = () =>
  Array.from(document.querySelectorAll(".tg-topics-bar .tg-topic-tab")).map((t) => t.textContent);
const topicPosts = () =>
  host.service.callsTo("POST", "/v2/comm/v1/groups/g-team/topics").map((c) => c.body as Json);
const topicsBarCreate = () => screen.findByText("Создать тему", { selector: ".tg-topic-tab span" });
const topicDialog = () => screen.queryByRole("dialog", { name: "Создать тему в группе" });

describe("creating a topic", () => {
  it("from the tab: creates it with the chosen icon, shows the new tab and says so", async () => {
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    const section = within(topicsSection()!);
    expect(
      section
        .getByRole<HTMLSelectElement>("combobox", { name: "Значок темы" })
        .querySelectorAll("option"),
    ).toHaveLength(10);
    await user.selectOptions(section.getByRole("combobox", { name: "Значок темы" }), "🔥");
    // A blank title asks nothing of the service.
    await user.type(section.getByPlaceholderText("Название новой темы"), "   ");
    await user.click(section.getByRole("button", { name: "Создать тему" }));
    expect(topicPosts()).toEqual([]);

    await user.type(section.getByPlaceholderText("Название новой темы"), "Дизайн  ");
    await user.click(section.getByRole("button", { name: "Создать тему" }));
    await waitFor(() => expect(notice()).toBe("Тема создана"));
    expect(topicPosts()).toEqual([{ title: "Дизайн", icon: "🔥" }]);
    expect(topicTabs()).toEqual(["💬Общее", "🚀Релиз", "🔥Дизайн", "Создать тему"]);
    expect(section.getByPlaceholderText("Название новой темы")).toHaveValue("");
    expect(section.getByRole("combobox", { name: "Значок темы" })).toHaveValue("🔥");
  });

  it("from the tab: a refusal becomes the notice and keeps the title", async () => {
    host.service.respondWith("POST", "/v2/comm/v1/groups/g-team/topics", {
      status: 409,
      body: JSON.stringify({ detail: "Такая тема уже есть" }),
    });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Команда");
    const section = within(topicsSection()!);
    await user.type(section.getByPlaceholderText("Название новой темы"), "Релиз");
    await user.click(section.getByRole("button", { name: "Создать тему" }));
    await waitFor(() => expect(notice()).toBe("Такая тема уже есть"));
    expect(section.getByPlaceholderText("Название новой темы")).toHaveValue("Релиз");
    expect(topicTabs()).toEqual(["💬Общее", "🚀Релиз", "Создать тему"]);
  });

  it("in the dialog: a refusal shows in its error box and keeps it open, then it succeeds", async () => {
    host.service.respondWith("POST", "/v2/comm/v1/groups/g-team/topics", {
      status: 409,
      body: JSON.stringify({ detail: "Такая тема уже есть" }),
    });
    const { user } = await start();
    await openChat(user, "Команда");
    await user.click(await topicsBarCreate());
    const dialog = within(topicDialog()!);
    const title = dialog.getByPlaceholderText("Название новой темы");
    expect(title).toHaveFocus();
    expect(dialog.getByRole<HTMLSelectElement>("combobox", { name: "Значок темы" })).toHaveValue(
      "💬",
    );
    await user.selectOptions(dialog.getByRole("combobox", { name: "Значок темы" }), "📚");
    await user.type(title, "Релиз");
    await user.click(dialog.getByRole("button", { name: "Создать тему" }));
    await waitFor(() => expect(dialog.getByRole("alert")).toHaveTextContent("Такая тема уже есть"));
    expect(topicDialog()!.querySelector(".tg-auth-error")).not.toBeNull();
    expect(title).toHaveValue("Релиз");

    await user.clear(title);
    await user.type(title, "Документы");
    await user.click(dialog.getByRole("button", { name: "Создать тему" }));
    await waitFor(() => expect(topicDialog()).toBeNull());
    expect(topicPosts()).toEqual([
      { title: "Релиз", icon: "📚" },
      { title: "Документы", icon: "📚" },
    ]);
    expect(topicTabs()).toEqual(["💬Общее", "🚀Релиз", "📚Документы", "Создать тему"]);

    // Opening it again starts without the old error, with an empty title and the same icon.
    await user.click(await topicsBarCreate());
    const again = within(topicDialog()!);
    expect(again.queryByRole("alert")).toBeNull();
    expect(again.getByPlaceholderText("Название новой темы")).toHaveValue("");
    expect(again.getByRole("combobox", { name: "Значок темы" })).toHaveValue("📚");
    await user.click(again.getByRole("button", { name: "Отмена" }));
    expect(topicDialog()).toBeNull();
  });

  it("in the dialog: clears the last error when the topics bar opens it again", async () => {
    host.service.respondWith("POST", "/v2/comm/v1/groups/g-team/topics", {
      status: 500,
      body: "<html>oops</html>",
    });
    const { user } = await start();
    await openChat(user, "Команда");
    const openDialog = async () => user.click(await topicsBarCreate());
    await openDialog();
    await user.type(within(topicDialog()!).getByPlaceholderText("Название новой темы"), "Тест");
    await user.click(within(topicDialog()!).getByRole("button", { name: "Создать тему" }));
    await waitFor(() =>
      expect(within(topicDialog()!).getByRole("alert")).toHaveTextContent("HTTP 500"),
    );
    await user.keyboard("{Escape}");
    expect(topicDialog()).toBeNull();
    await openDialog();
    expect(within(topicDialog()!).queryByRole("alert")).toBeNull();
    expect(within(topicDialog()!).getByPlaceholderText("Название новой темы")).toHaveValue("Тест");
  });
});

describe("records the service fills badly", () => {
  it.each<[string, Json | null, Json[], string, string | null, string | null, string[]]>([
    ["no record at all", null, [], "Клуб", null, "Описание клуба", []],
    ["an empty record", {}, [], "Клуб", null, "Описание клуба", []],
    [
      "nulls everywhere",
      {
        title: null,
        description: null,
        visibility: null,
        join_mode: null,
        history_policy: null,
        comments_enabled: null,
        topics_enabled: null,
        default_permissions: null,
        my_role: null,
        can_manage: true,
      },
      [{ id: null, display_name: null, name: null, username: null, role: null }],
      "Клуб",
      null,
      "Описание клуба",
      ["Участник"],
    ],
    [
      "wrong types",
      {
        title: 42,
        description: ["x"],
        visibility: 7,
        join_mode: { mode: "free" },
        history_policy: false,
        comments_enabled: "no",
        topics_enabled: "yes",
        default_permissions: "all",
        my_role: 5,
        can_manage: "yes",
      },
      [
        { id: 3, display_name: { first: "Пётр" }, username: 12, role: ["admin"] },
        "Илья" as unknown as Json,
        {},
      ],
      "42",
      "Ваша роль: 5 • Закрытый",
      "Описание клуба",
      ["12", "Участник"],
    ],
    [
      "values this client does not know",
      {
        title: "Клуб",
        visibility: "secret",
        join_mode: "by_bot",
        history_policy: "week",
        my_role: "moderator",
        can_manage: true,
      },
      [
        { id: "m1", name: "Ольга", role: "moderator" },
        { id: "m1", role: 1 },
      ],
      "Клуб",
      "Ваша роль: moderator • Закрытый",
      "Описание клуба",
      ["Ольга|moderator", "Участник|1"],
    ],
  ])("%s", async (_name, record, people, name, line, description, rows) => {
    addGroup("g-club", "Клуб", "group", record, {
      members: people,
      conversation: { description: "Описание клуба" },
    });
    const { user } = await start();
    await openInfo(user);
    await openGroup(user, "Клуб");
    const info = infoTab()!;
    expect(info.querySelector(".tg-group-name")).toHaveTextContent(name);
    expect(info.querySelector(".tg-group-role")?.textContent ?? null).toBe(line);
    expect(info.querySelector(".tg-group-description")?.textContent ?? null).toBe(description);
    // Entries that are no records are skipped; the rest show a name and any role but "member".
    expect(
      Array.from(info.querySelectorAll(".tg-group-member")).map((row) =>
        Array.from(row.children)
          .map((part) => part.textContent)
          .join("|"),
      ),
    ).toEqual(rows);
    if (!settings()) return;
    const unknown = record?.visibility === "secret";
    expect(select("Видимость")).toHaveValue(unknown ? "secret" : "private");
    expect(select("Вход")).toHaveValue(unknown ? "by_bot" : "invite");
    expect(select("История")).toHaveValue(unknown ? "week" : "since_join");
    // A value the form does not know is offered as it came, before the known ones.
    expect(select("Видимость").options[0].textContent).toBe(unknown ? "secret" : "Закрытая");
    expect(checkbox("Разрешить комментарии к сообщениям")).toBeChecked();
    expect(checkbox("Приглашать участников")).not.toBeChecked();
    expect(checkbox("Отправлять сообщения")).toBeChecked();
  });
});

describe("signing out", () => {
  it("leaves neither the create-topic dialog nor the typed topic to the next session", async () => {
    const { user } = await start();
    await openChat(user, "Команда");
    await user.click(await topicsBarCreate());
    await user.selectOptions(
      within(topicDialog()!).getByRole("combobox", { name: "Значок темы" }),
      "🎯",
    );
    await user.type(within(topicDialog()!).getByPlaceholderText("Название новой темы"), "Черновик");
    // The dialog covers the menu; the sign-out comes from behind it, as a lost session's would.
    fireEvent.click(screen.getByTitle("Меню"));
    fireEvent.click(screen.getByText("Выйти из аккаунта"));
    await user.type(
      await screen.findByPlaceholderText("name@example.com, @nick или +7..."),
      "anna",
    );
    await user.type(screen.getByPlaceholderText("Введите пароль"), "secret");
    await user.click(screen.getByRole("button", { name: "Войти" }));
    await openChat(user, "Команда");
    await screen.findByText("Создать тему", { selector: ".tg-topic-tab span" });
    expect(topicDialog()).toBeNull();
    await openInfo(user);
    await waitFor(() => expect(topicsSection()).not.toBeNull());
    const section = within(topicsSection()!);
    expect(section.getByPlaceholderText("Название новой темы")).toHaveValue("");
    expect(section.getByRole("combobox", { name: "Значок темы" })).toHaveValue("💬");
  });
});

import { chatInitials, toChatItem } from "./chatRecord";

describe("toChatItem", () => {
  it("maps a complete group record", () => {
    const updated = new Date(2026, 5, 1, 8, 3).toISOString();
    expect(
      toChatItem({
        id: "c-100",
        title: "Команда KIVO",
        kind: "group",
        members_count: 12,
        unread: "4",
        muted: 1,
        description: "Правила чата",
        avatar_url: "/avatars/1.png",
        updated_at: updated,
        last_body: "до завтра",
      }),
    ).toEqual({
      id: "c-100",
      title: "Команда KIVO",
      initials: "КK",
      color: "#0284c7",
      kind: "group",
      status: "Группа • 12 участн.",
      online: true,
      p2p: true,
      unread: 4,
      muted: true,
      pinnedText: "Правила чата",
      avatarUrl: "/avatars/1.png",
      isRemote: true,
      lastTime: "08:03",
      lastPreview: "до завтра",
      messages: [],
    });
  });

  it.each([
    [
      "saved",
      { kind: "saved", title: "Мои заметки" },
      { initials: "★", color: "#2563eb", status: "Сохранённые сообщения", p2p: false },
    ],
    [
      "direct",
      { kind: "direct", title: "Анна Петрова" },
      { initials: "АП", color: "#16a34a", status: "Личный чат", p2p: true },
    ],
    [
      "general with no members",
      { kind: "general", members_count: 0 },
      { color: "#0284c7", status: "Группа • онлайн" },
    ],
    ["group without a count", { kind: "group" }, { status: "Группа • онлайн" }],
    [
      "group with a count that is no number",
      { kind: "group", members_count: "много" },
      { status: "Группа • онлайн" },
    ],
    [
      "channel reads like a direct chat",
      { kind: "channel" },
      { color: "#16a34a", status: "Личный чат", p2p: true },
    ],
    ["unknown kind", { kind: "robot" }, { kind: "robot", color: "#16a34a", status: "Личный чат" }],
    ["missing kind", {}, { kind: "direct" }],
    ["kind of the wrong type", { kind: 5 }, { kind: "5", status: "Личный чат" }],
  ])("kind %s", (_name, record, expected) => {
    expect(toChatItem(record)).toMatchObject(expected);
  });

  it.each([
    ["missing title", { id: "abcdefgh" }, "Диалог abcdef"],
    ["empty title", { id: "xy", title: "" }, "Диалог xy"],
    ["numeric id", { id: 1234567 }, "Диалог 123456"],
    ["title of the wrong type", { id: "q", title: { t: 1 } }, "Диалог q"],
  ])("title: %s", (_name, record, title) => {
    expect(toChatItem(record).title).toBe(title);
  });

  it.each([
    ["no updated_at shows the current time", {}, /^\d\d:\d\d$/],
    ["an unparsable date shows nothing", { updated_at: "вчера" }, /^$/],
  ])("time: %s", (_name, record, pattern) => {
    expect(toChatItem(record).lastTime).toMatch(pattern);
  });

  it.each([null, undefined, 42, "чат", []])("survives a record that is %p", (record) => {
    expect(toChatItem(record)).toMatchObject({
      id: "",
      title: "Диалог ",
      kind: "direct",
      unread: 0,
      muted: false,
      lastPreview: "",
      messages: [],
    });
  });

  it("leaves out empty descriptions and avatars", () => {
    const chat = toChatItem({ id: "1", description: "", avatar_url: null });
    expect(chat).not.toHaveProperty("pinnedText");
    expect(chat).not.toHaveProperty("avatarUrl");
  });
});

describe("chatInitials", () => {
  it.each([
    ["Анна Петрова", "direct", "АП"],
    ["Команда", "direct", "КО"],
    ["  анна   петрова  иванова ", "direct", "АП"],
    ["я", "group", "Я"],
    ["😀 smile", "direct", "😀S"],
    ["Что угодно", "saved", "★"],
  ])("%p (%s) gives %p", (title, kind, initials) => {
    expect(chatInitials(title, kind)).toBe(initials);
  });
});

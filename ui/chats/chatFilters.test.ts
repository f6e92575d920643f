import type { Folder } from "../service/conversations";
import type { ChatItem } from "../service/chatRecord";
import type { MessageItem } from "../service/messageRecord";
import {
  chatRowLabel,
  chatRowPreview,
  chatRowTime,
  folderUnreadCount,
  ROW_PREVIEW_CHARS,
  visibleChats,
} from "./chatFilters";

const chat = (id: string, kind: string, title: string, unread = 0, lastPreview = ""): ChatItem => ({
  id,
  title,
  initials: "",
  color: "",
  kind,
  status: "",
  online: true,
  p2p: true,
  unread,
  isRemote: true,
  lastPreview,
  lastTime: "09:00",
  messages: [],
});

const chats = [
  chat("s", "saved", "Избранное", 0),
  chat("d", "direct", "Анна Петрова", 2, "Созвон в пятницу"),
  chat("g", "group", "Команда", 5, "релиз"),
  chat("n", "general", "Общий", 1),
  chat("c", "channel", "Новости", 7, "анонс"),
];
const folders: Folder[] = [
  { id: "f1", name: "Работа", conv_ids: ["g", "c"] },
  { id: "f2", name: "Пусто", conv_ids: [] },
];

describe("visible list", () => {
  it.each<[string, string, string, string[]]>([
    ["all", "all", "", ["s", "d", "g", "n", "c"]],
    ["personal", "personal", "", ["s", "d"]],
    ["groups leave channels out", "groups", "", ["g", "n"]],
    ["a folder", "f1", "", ["g", "c"]],
    ["an empty folder", "f2", "", []],
    ["a vanished folder shows everything", "gone", "", ["s", "d", "g", "n", "c"]],
    ["query on the title, any case", "all", "КОМАН", ["g"]],
    ["query on the preview", "all", "пятниц", ["d"]],
    ["blanks only match everything", "all", "   ", ["s", "d", "g", "n", "c"]],
    ["a leading blank must be matched too", "all", " петрова", ["d"]],
    ["a leading blank nothing holds", "all", " команда", []],
    ["tab and query combine", "f1", "анонс", ["c"]],
  ])("%s", (_name, tab, query, ids) => {
    expect(visibleChats(chats, folders, tab, query).map((c) => c.id)).toEqual(ids);
  });
});

describe("query matching across keystrokes", () => {
  it("matches on the current title and preview of an item changed in place", () => {
    const item = chat("x", "direct", "Старое имя", 0, "привет");
    expect(visibleChats([item], [], "all", "стар").map((c) => c.id)).toEqual(["x"]);
    item.title = "Новое имя";
    item.lastPreview = "пока";
    expect(visibleChats([item], [], "all", "стар")).toEqual([]);
    expect(visibleChats([item], [], "all", "НОВ").map((c) => c.id)).toEqual(["x"]);
    expect(visibleChats([item], [], "all", "пок").map((c) => c.id)).toEqual(["x"]);
  });
});

describe("folderUnreadCount", () => {
  it.each<[string, number]>([
    ["all", 15],
    ["personal", 2],
    ["groups", 6],
    ["f1", 12],
    ["f2", 0],
    ["gone", 0],
  ])("%s counts %i", (tab, count) => {
    expect(folderUnreadCount(chats, folders, tab)).toBe(count);
  });
});

describe("row preview and time", () => {
  const m = (out: boolean, text: string, time = "12:34"): MessageItem => ({
    id: "1",
    sender: "x",
    out,
    text,
    time,
    read: true,
  });
  it.each<[string, ChatItem, string, string]>([
    ["last message, incoming", { ...chats[1], messages: [m(false, "ок")] }, "ок", "12:34"],
    ["last message, outgoing", { ...chats[1], messages: [m(true, "да")] }, "Вы: да", "12:34"],
    ["attachment only", { ...chats[1], messages: [m(true, "")] }, "Вы: 📎 Вложение", "12:34"],
    ["nothing loaded", chats[1], "Созвон в пятницу", "09:00"],
    ["nothing at all", { ...chats[0], lastTime: "" }, "Нет сообщений", ""],
    [
      "a long message, as much as a line can show",
      { ...chats[1], messages: [m(true, "ж".repeat(ROW_PREVIEW_CHARS * 10))] },
      "Вы: " + "ж".repeat(ROW_PREVIEW_CHARS - 4),
      "12:34",
    ],
    [
      "a long preview cut before an emoji it would halve",
      { ...chats[1], lastPreview: "ж".repeat(ROW_PREVIEW_CHARS - 1) + "😀" },
      "ж".repeat(ROW_PREVIEW_CHARS - 1),
      "09:00",
    ],
  ])("%s", (_name, c, preview, time) => {
    expect(chatRowPreview(c)).toBe(preview);
    expect(chatRowTime(c)).toBe(time);
  });
});

describe("a row as one sentence", () => {
  const team = { ...chats[2], title: "Команда KIVO", lastTime: "10:34", lastPreview: "Спасибо" };
  it.each<[string, ChatItem, string]>([
    [
      "unread and muted",
      { ...team, unread: 3, muted: true },
      "Команда KIVO, 3 непрочитанных, без звука, 10:34: Спасибо",
    ],
    ["one unread", { ...team, unread: 1 }, "Команда KIVO, 1 непрочитанное, 10:34: Спасибо"],
    ["eleven unread", { ...team, unread: 11 }, "Команда KIVO, 11 непрочитанных, 10:34: Спасибо"],
    ["all read, no time", { ...team, unread: 0, lastTime: "" }, "Команда KIVO: Спасибо"],
  ])("%s", (_name, c, label) => {
    expect(chatRowLabel(c)).toBe(label);
  });
});

import type { Folder } from "../service/conversations";
import type { ChatItem } from "../service/chatRecord";

export const BUILT_IN_TABS = [
  { id: "all", label: "Все" },
  { id: "personal", label: "Личные" },
  { id: "groups", label: "Группы" },
] as const;

function inTab(chat: ChatItem, tab: string, folder: Folder | undefined): boolean {
  switch (tab) {
    case "all":
      return true;
    case "personal":
      return chat.kind === "direct" || chat.kind === "saved";
    case "groups":
      return chat.kind === "group" || chat.kind === "general";
    default:
      return folder ? folder.conv_ids.includes(chat.id) : true;
  }
}

function findFolder(folders: readonly Folder[], tab: string): Folder | undefined {
  return folders.find((f) => f.id === tab);
}

interface SearchText {
  title: string;
  lastPreview: string | undefined;
  lowerTitle: string;
  lowerPreview: string;
}

// Lower-casing every title and preview again on each keystroke is most of a search's cost with
// a long list. Chat items are replaced, not mutated, when they change, but the fields are still
// compared so that a mutated item never matches on stale text.
const searchTexts = new WeakMap<ChatItem, SearchText>();

function searchText(chat: ChatItem): SearchText {
  const known = searchTexts.get(chat);
  if (known && known.title === chat.title && known.lastPreview === chat.lastPreview) return known;
  const fresh: SearchText = {
    title: chat.title,
    lastPreview: chat.lastPreview,
    lowerTitle: chat.title.toLowerCase(),
    lowerPreview: (chat.lastPreview ?? "").toLowerCase(),
  };
  searchTexts.set(chat, fresh);
  return fresh;
}

export function matchesQuery(chat: ChatItem, query: string): boolean {
  if (query.trim() === "") return true;
  const needle = query.toLowerCase();
  const text = searchText(chat);
  return text.lowerTitle.includes(needle) || text.lowerPreview.includes(needle);
}

export function visibleChats(
  chats: readonly ChatItem[],
  folders: readonly Folder[],
  tab: string,
  query: string,
): ChatItem[] {
  const folder = findFolder(folders, tab);
  return chats.filter((chat) => inTab(chat, tab, folder) && matchesQuery(chat, query));
}

export function folderUnreadCount(
  chats: readonly ChatItem[],
  folders: readonly Folder[],
  tab: string,
): number {
  const builtIn = BUILT_IN_TABS.some((t) => t.id === tab);
  const folder = findFolder(folders, tab);
  // A vanished folder still shows everything, but must not claim their unread messages.
  if (!builtIn && !folder) return 0;
  return chats.reduce((sum, chat) => (inTab(chat, tab, folder) ? sum + chat.unread : sum), 0);
}

/**
 * How much of a text a row is given. It shows one line and ends it with an ellipsis; a message
 * can be a megabyte long, and laying out all of it on that line would stall the window.
 */
export const ROW_PREVIEW_CHARS = 300;

function rowLine(text: string): string {
  if (text.length <= ROW_PREVIEW_CHARS) return text;
  const last = text.charCodeAt(ROW_PREVIEW_CHARS - 1);
  // One unit fewer rather than half an emoji.
  return text.slice(
    0,
    last >= 0xd800 && last <= 0xdbff ? ROW_PREVIEW_CHARS - 1 : ROW_PREVIEW_CHARS,
  );
}

export function chatRowPreview(chat: ChatItem): string {
  const last = chat.messages[chat.messages.length - 1];
  if (last) return rowLine((last.out ? "Вы: " : "") + (last.text || "📎 Вложение"));
  return rowLine(chat.lastPreview || "Нет сообщений");
}

function unreadText(count: number): string {
  const tens = count % 100;
  return count % 10 === 1 && tens !== 11 ? `${count} непрочитанное` : `${count} непрочитанных`;
}

/**
 * A row as one sentence for screen readers: "Команда KIVO, 3 непрочитанных, без звука, 10:34:
 * Спасибо".
 */
export function chatRowLabel(chat: ChatItem): string {
  const head = [
    chat.title,
    chat.unread > 0 ? unreadText(chat.unread) : "",
    chat.muted ? "без звука" : "",
    chatRowTime(chat),
  ].filter((part) => part !== "");
  return `${head.join(", ")}: ${chatRowPreview(chat)}`;
}

export function chatRowTime(chat: ChatItem): string {
  const last = chat.messages[chat.messages.length - 1];
  return last?.time || chat.lastTime || "";
}

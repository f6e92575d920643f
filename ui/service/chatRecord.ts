import { asCount, asText, formatClockTime, type MessageItem } from "./messageRecord";

export interface ChatItem {
  id: string;
  title: string;
  initials: string;
  color: string;
  kind: string;
  status: string;
  online: boolean;
  p2p: boolean;
  unread: number;
  muted?: boolean;
  pinnedText?: string;
  avatarUrl?: string;
  isRemote?: boolean;
  lastTime?: string;
  lastPreview?: string;
  messages: MessageItem[];
}

export const GROUP_KINDS: readonly string[] = ["group", "general", "channel"];

export function isGroupKind(kind: string): boolean {
  return GROUP_KINDS.includes(kind);
}

export function chatInitials(title: string, kind: string): string {
  if (kind === "saved") return "★";
  const trimmed = title.trim();
  const words = trimmed.split(/\s+/).filter(Boolean);
  // Code points, not UTF-16 units, so an emoji at the start is not cut in half.
  const first = (word: string) => Array.from(word)[0] ?? "";
  if (words.length >= 2) return (first(words[0]) + first(words[1])).toUpperCase();
  return Array.from(trimmed).slice(0, 2).join("").toUpperCase();
}

export function chatColor(kind: string): string {
  if (kind === "saved") return "#2563eb";
  if (kind === "group" || kind === "general") return "#0284c7";
  return "#16a34a";
}

export function chatStatus(kind: string, membersCount: number): string {
  if (kind === "saved") return "Сохранённые сообщения";
  if (kind === "group" || kind === "general") {
    return "Группа • " + (membersCount ? `${membersCount} участн.` : "онлайн");
  }
  return "Личный чат";
}

export function toChatItem(record: unknown): ChatItem {
  const r =
    typeof record === "object" && record !== null && !Array.isArray(record)
      ? (record as Record<string, unknown>)
      : {};
  const id = asText(r.id);
  const kind = asText(r.kind) || "direct";
  const title = asText(r.title) || `Диалог ${id.slice(0, 6)}`;
  const chat: ChatItem = {
    id,
    title,
    initials: chatInitials(title, kind),
    color: chatColor(kind),
    kind,
    status: chatStatus(kind, asCount(r.members_count)),
    online: true,
    p2p: kind !== "saved",
    unread: asCount(r.unread),
    muted: Boolean(r.muted),
    isRemote: true,
    lastTime: formatClockTime(r.updated_at),
    lastPreview: asText(r.last_body),
    messages: [],
  };
  const description = asText(r.description);
  if (description) chat.pinnedText = description;
  const avatarUrl = asText(r.avatar_url);
  if (avatarUrl) chat.avatarUrl = avatarUrl;
  return chat;
}

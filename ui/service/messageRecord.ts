import type { Attachment } from "./media";

export interface ReactionCount {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface ReplyQuote {
  id?: string | number;
  author: string;
  text: string;
}

/**
 * A message sent from here that the service has not stored yet: on its way, or refused. It keeps
 * what the send named besides the message's own fields, so that it can be sent again as it was.
 */
export interface PendingDelivery {
  state: "sending" | "failed";
  /** The topic the send named; null when it named none. */
  topicId: string | null;
  replyId: string | number | null;
}

export interface MessageItem {
  id: string | number;
  /**
   * The local id of a message this client sent, kept when the service's id replaces it: the row
   * stays the same element (its pictures are not loaded again) while `id` changes.
   */
  clientKey?: string;
  sender: string;
  out: boolean;
  text: string;
  time: string;
  read: boolean;
  viewsCount?: number;
  topicId?: string;
  replyTo?: ReplyQuote;
  reactions?: ReactionCount[];
  attachments?: Attachment[];
  /** Only on messages sent from here until the service has stored them. */
  delivery?: PendingDelivery;
}

type Json = Record<string, unknown>;

function asRecord(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Json)
    : {};
}

/** Service fields are loosely typed: numbers and booleans become text, anything else is no text. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

export function asCount(value: unknown): number {
  const n = typeof value === "string" && value.trim() === "" ? NaN : Number(value);
  return Number.isFinite(n) ? n : 0;
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

/** Local "HH:MM"; no value means "now", an unreadable value means no label at all. */
export function formatClockTime(value?: unknown, now: () => Date = () => new Date()): string {
  const date =
    value === undefined || value === null || value === ""
      ? now()
      : new Date(value as string | number);
  if (Number.isNaN(date.getTime())) return "";
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

function toReaction(value: unknown): ReactionCount | null {
  const r = asRecord(value);
  const emoji = asText(r.emoji);
  if (!emoji) return null;
  return { emoji, count: asCount(r.count), mine: Boolean(r.mine) };
}

export function toAttachment(value: unknown): Attachment | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const a = value as Json;
  const id = asText(a.id);
  return {
    id,
    filename: asText(a.filename),
    media_type: asText(a.media_type),
    size: asCount(a.size),
    url: asText(a.url) || `/v2/comm/v1/attachments/${id}`,
    no_download: Boolean(a.no_download),
  };
}

function present<T>(value: T | null): value is T {
  return value !== null;
}

export function toMessageItem(record: unknown): MessageItem {
  const r = asRecord(record);
  const id = typeof r.id === "string" || typeof r.id === "number" ? r.id : "";
  const senderName = asText(r.sender_name);
  const own = Boolean(r.is_own);
  // An empty body is deliberate and wins over `text`; only a missing body falls back.
  const rawText = r.body !== undefined && r.body !== null ? r.body : r.text;
  const replyAuthor = asText(r.reply_author);
  const replyText = asText(r.reply_text);
  const item: MessageItem = {
    id,
    sender: senderName || (own ? "Вы" : "Участник"),
    out: own,
    text: asText(rawText),
    time: formatClockTime(r.created_at),
    read: true,
    viewsCount: asCount(r.views_count),
    topicId: asText(r.topic_id),
    reactions: Array.isArray(r.reactions) ? r.reactions.map(toReaction).filter(present) : [],
    attachments: Array.isArray(r.attachments)
      ? r.attachments.map(toAttachment).filter(present)
      : [],
  };
  if (replyAuthor || replyText) {
    item.replyTo = { author: replyAuthor || "Сообщение", text: replyText };
  }
  return item;
}

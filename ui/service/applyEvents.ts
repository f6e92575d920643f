import { toMessageItem, type MessageItem } from "./messageRecord";
import type { ChatItem } from "./chatRecord";

/**
 * How many messages a conversation that is not open keeps while the stream appends to it.
 * Opening it loads the newest hundred from the service and replaces them, so holding more would
 * only spend memory on what no view shows.
 */
export const KEPT_WHILE_CLOSED = 100;

export interface ApplyEventsOptions {
  /** The conversation on screen: it keeps every message, so the view never loses what it shows. */
  openChatId?: string;
  keptWhileClosed?: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isId = (value: unknown): value is string | number =>
  (typeof value === "string" && value !== "") || (typeof value === "number" && isFinite(value));

/** A message event that applies: its conversation and its message; anything else is null. */
function readMessageEvent(event: unknown): { conversationId: string; item: MessageItem } | null {
  if (!isRecord(event) || event.type !== "message") return null;
  const { conversation_id: conversationId, message } = event;
  // Without its id a message could neither be told apart from a repeat nor keyed in the list.
  if (!isId(conversationId) || !isRecord(message) || !isId(message.id)) return null;
  return { conversationId: String(conversationId), item: toMessageItem(message) };
}

/** One conversation's changes within a batch: its messages and ids are copied once, not per event. */
interface Draft {
  lastPreview: string;
  lastTime: string;
  ids: Set<string>;
  appended: MessageItem[];
}

/**
 * The chat list after a batch of events from the stream, applied in their order. Each message
 * event sets its conversation's preview and time and appends its message unless the id is known;
 * everything else is ignored. A batch that changes nothing returns the very same list, so nothing
 * re-renders; otherwise only the affected conversations get new items, so the other rows keep
 * their identity and stay memoised.
 */
export function applyServiceEvents(
  chats: ChatItem[],
  events: readonly unknown[],
  { openChatId, keptWhileClosed = KEPT_WHILE_CLOSED }: ApplyEventsOptions = {},
): ChatItem[] {
  let indexById: Map<string, number> | null = null;
  const drafts = new Map<number, Draft>();
  for (const event of events) {
    const read = readMessageEvent(event);
    if (!read) continue;
    indexById ??= new Map(chats.map((c, i) => [c.id, i]));
    const index = indexById.get(read.conversationId);
    if (index === undefined) continue;
    const { item } = read;
    let draft = drafts.get(index);
    if (!draft) {
      const ids = new Set(chats[index].messages.map((m) => String(m.id)));
      draft = { lastPreview: "", lastTime: "", ids, appended: [] };
      drafts.set(index, draft);
    }
    draft.lastPreview = item.text || "Вложение";
    draft.lastTime = item.time;
    const id = String(item.id);
    if (draft.ids.has(id)) continue;
    draft.ids.add(id);
    draft.appended.push(item);
  }

  let next: ChatItem[] | null = null;
  for (const [index, { lastPreview, lastTime, appended }] of drafts) {
    const chat = chats[index];
    const unchanged =
      appended.length === 0 && chat.lastPreview === lastPreview && chat.lastTime === lastTime;
    if (unchanged) continue;
    let messages = appended.length === 0 ? chat.messages : [...chat.messages, ...appended];
    if (chat.id !== openChatId && messages.length > keptWhileClosed) {
      messages = messages.slice(-keptWhileClosed);
    }
    next ??= [...chats];
    next[index] = { ...chat, lastPreview, lastTime, messages };
  }
  return next ?? chats;
}

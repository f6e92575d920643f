import type { ChatItem } from "../service/chatRecord";
import type { Folder } from "../service/conversations";

/** What decides whether an arriving message is unread: who reads, and what they are looking at. */
export interface UnreadContext {
  /** The logged-in user's id, when the session knows it. */
  userId?: string;
  selectedChatId: string;
  /** The window has the focus and is not minimised or hidden. */
  focused: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isId = (value: unknown): value is string | number =>
  (typeof value === "string" && value !== "") || (typeof value === "number" && isFinite(value));

/**
 * The chat list with the counter of the event's conversation raised by one when the event brings
 * a message that someone else wrote, that the conversation does not hold yet (a second delivery
 * counts once) and that the user is not looking at. To be applied before the message is added to
 * the conversation. Anything else returns the very same list.
 */
export function countIncoming(
  chats: ChatItem[],
  event: unknown,
  context: UnreadContext,
): ChatItem[] {
  if (!isRecord(event) || event.type !== "message") return chats;
  const { conversation_id: rawId, message } = event;
  if (!isId(rawId) || !isRecord(message) || !isId(message.id)) return chats;
  const conversationId = String(rawId);
  if (context.focused && context.selectedChatId === conversationId) return chats;
  const own =
    message.is_own === true ||
    (context.userId !== undefined &&
      isId(message.sender_id) &&
      String(message.sender_id) === context.userId);
  if (own) return chats;
  const index = chats.findIndex((c) => c.id === conversationId);
  if (index < 0) return chats;
  const chat = chats[index];
  if (chat.messages.some((m) => String(m.id) === String(message.id))) return chats;
  const next = [...chats];
  next[index] = { ...chat, unread: chat.unread + 1 };
  return next;
}

/** A conversation is silenced by its own muted flag or by lying in a muted folder. */
export function isSilenced(
  chat: ChatItem,
  folders: readonly Folder[],
  mutedFolders: readonly string[],
): boolean {
  if (chat.muted) return true;
  return folders.some(
    (folder) =>
      mutedFolders.includes(String(folder.id)) &&
      Array.isArray(folder.conv_ids) &&
      folder.conv_ids.some((id) => String(id) === chat.id),
  );
}

/**
 * The count the window title and the launcher show. Like notifications, it leaves out the
 * conversations the user silenced: their rows keep their own (grey) badges.
 */
export function unreadTotal(
  chats: readonly ChatItem[],
  folders: readonly Folder[],
  mutedFolders: readonly string[],
): number {
  return chats.reduce(
    (sum, chat) => (isSilenced(chat, folders, mutedFolders) ? sum : sum + chat.unread),
    0,
  );
}

const PRODUCT_NAME = "KIVO Messenger";

/** The window's title for an unread total, as the host writes it too. */
export function unreadTitle(total: number): string {
  return total > 0 ? `(${total}) ${PRODUCT_NAME}` : PRODUCT_NAME;
}

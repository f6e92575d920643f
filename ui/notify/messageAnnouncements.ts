import { toMessageItem } from "../service/messageRecord";
import {
  audibleChat,
  chatsText,
  cut,
  isId,
  isRecord,
  newMessagesText,
  type AlertContext,
} from "./incomingAlerts";

/** A message of another conversation, as a screen reader is told of it. */
export interface AnnouncedMessage {
  conversationId: string;
  sender: string;
  text: string;
}

/**
 * The message a pushed event brings when it should be announced: one of someone else in a
 * conversation that is not open and not silenced. The open conversation's list reads its own
 * new messages.
 */
export function announcedMessage(event: unknown, context: AlertContext): AnnouncedMessage | null {
  if (!isRecord(event) || event.type !== "message") return null;
  const { conversation_id: rawId, message } = event;
  if (!isId(rawId) || !isRecord(message)) return null;
  const conversationId = String(rawId);
  if (conversationId === context.selectedChatId) return null;
  if (!audibleChat(conversationId, context)) return null;
  const item = toMessageItem(message);
  return { conversationId, sender: item.sender, text: cut(item.text) };
}

/** "Вера Кузнецова: текст" for one message, "3 новых сообщения в 2 чатах" for several. */
export function announcementText(batch: readonly AnnouncedMessage[]): string {
  if (batch.length === 0) return "";
  if (batch.length === 1) {
    const [only] = batch;
    return only.text === "" ? `${only.sender}: новое сообщение` : `${only.sender}: ${only.text}`;
  }
  const chats = new Set(batch.map((message) => message.conversationId)).size;
  return `${newMessagesText(batch.length)} в ${chatsText(chats)}`;
}

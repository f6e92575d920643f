import {
  conversationsPath,
  isObject,
  member,
  objectsOf,
  seg,
  serviceRequest,
  unexamined,
  url,
  write,
  type Id,
  type JsonObject,
} from "./request";

export interface ServiceReaction extends JsonObject {
  emoji?: unknown;
  count?: unknown;
  mine?: unknown;
}

export interface ServiceMessage extends JsonObject {
  id?: unknown;
  sender_name?: unknown;
  is_own?: unknown;
  body?: unknown;
  text?: unknown;
  created_at?: unknown;
  views_count?: unknown;
  topic_id?: unknown;
  reply_author?: unknown;
  reply_text?: unknown;
  reactions?: unknown;
  attachments?: unknown;
}

export interface MessageView extends JsonObject {
  id?: unknown;
  name?: unknown;
  nickname?: unknown;
  read_at?: unknown;
}

export interface MessageReactor extends JsonObject {
  name?: unknown;
  nickname?: unknown;
  emoji?: unknown;
}

export interface MessageDetails {
  views: MessageView[];
  reactions: MessageReactor[];
}

function messagesPath(conversationId: Id): string {
  return `${conversationsPath}/${seg(conversationId)}/messages`;
}

function messagePath(conversationId: Id, messageId: Id): string {
  return `${messagesPath(conversationId)}/${seg(messageId)}`;
}

export async function fetchMessages(
  token: string | null | undefined,
  conversationId: Id,
  limit = 100,
): Promise<ServiceMessage[]> {
  const path = `${messagesPath(conversationId)}?limit=${encodeURIComponent(String(limit))}`;
  const result = await serviceRequest("GET", url(path), token);
  if (!result.ok) throw new Error(`HTTP ${result.status}`);
  const { data } = result;
  if (Array.isArray(data)) return objectsOf(data);
  if (Array.isArray(member(data, "messages"))) return objectsOf(member(data, "messages"));
  return objectsOf(member(data, "items"));
}

function topicGiven(topicId: Id | null | undefined): topicId is Id {
  return topicId !== undefined && topicId !== null && topicId !== "" && topicId !== "general";
}

export async function sendMessage(
  token: string | null | undefined,
  conversationId: Id,
  text: string,
  topicId?: Id | null,
  replyId?: Id | null,
  attachmentIds: Id[] = [],
): Promise<ServiceMessage> {
  const body: JsonObject = { body: text };
  if (topicGiven(topicId)) body.topic_id = topicId;
  if (replyId !== undefined && replyId !== null && replyId !== "") body.reply_id = replyId;
  if (attachmentIds.length > 0) body.attachment_ids = attachmentIds;
  const result = await write("POST", messagesPath(conversationId), token, body);
  const stored = member(result.data, "message");
  if (isObject(stored)) return stored as ServiceMessage;
  return isObject(result.data) ? (result.data as ServiceMessage) : {};
}

export async function editMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  text: string,
): Promise<void> {
  await write("PATCH", messagePath(conversationId, messageId), token, { body: text });
}

export async function deleteMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<void> {
  await unexamined("DELETE", messagePath(conversationId, messageId), token);
}

export async function pinMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<void> {
  await unexamined("POST", `${messagePath(conversationId, messageId)}/pin`, token);
}

export async function postReaction(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  emoji: string,
): Promise<void> {
  await unexamined("POST", `${messagePath(conversationId, messageId)}/reactions`, token, {
    emoji,
  });
}

export async function fetchMessageDetails(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<MessageDetails> {
  const path = `${messagePath(conversationId, messageId)}/details`;
  const result = await serviceRequest("GET", url(path), token);
  if (!result.ok) return { views: [], reactions: [] };
  return {
    views: objectsOf(member(result.data, "views")),
    reactions: objectsOf(member(result.data, "reactions")),
  };
}

export async function forwardMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  targetConversationId: Id,
  targetTopicId?: Id | null,
): Promise<void> {
  const body: JsonObject = { target_conversation_id: targetConversationId };
  if (topicGiven(targetTopicId)) body.target_topic_id = targetTopicId;
  await write("POST", `${messagePath(conversationId, messageId)}/forward`, token, body);
}

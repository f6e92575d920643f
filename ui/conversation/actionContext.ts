import type { ChatItem } from "../service/chatRecord";
import type { MessageItem } from "../service/messageRecord";

export type MessageId = MessageItem["id"];

export interface ReplyTarget {
  id: MessageId;
  author: string;
  text: string;
}

export interface EditTarget {
  id: MessageId;
  /** The text before editing, shown in the edit preview. */
  text: string;
}

/**
 * What an action works on, taken when the user starts it. Uploads, sends and dialogs finish
 * later, when another conversation, topic or reply may be current; they act on this record and
 * never read the layout again.
 */
export interface ActionContext {
  chat: ChatItem;
  /** The session's token when the conversation is one of the service; null keeps it local. */
  token: string | null;
  /** The composer text as it stood. */
  text: string;
  /** The topic a new message shows under: the empty string for the general one. */
  topicId: string;
  /** The topic a send names: only a conversation with more than one topic names one. */
  sendTopic: string | null;
  reply: ReplyTarget | null;
  edit: EditTarget | null;
}

/** The parts of the layout an action starts from. */
export interface ActionSource {
  token: string | null | undefined;
  currentChat: ChatItem;
  selectedTopicId: string;
  topicCount: number;
}

/** The composer's own parts of an action's start. */
export interface ComposerDraft {
  text: string;
  reply: ReplyTarget | null;
  edit: EditTarget | null;
}

export function actionContext(source: ActionSource, draft: ComposerDraft): ActionContext {
  const { currentChat: chat, selectedTopicId, topicCount } = source;
  return {
    chat,
    token: chat.isRemote && source.token ? source.token : null,
    text: draft.text,
    topicId: selectedTopicId === "general" ? "" : selectedTopicId,
    sendTopic: topicCount > 1 ? selectedTopicId : null,
    reply: draft.reply,
    edit: draft.edit,
  };
}

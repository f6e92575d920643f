import { useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import {
  deleteMessage,
  editMessage,
  fetchMessageDetails,
  forwardMessage,
  pinMessage,
  postReaction,
  sendMessage,
  type MessageDetails,
} from "../service/messages";
import { failureText } from "../service/request";
import { fetchTopics, type Topic } from "../service/groups";
import { uploadAttachment, type Attachment, type UploadSource } from "../service/media";
import type { ChatItem } from "../service/chatRecord";
import { assignServiceId } from "../service/messageIds";
import { displayedMessages } from "./displayedMessages";
import { formatClockTime, type MessageItem, type ReactionCount } from "../service/messageRecord";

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

export interface MessageMenuState {
  x: number;
  y: number;
  message: MessageItem;
}

export interface ForwardDialogState {
  msgId: MessageId;
  preview: string;
  targetConvId: string;
  targetTopics: Topic[];
  targetTopicId: string;
  loadingTopics: boolean;
  sending: boolean;
  error: string | null;
}

export interface MessageDetailsState extends MessageDetails {
  loading: boolean;
}

export const quickEmoji: readonly string[] = [
  "👍",
  "❤️",
  "🔥",
  "😂",
  "🎉",
  "🚀",
  "👀",
  "💯",
  "🤔",
  "✅",
  "⚡",
  "🙏",
];

export const callText = "📞 Инициирован защищённый звонок";
export const voiceText = "🎤 Голосовое сообщение (0:04)";
export const p2pAttachText = "📎 Отправлен файл (P2P)";
export const attachmentPreview = "📎 Вложение";
export const maxFilesPerPick = 10;

const sameId = (a: MessageId, b: MessageId) => String(a) === String(b);

let localSerial = 0;

/**
 * An id for a message that the service has not stored yet. The clock alone is not enough: two
 * sends within one millisecond would share it, and the later id replacement would then rewrite
 * the wrong message.
 */
export function newLocalId(now: number = Date.now()): string {
  localSerial += 1;
  return `m-${now}-${localSerial}`;
}

/** The user's reaction flipped: taken back when it was theirs, added otherwise. */
export function toggledReactions(
  reactions: readonly ReactionCount[],
  emoji: string,
): ReactionCount[] {
  const existing = reactions.find((r) => r.emoji === emoji);
  if (!existing) return [...reactions, { emoji, count: 1, mine: true }];
  return reactions
    .map((r) =>
      r === existing ? { ...r, mine: !r.mine, count: r.mine ? r.count - 1 : r.count + 1 } : r,
    )
    .filter((r) => r.count > 0);
}

/** What the composer reads from the rest of the layout; read afresh whenever an action runs. */
export interface ComposerContext {
  token: string | null | undefined;
  chats: readonly ChatItem[];
  currentChat: ChatItem;
  selectedTopicId: string;
  /** Topics of the current conversation: with more than one, a send names its topic. */
  topicCount: number;
  updateChat: (id: string, change: (chat: ChatItem) => ChatItem) => void;
  loadConversation: (id: string, kind: string, token: string) => Promise<unknown>;
}

export interface ComposerActions {
  setComposerText: (text: string) => void;
  submitMessage: (explicitText?: string, attachments?: Attachment[]) => Promise<void>;
  attachFiles: (files: readonly UploadSource[]) => Promise<void>;
  toggleReaction: (messageId: MessageId, emoji: string) => void;
  removeMessage: (messageId: MessageId) => void;
  pin: (message: MessageItem) => void;
  copyText: (message: MessageItem) => void;
  startReply: (message: MessageItem) => void;
  cancelReply: () => void;
  startEdit: (message: MessageItem) => void;
  cancelEdit: () => void;
  togglePicker: () => void;
  closePicker: () => void;
  /** Starts editing the newest own message the pane shows; nothing when there is none. */
  editLastOwnMessage: () => void;
  appendEmoji: (emoji: string) => void;
  pressVoice: () => void;
  showChatError: (text: string) => void;
  clearChatError: () => void;
  openMessageMenu: (event: MouseEvent, message: MessageItem) => void;
  closeMessageMenu: () => void;
  openForwardDialog: (message: MessageItem) => void;
  changeForwardTarget: (conversationId: string) => void;
  changeForwardTopic: (topicId: string) => void;
  submitForward: () => Promise<void>;
  closeForwardDialog: () => void;
  openMessageDetails: (messageId: MessageId) => Promise<void>;
  closeMessageDetails: () => void;
}

export interface ComposerState {
  text: string;
  reply: ReplyTarget | null;
  edit: EditTarget | null;
  pickerOpen: boolean;
  voice: boolean;
  uploading: boolean;
  chatError: string | null;
  menu: MessageMenuState | null;
  forward: ForwardDialogState | null;
  details: MessageDetailsState | null;
}

type Update<T> = T | ((current: T) => T);

/**
 * State whose latest value actions read synchronously: an action that writes and then reads it
 * (or two actions within one event) must not see the value of the last render.
 */
function useLatestState<T>(initial: T): [T, { current: T }, (next: Update<T>) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: Update<T>) => {
    ref.current = typeof next === "function" ? (next as (current: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, ref, set];
}

/** The composer and every action on a message; all actions keep one identity for the page. */
export function useComposer(context: ComposerContext): {
  state: ComposerState;
  actions: ComposerActions;
} {
  const contextRef = useRef(context);
  useLayoutEffect(() => {
    contextRef.current = context;
  });

  const [text, textRef, setText] = useLatestState("");
  const [reply, replyRef, setReply] = useLatestState<ReplyTarget | null>(null);
  const [edit, editRef, setEdit] = useLatestState<EditTarget | null>(null);
  const [pickerOpen, , setPickerOpen] = useLatestState(false);
  const [voice, voiceRef, setVoice] = useLatestState(false);
  const [uploading, , setUploading] = useLatestState(false);
  const [chatError, , setChatError] = useLatestState<string | null>(null);
  const [menu, , setMenu] = useLatestState<MessageMenuState | null>(null);
  const [forward, forwardRef, setForward] = useLatestState<ForwardDialogState | null>(null);
  const [details, , setDetails] = useLatestState<MessageDetailsState | null>(null);
  // Which opening of a dialog an answer belongs to: a late answer for an earlier one is dropped.
  const forwardSerial = useRef(0);
  const detailsSerial = useRef(0);

  /** The token when the current conversation is one of the service; null keeps actions local. */
  const serviceToken = useCallback((chat: ChatItem): string | null => {
    const token = contextRef.current.token;
    return chat.isRemote && token ? token : null;
  }, []);

  const changeMessages = useCallback(
    (chatId: string, change: (messages: MessageItem[]) => MessageItem[]) => {
      contextRef.current.updateChat(chatId, (c) => ({ ...c, messages: change(c.messages) }));
    },
    [],
  );

  const showChatError = useCallback((value: string) => setChatError(value), [setChatError]);
  const clearChatError = useCallback(() => setChatError(null), [setChatError]);

  /** Sends into a given conversation; `submitMessage` is this for the current one. */
  const sendInto = useCallback(
    async (chat: ChatItem, explicitText: string | undefined, attachments: Attachment[]) => {
      const composed = explicitText === undefined;
      const value = (composed ? textRef.current : explicitText).trim();
      if (value === "" && attachments.length === 0) return;
      setChatError(null);
      const token = serviceToken(chat);

      const editing = editRef.current;
      if (editing && explicitText === undefined && attachments.length === 0) {
        changeMessages(chat.id, (list) =>
          list.map((m) => (sameId(m.id, editing.id) ? { ...m, text: value } : m)),
        );
        setEdit(null);
        setText("");
        if (!token) return;
        try {
          await editMessage(token, chat.id, editing.id, value);
        } catch (failure) {
          setChatError("Не сохранено: " + failureText(failure));
        }
        return;
      }

      const { selectedTopicId, topicCount } = contextRef.current;
      const replying = replyRef.current;
      const localId = newLocalId();
      const message: MessageItem = {
        id: localId,
        clientKey: localId,
        sender: "Вы",
        out: true,
        text: value,
        time: formatClockTime(),
        read: true,
        topicId: selectedTopicId === "general" ? "" : selectedTopicId,
      };
      if (replying) message.replyTo = { ...replying };
      if (attachments.length > 0) message.attachments = attachments;
      contextRef.current.updateChat(chat.id, (c) => ({
        ...c,
        messages: [...c.messages, message],
        lastPreview: value || attachmentPreview,
        lastTime: message.time,
      }));
      if (!explicitText) {
        setText("");
        setReply(null);
        setPickerOpen(false);
      }
      if (!token) return;
      try {
        const stored = await sendMessage(
          token,
          chat.id,
          value,
          topicCount > 1 ? selectedTopicId : null,
          replying ? replying.id : null,
          attachments.map((a) => a.id),
        );
        const serviceId = stored.id;
        if ((typeof serviceId === "string" && serviceId !== "") || typeof serviceId === "number") {
          changeMessages(chat.id, (list) => assignServiceId(list, message.id, serviceId));
        }
      } catch (failure) {
        setChatError("Не отправлено: " + failureText(failure));
      }
    },
    [
      changeMessages,
      editRef,
      replyRef,
      serviceToken,
      setChatError,
      setEdit,
      setPickerOpen,
      setReply,
      setText,
      textRef,
    ],
  );

  const submitMessage = useCallback(
    (explicitText?: string, attachments: Attachment[] = []) =>
      sendInto(contextRef.current.currentChat, explicitText, attachments),
    [sendInto],
  );

  const attachFiles = useCallback(
    async (files: readonly UploadSource[]) => {
      const { token, currentChat: chat } = contextRef.current;
      if (files.length === 0 || !token || !chat.isRemote) return;
      setUploading(true);
      setChatError(null);
      const caption = textRef.current.trim();
      try {
        const uploaded: Attachment[] = [];
        // One after another, and no further once one fails: nothing of a failed pick is sent.
        for (const file of files.slice(0, maxFilesPerPick)) {
          uploaded.push(await uploadAttachment(token, chat.id, file));
        }
        // The files went to the conversation they were picked in; the message goes there too,
        // even if the user opened another one meanwhile.
        await sendInto(chat, caption, uploaded);
        if (caption !== "") setText("");
      } catch (failure) {
        setChatError(failureText(failure));
      } finally {
        setUploading(false);
      }
    },
    [sendInto, setChatError, setText, setUploading, textRef],
  );

  const toggleReaction = useCallback(
    (messageId: MessageId, emoji: string) => {
      const chat = contextRef.current.currentChat;
      changeMessages(chat.id, (list) =>
        list.map((m) =>
          sameId(m.id, messageId)
            ? { ...m, reactions: toggledReactions(m.reactions ?? [], emoji) }
            : m,
        ),
      );
      const token = serviceToken(chat);
      // The service toggles on its side; a failure leaves the local change as it is.
      if (token) postReaction(token, chat.id, messageId, emoji).catch(() => undefined);
    },
    [changeMessages, serviceToken],
  );

  /** Drops the edit and the reply: their message is gone from view, so nothing may name it. */
  const dropTargets = useCallback(
    (gone: (id: MessageId) => boolean) => {
      const editing = editRef.current;
      if (editing && gone(editing.id)) {
        setEdit(null);
        setText("");
      }
      const replying = replyRef.current;
      if (replying && gone(replying.id)) setReply(null);
    },
    [editRef, replyRef, setEdit, setReply, setText],
  );

  // Another conversation: an edit or a reply begun in the previous one would name a message
  // that is not in this one (and the service would refuse it, or quote a stranger's message).
  const currentChatId = context.currentChat.id;
  const targetsChat = useRef(currentChatId);
  useLayoutEffect(() => {
    if (targetsChat.current === currentChatId) return;
    targetsChat.current = currentChatId;
    dropTargets(() => true);
  }, [currentChatId, dropTargets]);

  const removeMessage = useCallback(
    (messageId: MessageId) => {
      const chat = contextRef.current.currentChat;
      changeMessages(chat.id, (list) => list.filter((m) => !sameId(m.id, messageId)));
      dropTargets((id) => sameId(id, messageId));
      const token = serviceToken(chat);
      if (token) deleteMessage(token, chat.id, messageId).catch(() => undefined);
    },
    [changeMessages, dropTargets, serviceToken],
  );

  const pin = useCallback(
    (message: MessageItem) => {
      const chat = contextRef.current.currentChat;
      const token = serviceToken(chat);
      // The pinned bar follows the conversation list, so nothing changes here until it reloads.
      if (token) pinMessage(token, chat.id, message.id).catch(() => undefined);
    },
    [serviceToken],
  );

  const copyText = useCallback((message: MessageItem) => {
    try {
      navigator.clipboard?.writeText(message.text).catch(() => undefined);
    } catch {
      // No clipboard in this web view: nothing to copy into.
    }
  }, []);

  const startReply = useCallback(
    (message: MessageItem) =>
      setReply({ id: message.id, author: message.sender, text: message.text }),
    [setReply],
  );
  const cancelReply = useCallback(() => setReply(null), [setReply]);
  const startEdit = useCallback(
    (message: MessageItem) => {
      setEdit({ id: message.id, text: message.text });
      setText(message.text);
    },
    [setEdit, setText],
  );
  const cancelEdit = useCallback(() => {
    setEdit(null);
    setText("");
  }, [setEdit, setText]);

  const togglePicker = useCallback(() => setPickerOpen((open) => !open), [setPickerOpen]);
  const closePicker = useCallback(() => setPickerOpen(false), [setPickerOpen]);
  const editLastOwnMessage = useCallback(() => {
    const { currentChat, topicCount, selectedTopicId } = contextRef.current;
    const shown = displayedMessages(currentChat.messages, topicCount, selectedTopicId, "");
    const last = shown.reverse().find((message) => message.out);
    if (last) startEdit(last);
  }, [startEdit]);
  const appendEmoji = useCallback((emoji: string) => setText((t) => t + emoji), [setText]);

  const pressVoice = useCallback(() => {
    if (!voiceRef.current) {
      setVoice(true);
      return;
    }
    setVoice(false);
    void submitMessage(voiceText);
  }, [setVoice, submitMessage, voiceRef]);

  const openMessageMenu = useCallback(
    (event: MouseEvent, message: MessageItem) => {
      // The web view's own menu stays shut, and the layout's click-to-close never sees this.
      event.preventDefault();
      event.stopPropagation();
      setMenu({ x: event.clientX, y: event.clientY, message });
    },
    [setMenu],
  );
  const closeMessageMenu = useCallback(() => setMenu(null), [setMenu]);

  /** Topics of a group target, applied only while the same opening still shows that target. */
  const loadForwardTopics = useCallback(
    async (target: ChatItem, token: string) => {
      if (target.kind !== "group") return;
      const serial = forwardSerial.current;
      let topics: Topic[] = [];
      try {
        topics = (await fetchTopics(token, target.id)).items;
      } catch {
        // No topics to offer: the move goes to the group's general topic.
      }
      if (forwardSerial.current !== serial) return;
      setForward((f) =>
        f && f.targetConvId === target.id
          ? { ...f, targetTopics: topics, loadingTopics: false }
          : f,
      );
    },
    [setForward],
  );

  const openForwardDialog = useCallback(
    (message: MessageItem) => {
      const { chats, currentChat } = contextRef.current;
      const token = serviceToken(currentChat);
      if (!token) return;
      const target = chats.find((c) => c.isRemote && c.id !== currentChat.id) ?? currentChat;
      forwardSerial.current += 1;
      setForward({
        msgId: message.id,
        preview: message.text || attachmentPreview,
        targetConvId: target.id,
        targetTopics: [],
        targetTopicId: "general",
        loadingTopics: target.kind === "group",
        sending: false,
        error: null,
      });
      void loadForwardTopics(target, token);
    },
    [loadForwardTopics, serviceToken, setForward],
  );

  const changeForwardTarget = useCallback(
    (conversationId: string) => {
      const { chats, token } = contextRef.current;
      const target = chats.find((c) => c.id === conversationId);
      if (!forwardRef.current || !target || !token) return;
      setForward((f) =>
        f
          ? {
              ...f,
              targetConvId: target.id,
              targetTopics: [],
              targetTopicId: "general",
              loadingTopics: target.kind === "group",
              error: null,
            }
          : f,
      );
      void loadForwardTopics(target, token);
    },
    [forwardRef, loadForwardTopics, setForward],
  );

  const changeForwardTopic = useCallback(
    (topicId: string) => setForward((f) => (f ? { ...f, targetTopicId: topicId } : f)),
    [setForward],
  );

  const closeForwardDialog = useCallback(() => {
    forwardSerial.current += 1;
    setForward(null);
  }, [setForward]);

  const submitForward = useCallback(async () => {
    const dialog = forwardRef.current;
    const { token, currentChat: source } = contextRef.current;
    if (!dialog || dialog.sending || !token) return;
    const serial = forwardSerial.current;
    setForward({ ...dialog, sending: true, error: null });
    try {
      await forwardMessage(
        token,
        source.id,
        dialog.msgId,
        dialog.targetConvId,
        dialog.targetTopicId,
      );
    } catch (failure) {
      if (forwardSerial.current === serial) {
        setForward((f) => (f ? { ...f, sending: false, error: failureText(failure) } : f));
      }
      return;
    }
    if (forwardSerial.current === serial) closeForwardDialog();
    const { currentChat, loadConversation } = contextRef.current;
    if (currentChat.id === dialog.targetConvId) {
      await loadConversation(currentChat.id, currentChat.kind, token);
    }
  }, [closeForwardDialog, forwardRef, setForward]);

  const openMessageDetails = useCallback(
    async (messageId: MessageId) => {
      const chat = contextRef.current.currentChat;
      const token = serviceToken(chat);
      if (!token) return;
      detailsSerial.current += 1;
      const serial = detailsSerial.current;
      setDetails({ loading: true, views: [], reactions: [] });
      let answer: MessageDetails = { views: [], reactions: [] };
      try {
        answer = await fetchMessageDetails(token, chat.id, messageId);
      } catch {
        // Shown as the two empty lists.
      }
      if (detailsSerial.current === serial) setDetails({ loading: false, ...answer });
    },
    [serviceToken, setDetails],
  );

  const closeMessageDetails = useCallback(() => {
    detailsSerial.current += 1;
    setDetails(null);
  }, [setDetails]);

  const actions = useMemo<ComposerActions>(
    () => ({
      setComposerText: setText,
      submitMessage,
      attachFiles,
      toggleReaction,
      removeMessage,
      pin,
      copyText,
      startReply,
      cancelReply,
      startEdit,
      cancelEdit,
      togglePicker,
      closePicker,
      editLastOwnMessage,
      appendEmoji,
      pressVoice,
      showChatError,
      clearChatError,
      openMessageMenu,
      closeMessageMenu,
      openForwardDialog,
      changeForwardTarget,
      changeForwardTopic,
      submitForward,
      closeForwardDialog,
      openMessageDetails,
      closeMessageDetails,
    }),
    [
      setText,
      submitMessage,
      attachFiles,
      toggleReaction,
      removeMessage,
      pin,
      copyText,
      startReply,
      cancelReply,
      startEdit,
      cancelEdit,
      togglePicker,
      closePicker,
      editLastOwnMessage,
      appendEmoji,
      pressVoice,
      showChatError,
      clearChatError,
      openMessageMenu,
      closeMessageMenu,
      openForwardDialog,
      changeForwardTarget,
      changeForwardTopic,
      submitForward,
      closeForwardDialog,
      openMessageDetails,
      closeMessageDetails,
    ],
  );

  const state: ComposerState = {
    text,
    reply,
    edit,
    pickerOpen,
    voice,
    uploading,
    chatError,
    menu,
    forward,
    details,
  };
  return { state, actions };
}

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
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
import type { MenuOpening } from "../controls/PointerMenu";
import { failureText } from "../service/request";
import { fetchTopics, type Topic } from "../service/groups";
import { uploadAttachment, type Attachment, type UploadSource } from "../service/media";
import type { ChatItem } from "../service/chatRecord";
import { markDelivered } from "../service/messageIds";
import {
  formatClockTime,
  type MessageItem,
  type PendingDelivery,
  type ReactionCount,
} from "../service/messageRecord";
import {
  actionContext,
  type ActionContext,
  type EditTarget,
  type MessageId,
  type ReplyTarget,
} from "./actionContext";
import { displayedMessages } from "./displayedMessages";
import { useUploads, type UploadState } from "./useUploads";
import { announce } from "../controls/LiveAnnouncer";

/** A message of the list that the service has not stored yet. */
type Waiting = MessageItem & { delivery: PendingDelivery };

/** Overlays that belong to one conversation: they show only while it is the open one. */
interface ConversationScoped {
  conversationId: string;
}

export interface MessageMenuState extends ConversationScoped {
  x: number;
  y: number;
  message: MessageItem;
}

/** `conversationId` is the conversation the message is moved out of. */
export interface ForwardDialogState extends ConversationScoped {
  msgId: MessageId;
  preview: string;
  targetConvId: string;
  targetTopics: Topic[];
  targetTopicId: string;
  loadingTopics: boolean;
  sending: boolean;
  error: string | null;
}

export interface MessageDetailsState extends MessageDetails, ConversationScoped {
  loading: boolean;
}

/**
 * Which writes an error of the chat error line came from: a later success of the same kind takes
 * it away. "send" is what the composer sends (messages, edits, uploads); "list" is what the
 * conversation list writes (leaving or deleting a group, deleting a folder).
 */
export type ChatErrorKind = "send" | "list";

interface ChatError extends ConversationScoped {
  text: string;
  kind: ChatErrorKind;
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
export const uploadCancelledText = "Загрузка отменена";
export const uploadBusyText = "Дождитесь окончания загрузки";

const sameId = (a: MessageId, b: MessageId) => String(a) === String(b);

/** A message the service refused: it exists only here. */
const isRefused = (chat: ChatItem, id: MessageId) =>
  chat.messages.some((m) => sameId(m.id, id) && m.delivery?.state === "failed");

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

export type FilesToAttach = readonly UploadSource[] | Promise<readonly UploadSource[]>;

/** What the composer reads from the rest of the layout; an action takes it when it starts. */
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
  /**
   * Uploads files into the open conversation and sends them as one message. The files may still
   * be coming (the desktop's chooser, the clipboard): the conversation, topic and reply are those
   * of the moment this is called.
   */
  attachFiles: (files: FilesToAttach) => Promise<void>;
  /** Stops the pick that uploads now: the file in flight and the rest; nothing is sent. */
  cancelUpload: () => void;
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
  showChatError: (text: string, kind: ChatErrorKind) => void;
  clearChatError: (kind?: ChatErrorKind) => void;
  resendMessage: (message: MessageItem) => void;
  discardUnsent: (message: MessageItem) => void;
  openMessageMenu: (event: MenuOpening, message: MessageItem) => void;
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
  /** The file of the running pick that goes out now, and how far it is. */
  upload: UploadState | null;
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
  const uploads = useUploads();
  const [chatError, , setChatError] = useLatestState<ChatError | null>(null);
  const [menu, , setMenu] = useLatestState<MessageMenuState | null>(null);
  const [forward, forwardRef, setForward] = useLatestState<ForwardDialogState | null>(null);
  const [details, , setDetails] = useLatestState<MessageDetailsState | null>(null);
  // Which opening of a dialog an answer belongs to: a late answer for an earlier one is dropped.
  const forwardSerial = useRef(0);
  const detailsSerial = useRef(0);

  /** What a starting action works on; it travels with the action to its end. */
  const takeContext = useCallback(
    (): ActionContext =>
      actionContext(contextRef.current, {
        text: textRef.current,
        reply: replyRef.current,
        edit: editRef.current,
      }),
    [editRef, replyRef, textRef],
  );

  const changeMessages = useCallback(
    (chatId: string, change: (messages: MessageItem[]) => MessageItem[]) => {
      contextRef.current.updateChat(chatId, (c) => ({ ...c, messages: change(c.messages) }));
    },
    [],
  );

  const showChatError = useCallback(
    (value: string, kind: ChatErrorKind) =>
      setChatError({ text: value, kind, conversationId: contextRef.current.currentChat.id }),
    [setChatError],
  );
  /** Without a kind, whatever the line shows; with one, only an error of that kind. */
  const clearChatError = useCallback(
    (kind?: ChatErrorKind) =>
      setChatError((shown) => (shown && kind !== undefined && shown.kind !== kind ? shown : null)),
    [setChatError],
  );
  const sendFailed = useCallback(
    (chatId: string, value: string) =>
      setChatError({ text: value, kind: "send", conversationId: chatId }),
    [setChatError],
  );

  /** Sends a message already in the list (new, or refused before) and marks how it went. */
  const deliver = useCallback(
    async (chatId: string, token: string, message: Waiting) => {
      const { delivery } = message;
      const marked = (state: PendingDelivery["state"]) =>
        changeMessages(chatId, (list) =>
          list.map((m) =>
            sameId(m.id, message.id) ? { ...m, delivery: { ...delivery, state } } : m,
          ),
        );
      if (delivery.state !== "sending") marked("sending");
      try {
        const stored = await sendMessage(
          token,
          chatId,
          message.text,
          delivery.topicId,
          delivery.replyId,
          (message.attachments ?? []).map((a) => a.id),
        );
        changeMessages(chatId, (list) => markDelivered(list, message.id, stored.id));
        clearChatError("send");
      } catch (failure) {
        marked("failed");
        sendFailed(chatId, "Не отправлено: " + failureText(failure));
      }
    },
    [changeMessages, clearChatError, sendFailed],
  );

  /**
   * Sends or saves what an action started with. Only what the action took at its start is used up
   * (the composer text, the reply): a reply set later, in another conversation, stays.
   */
  const sendInto = useCallback(
    async (action: ActionContext, explicitText: string | undefined, attachments: Attachment[]) => {
      const { chat, token } = action;
      const value = (explicitText === undefined ? action.text : explicitText).trim();
      if (value === "" && attachments.length === 0) return;
      setChatError(null);

      const editing = action.edit;
      if (editing && explicitText === undefined && attachments.length === 0) {
        changeMessages(chat.id, (list) =>
          list.map((m) => (sameId(m.id, editing.id) ? { ...m, text: value } : m)),
        );
        setEdit(null);
        setText("");
        // A refused message is not the service's to edit: its next send takes the new text.
        if (!token || isRefused(chat, editing.id)) return;
        try {
          await editMessage(token, chat.id, editing.id, value);
          clearChatError("send");
        } catch (failure) {
          sendFailed(chat.id, "Не сохранено: " + failureText(failure));
        }
        return;
      }

      const replying = action.reply;
      const localId = newLocalId();
      const message: MessageItem = {
        id: localId,
        clientKey: localId,
        sender: "Вы",
        out: true,
        text: value,
        time: formatClockTime(),
        read: true,
        topicId: action.topicId,
      };
      if (replying) message.replyTo = { ...replying };
      if (attachments.length > 0) message.attachments = attachments;
      const delivery: PendingDelivery = {
        state: "sending",
        topicId: action.sendTopic,
        replyId: replying ? replying.id : null,
      };
      // Only what goes to the service waits for it; a local conversation's message is simply there.
      if (token) message.delivery = delivery;
      contextRef.current.updateChat(chat.id, (c) => ({
        ...c,
        messages: [...c.messages, message],
        lastPreview: value || attachmentPreview,
        lastTime: message.time,
      }));
      if (!explicitText) {
        setText((current) => (current === action.text ? "" : current));
        setReply((current) => (current === replying ? null : current));
        setPickerOpen(false);
      }
      if (token) await deliver(chat.id, token, { ...message, delivery });
    },
    [
      changeMessages,
      clearChatError,
      deliver,
      sendFailed,
      setChatError,
      setEdit,
      setPickerOpen,
      setReply,
      setText,
    ],
  );

  const submitMessage = useCallback(
    (explicitText?: string, attachments: Attachment[] = []) =>
      sendInto(takeContext(), explicitText, attachments),
    [sendInto, takeContext],
  );

  const { begin: beginUploads, next: nextUpload, end: endUploads } = uploads;
  const attachFiles = useCallback(
    async (source: FilesToAttach) => {
      const action = takeContext();
      const { chat, token } = action;
      if (!token) return;
      let files: readonly UploadSource[];
      try {
        files = await source;
      } catch (failure) {
        sendFailed(chat.id, failureText(failure));
        return;
      }
      if (files.length === 0) return;
      const run = beginUploads();
      if (!run) {
        sendFailed(chat.id, uploadBusyText);
        return;
      }
      setChatError(null);
      const caption = action.text.trim();
      const picked = files.slice(0, maxFilesPerPick);
      try {
        const uploaded: Attachment[] = [];
        // One after another, and no further once one fails: nothing of a failed pick is sent.
        for (const [index, file] of picked.entries()) {
          const uploadId = nextUpload(run, file, index, picked.length);
          uploaded.push(await uploadAttachment(token, chat.id, file, uploadId));
          if (run.cancelled) break;
        }
        endUploads(run);
        if (run.cancelled) {
          announce(uploadCancelledText);
          return;
        }
        // Into the conversation, topic and reply of the pick, whatever is open by now.
        await sendInto(action, caption, uploaded);
        if (caption !== "") setText((current) => (current === action.text ? "" : current));
      } catch (failure) {
        endUploads(run);
        // The user asked for it: the host's refusal of the cancelled upload is no failure.
        if (run.cancelled) announce(uploadCancelledText);
        else sendFailed(chat.id, failureText(failure));
      }
    },
    [
      beginUploads,
      endUploads,
      nextUpload,
      sendFailed,
      sendInto,
      setChatError,
      setText,
      takeContext,
    ],
  );

  /** Sends a refused message again as it was; it keeps its place in the list. */
  const resendMessage = useCallback(
    (message: MessageItem) => {
      const { chat, token } = takeContext();
      if (!token || message.delivery?.state !== "failed") return;
      void deliver(chat.id, token, { ...message, delivery: message.delivery });
    },
    [deliver, takeContext],
  );

  const toggleReaction = useCallback(
    (messageId: MessageId, emoji: string) => {
      const { chat, token } = takeContext();
      changeMessages(chat.id, (list) =>
        list.map((m) =>
          sameId(m.id, messageId)
            ? { ...m, reactions: toggledReactions(m.reactions ?? [], emoji) }
            : m,
        ),
      );
      // The service toggles on its side; a failure leaves the local change as it is.
      if (token) postReaction(token, chat.id, messageId, emoji).catch(() => undefined);
    },
    [changeMessages, takeContext],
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

  // Another conversation, by whatever route (a click, a notification, a refresh): everything
  // begun on the previous one ends. An edit or a reply would name a message that is not in this
  // one, and the menu and the dialogs would act on this one with the other's message.
  const currentChatId = context.currentChat.id;
  const openChat = useRef(currentChatId);
  useLayoutEffect(() => {
    if (openChat.current === currentChatId) return;
    openChat.current = currentChatId;
    dropTargets(() => true);
    setMenu(null);
    forwardSerial.current += 1;
    setForward(null);
    detailsSerial.current += 1;
    setDetails(null);
  }, [currentChatId, dropTargets, setDetails, setForward, setMenu]);

  const removeMessage = useCallback(
    (messageId: MessageId) => {
      const { chat, token } = takeContext();
      changeMessages(chat.id, (list) => list.filter((m) => !sameId(m.id, messageId)));
      dropTargets((id) => sameId(id, messageId));
      // The service never stored a refused message: there is nothing to delete there.
      if (token && !isRefused(chat, messageId)) {
        deleteMessage(token, chat.id, messageId).catch(() => undefined);
      }
    },
    [changeMessages, dropTargets, takeContext],
  );

  const discardUnsent = useCallback(
    (message: MessageItem) => removeMessage(message.id),
    [removeMessage],
  );

  const pin = useCallback(
    (message: MessageItem) => {
      const { chat, token } = takeContext();
      // The pinned bar follows the conversation list, so nothing changes here until it reloads.
      if (token) pinMessage(token, chat.id, message.id).catch(() => undefined);
    },
    [takeContext],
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
    (event: MenuOpening, message: MessageItem) => {
      // The web view's own menu stays shut, and the layout's click-to-close never sees this.
      event.preventDefault();
      event.stopPropagation();
      setMenu({
        x: event.clientX,
        y: event.clientY,
        message,
        conversationId: contextRef.current.currentChat.id,
      });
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
      const { chat: source, token } = takeContext();
      if (!token) return;
      const target =
        contextRef.current.chats.find((c) => c.isRemote && c.id !== source.id) ?? source;
      forwardSerial.current += 1;
      setForward({
        conversationId: source.id,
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
    [loadForwardTopics, setForward, takeContext],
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
    const { token } = contextRef.current;
    if (!dialog || dialog.sending || !token) return;
    const serial = forwardSerial.current;
    setForward({ ...dialog, sending: true, error: null });
    try {
      await forwardMessage(
        token,
        dialog.conversationId,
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
      const { chat, token } = takeContext();
      if (!token) return;
      detailsSerial.current += 1;
      const serial = detailsSerial.current;
      const scope = { conversationId: chat.id };
      setDetails({ loading: true, views: [], reactions: [], ...scope });
      let answer: MessageDetails = { views: [], reactions: [] };
      try {
        answer = await fetchMessageDetails(token, chat.id, messageId);
      } catch {
        // Shown as the two empty lists.
      }
      if (detailsSerial.current === serial) setDetails({ loading: false, ...answer, ...scope });
    },
    [setDetails, takeContext],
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
      cancelUpload: uploads.cancel,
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
      resendMessage,
      discardUnsent,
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
      uploads.cancel,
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
      resendMessage,
      discardUnsent,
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

  // What belongs to another conversation is not shown here, even before the change above has
  // closed it.
  const here = <T extends ConversationScoped>(value: T | null): T | null =>
    value && value.conversationId === currentChatId ? value : null;
  const state: ComposerState = {
    text,
    reply,
    edit,
    pickerOpen,
    voice,
    uploading: uploads.upload !== null,
    upload: uploads.upload,
    chatError: here(chatError)?.text ?? null,
    menu: here(menu),
    forward: here(forward),
    details: here(details),
  };
  return { state, actions };
}

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  addToFolder,
  createFolder,
  deleteFolder,
  fetchConversations,
  removeFromFolder,
  renameFolder,
  searchUsers,
  updateConversationPrefs,
  type Folder,
  type UserSummary,
} from "../service/conversations";
import {
  deleteGroup,
  fetchGroup,
  fetchGroupMembers,
  fetchTopics,
  leaveGroup,
  noGroup,
  type ConversationGroup,
  type Group,
  type Member,
  type Topic,
  type TopicList,
} from "../service/groups";
import { fetchMessages } from "../service/messages";
import { failureText, UNAUTHORIZED } from "../service/request";
import { chatInitials, isGroupKind, toChatItem, type ChatItem } from "../service/chatRecord";
import { placeholderChats } from "../service/session";
import { serviceBaseUrl } from "../platform/config";
import { checkClientUpdate, type UpdateCheckResult } from "../service/update";
import { folderUnreadCount, visibleChats } from "./chatFilters";
import { readMutedFolders, writeMutedFolders } from "./mutedFolders";
import { useGroupDialogs } from "./useGroupDialogs";
import type { MenuAt, SidebarDialog } from "./chatListModel";
import { appendMessageOnce } from "../service/messageIds";
import { toMessageItem, type MessageItem } from "../service/messageRecord";

/** The part of the session this area needs; the session hook's record fits it. */
export interface ChatListSession {
  token: string;
}

export interface ChatListOptions<S extends ChatListSession> {
  /** The service rejected the session's token: the session area decides whether to log in again. */
  onUnauthorized: (session: S) => void;
  /** A list was loaded with this session's token. */
  onListLoaded?: (session: S) => void;
  onUpdateResult?: (result: UpdateCheckResult | null) => void;
  /** Another conversation was opened: state tied to the previous one starts afresh. */
  onChatSelected?: (chat: ChatItem) => void;
  /** The selected conversation's group data arrived. */
  onGroupLoaded?: (group: ConversationGroup) => void;
  /** Failed deletions are reported in the chat error line. */
  onChatError?: (text: string) => void;
  /** A write that reports its failure in the chat error line succeeded. */
  onChatWriteDone?: () => void;
  /** A sidebar pointer menu opened: other pointer menus (the message menu) close. */
  onPointerMenuOpen?: () => void;
}

const noTopics: TopicList = { items: [], canCreate: false, canManage: false };

export function useChatList<S extends ChatListSession>(
  session: S | null,
  options: ChatListOptions<S>,
) {
  const [chats, setChats] = useState<ChatItem[]>(() => [...placeholderChats]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [selectedTab, setSelectedTab] = useState("all");
  const [selectedChatId, setSelectedChatId] = useState("saved");
  const [query, setQuery] = useState("");
  const [mutedFolders, setMutedFolders] = useState<string[]>(() => readMutedFolders());
  const [conversationGroup, setConversationGroup] = useState<ConversationGroup>(noGroup);
  const [selectedTopicId, setSelectedTopicId] = useState("general");
  const [sidebarMenuOpen, setSidebarMenuOpen] = useState(false);
  const [folderMenu, setFolderMenu] = useState<MenuAt<Folder> | null>(null);
  const [chatMenu, setChatMenu] = useState<MenuAt<ChatItem> | null>(null);
  const [dialog, setDialog] = useState<SidebarDialog | null>(null);
  // The open conversation's message count after a catch-up, which must not move its reader.
  const [caughtUp, setCaughtUp] = useState<{ chatId: string; count: number } | null>(null);
  // Conversations whose next load catches up after a lost connection.
  const catchingUp = useRef(new Set<string>());

  // Async answers compare against what is current when they arrive, not when they were asked.
  const selectedIdRef = useRef(selectedChatId);
  const sessionRef = useRef(session);
  const optionsRef = useRef(options);
  const chatsRef = useRef(chats);
  useLayoutEffect(() => {
    sessionRef.current = session;
    optionsRef.current = options;
    chatsRef.current = chats;
  });

  const select = useCallback((id: string) => {
    selectedIdRef.current = id;
    setSelectedChatId(id);
  }, []);

  // Resolves to the group state it filled, or to null when it filled none. A catch-up keeps the
  // reader's topic while it exists.
  const loadConversation = useCallback(async (id: string, kind: string, token: string) => {
    const catchUp = catchingUp.current.delete(id);
    const group = isGroupKind(kind);
    let answers: [unknown[], TopicList, Group | null, Member[]];
    try {
      answers = await Promise.all([
        fetchMessages(token, id, 100),
        group ? fetchTopics(token, id) : noTopics,
        group ? fetchGroup(token, id) : null,
        group ? fetchGroupMembers(token, id) : [],
      ]);
    } catch {
      return null;
    }
    // A load that outlives its session (logout, re-login) must not bring old data back.
    if (sessionRef.current?.token !== token) return null;
    const [records, topics, groupRecord, members] = answers;
    const fetched = records.map(toMessageItem);
    // Messages the service has not stored (under way, or refused and waiting to be sent again)
    // are not in its answer; they stay, after it.
    const unsent = (c: ChatItem) => c.messages.filter((m) => m.delivery);
    // A group renamed in its settings is reloaded, not listed again: its row and header follow.
    const named = typeof groupRecord?.title === "string" ? groupRecord.title.trim() : "";
    // What the pane will hold once the load lands, so a catch-up can tell when it has.
    const before = chatsRef.current.find((c) => c.id === id);
    const shownCount = fetched.length + (before ? unsent(before).length : 0);
    setChats((list) =>
      list.map((c) => {
        if (c.id !== id) return c;
        const messages = [...fetched, ...unsent(c)];
        if (!named || named === c.title) return { ...c, messages };
        return { ...c, messages, title: named, initials: chatInitials(named, c.kind) };
      }),
    );
    if (selectedIdRef.current !== id) return null;
    const loaded: ConversationGroup = {
      topics: topics.items,
      canCreateTopics: topics.canCreate,
      group: groupRecord,
      members,
    };
    setConversationGroup(loaded);
    setCaughtUp(catchUp ? { chatId: id, count: shownCount } : null);
    const keep = (topic: string) => catchUp && topics.items.some((t) => String(t.id) === topic);
    setSelectedTopicId((topic) => (keep(topic) ? topic : "general"));
    optionsRef.current.onGroupLoaded?.(loaded);
    return loaded;
  }, []);

  /** The topics fetched again after one was created, while their conversation is selected. */
  const replaceTopics = useCallback((id: string, topics: Topic[]) => {
    if (selectedIdRef.current !== id) return;
    setConversationGroup((current) => ({ ...current, topics }));
  }, []);

  /**
   * Reloads the list. `catchUp`: after a lost connection, the open conversation keeps the
   * messages it shows until its own load replaces them, so the reader's view does not move.
   */
  const refreshConversations = useCallback(
    async (current: S | null, { catchUp = false }: { catchUp?: boolean } = {}) => {
      let update: UpdateCheckResult | null = null;
      try {
        update = await checkClientUpdate(serviceBaseUrl);
      } catch {
        // The update check has its own failure display; the list still reloads.
      }
      optionsRef.current.onUpdateResult?.(update);
      const token = current?.token;
      if (!current || !token) return;
      let list;
      try {
        list = await fetchConversations(token);
      } catch (failure) {
        if (failureText(failure) === UNAUTHORIZED && sessionRef.current?.token === token) {
          optionsRef.current.onUnauthorized(current);
        }
        return;
      }
      if (sessionRef.current?.token !== token) return;
      optionsRef.current.onListLoaded?.(current);
      if (list.conversations.length === 0) return;
      const items = list.conversations.map(toChatItem);
      const openId = selectedIdRef.current;
      setChats((previous) => {
        const open = catchUp ? previous.find((c) => c.id === openId) : undefined;
        if (!open) return items;
        return items.map((c) => (c.id === openId ? { ...c, messages: open.messages } : c));
      });
      setFolders(list.folders);
      const selected = items.find((c) => c.id === selectedIdRef.current) ?? items[0];
      if (selected.id !== selectedIdRef.current) {
        // The selected conversation is gone (left, deleted): its topics and group must not stay
        // on the next one, whose own load may be slow or fail.
        setConversationGroup(noGroup);
        setSelectedTopicId("general");
      }
      select(selected.id);
      if (catchUp) catchingUp.current.add(selected.id);
      void loadConversation(selected.id, selected.kind, token);
    },
    [loadConversation, select],
  );

  const selectChat = useCallback(
    (chat: ChatItem) => {
      select(chat.id);
      optionsRef.current.onChatSelected?.(chat);
      setConversationGroup(noGroup);
      setSelectedTopicId("general");
      setChats((list) => list.map((c) => (c.id === chat.id ? { ...c, unread: 0 } : c)));
      const token = sessionRef.current?.token;
      if (chat.isRemote && token) void loadConversation(chat.id, chat.kind, token);
    },
    [loadConversation, select],
  );

  const updateChat = useCallback((id: string, change: (chat: ChatItem) => ChatItem) => {
    setChats((list) => list.map((c) => (c.id === id ? change(c) : c)));
  }, []);

  /** A change of the whole list; a change that returns the list it was given re-renders nothing. */
  const changeChats = useCallback((change: (list: ChatItem[]) => ChatItem[]) => {
    setChats(change);
  }, []);

  /** Adds a message at the end of a conversation unless the conversation already holds its id. */
  const appendMessage = useCallback(
    (id: string, message: MessageItem) => {
      updateChat(id, (c) => ({ ...c, messages: appendMessageOnce(c.messages, message) }));
    },
    [updateChat],
  );

  const toggleFolderMuted = useCallback((folderId: string) => {
    setMutedFolders((ids) => {
      const next = ids.includes(folderId)
        ? ids.filter((id) => id !== folderId)
        : [...ids, folderId];
      writeMutedFolders(next);
      return next;
    });
  }, []);

  const closeMenus = useCallback(() => {
    setSidebarMenuOpen(false);
    setFolderMenu(null);
    setChatMenu(null);
  }, []);

  const openFolderMenu = useCallback((x: number, y: number, folder: Folder) => {
    if (!sessionRef.current?.token) return;
    setChatMenu(null);
    setFolderMenu({ x, y, target: folder });
    optionsRef.current.onPointerMenuOpen?.();
  }, []);

  const openChatMenu = useCallback((x: number, y: number, chat: ChatItem) => {
    if (!sessionRef.current?.token || !chat.isRemote) return;
    setFolderMenu(null);
    setChatMenu({ x, y, target: chat });
    optionsRef.current.onPointerMenuOpen?.();
  }, []);

  const refreshNow = useCallback(
    () => refreshConversations(sessionRef.current),
    [refreshConversations],
  );

  // Failed writes do not tell a rejected token from other refusals, and only a
  // refresh hands a rejected token to the automatic re-login: without one, a dialog whose
  // request was refused for an expired token would be refused again on every try. The list
  // then shows the service's state; the dialog stays open.
  const refreshAfterFailure = () => refreshNow();

  /** Runs a service write with the current token; false when there is none. */
  const withToken = async (write: (token: string) => Promise<unknown>): Promise<boolean> => {
    const token = sessionRef.current?.token;
    if (!token) return false;
    await write(token);
    return true;
  };

  // The folder dialogs stay open until the service answers: a second click meanwhile would
  // create the folder twice.
  const folderWriteRunning = useRef(false);

  /** Runs the dialog's write once at a time; closes the dialog and refreshes on success. */
  const submitFolderDialog = async (write: (token: string) => Promise<unknown>) => {
    if (folderWriteRunning.current) return;
    folderWriteRunning.current = true;
    let failed = false;
    try {
      if (!(await withToken(write))) return;
    } catch {
      failed = true;
    } finally {
      folderWriteRunning.current = false;
    }
    if (failed) {
      await refreshAfterFailure();
      return;
    }
    setDialog(null);
    await refreshNow();
  };

  const createFolderNamed = async (name: string) => {
    const trimmed = name.trim();
    if (!trimmed) return;
    await submitFolderDialog((token) => createFolder(token, trimmed));
  };

  const renameFolderTo = async (folderId: string, name: string) => {
    const trimmed = name.trim();
    if (!trimmed) return;
    await submitFolderDialog((token) => renameFolder(token, folderId, trimmed));
  };

  const removeFolder = async (folder: Folder) => {
    setFolderMenu(null);
    try {
      if (!(await withToken((token) => deleteFolder(token, folder.id)))) return;
    } catch (failure) {
      optionsRef.current.onChatError?.(failureText(failure));
      return;
    }
    optionsRef.current.onChatWriteDone?.();
    setSelectedTab((tab) => (tab === folder.id ? "all" : tab));
    await refreshNow();
  };

  /** Conversation-menu entries: close the menu, act, then show the service's state. */
  const chatMenuAction = async (write: (token: string) => Promise<unknown>) => {
    setChatMenu(null);
    try {
      await withToken(write);
    } catch {
      // The refresh below shows whatever the service kept.
    }
    await refreshNow();
  };

  // Unlike the other entries a refused leave says why; the list is reloaded either way.
  const leaveGroupOf = async (chat: ChatItem) => {
    setChatMenu(null);
    try {
      if (await withToken((token) => leaveGroup(token, chat.id))) {
        optionsRef.current.onChatWriteDone?.();
      }
    } catch (failure) {
      optionsRef.current.onChatError?.(failureText(failure));
    }
    await refreshNow();
  };

  const removeGroup = async (chat: ChatItem) => {
    setChatMenu(null);
    try {
      if (!(await withToken((token) => deleteGroup(token, chat.id)))) return;
    } catch (failure) {
      optionsRef.current.onChatError?.(failureText(failure));
      return;
    }
    optionsRef.current.onChatWriteDone?.();
    await refreshNow();
  };

  const groupDialogs = useGroupDialogs({
    token: () => sessionRef.current?.token,
    setDialog,
    refresh: refreshNow,
  });
  const { reset: resetGroupDialogs } = groupDialogs;

  const chatActions = {
    toggleMuted: (chat: ChatItem) =>
      chatMenuAction((token) => updateConversationPrefs(token, chat.id, { muted: !chat.muted })),
    toggleInFolder: (chat: ChatItem, folder: Folder) =>
      chatMenuAction((token) =>
        folder.conv_ids.includes(chat.id)
          ? removeFromFolder(token, folder.id, chat.id)
          : addToFolder(token, folder.id, chat.id),
      ),
    archive: (chat: ChatItem) =>
      chatMenuAction((token) => updateConversationPrefs(token, chat.id, { archived: true })),
    hide: (chat: ChatItem) =>
      chatMenuAction((token) => updateConversationPrefs(token, chat.id, { hidden: true })),
    leaveGroup: leaveGroupOf,
    deleteGroup: removeGroup,
  };

  const findUsers = async (queryText: string) => {
    const trimmed = queryText.trim();
    const token = sessionRef.current?.token;
    if (!trimmed || !token) return;
    let results: UserSummary[];
    try {
      results = await searchUsers(token, trimmed);
    } catch {
      return;
    }
    // Only the results of the query the dialog shows: not those of a dialog closed and opened
    // again meanwhile, nor an earlier search's answer arriving after a later one's.
    setDialog((open) =>
      open?.kind === "userSearch" && open.query.trim() === trimmed ? { ...open, results } : open,
    );
  };

  /** Back to what a logged-out user sees: nothing of the previous account stays. */
  const resetToPlaceholder = useCallback(() => {
    setChats([...placeholderChats]);
    setFolders([]);
    setCaughtUp(null);
    setConversationGroup(noGroup);
    setSelectedTopicId("general");
    setDialog(null);
    resetGroupDialogs();
    setSidebarMenuOpen(false);
    setFolderMenu(null);
    setChatMenu(null);
  }, [resetGroupDialogs]);

  const visible = useMemo(
    () => visibleChats(chats, folders, selectedTab, query),
    [chats, folders, selectedTab, query],
  );
  const unreadCount = useCallback(
    (tab: string) => folderUnreadCount(chats, folders, tab),
    [chats, folders],
  );
  const currentChat = chats.find((c) => c.id === selectedChatId) ?? chats[0];

  return {
    chats,
    folders,
    selectedTab,
    setSelectedTab,
    selectedChatId,
    currentChat,
    query,
    setQuery,
    visibleChats: visible,
    folderUnreadCount: unreadCount,
    mutedFolders,
    toggleFolderMuted,
    conversationGroup,
    selectedTopicId,
    setSelectedTopicId,
    caughtUp,
    refreshConversations,
    selectChat,
    loadConversation,
    replaceTopics,
    updateChat,
    changeChats,
    appendMessage,
    resetToPlaceholder,
    sidebarMenuOpen,
    setSidebarMenuOpen,
    folderMenu,
    chatMenu,
    openFolderMenu,
    openChatMenu,
    closeMenus,
    dialog,
    setDialog,
    createFolderNamed,
    renameFolderTo,
    removeFolder,
    chatActions,
    findUsers,
    groupDialogs,
  };
}

export type ChatList = ReturnType<typeof useChatList<ChatListSession>>;

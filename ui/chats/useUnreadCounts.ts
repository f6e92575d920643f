import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { ChatItem } from "../service/chatRecord";
import type { Folder } from "../service/conversations";
import { invokeCommand } from "../platform/host";
import { countIncoming, unreadTitle, unreadTotal, type UnreadContext } from "./unreadCounts";

export interface UnreadCountsOptions {
  chatList: {
    chats: ChatItem[];
    folders: Folder[];
    mutedFolders: string[];
    selectedChatId: string;
    changeChats: (change: (list: ChatItem[]) => ChatItem[]) => void;
  };
  userId?: string;
  focused: boolean;
}

/**
 * Unread counters that follow the event stream, and their total in the window title and on the
 * launcher (told to the host only when it changes). Returns the handler for each event, to be
 * called before the event's message is added to its conversation.
 */
export function useUnreadCounts({ chatList, userId, focused }: UnreadCountsOptions) {
  const { chats, folders, mutedFolders, selectedChatId, changeChats } = chatList;
  const context = useRef<UnreadContext>({ userId, selectedChatId, focused });
  useLayoutEffect(() => {
    context.current = { userId, selectedChatId, focused };
  });

  // Coming back to the window where a conversation is open is reading it. (Opening another one
  // resets that one's counter itself; a list reload's counters stand until then.)
  const wasFocused = useRef(focused);
  useEffect(() => {
    const cameBack = focused && !wasFocused.current;
    wasFocused.current = focused;
    if (!cameBack) return;
    const open = context.current.selectedChatId;
    changeChats((list) =>
      list.some((c) => c.id === open && c.unread > 0)
        ? list.map((c) => (c.id === open ? { ...c, unread: 0 } : c))
        : list,
    );
  }, [focused, changeChats]);

  const total = unreadTotal(chats, folders, mutedFolders);
  // The host starts with no count; it hears of every change after that, and of nothing else.
  const told = useRef(0);
  useEffect(() => {
    document.title = unreadTitle(total);
    if (told.current === total) return;
    told.current = total;
    invokeCommand("set_unread_count", { count: total }).catch(() => {
      // A host without a launcher or title to set: the sidebar's badges still show the counts.
    });
  }, [total]);

  return useCallback(
    (event: unknown) => changeChats((list) => countIncoming(list, event, context.current)),
    [changeChats],
  );
}

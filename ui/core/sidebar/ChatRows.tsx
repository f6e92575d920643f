import { memo, useRef, type MouseEvent } from "react";
import type { ChatItem } from "../chatList";
import { ChatAvatar } from "./ChatAvatar";
import { chatRowPreview, chatRowTime } from "./chatFilters";
import { useListWindow } from "./listWindow";

interface ChatRowProps {
  chat: ChatItem;
  active: boolean;
  /** 1-based place in the whole (filtered) list, of `total`: only a window of rows is mounted. */
  position: number;
  total: number;
  onSelect: (chat: ChatItem) => void;
  onMenu: (event: MouseEvent, chat: ChatItem) => void;
}

// Rows are memoised so that a keystroke in the search field repaints only what it filters.
const ChatRow = memo(function ChatRow({
  chat,
  active,
  position,
  total,
  onSelect,
  onMenu,
}: ChatRowProps) {
  return (
    <div
      className={active ? "tg-chat-row active" : "tg-chat-row"}
      role="listitem"
      aria-posinset={position}
      aria-setsize={total}
      aria-current={active || undefined}
      onClick={() => onSelect(chat)}
      onContextMenu={(event) => onMenu(event, chat)}
    >
      <ChatAvatar chat={chat} size={46} fontSize={16} showOnline />
      <div className="tg-chat-meta">
        <div className="tg-chat-top">
          <span className="tg-chat-title">{chat.title}</span>
          <span className="tg-chat-time">{chatRowTime(chat)}</span>
        </div>
        <div className="tg-chat-bottom">
          <span className="tg-chat-preview">{chatRowPreview(chat)}</span>
          {chat.unread > 0 && (
            <span className={chat.muted ? "tg-unread-badge muted" : "tg-unread-badge"}>
              {chat.unread}
            </span>
          )}
        </div>
      </div>
    </div>
  );
});

export interface ChatRowsProps {
  chats: ChatItem[];
  selectedChatId: string;
  /** Changes with the filter (folder tab, query): the list then shows its top again. */
  filterKey: string;
  onSelect: (chat: ChatItem) => void;
  onMenu: (event: MouseEvent, chat: ChatItem) => void;
}

/**
 * The conversation list. Only the rows in and near the viewport are mounted; the track keeps the
 * height of the whole list, so the scrollbar is right, and pads the mounted rows down to their
 * place. A keystroke in the search thus mounts a screenful of rows however long the list is.
 */
export function ChatRows({ chats, selectedChatId, filterKey, onSelect, onMenu }: ChatRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const { start, end, rowHeight } = useListWindow(listRef, chats.length, filterKey, ".tg-chat-row");
  return (
    <div className="tg-chat-list" role="list" ref={listRef}>
      <div
        className="tg-chat-list-track"
        style={{ height: chats.length * rowHeight, paddingTop: start * rowHeight }}
      >
        {chats.slice(start, end).map((chat, offset) => (
          <ChatRow
            key={chat.id}
            chat={chat}
            active={chat.id === selectedChatId}
            position={start + offset + 1}
            total={chats.length}
            onSelect={onSelect}
            onMenu={onMenu}
          />
        ))}
      </div>
    </div>
  );
}

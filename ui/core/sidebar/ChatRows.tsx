import { memo, type MouseEvent } from "react";
import type { ChatItem } from "../chatList";
import { ChatAvatar } from "./ChatAvatar";
import { chatRowPreview, chatRowTime } from "./chatFilters";

interface ChatRowProps {
  chat: ChatItem;
  active: boolean;
  onSelect: (chat: ChatItem) => void;
  onMenu: (event: MouseEvent, chat: ChatItem) => void;
}

// Rows are memoised so that a keystroke in the search field repaints only what it filters.
const ChatRow = memo(function ChatRow({ chat, active, onSelect, onMenu }: ChatRowProps) {
  return (
    <div
      className={active ? "tg-chat-row active" : "tg-chat-row"}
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
  onSelect: (chat: ChatItem) => void;
  onMenu: (event: MouseEvent, chat: ChatItem) => void;
}

export function ChatRows({ chats, selectedChatId, onSelect, onMenu }: ChatRowsProps) {
  return (
    <div className="tg-chat-list">
      {chats.map((chat) => (
        <ChatRow
          key={chat.id}
          chat={chat}
          active={chat.id === selectedChatId}
          onSelect={onSelect}
          onMenu={onMenu}
        />
      ))}
    </div>
  );
}

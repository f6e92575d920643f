import { ListChecks, PanelRight, Phone, Search } from "lucide-react";
import type { ChatItem } from "../service/chatRecord";
import { ConnectionPill, type ConnectionPillProps } from "./ConnectionPill";
import { ChatAvatar } from "../controls/ChatAvatar";
import "./chrome.css";

export interface ChatHeaderProps {
  chat: ChatItem;
  pill: ConnectionPillProps;
  searchOpen: boolean;
  panelOpen: boolean;
  onToggleSearch: () => void;
  onTogglePanel: () => void;
  onSummary: () => void;
  onCall: () => void;
}

export function ChatHeader({
  chat,
  pill,
  searchOpen,
  panelOpen,
  onToggleSearch,
  onTogglePanel,
  onSummary,
  onCall,
}: ChatHeaderProps) {
  return (
    <header className="tg-chat-header">
      <div className="tg-header-left" onClick={onTogglePanel}>
        <ChatAvatar chat={chat} size={38} fontSize={14} />
        <div className="tg-header-info">
          <div className="tg-header-name">{chat.title}</div>
          <div className={chat.p2p ? "tg-header-status p2p" : "tg-header-status"}>
            {chat.status}
          </div>
        </div>
      </div>
      <div className="tg-header-actions">
        <ConnectionPill {...pill} />
        <button
          type="button"
          className="tg-icon-btn"
          title="Что я пропустил (сводка ветки)"
          onClick={onSummary}
        >
          <ListChecks size={18} />
        </button>
        <button
          type="button"
          className={searchOpen ? "tg-icon-btn active" : "tg-icon-btn"}
          title="Поиск сообщений в чате"
          aria-expanded={searchOpen}
          onClick={onToggleSearch}
        >
          <Search size={18} />
        </button>
        <button type="button" className="tg-icon-btn" title="P2P звонок" onClick={onCall}>
          <Phone size={18} />
        </button>
        <button
          type="button"
          className={panelOpen ? "tg-icon-btn active" : "tg-icon-btn"}
          title="Информация о чате"
          aria-expanded={panelOpen}
          onClick={onTogglePanel}
        >
          <PanelRight size={18} />
        </button>
      </div>
    </header>
  );
}

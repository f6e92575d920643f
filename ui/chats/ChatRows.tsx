import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import type { ChatItem } from "../service/chatRecord";
import { ChatAvatar } from "../controls/ChatAvatar";
import { chatRowLabel, chatRowPreview, chatRowTime } from "./chatFilters";
import { FALLBACK_VIEWPORT_HEIGHT, useListWindow } from "./listWindow";

interface ChatRowProps {
  chat: ChatItem;
  active: boolean;
  /** The list's one tab stop: Tab enters the list on this row. */
  tabStop: boolean;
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
  tabStop,
  position,
  total,
  onSelect,
  onMenu,
}: ChatRowProps) {
  return (
    <div
      className={active ? "tg-chat-row active" : "tg-chat-row"}
      role="option"
      aria-selected={active}
      aria-posinset={position}
      aria-setsize={total}
      tabIndex={tabStop ? 0 : -1}
      data-chat-id={chat.id}
      onClick={() => onSelect(chat)}
      onContextMenu={(event) => onMenu(event, chat)}
    >
      <ChatAvatar chat={chat} size={46} fontSize={16} showOnline />
      {/* Read as one sentence instead of the pieces laid out for the eye. */}
      <span className="tg-visually-hidden">{chatRowLabel(chat)}</span>
      <div className="tg-chat-meta" aria-hidden="true">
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

function rowOf(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>(".tg-chat-row") : null;
}

/**
 * The conversation list. Only the rows in and near the viewport are mounted; the track keeps the
 * height of the whole list, so the scrollbar is right, and pads the mounted rows down to their
 * place. A keystroke in the search thus mounts a screenful of rows however long the list is.
 *
 * For the keyboard the list is one tab stop (the selected row, or the row last moved to): the
 * arrow keys, Home and End move between rows, Enter and Space open the focused one. Focus stays on
 * its conversation while the list is reloaded or reordered, even when that unmounts its row.
 */
export function ChatRows({ chats, selectedChatId, filterKey, onSelect, onMenu }: ChatRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const { start, end, rowHeight, sync } = useListWindow(
    listRef,
    chats.length,
    filterKey,
    ".tg-chat-row",
  );
  // The conversation whose row has (or, while it is being remounted, should get back) focus;
  // null once focus has gone elsewhere in the page.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusedIndex = focusedId === null ? -1 : chats.findIndex((c) => c.id === focusedId);
  const wanted =
    focusedIndex >= 0
      ? focusedIndex
      : Math.max(
          0,
          chats.findIndex((c) => c.id === selectedChatId),
        );
  // With that row scrolled out of the mounted window, Tab enters on the nearest mounted one.
  const tabStopIndex = Math.min(Math.max(wanted, start), end - 1);

  // Focus or a press of the pointer anywhere outside the list lets go of the row.
  useEffect(() => {
    if (focusedId === null) return;
    const release = (event: Event) => {
      const list = listRef.current;
      if (list && event.target instanceof Node && list.contains(event.target)) return;
      setFocusedId(null);
    };
    document.addEventListener("focusin", release, true);
    document.addEventListener("pointerdown", release, true);
    document.addEventListener("mousedown", release, true);
    return () => {
      document.removeEventListener("focusin", release, true);
      document.removeEventListener("pointerdown", release, true);
      document.removeEventListener("mousedown", release, true);
    };
  }, [focusedId]);

  // Brings the row at `index` into view; its row is mounted by the next render.
  const reveal = (index: number) => {
    const list = listRef.current;
    if (!list) return;
    const viewport = list.clientHeight > 0 ? list.clientHeight : FALLBACK_VIEWPORT_HEIGHT;
    const top = index * rowHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + rowHeight > list.scrollTop + viewport)
      list.scrollTop = top + rowHeight - viewport;
    else return;
    sync();
  };

  // Where the focused conversation was after the last commit, and whether its row had focus.
  const placed = useRef({ index: -1, hadFocus: false });
  // Whether the pointer, not the keyboard, was used in the list last: a row focused by a click
  // keeps focus across a reload, but the list is not scrolled after it.
  const pointerUsed = useRef(false);

  // After every render: the focused conversation's row holds focus. A reload that reorders the
  // list may move its row (which drops focus to the page) or push it out of the mounted window:
  // the list then follows it, when the keyboard brought focus there. A row that the user scrolled
  // away is left alone, and gets focus back when it is scrolled into view again.
  useLayoutEffect(() => {
    const list = listRef.current;
    const last = placed.current;
    placed.current = { index: focusedIndex, hadFocus: false };
    if (!list || focusedIndex < 0) return;
    const moved = last.index !== focusedIndex;
    if (moved && last.hadFocus && !pointerUsed.current) reveal(focusedIndex);
    const row = Array.from(list.querySelectorAll<HTMLElement>(".tg-chat-row")).find(
      (element) => element.dataset.chatId === focusedId,
    );
    if (!row) {
      placed.current.hadFocus = last.hadFocus && moved;
      return;
    }
    const active = document.activeElement;
    if (active !== row && (active === null || active === document.body || list.contains(active))) {
      row.focus({ preventScroll: true });
    }
    placed.current.hadFocus = document.activeElement === row;
  });

  const onKeyDown = (event: KeyboardEvent) => {
    pointerUsed.current = false;
    // Arrows with a modifier are the layout's shortcuts (Alt+Down opens the next conversation).
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const row = rowOf(event.target);
    if (!row || chats.length === 0) return;
    const index = chats.findIndex((c) => c.id === row.dataset.chatId);
    if (index < 0) return;
    let next: number;
    switch (event.key) {
      case "ArrowDown":
        next = Math.min(chats.length - 1, index + 1);
        break;
      case "ArrowUp":
        next = Math.max(0, index - 1);
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = chats.length - 1;
        break;
      case "Enter":
      case " ":
        event.preventDefault();
        onSelect(chats[index]);
        return;
      default:
        return;
    }
    // The list itself must not scroll as well.
    event.preventDefault();
    setFocusedId(chats[next].id);
    reveal(next);
  };

  const onFocus = (event: FocusEvent) => {
    const id = rowOf(event.target)?.dataset.chatId;
    if (id !== undefined) setFocusedId(id);
  };

  return (
    <div
      className="tg-chat-list"
      role="listbox"
      aria-label="Диалоги"
      ref={listRef}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onMouseDown={() => {
        pointerUsed.current = true;
      }}
    >
      <div
        className="tg-chat-list-track"
        style={{ height: chats.length * rowHeight, paddingTop: start * rowHeight }}
      >
        {chats.slice(start, end).map((chat, offset) => (
          <ChatRow
            key={chat.id}
            chat={chat}
            active={chat.id === selectedChatId}
            tabStop={start + offset === tabStopIndex}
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

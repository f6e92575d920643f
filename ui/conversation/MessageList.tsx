import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import type { MenuOpening } from "../controls/PointerMenu";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";
import { useMessageWindow } from "./useMessageWindow";
import { useRowFocus } from "./useRowFocus";
import { rowKey } from "../service/messageIds";
import type { MessageItem } from "../service/messageRecord";

export interface MessageListProps extends Omit<MessageBubbleProps, "message"> {
  messages: MessageItem[];
  /** What changes here brings the newest message into view: conversation, topic, message count. */
  chatId: string;
  selectedTopicId: string;
  totalMessageCount: number;
  /**
   * The conversation's message count once a catch-up after a lost connection has landed: that
   * change leaves a reader who scrolled up at the message they were reading.
   */
  catchUpCount?: number;
  /** The toolbar of a row, shown while the row is hovered or has focus. */
  renderRowActions?: (message: MessageItem) => ReactNode;
  /** A right click on a row, or Shift+F10, the context-menu key or Enter on a focused row. */
  onMessageContextMenu?: (event: MenuOpening, message: MessageItem) => void;
}

export function MessageList({
  messages,
  chatId,
  selectedTopicId,
  totalMessageCount,
  catchUpCount,
  renderRowActions,
  onMessageContextMenu,
  ...bubbleProps
}: MessageListProps) {
  const list = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => messages.map(rowKey), [messages]);
  const viewKey = `${chatId}\n${selectedTopicId}`;
  const { rows, gap, following, reveal, stayPut, handlers } = useMessageWindow(list, {
    keys,
    viewKey,
    totalCount: totalMessageCount,
    caughtUp: totalMessageCount === catchUpCount,
    newestOwn: messages.length > 0 && messages[messages.length - 1].out,
  });
  const openMenu = useCallback(
    (row: HTMLElement, index: number, event: KeyboardEvent) => {
      const message = messages[index];
      if (!onMessageContextMenu || !message) return;
      // The menu opens over the bubble's top left corner, where a right click on it would.
      const box = (row.querySelector(".tg-bubble") ?? row).getBoundingClientRect();
      onMessageContextMenu(
        {
          clientX: box.left + 8,
          clientY: box.top + 8,
          preventDefault: () => event.preventDefault(),
          stopPropagation: () => event.stopPropagation(),
        },
        message,
      );
    },
    [messages, onMessageContextMenu],
  );
  // Rows that come in while the list follows the newest message are news; those of another
  // conversation that has just opened, those mounted on the way back to the newest message and
  // those mounted while the reader scrolls through older ones are not. The log is silent for the
  // commit that brings them and speaks again once it has passed (so the politeness is set here
  // rather than rendered).
  useLayoutEffect(() => {
    list.current?.setAttribute("aria-live", "off");
  }, [viewKey, following]);
  useEffect(() => {
    if (following) list.current?.setAttribute("aria-live", "polite");
  }, [viewKey, following]);
  const focus = useRowFocus(list, { keys, viewKey, rows, reveal, stayPut, openMenu });

  return (
    <div
      className="tg-messages"
      ref={list}
      role="log"
      aria-label="Сообщения"
      aria-relevant="additions"
      tabIndex={focus.tabStop === null && messages.length > 0 ? 0 : undefined}
      {...handlers}
      {...focus.handlers}
    >
      <div className="tg-date-divider">Сообщения</div>
      {rows.start > 0 && <Spacer height={rows.before - gap} />}
      {messages.slice(rows.start, rows.end).map((message, i) => (
        <div
          key={keys[rows.start + i]}
          data-row-key={keys[rows.start + i]}
          data-message-id={String(message.id)}
          // Only some rows are mounted: each says its place among all, as the rows of a feed do.
          role="article"
          aria-posinset={rows.start + i + 1}
          aria-setsize={messages.length}
          tabIndex={keys[rows.start + i] === focus.tabStop ? 0 : -1}
          className={message.out ? "tg-msg-row out" : "tg-msg-row in"}
          onContextMenu={onMessageContextMenu && ((event) => onMessageContextMenu(event, message))}
        >
          {renderRowActions?.(message)}
          <MessageBubble message={message} {...bubbleProps} />
        </div>
      ))}
      {rows.end < messages.length && <Spacer height={rows.after - gap} />}
      <div className="tg-messages-end" />
    </div>
  );
}

/**
 * Stands in for rows that are not mounted. The list's gap follows it as it follows a row, so it is
 * given one gap less than the rows it replaces.
 */
function Spacer({ height }: { height: number }) {
  return <div className="tg-messages-spacer" style={{ height: Math.max(0, height) }} />;
}

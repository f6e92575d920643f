import { useMemo, useRef, type MouseEvent, type ReactNode } from "react";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";
import { useMessageWindow } from "./useMessageWindow";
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
  /** The hover toolbar of a row. */
  renderRowActions?: (message: MessageItem) => ReactNode;
  onMessageContextMenu?: (event: MouseEvent, message: MessageItem) => void;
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
  const { rows, gap, handlers } = useMessageWindow(list, {
    keys,
    viewKey: `${chatId}\n${selectedTopicId}`,
    totalCount: totalMessageCount,
    caughtUp: totalMessageCount === catchUpCount,
    newestOwn: messages.length > 0 && messages[messages.length - 1].out,
  });

  return (
    <div className="tg-messages" ref={list} {...handlers}>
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

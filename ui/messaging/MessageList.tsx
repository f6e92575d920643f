import { useEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";
import type { MessageItem } from "./messageRecord";

export interface MessageListProps extends Omit<MessageBubbleProps, "message"> {
  messages: MessageItem[];
  /** What changes here brings the newest message into view: conversation, topic, message count. */
  chatId: string;
  selectedTopicId: string;
  totalMessageCount: number;
  /** The hover toolbar of a row. */
  renderRowActions?: (message: MessageItem) => ReactNode;
  onMessageContextMenu?: (event: MouseEvent, message: MessageItem) => void;
}

export function MessageList({
  messages,
  chatId,
  selectedTopicId,
  totalMessageCount,
  renderRowActions,
  onMessageContextMenu,
  ...bubbleProps
}: MessageListProps) {
  const anchor = useRef<HTMLDivElement>(null);

  // Typing in the in-chat search only filters; it must not move the view.
  useEffect(() => {
    anchor.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [chatId, selectedTopicId, totalMessageCount]);

  return (
    <div className="tg-messages">
      <div className="tg-date-divider">Сообщения</div>
      {messages.map((message) => (
        <div
          key={message.id}
          className={message.out ? "tg-msg-row out" : "tg-msg-row in"}
          onContextMenu={onMessageContextMenu && ((event) => onMessageContextMenu(event, message))}
        >
          {renderRowActions?.(message)}
          <MessageBubble message={message} {...bubbleProps} />
        </div>
      ))}
      <div ref={anchor} className="tg-messages-end" />
    </div>
  );
}

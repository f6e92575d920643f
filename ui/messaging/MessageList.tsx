import {
  useCallback,
  useEffect,
  useRef,
  type MouseEvent,
  type ReactNode,
  type RefObject,
  type UIEvent,
} from "react";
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

// How far from the end a view still counts as showing the newest message (rounding of
// fractional positions under zoom).
const endSlack = 4;

function distanceFromEnd(box: HTMLElement): number {
  return box.scrollHeight - box.scrollTop - box.clientHeight;
}

/**
 * Keeps a list that shows its newest message showing it while content above grows: pictures,
 * videos and media whose address arrives late all change the height after the list has scrolled
 * to its end. Following stops when the user scrolls up and resumes when they scroll back to the
 * end or when the list scrolls there itself.
 */
function useFollowEnd(list: RefObject<HTMLDivElement | null>) {
  const following = useRef(true);
  const lastTop = useRef(0);

  const onScroll = useCallback((event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    // Content that shrinks pulls the position back too, but then the view is at its end.
    if (distanceFromEnd(box) <= endSlack) following.current = true;
    else if (box.scrollTop < lastTop.current) following.current = false;
    lastTop.current = box.scrollTop;
  }, []);

  const followEnd = useCallback(() => {
    following.current = true;
  }, []);

  useEffect(() => {
    const box = list.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    // A row's first report is its arrival, not growth: new messages have their own smooth scroll,
    // and rows that come back when a search is cleared must not move the view.
    const known = new WeakSet<Element>();
    const sizes = new ResizeObserver((entries) => {
      let grown = false;
      for (const entry of entries) {
        if (known.has(entry.target)) grown = true;
        else known.add(entry.target);
      }
      if (grown && following.current && distanceFromEnd(box) > endSlack) {
        box.scrollTop = box.scrollHeight;
        lastTop.current = box.scrollTop;
      }
    });
    sizes.observe(box);
    for (const row of box.children) sizes.observe(row);
    const rows = new MutationObserver((records) => {
      for (const record of records) {
        record.addedNodes.forEach((node) => node instanceof Element && sizes.observe(node));
        record.removedNodes.forEach((node) => node instanceof Element && sizes.unobserve(node));
      }
    });
    rows.observe(box, { childList: true });
    return () => {
      rows.disconnect();
      sizes.disconnect();
    };
  }, [list]);

  return { onScroll, followEnd };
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
  const list = useRef<HTMLDivElement>(null);
  const anchor = useRef<HTMLDivElement>(null);
  const { onScroll, followEnd } = useFollowEnd(list);

  // Typing in the in-chat search only filters; it must not move the view.
  useEffect(() => {
    followEnd();
    anchor.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [chatId, selectedTopicId, totalMessageCount, followEnd]);

  return (
    <div className="tg-messages" ref={list} onScroll={onScroll}>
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

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type MouseEvent,
  type ReactNode,
  type RefObject,
  type PointerEvent,
  type UIEvent,
  type WheelEvent,
} from "react";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";
import { rowKey } from "../service/messageIds";
import { readerPlace, returnTo, type ReaderPlace } from "./readerPlace";
import type { MessageItem } from "../service/messageRecord";

export interface MessageListProps extends Omit<MessageBubbleProps, "message"> {
  messages: MessageItem[];
  /** What changes here brings the newest message into view: conversation, topic, message count. */
  chatId: string;
  selectedTopicId: string;
  totalMessageCount: number;
  /**
   * The message count that fetching what came during a lost connection left. Reaching it keeps
   * a reader who scrolled up where they are; one at the end stays at the end.
   */
  catchUpCount?: number;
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
function useFollowEnd(list: RefObject<HTMLDivElement | null>, end: RefObject<HTMLElement | null>) {
  const following = useRef(true);
  // While the list's own smooth scroll runs, the positions it passes through say nothing about
  // the user; a new target or growth can even make them step back.
  const moving = useRef(false);
  const lastTop = useRef(0);
  // Noted at each scroll away from the end, so a catch-up can put the same message back in view.
  const place = useRef<ReaderPlace | null>(null);

  const scrollToEnd = useCallback(() => {
    following.current = true;
    moving.current = true;
    end.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [end]);

  const onScroll = useCallback((event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    if (distanceFromEnd(box) <= endSlack) {
      following.current = true;
      moving.current = false;
    } else if (!moving.current && box.scrollTop < lastTop.current) {
      following.current = false;
    }
    lastTop.current = box.scrollTop;
    place.current = following.current ? null : readerPlace(box);
  }, []);

  // The user taking over: the wheel upwards, or a press on the scroll bar (the list itself, not a
  // message). Keyboard and touch scrolling are seen as positions going back.
  const onWheel = useCallback((event: WheelEvent<HTMLDivElement>) => {
    if (event.deltaY >= 0) return;
    following.current = false;
    moving.current = false;
  }, []);
  const onPointerDown = useCallback((event: PointerEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) moving.current = false;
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
      if (grown && following.current && distanceFromEnd(box) > endSlack) scrollToEnd();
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
  }, [list, scrollToEnd]);

  return { scrollToEnd, following, place, handlers: { onScroll, onWheel, onPointerDown } };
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
  const anchor = useRef<HTMLDivElement>(null);
  const { scrollToEnd, following, place, handlers } = useFollowEnd(list, anchor);
  const shownView = useRef<{ chatId: string; topic: string } | null>(null);
  // Before the frame is painted: the rows a catch-up replaced must not move the reader's view.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box || totalMessageCount !== catchUpCount || following.current || !place.current) return;
    returnTo(box, place.current);
  }, [messages, totalMessageCount, catchUpCount, following, place]);

  // Typing in the in-chat search only filters; it must not move the view.
  useEffect(() => {
    const before = shownView.current;
    shownView.current = { chatId, topic: selectedTopicId };
    const sameView = before?.chatId === chatId && before.topic === selectedTopicId;
    if (sameView && totalMessageCount === catchUpCount && !following.current) return;
    scrollToEnd();
  }, [chatId, selectedTopicId, totalMessageCount, catchUpCount, following, scrollToEnd]);

  return (
    <div className="tg-messages" ref={list} {...handlers}>
      <div className="tg-date-divider">Сообщения</div>
      {messages.map((message) => (
        <div
          key={rowKey(message)}
          data-row-key={rowKey(message)}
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

import { memo, useMemo, useRef, type ReactNode } from "react";
import type { ChatItem } from "../service/chatRecord";
import type { UploadSource } from "../service/media";
import { MessageList, type MessageListProps } from "./MessageList";
import { displayedMessages } from "./displayedMessages";
import { useComposerHeight } from "./useComposerHeight";
import { dropHintText, useFileDrop } from "./useFileDrop";
import "./messages.css";

export interface ChatPaneProps extends Omit<
  MessageListProps,
  "messages" | "chatId" | "totalMessageCount" | "catchUpCount"
> {
  chat: ChatItem;
  /** The open conversation's message count after its last catch-up (see `MessageList`). */
  caughtUp?: { chatId: string; count: number } | null;
  topicCount: number;
  messageSearchQuery: string;
  /** Header, in-chat search, topics and pinned bars: everything above the list. */
  header?: ReactNode;
  /** The composer and its error line below the list. */
  footer?: ReactNode;
  /** Takes files dropped on the pane; absent where one may not send files. */
  onFilesDropped?: (files: readonly UploadSource[]) => void;
}

// The composer below the list re-renders the pane on every key; the list only when its own props
// change.
const PaneMessageList = memo(MessageList);

// Typing in the sidebar search re-renders the layout; the open conversation must not re-render
// with it when none of its own props changed.
export const ChatPane = memo(function ChatPane({
  chat,
  topicCount,
  selectedTopicId,
  messageSearchQuery,
  header,
  footer,
  caughtUp,
  onFilesDropped,
  ...listProps
}: ChatPaneProps) {
  const pane = useRef<HTMLElement>(null);
  const drop = useFileDrop(pane, onFilesDropped);
  useComposerHeight(pane);
  const shown = useMemo(
    () => displayedMessages(chat.messages, topicCount, selectedTopicId, messageSearchQuery),
    [chat.messages, topicCount, selectedTopicId, messageSearchQuery],
  );
  return (
    <main className="tg-main" ref={pane} {...drop.handlers}>
      {header}
      <PaneMessageList
        messages={shown}
        chatId={chat.id}
        selectedTopicId={selectedTopicId}
        totalMessageCount={chat.messages.length}
        catchUpCount={caughtUp?.chatId === chat.id ? caughtUp.count : undefined}
        {...listProps}
      />
      {footer}
      {drop.over && (
        <div className="tg-drop-target" aria-hidden="true">
          {dropHintText}
        </div>
      )}
    </main>
  );
});

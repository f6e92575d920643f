import { memo, type ReactNode } from "react";
import { Eye } from "lucide-react";
import { AttachmentView } from "./AttachmentView";
import { DeliveryStatus, UnsentActions, type UnsentHandlers } from "./DeliveryMark";
import { ImageCarousel } from "./ImageCarousel";
import { MessageText } from "./MessageText";
import { splitAttachments } from "./attachmentKinds";
import type { MessageItem } from "../service/messageRecord";

export interface MessageBubbleProps extends UnsentHandlers {
  message: MessageItem;
  onPreview: (url: string) => void;
  onToggleReaction?: (messageId: MessageItem["id"], emoji: string) => void;
  onOpenDetails?: (messageId: MessageItem["id"]) => void;
  /** Extra blocks under the text, such as cards of outside video links. */
  renderTextExtras?: (message: MessageItem) => ReactNode;
}

function Attachments({ message, onPreview }: Pick<MessageBubbleProps, "message" | "onPreview">) {
  const { images, others } = splitAttachments(message.attachments ?? []);
  return (
    <div className="tg-attachments">
      {images.length > 1 && <ImageCarousel images={images} onPreview={onPreview} />}
      {images.length === 1 && <AttachmentView att={images[0]} onPreview={onPreview} />}
      {others.map((att, i) => (
        <AttachmentView key={`${att.id}:${i}`} att={att} onPreview={onPreview} />
      ))}
    </div>
  );
}

/**
 * Memoised: a message sent or received redraws its own bubble, not every bubble of the history.
 * The callbacks handed in must therefore keep their identity across renders.
 */
export const MessageBubble = memo(function MessageBubble({
  message,
  onPreview,
  onToggleReaction,
  onOpenDetails,
  renderTextExtras,
  onResend,
  onDiscard,
}: MessageBubbleProps) {
  const views = typeof message.viewsCount === "number" ? message.viewsCount : 0;
  const reactions = message.reactions ?? [];
  return (
    // The id shows which record a bubble is, for whoever inspects the page (tests included).
    <div
      className={message.delivery?.state === "failed" ? "tg-bubble unsent" : "tg-bubble"}
      data-message-id={String(message.id)}
    >
      {!message.out && <div className="tg-msg-sender">{message.sender}</div>}
      {message.replyTo && (
        <div className="tg-reply-quote">
          <div className="tg-reply-author">{message.replyTo.author}</div>
          <div className="tg-reply-text">{message.replyTo.text}</div>
        </div>
      )}
      {(message.attachments?.length ?? 0) > 0 && (
        <Attachments message={message} onPreview={onPreview} />
      )}
      {message.text !== "" && <MessageText text={message.text} />}
      {message.text !== "" && renderTextExtras?.(message)}
      <span className="tg-msg-footer">
        {views > 0 && (
          <button
            type="button"
            className="tg-msg-views"
            title="Кто посмотрел"
            aria-label={`Кто посмотрел: ${views}`}
            onClick={(event) => {
              event.stopPropagation();
              onOpenDetails?.(message.id);
            }}
          >
            <Eye size={12} aria-hidden="true" /> {views}
          </button>
        )}
        {message.time}
        {message.out && <DeliveryStatus message={message} />}
      </span>
      {message.delivery?.state === "failed" && (
        <UnsentActions message={message} onResend={onResend} onDiscard={onDiscard} />
      )}
      {reactions.length > 0 && (
        <div className="tg-reactions">
          {reactions.map((reaction) => (
            <button
              type="button"
              key={reaction.emoji}
              className={reaction.mine ? "tg-reaction-chip mine" : "tg-reaction-chip"}
              aria-pressed={reaction.mine === true}
              onClick={() => onToggleReaction?.(message.id, reaction.emoji)}
            >
              {reaction.emoji} {reaction.count}
            </button>
          ))}
        </div>
      )}
    </div>
  );
});

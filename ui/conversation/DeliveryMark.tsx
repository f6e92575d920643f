import { AlertCircle, CheckCheck, Clock, RotateCw, Trash } from "lucide-react";
import type { MessageItem } from "../service/messageRecord";

export interface UnsentHandlers {
  onResend?: (message: MessageItem) => void;
  onDiscard?: (message: MessageItem) => void;
}

/** The footer's mark of an outgoing message: on its way, refused, or stored by the service. */
export function DeliveryStatus({ message }: { message: MessageItem }) {
  const state = message.delivery?.state;
  if (state === "sending") {
    return (
      <span className="tg-msg-status" role="img" aria-label="Отправляется" title="Отправляется">
        <Clock size={13} />
      </span>
    );
  }
  if (state === "failed") {
    return (
      <span
        className="tg-msg-status failed"
        role="img"
        aria-label="Не отправлено"
        title="Не отправлено"
      >
        <AlertCircle size={14} />
      </span>
    );
  }
  return <CheckCheck size={14} color="#ffffff" />;
}

/** Under a refused message: what the user can do with it, by pointer or keyboard. */
export function UnsentActions({
  message,
  onResend,
  onDiscard,
}: UnsentHandlers & { message: MessageItem }) {
  return (
    <div className="tg-msg-unsent" role="group" aria-label="Сообщение не отправлено">
      <button type="button" className="tg-unsent-btn" onClick={() => onResend?.(message)}>
        <RotateCw size={12} /> Отправить снова
      </button>
      <button type="button" className="tg-unsent-btn" onClick={() => onDiscard?.(message)}>
        <Trash size={12} /> Удалить
      </button>
    </div>
  );
}

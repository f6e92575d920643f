import { Dialog } from "../controls/Dialog";
import { asText, formatClockTime } from "../service/messageRecord";
import type { MessageDetailsState } from "./useComposer";
import "./composer.css";

export interface MessageDetailsDialogProps {
  details: MessageDetailsState;
  onClose: () => void;
}

function personName(record: { name?: unknown; nickname?: unknown }): string {
  const nickname = asText(record.nickname);
  return asText(record.name) + (nickname ? ` (@${nickname})` : "");
}

/** Who viewed a message and who reacted to it. */
export function MessageDetailsDialog({ details, onClose }: MessageDetailsDialogProps) {
  const { loading, views, reactions } = details;
  return (
    <Dialog title="Просмотры и реакции" onClose={onClose} className="tg-details-modal">
      {loading ? (
        <div className="tg-details-loading">Загрузка...</div>
      ) : (
        <div className="tg-details-body">
          <div className="tg-details-heading">Реакции ({reactions.length})</div>
          {reactions.length === 0 ? (
            <div className="tg-details-empty">Реакций пока нет</div>
          ) : (
            reactions.map((entry, i) => (
              <div className="tg-details-row" key={i}>
                <span>{personName(entry)}</span>
                <span>{asText(entry.emoji)}</span>
              </div>
            ))
          )}
          <div className="tg-details-heading tg-details-views">Просмотрели ({views.length})</div>
          {views.length === 0 ? (
            <div className="tg-details-empty">Данных о просмотрах нет</div>
          ) : (
            views.map((view, i) => (
              <div className="tg-details-row" key={i}>
                <span>{personName(view)}</span>
                <span className="tg-details-time">{formatClockTime(view.read_at)}</span>
              </div>
            ))
          )}
        </div>
      )}
    </Dialog>
  );
}

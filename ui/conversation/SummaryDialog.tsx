import { Dialog } from "../controls/Dialog";
import type { ConversationSummary } from "./summary";
import "./summary.css";

export interface SummaryDialogProps {
  summary: ConversationSummary;
  onClose: () => void;
}

/** The summary taken when the header's button was pressed; it does not follow later messages. */
export function SummaryDialog({ summary, onClose }: SummaryDialogProps) {
  const { totalMessages, authorsCount, mediaCount, topAuthors, highlights, links } = summary;
  return (
    <Dialog title="Сводка: что было в ветке" onClose={onClose} className="tg-summary-modal">
      <div className="tg-summary-counts">
        Сообщений: <b>{totalMessages}</b> • Участников: <b>{authorsCount}</b> • Вложений:{" "}
        <b>{mediaCount}</b>
      </div>
      {topAuthors.length > 0 && (
        <section className="tg-summary-section tg-summary-authors">
          <div className="tg-summary-heading">Активные участники</div>
          <div className="tg-summary-authors-line">{topAuthors.join(", ")}</div>
        </section>
      )}
      {highlights.length > 0 && (
        <section className="tg-summary-section tg-summary-highlights">
          <div className="tg-summary-heading">Главные сообщения и вопросы</div>
          {highlights.map((h, i) => (
            <div className="tg-star-card tg-summary-highlight" key={i}>
              <span>
                <b>{h.sender}:</b> {h.text}
              </span>
            </div>
          ))}
        </section>
      )}
      {links.length > 0 && (
        <section className="tg-summary-section tg-summary-links">
          <div className="tg-summary-heading">Ссылки из переписки</div>
          {links.map((url) => (
            <a key={url} className="tg-summary-link" href={url} target="_blank" rel="noreferrer">
              {url}
            </a>
          ))}
        </section>
      )}
    </Dialog>
  );
}

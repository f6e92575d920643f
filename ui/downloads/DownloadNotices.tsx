import { X } from "lucide-react";
import { percentDone, transferText } from "../service/byteSize";
import type { DownloadNotice } from "./useDownloadNotices";
import "./downloads.css";

export interface DownloadNoticesProps {
  notices: DownloadNotice[];
  onClose: (id: number) => void;
  onOpen: (notice: DownloadNotice) => void;
  onShowInFolder: (notice: DownloadNotice) => void;
}

function DownloadBar({ received, total }: { received: number; total: number }) {
  const amount = transferText(received, total);
  return (
    <>
      {/* Without a known length there is no share to show: the bytes alone say it moves. */}
      {total > 0 && (
        <div
          className="tg-download-bar"
          role="progressbar"
          aria-label="Скачано"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percentDone(received, total)}
          aria-valuetext={amount}
        >
          <div className="tg-download-fill" style={{ width: `${percentDone(received, total)}%` }} />
        </div>
      )}
      {/* Read through the bar: said on every report, it would drown the notice's own words. */}
      <span className="tg-download-amount" aria-hidden="true">
        {amount}
      </span>
    </>
  );
}

/** Downloads running and ended, at the window's upper right, below the chat header. */
export function DownloadNotices({
  notices,
  onClose,
  onOpen,
  onShowInFolder,
}: DownloadNoticesProps) {
  if (notices.length === 0) return null;
  return (
    <div className="tg-download-notices" aria-live="polite">
      {notices.map((notice) => (
        <div
          key={notice.id}
          className={notice.failed ? "tg-download-notice tg-download-failed" : "tg-download-notice"}
          role={notice.failed ? "alert" : "status"}
          onClick={(event) => event.stopPropagation()}
        >
          <div className="tg-download-body">
            <span className="tg-download-text">{notice.text}</span>
            {notice.progress && <DownloadBar {...notice.progress} />}
            {notice.reason !== null && <span className="tg-download-reason">{notice.reason}</span>}
            {notice.openable && (
              <div className="tg-download-actions">
                <button type="button" onClick={() => onOpen(notice)}>
                  Открыть
                </button>
                <button type="button" onClick={() => onShowInFolder(notice)}>
                  Показать в папке
                </button>
              </div>
            )}
          </div>
          <button
            type="button"
            className="tg-download-close"
            aria-label="Закрыть"
            onClick={() => onClose(notice.id)}
          >
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

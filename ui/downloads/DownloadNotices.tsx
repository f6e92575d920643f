import { X } from "lucide-react";
import type { DownloadNotice } from "./useDownloadNotices";
import "./downloads.css";

export interface DownloadNoticesProps {
  notices: DownloadNotice[];
  onClose: (id: number) => void;
}

/** Where finished downloads went, at the window's upper right, below the chat header. */
export function DownloadNotices({ notices, onClose }: DownloadNoticesProps) {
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
          <span className="tg-download-text">{notice.text}</span>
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

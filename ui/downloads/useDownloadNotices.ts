import { useCallback, useEffect, useRef, useState } from "react";

/** The DOM event the host dispatches on `window` when a download has ended. */
export const DOWNLOAD_EVENT = "kivo-download";

/** How long a notice stays before it goes by itself. */
export const NOTICE_MS = 8000;

/** What the host tells about one finished download (the event's `detail`). */
export type DownloadReport =
  | { status: "saved"; name: string; path: string; folder: string }
  | { status: "failed"; name: string; error: string };

export interface DownloadNotice {
  id: number;
  text: string;
  failed: boolean;
}

/** The host's report, or null when `detail` is not one. */
export function readDownloadReport(detail: unknown): DownloadReport | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.name !== "string") return null;
  if (d.status === "saved" && typeof d.path === "string" && typeof d.folder === "string") {
    return { status: "saved", name: d.name, path: d.path, folder: d.folder };
  }
  if (d.status === "failed" && typeof d.error === "string") {
    return { status: "failed", name: d.name, error: d.error };
  }
  return null;
}

export function downloadNoticeText(report: DownloadReport): string {
  return report.status === "saved"
    ? `Файл «${report.name}» сохранён в ${report.folder}`
    : `Не удалось сохранить файл «${report.name}»`;
}

/**
 * Notices of finished downloads, newest last: each goes after NOTICE_MS or when closed. At most
 * three are kept, so a burst of downloads cannot cover the window.
 */
export function useDownloadNotices() {
  const [notices, setNotices] = useState<DownloadNotice[]>([]);
  const nextId = useRef(1);

  const close = useCallback((id: number) => {
    setNotices((list) => list.filter((n) => n.id !== id));
  }, []);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const onDownload = (event: Event) => {
      const report = readDownloadReport((event as CustomEvent<unknown>).detail);
      if (!report) return;
      const notice = {
        id: nextId.current++,
        text: downloadNoticeText(report),
        failed: report.status === "failed",
      };
      setNotices((list) => [...list, notice].slice(-3));
      const timer = setTimeout(() => {
        timers.delete(timer);
        close(notice.id);
      }, NOTICE_MS);
      timers.add(timer);
    };
    window.addEventListener(DOWNLOAD_EVENT, onDownload);
    return () => {
      window.removeEventListener(DOWNLOAD_EVENT, onDownload);
      timers.forEach((timer) => clearTimeout(timer));
    };
  }, [close]);

  return { notices, close };
}

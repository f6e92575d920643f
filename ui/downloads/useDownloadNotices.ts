import { useCallback, useEffect, useRef, useState } from "react";
import { openDownload, showDownloadInFolder } from "../platform/files";
import { failureText } from "../service/request";

/** The DOM event the host dispatches on `window` while a download runs and when it has ended. */
export const DOWNLOAD_EVENT = "kivo-download";

/** How long a notice of an ended download stays before it goes by itself. */
export const NOTICE_MS = 8000;

/** What the host tells about one finished download (the event's `detail`). */
export type DownloadReport = (
  | { status: "saved"; name: string; path: string; folder: string }
  | { status: "failed"; name: string; error: string }
) & {
  /** The host's id of the download, for opening or showing the saved file. */
  id?: number;
};

/** What the host tells while a download runs; `total` is 0 when the server named no length. */
export interface DownloadProgress {
  id: number;
  name: string;
  received: number;
  total: number;
}

export interface DownloadNotice {
  id: number;
  text: string;
  failed: boolean;
  /** The host's id of the download the notice tells about, when the host named one. */
  downloadId: number | null;
  /** How far a running download is; null once it has ended. */
  progress: { received: number; total: number } | null;
  /** A saved file that the host can open or show in its folder. */
  openable: boolean;
  /** Why the download failed, or why the host could not open or show the file. */
  reason: string | null;
}

const downloadId = (value: unknown): number | null =>
  typeof value === "number" && Number.isInteger(value) && value > 0 ? value : null;

const amount = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;

/** The host's report of an ended download, or null when `detail` is not one. */
export function readDownloadReport(detail: unknown): DownloadReport | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.name !== "string") return null;
  const id = downloadId(d.id);
  const named = id === null ? {} : { id };
  if (d.status === "saved" && typeof d.path === "string" && typeof d.folder === "string") {
    return { status: "saved", name: d.name, path: d.path, folder: d.folder, ...named };
  }
  if (d.status === "failed" && typeof d.error === "string") {
    return { status: "failed", name: d.name, error: d.error, ...named };
  }
  return null;
}

/** The host's report of a running download, or null when `detail` is not one. */
export function readDownloadProgress(detail: unknown): DownloadProgress | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  const id = downloadId(d.id);
  if (d.state !== "progress" || id === null || typeof d.name !== "string") return null;
  return { id, name: d.name, received: amount(d.received), total: amount(d.total) };
}

export function downloadNoticeText(report: DownloadReport): string {
  return report.status === "saved"
    ? `Файл «${report.name}» сохранён в ${report.folder}`
    : `Не удалось сохранить файл «${report.name}»`;
}

export const downloadRunningText = (name: string) => `Скачивается «${name}»`;

type Change = (list: DownloadNotice[]) => DownloadNotice[];

/** The notice of a download replaced by `next`, or `next` added as the newest; three at most. */
function placed(list: DownloadNotice[], next: DownloadNotice): DownloadNotice[] {
  const at = list.findIndex((n) => n.id === next.id);
  if (at >= 0) return list.map((n, i) => (i === at ? next : n));
  return [...list, next].slice(-3);
}

/**
 * Notices of downloads, newest last: one per download, which follows it while it runs and tells
 * how it ended. An ended one goes after NOTICE_MS or when closed. At most three are kept, so a
 * burst of downloads cannot cover the window.
 */
export function useDownloadNotices() {
  const [notices, setNotices] = useState<DownloadNotice[]>([]);
  const nextId = useRef(1);
  // The notice each running download of the host shows in.
  const noticeOf = useRef(new Map<number, number>());
  // Running downloads whose notice the user closed: their progress is not shown again, only how
  // they end.
  const dismissed = useRef(new Set<number>());

  const change = useCallback((update: Change) => setNotices(update), []);
  const close = useCallback(
    (id: number) => {
      for (const [download, notice] of noticeOf.current) {
        if (notice !== id) continue;
        noticeOf.current.delete(download);
        dismissed.current.add(download);
      }
      change((list) => list.filter((n) => n.id !== id));
    },
    [change],
  );

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const running = noticeOf.current;
    const noticeFor = (download: number | undefined | null) => {
      if (download === undefined || download === null) return nextId.current++;
      const known = running.get(download);
      if (known !== undefined) return known;
      const id = nextId.current++;
      running.set(download, id);
      return id;
    };
    const onDownload = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      const progress = readDownloadProgress(detail);
      if (progress) {
        const { id: download, name, received, total } = progress;
        if (dismissed.current.has(download)) return;
        const id = noticeFor(download);
        change((list) =>
          placed(list, {
            id,
            text: downloadRunningText(name),
            failed: false,
            downloadId: download,
            progress: { received, total },
            openable: false,
            reason: null,
          }),
        );
        return;
      }
      const report = readDownloadReport(detail);
      if (!report) return;
      const id = noticeFor(report.id);
      if (report.id !== undefined) {
        running.delete(report.id);
        dismissed.current.delete(report.id);
      }
      const notice: DownloadNotice = {
        id,
        text: downloadNoticeText(report),
        failed: report.status === "failed",
        downloadId: report.id ?? null,
        progress: null,
        openable: report.status === "saved" && report.id !== undefined,
        reason: report.status === "failed" ? report.error : null,
      };
      change((list) => placed(list, notice));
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
  }, [change, close]);

  /** Asks the host to open or show a saved file; its refusal shows in the notice. */
  const ask = useCallback(
    (notice: DownloadNotice, command: (download: number) => Promise<void>) => {
      const download = notice.downloadId;
      if (download === null) return;
      const tell = (reason: string | null) =>
        change((list) => list.map((n) => (n.id === notice.id ? { ...n, reason } : n)));
      command(download).then(
        () => tell(null),
        (failure: unknown) => tell(failureText(failure)),
      );
    },
    [change],
  );
  const open = useCallback((notice: DownloadNotice) => ask(notice, openDownload), [ask]);
  const showInFolder = useCallback(
    (notice: DownloadNotice) => ask(notice, showDownloadInFolder),
    [ask],
  );

  return { notices, close, open, showInFolder };
}

import { useCallback, useEffect, useRef, useState } from "react";
import { cancelUpload, readUploadProgress, UPLOAD_PROGRESS_EVENT } from "../platform/files";

/** The file of a pick that goes out now, and how far it is. */
export interface UploadState {
  name: string;
  /** 1 for the first file of the pick. */
  index: number;
  count: number;
  sent: number;
  total: number;
}

/** One pick's uploads, one file after another; cancelling ends the file in flight and the rest. */
export interface UploadRun {
  cancelled: boolean;
  uploadId: string | null;
}

let uploadSerial = 0;

/** The id the host reports an upload's progress under and cancels it by. */
function newUploadId(): string {
  uploadSerial += 1;
  return `up-${Date.now().toString(36)}-${uploadSerial}`;
}

/**
 * The composer's uploads: at most one pick at a time, its progress from the host's reports for
 * the file in flight, and its cancellation.
 */
export function useUploads() {
  const [upload, setUpload] = useState<UploadState | null>(null);
  const current = useRef<UploadRun | null>(null);

  useEffect(() => {
    const onProgress = (event: Event) => {
      const report = readUploadProgress((event as CustomEvent<unknown>).detail);
      // Reports of an earlier file, or of a cancelled pick, come late: only the file in flight counts.
      if (!report || report.uploadId !== current.current?.uploadId) return;
      setUpload((shown) => shown && { ...shown, sent: report.sent, total: report.total });
    };
    window.addEventListener(UPLOAD_PROGRESS_EVENT, onProgress);
    return () => window.removeEventListener(UPLOAD_PROGRESS_EVENT, onProgress);
  }, []);

  /** A new pick, or null while another one still runs. */
  const begin = useCallback((): UploadRun | null => {
    if (current.current) return null;
    current.current = { cancelled: false, uploadId: null };
    return current.current;
  }, []);

  /** The next file of a pick goes out: answers the id to upload it under. */
  const next = useCallback(
    (run: UploadRun, file: { name?: string; size?: number }, index: number, count: number) => {
      run.uploadId = newUploadId();
      const total = file.size ?? 0;
      setUpload({ name: file.name || "file", index: index + 1, count, sent: 0, total });
      return run.uploadId;
    },
    [],
  );

  const end = useCallback((run: UploadRun) => {
    if (current.current !== run) return;
    current.current = null;
    setUpload(null);
  }, []);

  const cancel = useCallback(() => {
    const run = current.current;
    if (!run || run.cancelled) return;
    run.cancelled = true;
    // The host rejects the upload in flight; a file still being read stops before it goes out.
    if (run.uploadId) cancelUpload(run.uploadId).catch(() => undefined);
  }, []);

  return { upload, begin, next, end, cancel };
}

import { invokeCommand } from "./host";

/**
 * A file the user handed over through the host (chooser, clipboard, drop). The page never sees
 * its path or bytes: an upload names the handle and the host streams the file from disk.
 */
export interface PickedFile {
  readonly handle: string;
  readonly name: string;
  readonly size: number;
  readonly mime_type: string;
}

/** The DOM event the host dispatches on `window` while an upload that named an id goes out. */
export const UPLOAD_PROGRESS_EVENT = "kivo-upload-progress";

/** The DOM event the host dispatches on `window` when desktop files are dropped on the page. */
export const FILES_DROPPED_EVENT = "kivo-files-dropped";

export interface UploadProgress {
  uploadId: string;
  sent: number;
  total: number;
}

export interface DroppedFiles {
  files: PickedFile[];
  /** Where the pointer let go, in the page's client coordinates. */
  x: number;
  y: number;
}

const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;

function readPickedFile(value: unknown): PickedFile | null {
  if (typeof value !== "object" || value === null) return null;
  const { handle, name, size, mime_type: type } = value as Record<string, unknown>;
  if (typeof handle !== "string" || handle === "" || typeof name !== "string") return null;
  return {
    handle,
    name,
    size: count(size) ?? 0,
    mime_type: typeof type === "string" && type !== "" ? type : "application/octet-stream",
  };
}

/** The host's list of files; anything in it that is not one is left out. */
export function readPickedFiles(value: unknown): PickedFile[] {
  if (!Array.isArray(value)) return [];
  return value.map(readPickedFile).filter((file): file is PickedFile => file !== null);
}

export function readUploadProgress(detail: unknown): UploadProgress | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  const sent = count(d.sent);
  const total = count(d.total);
  if (typeof d.upload_id !== "string" || sent === null || total === null) return null;
  return { uploadId: d.upload_id, sent, total };
}

export function readDroppedFiles(detail: unknown): DroppedFiles | null {
  if (typeof detail !== "object" || detail === null) return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.x !== "number" || typeof d.y !== "number") return null;
  const files = readPickedFiles(d.files);
  return files.length > 0 ? { files, x: d.x, y: d.y } : null;
}

/**
 * Whether the page runs inside the application. A page opened in a plain browser (the
 * development server) has no host, and picks files with the browser's own input instead.
 */
export function hostPresent(): boolean {
  return typeof window !== "undefined" && typeof window.kivoHost?.invoke === "function";
}

/** The desktop's file chooser; an empty list when the user cancelled. */
export async function pickFiles(): Promise<PickedFile[]> {
  return readPickedFiles(await invokeCommand("pick_files", { multiple: true }));
}

/** Files copied in a file manager, or an image, from the desktop's clipboard. */
export async function clipboardFiles(): Promise<PickedFile[]> {
  return readPickedFiles(await invokeCommand("clipboard_files", {}));
}

export async function cancelUpload(uploadId: string): Promise<void> {
  await invokeCommand("cancel_upload", { upload_id: uploadId });
}

export async function openDownload(id: number): Promise<void> {
  await invokeCommand("open_download", { id });
}

export async function showDownloadInFolder(id: number): Promise<void> {
  await invokeCommand("show_download_in_folder", { id });
}

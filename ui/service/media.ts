import type { PickedFile } from "../platform/files";
import { invokeCommand } from "../platform/host";
import {
  conversationsPath,
  member,
  nonEmptyText,
  parseObject,
  readFetchResponse,
  seg,
  tokenArg,
  url,
  type Id,
} from "./request";

/** An uploaded file, and the element type of a message's attachments once read. */
export interface Attachment {
  id: string;
  filename: string;
  media_type: string;
  size: number;
  url: string;
  no_download: boolean;
}

export interface ExternalPreview {
  thumbnailUrl: string;
  title: string;
  found: boolean;
}

/** The part of a file held by the page that the upload reads; a DOM `File` fits. */
export interface ByteSource {
  readonly name?: string;
  readonly type?: string;
  readonly size?: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** A file to upload: bytes the page holds, or a file the host handed over by its handle. */
export type UploadSource = ByteSource | PickedFile;

export const isPickedFile = (file: UploadSource): file is PickedFile => "handle" in file;

/** The largest file sent through the page's memory; the host refuses anything larger as well. */
export const maxUploadBytes = 512 * 1024 * 1024;

function megabytes(size: number): string {
  const tenths = Math.round((size * 10) / (1024 * 1024));
  return `${Math.floor(tenths / 10)}${tenths % 10 === 0 ? "" : `,${tenths % 10}`} МБ`;
}

function describeError(error: unknown): string {
  // A DOMException is not an Error everywhere, but always has a message and a name.
  if (typeof error === "object" && error !== null) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return String(error);
}

/** The request both upload commands send; the host reports progress under `uploadId`. */
function uploadArgs(
  token: string | null | undefined,
  conversationId: Id,
  filename: string,
  mimeType: string,
  uploadId: string | undefined,
) {
  return {
    url: url(`${conversationsPath}/${seg(conversationId)}/attachments`),
    token: tokenArg(token),
    filename: filename || "file",
    mime_type: mimeType || "application/octet-stream",
    ...(uploadId === undefined ? {} : { upload_id: uploadId }),
  };
}

async function sendBytes(
  token: string | null | undefined,
  conversationId: Id,
  file: ByteSource,
  uploadId: string | undefined,
): Promise<unknown> {
  // The whole file is held in memory by the page and by the host while it goes out, so a file
  // beyond what they can hold is refused before it is read, with a reason the user can act on.
  if (typeof file.size === "number" && file.size > maxUploadBytes) {
    throw new Error(
      `Файл слишком большой: ${megabytes(file.size)}, можно не больше ${megabytes(maxUploadBytes)}`,
    );
  }
  let content: ArrayBuffer;
  try {
    content = await file.arrayBuffer();
  } catch (error) {
    throw new Error(`Не удалось прочитать файл: ${describeError(error)}`, { cause: error });
  }
  // A typed array crosses to the host as binary; an array of numbers would cost seconds and
  // gigabytes for a file of a few megabytes.
  const bytes = new Uint8Array(content);
  const args = uploadArgs(token, conversationId, file.name ?? "", file.type ?? "", uploadId);
  return invokeCommand("kivo_upload_file", { args: { ...args, bytes } });
}

/**
 * Uploads one file into a conversation. A file the host handed over is read by the host from
 * disk as it goes out (no size limit here: the service's refusal says what it takes); bytes the
 * page holds go through the page. `uploadId` names the upload in the host's progress reports and
 * for `cancel_upload`.
 */
export async function uploadAttachment(
  token: string | null | undefined,
  conversationId: Id,
  file: UploadSource,
  uploadId?: string,
): Promise<Attachment> {
  const picked = isPickedFile(file);
  const type = picked ? file.mime_type : file.type;
  const answer = picked
    ? await invokeCommand("kivo_upload_handle", {
        args: {
          ...uploadArgs(token, conversationId, file.name, file.mime_type, uploadId),
          handle: file.handle,
        },
      })
    : await sendBytes(token, conversationId, file, uploadId);
  const response = readFetchResponse(answer);
  const data = parseObject(response.body);
  const id = data.id;
  if (!response.ok || id === undefined || id === null || id === "") {
    const detail = nonEmptyText(data.detail);
    throw new Error(detail ?? `Ошибка загрузки (HTTP ${response.status})`);
  }
  const size = Number(data.size ?? file.size ?? 0);
  return {
    id: String(id),
    filename: nonEmptyText(data.filename) ?? file.name ?? "",
    media_type: nonEmptyText(data.media_type) ?? (type || "application/octet-stream"),
    size: Number.isFinite(size) ? size : 0,
    url: nonEmptyText(data.url) ?? `/v2/comm/v1/attachments/${String(id)}`,
    no_download: Boolean(data.no_download),
  };
}

const previewNotFound: ExternalPreview = { thumbnailUrl: "", title: "", found: false };

export async function fetchExternalPreview(
  token: string | null | undefined,
  provider: string,
  mediaId: string,
): Promise<ExternalPreview> {
  try {
    const answer = await invokeCommand("kivo_fetch", {
      args: {
        method: "POST",
        url: url("/v2/comm/external-media/preview"),
        token: tokenArg(token),
        body: JSON.stringify({ provider, media_id: mediaId }),
      },
    });
    const response = readFetchResponse(answer);
    if (!response.ok || response.body === "") return previewNotFound;
    const data: unknown = JSON.parse(response.body);
    const thumbnail = member(data, "thumbnail_url");
    const title = member(data, "title");
    return {
      thumbnailUrl: thumbnail === undefined || thumbnail === null ? "" : String(thumbnail),
      title: title === undefined || title === null ? "" : String(title),
      found: true,
    };
  } catch {
    return previewNotFound;
  }
}

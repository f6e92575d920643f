import type { Attachment } from "../service/media";

export function mediaTypeOf(att: Attachment): string {
  return typeof att.media_type === "string" ? att.media_type.toLowerCase() : "";
}

export function isImage(att: Attachment): boolean {
  return mediaTypeOf(att).startsWith("image/");
}

/** Images lead the bubble whatever order the service listed them in. */
export function splitAttachments(attachments: readonly Attachment[]): {
  images: Attachment[];
  others: Attachment[];
} {
  return {
    images: attachments.filter(isImage),
    others: attachments.filter((a) => !isImage(a)),
  };
}

export function fileSizeKb(size: unknown): number {
  const bytes = typeof size === "number" && Number.isFinite(size) ? size : 0;
  return Math.max(1, Math.round(bytes / 1024));
}

export function fileLabel(att: Attachment): string {
  return `${att.filename} (${fileSizeKb(att.size)} КБ)`;
}

import { createReadStream } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { pipeline } from "node:stream/promises";
import { sendJson } from "./http.ts";

export type ByteRange = { start: number; end: number };

/**
 * Reads a Range header for a body of `size` bytes. Only one range of the "bytes" unit is served;
 * a header that is malformed, names another unit or asks for several ranges is ignored (the whole
 * body is sent), as HTTP allows. Returns "unsatisfiable" when the one range lies outside the body.
 */
export function parseRange(
  header: string | undefined,
  size: number,
): ByteRange | "unsatisfiable" | null {
  if (!header) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match) return null;
  const [, first, last] = match;
  if (first === "" && last === "") return null;
  if (first === "") {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) return "unsatisfiable";
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(first);
  if (last !== "" && Number(last) < start) return null;
  if (start >= size) return "unsatisfiable";
  const end = last === "" ? size - 1 : Number(last);
  return { start, end: Math.min(end, size - 1) };
}

export interface FileSource {
  size: number;
  mediaType: string;
  /** The file on disk, or the bytes in memory. */
  path?: string;
  bytes?: Buffer;
  filename?: string;
  etag?: string;
  lastModified?: string;
  /** Seconds the client may keep it; 0 means it must ask again. */
  maxAge?: number;
  /** Whether only the authenticated user may keep a copy. */
  privateCache?: boolean;
}

/** Answers GET and HEAD for one body, with single byte ranges (206, 416). */
export async function sendFile(
  req: IncomingMessage,
  res: ServerResponse,
  source: FileSource,
  extraHeaders: Record<string, string> = {},
): Promise<void> {
  const range = parseRange(req.headers.range, source.size);
  const headers: Record<string, string> = {
    "Accept-Ranges": "bytes",
    "Content-Type": source.mediaType,
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": `${source.privateCache ? "private" : "public"}, max-age=${source.maxAge ?? 0}`,
    ...extraHeaders,
  };
  if (source.etag) headers.ETag = source.etag;
  if (source.lastModified) headers["Last-Modified"] = source.lastModified;
  if (source.filename) headers["Content-Disposition"] = contentDisposition(source.filename);
  if (range === "unsatisfiable") {
    sendJson(
      res,
      416,
      { detail: "Запрошенный диапазон лежит за пределами файла" },
      {
        "Content-Range": `bytes */${source.size}`,
        "Accept-Ranges": "bytes",
      },
    );
    return;
  }
  const { start, end } = range ?? { start: 0, end: source.size - 1 };
  const length = source.size === 0 ? 0 : end - start + 1;
  headers["Content-Length"] = String(length);
  if (range) headers["Content-Range"] = `bytes ${start}-${end}/${source.size}`;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === "HEAD" || length === 0) {
    res.end();
    return;
  }
  if (source.bytes) {
    res.end(source.bytes.subarray(start, end + 1));
    return;
  }
  try {
    await pipeline(createReadStream(source.path!, { start, end }), res);
  } catch {
    // The client went away mid-transfer, or the file vanished; the connection is already done for.
    res.destroy();
  }
}

/** `inline` with both an ASCII fallback and the UTF-8 name, so Cyrillic names survive. */
export function contentDisposition(filename: string): string {
  const ascii = filename.replace(/[^\x20-\x7e]/g, "_").replace(/["\\]/g, "_");
  return `inline; filename="${ascii}"; filename*=UTF-8''${encodeRfc5987(filename)}`;
}

function encodeRfc5987(text: string): string {
  return encodeURIComponent(text).replace(
    /['()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  );
}

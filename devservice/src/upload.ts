import busboy from "busboy";
import { createWriteStream, renameSync, rmSync } from "node:fs";
import type { IncomingMessage } from "node:http";
import { join } from "node:path";
import { pipeline } from "node:stream/promises";
import { ApiError, badRequest } from "./http.ts";
import type { Service } from "./service.ts";
import type { Attachment } from "./state.ts";

/**
 * Receives one multipart upload (form field "file") into the uploads folder and records it as an
 * attachment that only its uploader can read until a message carries it. The declared name is only ever shown, never used as a path.
 */
export async function receiveUpload(
  svc: Service,
  req: IncomingMessage,
  userId: string,
): Promise<Attachment> {
  const limit = svc.tunables.maxUploadBytes;
  if (!/^multipart\/form-data\b/i.test(req.headers["content-type"] ?? "")) {
    throw new ApiError(415, "Ожидается multipart/form-data с полем «file»");
  }
  // Refuse early what is declared too large, instead of reading it all first.
  const declared = Number(req.headers["content-length"] ?? "0");
  if (Number.isFinite(declared) && declared > limit + 64 * 1024) throw tooLarge(limit);

  const id = svc.world.nextId("a");
  const incoming = join(svc.uploadsDir, `.incoming-${id}`);
  let parser: busboy.Busboy;
  try {
    parser = busboy({
      headers: req.headers,
      defParamCharset: "utf8",
      limits: { fileSize: limit, files: 1, fields: 20, parts: 21, fieldSize: 64 * 1024 },
    });
  } catch {
    throw badRequest("Некорректный заголовок multipart/form-data");
  }

  let file: { filename: string; mimeType: string; size: number; truncated: boolean } | null = null;
  let writing: Promise<void> = Promise.resolve();

  const parsed = new Promise<void>((resolve, reject) => {
    parser.on("file", (field, stream, info) => {
      if (field !== "file" || file) {
        stream.resume();
        return;
      }
      const current = {
        filename: info.filename ?? "",
        mimeType: info.mimeType,
        size: 0,
        truncated: false,
      };
      file = current;
      stream.on("data", (chunk: Buffer) => (current.size += chunk.length));
      stream.on("limit", () => (current.truncated = true));
      writing = pipeline(stream, createWriteStream(incoming, { mode: 0o600 }));
      writing.catch(() => undefined);
    });
    parser.on("close", resolve);
    parser.on("error", () => reject(badRequest("Некорректные данные формы multipart")));
    req.on("error", () => reject(badRequest("Загрузка прервана")));
  });
  req.pipe(parser);

  try {
    await parsed;
    await writing;
  } catch (err) {
    rmSync(incoming, { force: true });
    throw err instanceof ApiError ? err : badRequest("Не удалось сохранить файл");
  }
  const received = file as {
    filename: string;
    mimeType: string;
    size: number;
    truncated: boolean;
  } | null;
  if (!received) throw badRequest("В форме нет поля «file»");
  if (received.truncated) {
    rmSync(incoming, { force: true });
    throw tooLarge(limit);
  }
  renameSync(incoming, join(svc.uploadsDir, id));
  const attachment: Attachment = {
    id,
    filename: cleanFilename(received.filename),
    media_type: cleanMediaType(received.mimeType),
    size: received.size,
    blob: `upload/${id}`,
    uploader_id: userId,
    // Other members can read it once it is sent in a message, not before.
    conversation_ids: [],
    no_download: false,
    created_at: new Date().toISOString(),
  };
  svc.world.state.attachments.push(attachment);
  svc.world.commit();
  return attachment;
}

function tooLarge(limit: number): ApiError {
  const mb = Math.round((limit / (1024 * 1024)) * 10) / 10;
  return new ApiError(413, `Файл слишком большой: не больше ${mb} МБ`);
}

/** Keeps the last path element of the declared name, without control characters. */
export function cleanFilename(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const clean = [...base.replace(/[\u0000-\u001f\u007f]/g, "").trim()].slice(0, 200).join("");
  return clean === "" || clean === "." || clean === ".." ? "file" : clean;
}

function cleanMediaType(type: string): string {
  const essence = type.split(";")[0].trim().toLowerCase();
  return /^[a-z0-9][a-z0-9!#$&^_.+-]*\/[a-z0-9][a-z0-9!#$&^_.+-]*$/.test(essence)
    ? essence
    : "application/octet-stream";
}

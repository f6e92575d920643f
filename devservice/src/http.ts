import type { IncomingMessage, ServerResponse } from "node:http";

/** A failure that reaches the client as `{"detail": …}` with the given status. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
    readonly headers: Record<string, string> = {},
  ) {
    super(detail);
  }
}

export const badRequest = (detail: string) => new ApiError(400, detail);
export const notFound = (detail = "Не найдено") => new ApiError(404, detail);
export const forbidden = (detail: string) => new ApiError(403, detail);

export function sendJson(
  res: ServerResponse,
  status: number,
  value: unknown,
  headers: Record<string, string> = {},
): void {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": String(body.length),
    "Cache-Control": "no-store",
    ...headers,
  });
  res.end(body);
}

export function sendNoContent(res: ServerResponse): void {
  res.writeHead(204, { "Cache-Control": "no-store" });
  res.end();
}

export function sendError(res: ServerResponse, err: ApiError): void {
  sendJson(res, err.status, { detail: err.detail }, err.headers);
}

/** How much of a refused body is still read and dropped, and for how long, before hanging up. */
const DISCARD_LIMIT_BYTES = 16 * 1024 * 1024;
const DISCARD_LIMIT_MS = 15_000;

/**
 * Answers a request whose body has not been read to its end, then closes the connection, since
 * the rest of that body must not be taken for a next request. Node would close the socket as
 * soon as the answer is written; with unread bytes waiting, the kernel then sends a reset, and a
 * client still sending its body meets a write error and may never read the answer. So the answer
 * goes out with `Connection: close`, our side is shut for writing, and whatever the client still
 * sends is read and dropped until it hangs up too — up to a bound in bytes and time, past which a
 * client that keeps sending is simply cut off.
 */
export function sendErrorAndClose(req: IncomingMessage, res: ServerResponse, err: ApiError): void {
  res.setHeader("Connection", "close");
  const socket = req.socket;
  if (socket.readableEnded) {
    sendError(res, err);
    return;
  }
  let dropped = 0;
  const hangUp = () => {
    clearTimeout(deadline);
    socket.destroy();
  };
  const deadline = setTimeout(hangUp, DISCARD_LIMIT_MS);
  deadline.unref();
  socket.once("close", () => clearTimeout(deadline));
  // Called by Node once the answer is written: shut our side only, and let the client finish.
  socket.destroySoon = () => {
    socket.end();
  };
  socket.once("end", hangUp);
  req.on("error", () => undefined);
  req.unpipe();
  req.on("data", (chunk: Buffer) => {
    dropped += chunk.length;
    if (dropped > DISCARD_LIMIT_BYTES) hangUp();
  });
  req.resume();
  sendError(res, err);
}

/** Reads the whole body, refusing (413) anything above `limit` bytes. */
export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const declared = Number(req.headers["content-length"] ?? "0");
  if (Number.isFinite(declared) && declared > limit) {
    return Promise.reject(new ApiError(413, "Тело запроса слишком большое"));
  }
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let failed = false;
    const collect = (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        failed = true;
        // Stop collecting: whoever answers decides what happens to the rest.
        req.off("data", collect);
        req.pause();
        chunks.length = 0;
        reject(new ApiError(413, "Тело запроса слишком большое"));
        return;
      }
      chunks.push(chunk);
    };
    req.on("data", collect);
    req.on("end", () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on("error", (err) => {
      if (!failed) {
        failed = true;
        reject(err);
      }
    });
  });
}

export type JsonObject = Record<string, unknown>;

/**
 * The client sends `Content-Type: application/json` on every call, bodies or not, so an empty
 * body reads as an empty object; anything present must be one JSON object.
 */
export async function readJsonObject(
  req: IncomingMessage,
  limit = 1024 * 1024,
): Promise<JsonObject> {
  const raw = await readBody(req, limit);
  const text = raw.toString("utf8").trim();
  if (text === "") return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw badRequest("Некорректный JSON в теле запроса");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw badRequest("Тело запроса должно быть JSON-объектом");
  }
  return value as JsonObject;
}

interface StringRule {
  max?: number;
  /** Leading and trailing blanks are removed before the checks. */
  trim?: boolean;
  allowEmpty?: boolean;
}

export function optionalString(
  body: JsonObject,
  key: string,
  rule: StringRule = {},
): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw badRequest(`Поле «${key}» должно быть строкой`);
  const text = rule.trim ? value.trim() : value;
  if (!rule.allowEmpty && text.trim() === "")
    throw badRequest(`Поле «${key}» не может быть пустым`);
  if (rule.max !== undefined && [...text].length > rule.max) {
    throw badRequest(`Поле «${key}» длиннее ${rule.max} символов`);
  }
  return text;
}

export function requireString(body: JsonObject, key: string, rule: StringRule = {}): string {
  const value = optionalString(body, key, rule);
  if (value === undefined) throw badRequest(`Не хватает поля «${key}»`);
  return value;
}

export function optionalBoolean(body: JsonObject, key: string): boolean | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "boolean") throw badRequest(`Поле «${key}» должно быть true или false`);
  return value;
}

export function optionalEnum<T extends string>(
  body: JsonObject,
  key: string,
  allowed: readonly T[],
): T | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string" || !(allowed as readonly string[]).includes(value)) {
    throw badRequest(`Поле «${key}» должно быть одним из: ${allowed.join(", ")}`);
  }
  return value as T;
}

/** Ids travel as strings or numbers (the client keeps whatever the service sent). */
export function optionalId(body: JsonObject, key: string): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value === "number" && Number.isInteger(value)) return String(value);
  if (typeof value === "string" && isSafeId(value)) return value;
  throw badRequest(`Поле «${key}» должно быть идентификатором`);
}

export function requireId(body: JsonObject, key: string): string {
  const value = optionalId(body, key);
  if (value === undefined) throw badRequest(`Не хватает поля «${key}»`);
  return value;
}

const SAFE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** Every id the service hands out has this form, so anything else is simply unknown. */
export function isSafeId(value: string): boolean {
  return SAFE_ID.test(value);
}

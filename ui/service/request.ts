import { serviceBaseUrl } from "../platform/config";
import { invokeCommand } from "../platform/host";

// Every call to the service goes out through the host (`kivo_fetch`); the modules beside this one,
// one per area of the service, build their operations on these helpers.
//
// Records arrive from the service unchecked: any member may be missing, null or of another type.
// The raw record types therefore say `unknown`, and each reader coerces with its own defaults.

export type JsonObject = Record<string, unknown>;

/** What `kivo_fetch` and `kivo_upload_file` answer. */
export interface FetchResponse {
  status: number;
  ok: boolean;
  body: string;
}

export interface ApiResult {
  status: number;
  ok: boolean;
  data: unknown;
}

export type Id = string | number;

export const UNAUTHORIZED = "UNAUTHORIZED";

export const conversationsPath = "/v2/comm/v1/conversations";

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function member(data: unknown, name: string): unknown {
  return isObject(data) ? data[name] : undefined;
}

export function objectsOf<T extends JsonObject>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isObject) as T[]) : [];
}

/** Member `first` when it is an array, else member `second` when it is one, else nothing. */
export function listFrom<T extends JsonObject>(data: unknown, first: string, second: string): T[] {
  const a = member(data, first);
  if (Array.isArray(a)) return objectsOf<T>(a);
  return objectsOf<T>(member(data, second));
}

export function seg(id: Id): string {
  return encodeURIComponent(String(id));
}

export function url(path: string): string {
  return serviceBaseUrl + path;
}

export function tokenArg(token: string | null | undefined): string | null {
  return token ? token : null;
}

function parseBody(text: string): unknown {
  if (text === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    return { raw: text };
  }
}

/** An upload answer is read as an object; anything else counts as an empty one. */
export function parseObject(text: string): JsonObject {
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function readFetchResponse(value: unknown): FetchResponse {
  const status = member(value, "status");
  const ok = member(value, "ok");
  const body = member(value, "body");
  return {
    status: typeof status === "number" ? status : 0,
    ok: ok === true,
    body: typeof body === "string" ? body : "",
  };
}

/** One call to the service through the host; rejects only when the host command itself fails. */
export async function serviceRequest(
  method: string,
  requestUrl: string,
  token?: string | null,
  body?: unknown,
): Promise<ApiResult> {
  const answer = await invokeCommand("kivo_fetch", {
    args: {
      method,
      url: requestUrl,
      token: tokenArg(token),
      body: body === undefined || body === null ? null : JSON.stringify(body),
    },
  });
  const response = readFetchResponse(answer);
  return { status: response.status, ok: response.ok, data: parseBody(response.body) };
}

export function detailOrHttp(result: ApiResult): Error {
  const detail = member(result.data, "detail");
  if (typeof detail === "string" && detail !== "") return new Error(detail);
  return new Error(`HTTP ${result.status}`);
}

export async function write(
  method: string,
  path: string,
  token: string | null | undefined,
  body?: unknown,
): Promise<ApiResult> {
  const result = await serviceRequest(method, url(path), token, body);
  if (!result.ok) throw detailOrHttp(result);
  return result;
}

export async function unexamined(
  method: string,
  path: string,
  token: string | null | undefined,
  body?: unknown,
): Promise<void> {
  await serviceRequest(method, url(path), token, body);
}

export function nonEmptyText(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number") return String(value);
  return null;
}

export function idOrNull(value: unknown): string | null {
  return nonEmptyText(value);
}

export function objectOrNull(value: unknown): JsonObject | null {
  return isObject(value) ? value : null;
}

/** The text a failure contributes wherever the UI shows it. */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

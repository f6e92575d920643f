import type { IncomingMessage, ServerResponse } from "node:http";
import { ApiError, isSafeId } from "./http.ts";
import type { TokenRecord, User } from "./state.ts";

export interface Auth {
  user: User;
  token: TokenRecord;
}

export interface Ctx {
  req: IncomingMessage;
  res: ServerResponse;
  params: Record<string, string>;
  query: URLSearchParams;
  auth: Auth;
}

/** What a handler answers; `undefined` when it has written the response itself. */
export interface Reply {
  status?: number;
  body?: unknown;
}

export type Handler = (ctx: Ctx) => Promise<Reply | void> | Reply | void;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
  /** Whether a valid bearer token is needed. */
  auth: boolean;
}

export type Match =
  | { kind: "found"; route: Route; params: Record<string, string> }
  | { kind: "method-not-allowed"; allowed: string[] }
  | { kind: "not-found" };

/**
 * Path patterns with ":name" segments. A segment value is percent-decoded and must look like an
 * id the service hands out; anything else (slashes, dots, "..") is simply not found.
 */
export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler, options: { auth?: boolean } = {}): void {
    this.routes.push({ method, parts: pattern.split("/"), handler, auth: options.auth ?? true });
  }

  match(method: string, path: string): Match {
    const segments = path.split("/");
    const allowed: string[] = [];
    for (const route of this.routes) {
      const params = matchParts(route.parts, segments);
      if (!params) continue;
      if (route.method === method || (method === "HEAD" && route.method === "GET")) {
        return { kind: "found", route, params };
      }
      allowed.push(route.method);
    }
    return allowed.length > 0 ? { kind: "method-not-allowed", allowed } : { kind: "not-found" };
  }
}

function matchParts(parts: string[], segments: string[]): Record<string, string> | null {
  if (parts.length !== segments.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (part.startsWith(":")) {
      let value: string;
      try {
        value = decodeURIComponent(segments[i]);
      } catch {
        throw new ApiError(400, "Некорректная кодировка пути");
      }
      if (!isSafeId(value)) return null;
      params[part.slice(1)] = value;
    } else if (part !== segments[i]) {
      return null;
    }
  }
  return params;
}

import { readFileSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer, type Server } from "node:https";
import type { Duplex } from "node:stream";
import { WebSocketServer } from "ws";
import { apiRoutes } from "./api.ts";
import { faultAnswer } from "./faults.ts";
import { sendFile } from "./files.ts";
import { ApiError, sendError, sendErrorAndClose, sendJson, sendNoContent } from "./http.ts";
import type { Auth } from "./router.ts";
import type { Service } from "./service.ts";

const EVENT_STREAM_PATH = "/v2/comm/ws";

/** The service's HTTPS listener: REST API, media, release files and the event stream. */
export function createServiceServer(svc: Service): Server {
  const router = apiRoutes(svc);
  const server = createServer({
    cert: readFileSync(svc.config.certPath),
    key: readFileSync(svc.config.keyPath),
    minVersion: "TLSv1.2",
  });
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });

  server.on("request", (req: IncomingMessage, res: ServerResponse) => {
    const started = Date.now();
    const { path, query } = splitTarget(req.url);
    res.on("finish", () =>
      log(svc, `${req.method} ${path} ${res.statusCode} ${Date.now() - started}ms`),
    );
    handle(req, res, path, query).catch((err: unknown) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (!(err instanceof ApiError)) {
        process.stderr.write(
          `devservice: ${req.method} ${path} failed: ${(err as Error).stack ?? err}\n`,
        );
      }
      const failure =
        err instanceof ApiError ? err : new ApiError(500, "Внутренняя ошибка сервиса");
      // A body we did not read must not be taken for the next request on this connection.
      if (req.complete) sendError(res, failure);
      else sendErrorAndClose(req, res, failure);
    });
  });

  async function handle(
    req: IncomingMessage,
    res: ServerResponse,
    path: string | null,
    query: URLSearchParams,
  ) {
    if (path === null) throw new ApiError(400, "Некорректный путь запроса");
    const method = req.method ?? "GET";
    if (
      await applyFault(
        method,
        path,
        (status, type, payload) => {
          res.writeHead(status, { "Content-Type": type, "Content-Length": String(payload.length) });
          res.end(payload);
        },
        () => req.socket.destroy(),
      )
    ) {
      return;
    }
    if (path.startsWith("/releases/")) return serveRelease(req, res, path, method);

    const match = router.match(method, path);
    if (match.kind === "not-found") throw new ApiError(404, "Не найдено");
    if (match.kind === "method-not-allowed") {
      throw new ApiError(405, "Метод не поддерживается", { Allow: match.allowed.join(", ") });
    }
    const auth = match.route.auth ? svc.authenticate(req) : (null as unknown as Auth);
    const reply = await match.route.handler({ req, res, params: match.params, query, auth });
    if (!reply || res.headersSent) return;
    if (reply.status === 204) return sendNoContent(res);
    sendJson(res, reply.status ?? 200, reply.body ?? {});
  }

  /** Applies an injected fault; true when the request has been dealt with. */
  async function applyFault(
    method: string,
    path: string,
    fail: (status: number, type: string, payload: Buffer) => void,
    drop: () => void,
  ): Promise<boolean> {
    const outcome = svc.faults.match(method, path);
    if (outcome.kind === "none") return false;
    if (outcome.held) await outcome.held;
    if (outcome.ms > 0) await new Promise((r) => setTimeout(r, outcome.ms));
    if (outcome.then === "drop") {
      drop();
      return true;
    }
    if (outcome.then === "fail") {
      const answer = faultAnswer(outcome.fault);
      fail(answer.status, answer.type, answer.payload);
      return true;
    }
    return false;
  }

  async function serveRelease(
    req: IncomingMessage,
    res: ServerResponse,
    path: string,
    method: string,
  ) {
    const cors = corsHeaders(req);
    if (method === "OPTIONS") {
      res.writeHead(204, {
        ...cors,
        "Access-Control-Allow-Methods": "GET, HEAD",
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    if (method !== "GET" && method !== "HEAD")
      throw new ApiError(405, "Метод не поддерживается", { Allow: "GET, HEAD" });
    const json = (value: unknown) => {
      const payload = Buffer.from(typeof value === "string" ? value : JSON.stringify(value));
      return sendFile(
        req,
        res,
        { bytes: payload, size: payload.length, mediaType: "application/json; charset=utf-8" },
        cors,
      );
    };
    if (path === "/releases/messenger-latest.json") return json(svc.releases.manifest());
    if (path === "/releases/messenger-version.json") return json(svc.releases.versionFile());
    const name = path.slice("/releases/files/".length);
    const file = path.startsWith("/releases/files/") ? svc.releases.file(name) : null;
    if (!file) throw new ApiError(404, "Файл релиза не найден");
    await sendFile(
      req,
      res,
      { ...file, mediaType: mediaTypeOf(name), filename: name, maxAge: 0 },
      cors,
    );
  }

  function corsHeaders(req: IncomingMessage): Record<string, string> {
    const origin = req.headers.origin;
    if (!origin || !svc.config.allowedOrigins.includes(origin)) return { Vary: "Origin" };
    return { "Access-Control-Allow-Origin": origin, Vary: "Origin" };
  }

  server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const { path, query } = splitTarget(req.url);
    socket.on("error", () => socket.destroy());
    const reject = (status: number, detail: string) => {
      rawReply(
        socket,
        status,
        Buffer.from(JSON.stringify({ detail })),
        "application/json; charset=utf-8",
      );
      log(svc, `WS ${path} ${status}`);
    };
    (async () => {
      if (path !== EVENT_STREAM_PATH) return reject(404, "Не найдено");
      const handled = await applyFault(
        "GET",
        path,
        (status, type, payload) => rawReply(socket, status, payload, type),
        () => socket.destroy(),
      );
      if (handled) return;
      const origin = req.headers.origin;
      // Browsers send their page's origin; only the client's own page may open the stream.
      if (
        origin !== undefined &&
        !svc.config.allowedOrigins.includes(origin) &&
        !isOwnOrigin(origin)
      ) {
        return reject(403, "Источник запроса не разрешён");
      }
      let auth: Auth;
      try {
        auth = svc.authenticateToken(query.get("token") ?? "");
      } catch (err) {
        return reject(401, err instanceof ApiError ? err.detail : "Токен недействителен");
      }
      const refusal = svc.streamRefusals.match(auth.user.id, query.get("token") ?? "");
      if (refusal) return reject(refusal.status, refusal.detail);
      wss.handleUpgrade(req, socket, head, (ws) => {
        svc.hub.add(ws, auth.user.id, auth.token.hash, auth.token.device_id);
        ws.send(JSON.stringify({ type: "ready", user_id: auth.user.id }));
        log(svc, `WS ${path} 101`);
      });
    })().catch(() => socket.destroy());
  });

  function isOwnOrigin(origin: string): boolean {
    return [
      `https://127.0.0.1:${svc.port}`,
      `https://localhost:${svc.port}`,
      `https://[::1]:${svc.port}`,
    ].includes(origin);
  }

  return server;
}

function rawReply(socket: Duplex, status: number, payload: Buffer, type: string): void {
  if (socket.destroyed) return;
  socket.end(
    Buffer.concat([
      Buffer.from(
        `HTTP/1.1 ${status} ${STATUS_TEXT[status] ?? "Error"}\r\nContent-Type: ${type}\r\n` +
          `Content-Length: ${payload.length}\r\nConnection: close\r\n\r\n`,
      ),
      payload,
    ]),
  );
}

const STATUS_TEXT: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
};

/** Path and query of a request target, without any normalisation; null when it is not a path. */
export function splitTarget(target: string | undefined): {
  path: string | null;
  query: URLSearchParams;
} {
  const raw = target ?? "";
  const q = raw.indexOf("?");
  const path = q >= 0 ? raw.slice(0, q) : raw;
  let query: URLSearchParams;
  try {
    query = new URLSearchParams(q >= 0 ? raw.slice(q + 1) : "");
  } catch {
    query = new URLSearchParams();
  }
  return { path: path.startsWith("/") ? path : null, query };
}

function mediaTypeOf(name: string): string {
  if (name.endsWith(".tar.gz") || name.endsWith(".tgz")) return "application/gzip";
  if (name.endsWith(".json")) return "application/json";
  if (name.endsWith(".minisig") || name.endsWith(".sig")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

export function log(svc: Service, line: string): void {
  if (!svc.config.quiet) process.stderr.write(`devservice: ${line}\n`);
}

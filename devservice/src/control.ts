import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import {
  ApiError,
  badRequest,
  notFound,
  optionalId,
  optionalString,
  readBody,
  readJsonObject,
  requireId,
  sendError,
  sendErrorAndClose,
  sendJson,
  type JsonObject,
} from "./http.ts";
import { createGroup, readGroupOrder } from "./populate.ts";
import { conversationRecord, groupRecord, messageRecord, userRecord } from "./records.ts";
import { splitTarget, log } from "./server.ts";
import type { Service } from "./service.ts";
import type { User } from "./state.ts";
import { GENERAL_TOPIC } from "./world.ts";

/**
 * The test and demo control interface: plain HTTP on a second loopback port. It refuses anything
 * a web page could send (an Origin header, a foreign Host, a body that is not JSON), so that only
 * local tools and tests can drive it.
 */
export function createControlServer(svc: Service, port: () => number): Server {
  const server = createServer((req, res) => {
    const { path, query } = splitTarget(req.url);
    handle(req, res, path ?? "", query)
      .then((reply) => {
        if (!res.headersSent) sendJson(res, reply.status ?? 200, reply.body ?? {});
        log(svc, `control ${req.method} ${path} ${res.statusCode}`);
      })
      .catch((err: unknown) => {
        if (!(err instanceof ApiError))
          process.stderr.write(`devservice: control failed: ${(err as Error).stack}\n`);
        if (res.headersSent) return;
        const failure = err instanceof ApiError ? err : new ApiError(500, "Внутренняя ошибка");
        if (req.complete) sendError(res, failure);
        else sendErrorAndClose(req, res, failure);
      });
  });

  async function handle(
    req: IncomingMessage,
    _res: ServerResponse,
    path: string,
    query: URLSearchParams,
  ): Promise<{ status?: number; body?: unknown }> {
    if (req.headers.origin !== undefined)
      throw new ApiError(403, "Запросы из браузера не принимаются");
    const host = req.headers.host ?? "";
    if (![`127.0.0.1:${port()}`, `localhost:${port()}`, `[::1]:${port()}`].includes(host)) {
      throw new ApiError(403, "Неизвестный Host");
    }
    const method = req.method ?? "GET";
    const json = async () => {
      const type = req.headers["content-type"] ?? "";
      if ((req.headers["content-length"] ?? "0") !== "0" && !/^application\/json\b/i.test(type)) {
        throw new ApiError(415, "Ожидается application/json");
      }
      return readJsonObject(req);
    };
    const world = svc.world;
    const route = `${method} ${path}`;

    switch (route) {
      case "GET /health":
        return {
          body: {
            ok: true,
            base_url: `https://127.0.0.1:${svc.port}`,
            port: svc.port,
            control_port: port(),
          },
        };
      case "POST /reset":
        await svc.reset();
        return { body: { ok: true } };
      case "GET /users":
        return { body: { users: world.state.users.map(userRecord) } };
      case "GET /conversations": {
        const user = person(query.get("user"));
        const list = world.state.conversations
          .filter((c) => world.membership(c, user.id))
          .map((c) => conversationRecord(world, c, user.id));
        return { body: { conversations: list } };
      }
      case "POST /messages":
        return postAs(await json());
      case "POST /groups": {
        const order = readGroupOrder(await json(), person);
        const conv = createGroup(world, order);
        return {
          status: 201,
          body: { id: conv.id, group: groupRecord(world, conv, order.owner.id) },
        };
      }
      case "POST /events": {
        const body = await json();
        if (typeof body.event !== "object" || body.event === null)
          throw badRequest("Нужно поле «event» (объект)");
        const delivered =
          body.user === undefined
            ? svc.hub.broadcast(body.event)
            : svc.hub.sendTo(person(body.user).id, body.event);
        return { body: { delivered } };
      }
      case "GET /events/streams": {
        const who = query.get("user");
        return { body: { open: svc.hub.count(who === null ? undefined : person(who).id) } };
      }
      case "POST /events/close": {
        const body = await json();
        const userId = body.user === undefined ? undefined : person(body.user).id;
        return { body: { closed: svc.hub.drop(userId, closing(body)) } };
      }
      case "GET /events/refuse":
        return { body: { refusals: svc.streamRefusals.all() } };
      case "POST /events/refuse": {
        const body = await json();
        const userId = body.user === undefined ? undefined : person(body.user).id;
        return { status: 201, body: { refusal: svc.streamRefusals.add(body, userId) } };
      }
      case "DELETE /events/refuse":
        return { body: { lifted: svc.streamRefusals.clear() } };
      case "POST /tokens/expire":
      case "POST /tokens/revoke": {
        const user = person((await json()).user);
        const count = svc.endSessions(user.id, path.endsWith("expire") ? "expire" : "revoke");
        return { body: { tokens: count } };
      }
      case "GET /config":
        return { body: tunables() };
      case "PATCH /config": {
        const body = await json();
        const ttl = positiveInt(body, "token_ttl_seconds");
        const maxUpload = positiveInt(body, "max_upload_bytes");
        if (ttl !== undefined) svc.tunables.tokenTtlSeconds = ttl;
        if (maxUpload !== undefined) svc.tunables.maxUploadBytes = maxUpload;
        return { body: tunables() };
      }
      case "POST /release":
        svc.releases.publish(await json());
        return { body: { ok: true } };
      case "DELETE /release":
        svc.releases.reset();
        return { body: { ok: true } };
      case "GET /faults":
        return { body: { faults: svc.faults.all() } };
      case "POST /faults":
        return { status: 201, body: { fault: svc.faults.add(await json()) } };
      case "DELETE /faults":
        svc.faults.clear();
        return { body: { ok: true } };
    }
    if (method === "PUT" && path.startsWith("/release/files/")) {
      const bytes = await readBody(req, 1024 * 1024 * 1024);
      svc.releases.putFile(decodeURIComponent(path.slice("/release/files/".length)), bytes);
      return { status: 201, body: { ok: true, size: bytes.length } };
    }
    if (method === "DELETE" && path.startsWith("/events/refuse/")) {
      if (!svc.streamRefusals.remove(path.slice("/events/refuse/".length)))
        throw notFound("Нет такого отказа");
      return { body: { ok: true } };
    }
    const released = /^\/faults\/([^/]+)\/release$/.exec(path);
    if (method === "POST" && released) {
      if (!svc.faults.release(released[1])) throw notFound("Нет такого сбоя");
      return { body: { ok: true } };
    }
    if (method === "DELETE" && path.startsWith("/faults/")) {
      if (!svc.faults.remove(path.slice("/faults/".length))) throw notFound("Нет такого сбоя");
      return { body: { ok: true } };
    }
    throw notFound("Нет такой команды");
  }

  function tunables() {
    return {
      token_ttl_seconds: svc.tunables.tokenTtlSeconds,
      max_upload_bytes: svc.tunables.maxUploadBytes,
    };
  }

  /** A person named by id, nickname (with or without "@"), e-mail or phone. */
  function person(ref: unknown): User {
    if (typeof ref !== "string" || ref.trim() === "")
      throw badRequest("Укажите пользователя («user» или «sender»)");
    const user = svc.world.userByLogin(ref);
    if (!user) throw notFound(`Нет пользователя ${ref}`);
    return user;
  }

  /** Posts a message as another person; it is pushed to every member like any other. */
  function postAs(body: JsonObject) {
    const world = svc.world;
    const sender = person(body.sender ?? body.user);
    const convId = requireId(body, "conversation_id");
    const conv = world.conversation(convId);
    if (!conv || !world.membership(conv, sender.id))
      throw notFound("Отправитель не состоит в этом диалоге");
    const text = optionalString(body, "body", { allowEmpty: true, max: 10_000 }) ?? "";
    const ids = Array.isArray(body.attachment_ids) ? body.attachment_ids.map(String) : [];
    for (const id of ids) if (!world.attachment(id)) throw badRequest(`Вложение ${id} не найдено`);
    if (text.trim() === "" && ids.length === 0) throw badRequest("Пустое сообщение");
    const topic = optionalId(body, "topic_id");
    if (topic !== undefined && topic !== GENERAL_TOPIC && !world.topic(conv, topic))
      throw badRequest("Нет такой темы");
    const replyId = optionalId(body, "reply_id");
    if (replyId !== undefined && !world.message(conv, replyId))
      throw badRequest("Нет сообщения, на которое отвечают");
    const message = world.addMessage(conv, {
      conversation_id: conv.id,
      sender_id: sender.id,
      body: text,
      edited_at: null,
      topic_id: topic === undefined || topic === GENERAL_TOPIC ? null : topic,
      reply_id: replyId ?? null,
      attachment_ids: ids,
      reactions: [],
      views: [],
      forwarded_from: null,
    });
    world.commit();
    const delivered = svc.pushMessage(conv, message);
    return { status: 201, body: { message: messageRecord(world, message, sender.id), delivered } };
  }

  return server;
}

/**
 * How `POST /events/close` ends the streams: cut without a close frame (`abrupt`), or with the
 * close frame's `code` (1000, 1001 or an application's 3000–4999; 1001 when none is given) and
 * `reason`.
 */
function closing(body: JsonObject): { code: number; reason: string } | "abrupt" {
  if (body.abrupt !== undefined && typeof body.abrupt !== "boolean")
    throw badRequest("«abrupt» должен быть true или false");
  const { code, reason } = body;
  if (body.abrupt === true) {
    if (code !== undefined || reason !== undefined)
      throw badRequest("У оборванного соединения нет «code» и «reason»");
    return "abrupt";
  }
  if (
    code !== undefined &&
    (typeof code !== "number" ||
      !Number.isInteger(code) ||
      !(code === 1000 || code === 1001 || (code >= 3000 && code <= 4999)))
  ) {
    throw badRequest("«code» должен быть 1000, 1001 или от 3000 до 4999");
  }
  // A close frame holds at most 123 bytes of reason.
  if (reason !== undefined && (typeof reason !== "string" || Buffer.byteLength(reason) > 123))
    throw badRequest("«reason» должен быть строкой до 123 байт");
  return {
    code: (code as number | undefined) ?? 1001,
    reason: (reason as string | undefined) ?? "service going away",
  };
}

function positiveInt(body: JsonObject, key: string): number | undefined {
  const v = body[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "number" || !Number.isInteger(v) || v < 1)
    throw badRequest(`«${key}» должен быть целым числом больше 0`);
  return v;
}

import { createHash, randomBytes } from "node:crypto";
import { statSync } from "node:fs";
import { join } from "node:path";
import {
  ApiError,
  badRequest,
  forbidden,
  isSafeId,
  notFound,
  optionalBoolean,
  optionalEnum,
  optionalId,
  optionalString,
  readJsonObject,
  requireId,
  requireString,
  type JsonObject,
} from "./http.ts";
import { sendFile } from "./files.ts";
import { AVATAR_KEYS, avatarFile } from "./media.ts";
import { Canvas, hueColour, mix } from "./png.ts";
import {
  attachmentRecord,
  conversationRecord,
  deviceRecord,
  folderRecord,
  groupRecord,
  messageRecord,
  topicRecord,
  userRecord,
  userSummary,
} from "./records.ts";
import { Router } from "./router.ts";
import { verifyPassword } from "./secrets.ts";
import { KNOWN_PREVIEWS } from "./seed.ts";
import type { Service } from "./service.ts";
import type { Conversation, Membership, Message, Permissions } from "./state.ts";
import { receiveUpload } from "./upload.ts";
import { GENERAL_TOPIC, nowIso, phoneDigits } from "./world.ts";

const MAX_BODY_CHARS = 10_000;
const MAX_ATTACHMENTS = 10;

/** Every REST endpoint of the service API. */
export function apiRoutes(svc: Service): Router {
  const r = new Router();
  const world = () => svc.world;

  // ---- authentication ----

  r.add(
    "POST",
    "/api/auth/login",
    async ({ req }) => {
      const body = await readJsonObject(req);
      const ident =
        optionalString(body, "email", { trim: true, max: 254 }) ??
        optionalString(body, "login", { trim: true, max: 254 });
      const password = body.password;
      if (ident === undefined || typeof password !== "string" || password === "") {
        throw badRequest("Укажите логин (email, ник или телефон) и пароль");
      }
      if (password.length > 1024) throw badRequest("Слишком длинный пароль");
      const user = world().userByLogin(ident);
      const ok = await verifyPassword(password, user?.password_hash ?? null);
      if (!user || !ok) throw new ApiError(401, "Invalid credentials");
      const deviceName =
        optionalString(body, "device_name", { trim: true, max: 64 }) ??
        deviceNameFrom(req.headers["user-agent"]);
      const { token, expiresAt } = svc.issueToken(user, deviceName);
      return {
        body: { token, token_type: "bearer", expires_at: expiresAt, user: userRecord(user) },
      };
    },
    { auth: false },
  );

  // ---- conversations ----

  r.add("GET", "/v2/comm/v1/conversations", ({ auth }) => {
    const me = auth.user.id;
    const list = world()
      .state.conversations.filter((c) => {
        const m = world().membership(c, me);
        return m !== undefined && !m.archived && !m.hidden;
      })
      .map((c) => conversationRecord(world(), c, me))
      .sort((a, b) =>
        a.updated_at < b.updated_at
          ? 1
          : a.updated_at > b.updated_at
            ? -1
            : a.id.localeCompare(b.id),
      );
    const folders = world()
      .state.folders.filter((f) => f.owner_id === me)
      .map(folderRecord);
    return { body: { conversations: list, folders } };
  });

  r.add("PATCH", "/v2/comm/v1/conversations/:id/prefs", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const { me } = world().memberConversation(params.id, auth.user.id);
    const muted = optionalBoolean(body, "muted");
    const archived = optionalBoolean(body, "archived");
    const hidden = optionalBoolean(body, "hidden");
    if (muted === undefined && archived === undefined && hidden === undefined) {
      throw badRequest("Укажите хотя бы одно из полей «muted», «archived», «hidden»");
    }
    if (muted !== undefined) me.muted = muted;
    if (archived !== undefined) me.archived = archived;
    if (hidden !== undefined) {
      me.hidden = hidden;
      // Hiding also clears the history for this member; the conversation returns with new messages.
      if (hidden) {
        me.cleared_at = nowIso(world().state);
        me.unread = 0;
      }
    }
    world().commit();
    return { body: { prefs: { muted: me.muted, archived: me.archived, hidden: me.hidden } } };
  });

  // ---- messages ----

  r.add("GET", "/v2/comm/v1/conversations/:id/messages", ({ params, query, auth }) => {
    const limit = intParam(query.get("limit"), "limit", 1, 500) ?? 100;
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    const visible = world().visibleMessages(conv, me);
    const page = visible.slice(-limit);
    // Reading a conversation marks it read and counts a view of everything shown.
    let changed = me.unread !== 0;
    me.unread = 0;
    const at = new Date().toISOString();
    for (const m of page) {
      if (m.sender_id !== auth.user.id && !m.views.some((v) => v.user_id === auth.user.id)) {
        m.views.push({ user_id: auth.user.id, at });
        changed = true;
      }
    }
    if (changed) world().commit();
    return {
      body: {
        messages: page.map((m) => messageRecord(world(), m, auth.user.id)),
        has_more: visible.length > page.length,
      },
    };
  });

  r.add("POST", "/v2/comm/v1/conversations/:id/messages", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    const message = postMessage(svc, conv, me, body);
    return { status: 201, body: { message: messageRecord(world(), message, auth.user.id) } };
  });

  r.add(
    "PATCH",
    "/v2/comm/v1/conversations/:id/messages/:messageId",
    async ({ req, params, auth }) => {
      const body = await readJsonObject(req);
      const text = requireString(body, "body", { max: MAX_BODY_CHARS });
      const { conv } = world().memberConversation(params.id, auth.user.id);
      const message = existingMessage(conv, params.messageId);
      if (message.sender_id !== auth.user.id)
        throw forbidden("Редактировать можно только свои сообщения");
      message.body = text;
      message.edited_at = new Date().toISOString();
      world().commit();
      svc.pushChange(conv, "message_updated", {
        message_id: message.id,
        body: message.body,
        edited_at: message.edited_at,
      });
      return { body: { message: messageRecord(world(), message, auth.user.id) } };
    },
  );

  r.add("DELETE", "/v2/comm/v1/conversations/:id/messages/:messageId", ({ params, auth }) => {
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    const message = existingMessage(conv, params.messageId);
    if (message.sender_id !== auth.user.id && !world().canModerate(conv, me)) {
      throw forbidden("Удалять чужие сообщения могут только администраторы");
    }
    world().state.messages = world().state.messages.filter((m) => m !== message);
    if (conv.pinned_message_id === message.id) conv.pinned_message_id = null;
    world().commit();
    svc.pushChange(conv, "message_deleted", { message_id: message.id });
    return { status: 204 };
  });

  r.add("POST", "/v2/comm/v1/conversations/:id/messages/:messageId/pin", ({ params, auth }) => {
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    const message = existingMessage(conv, params.messageId);
    if (!world().canManage(conv, me))
      throw forbidden("Закреплять сообщения могут только администраторы");
    conv.pinned_message_id = message.id;
    world().commit();
    svc.pushChange(conv, "message_pinned", { message_id: message.id });
    return { body: { pinned_message_id: message.id } };
  });

  r.add("DELETE", "/v2/comm/v1/conversations/:id/messages/:messageId/pin", ({ params, auth }) => {
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    existingMessage(conv, params.messageId);
    if (!world().canManage(conv, me))
      throw forbidden("Откреплять сообщения могут только администраторы");
    if (conv.pinned_message_id === params.messageId) conv.pinned_message_id = null;
    world().commit();
    return { body: { pinned_message_id: conv.pinned_message_id } };
  });

  r.add(
    "POST",
    "/v2/comm/v1/conversations/:id/messages/:messageId/reactions",
    async ({ req, params, auth }) => {
      const body = await readJsonObject(req);
      const emoji = requireString(body, "emoji", { max: 16 });
      if (/\s/.test(emoji)) throw badRequest("Реакция — это один эмодзи без пробелов");
      const { conv, me } = world().memberConversation(params.id, auth.user.id);
      const message = existingMessage(conv, params.messageId);
      if (
        conv.group &&
        !world().canManage(conv, me) &&
        !conv.group.default_permissions.add_reactions
      ) {
        throw forbidden("В этом чате реакции отключены");
      }
      // One call both adds and takes back: the service does the toggling.
      const mine = message.reactions.findIndex(
        (x) => x.user_id === auth.user.id && x.emoji === emoji,
      );
      if (mine >= 0) message.reactions.splice(mine, 1);
      else message.reactions.push({ user_id: auth.user.id, emoji, at: new Date().toISOString() });
      world().commit();
      svc.pushChange(conv, "reaction", {
        message_id: message.id,
        emoji,
        user_id: auth.user.id,
        added: mine < 0,
      });
      const record = messageRecord(world(), message, auth.user.id);
      return { body: { reactions: record.reactions, mine: mine < 0 } };
    },
  );

  r.add("GET", "/v2/comm/v1/conversations/:id/messages/:messageId/details", ({ params, auth }) => {
    const { conv } = world().memberConversation(params.id, auth.user.id);
    const message = existingMessage(conv, params.messageId);
    const person = (id: string) => world().user(id);
    return {
      body: {
        views: message.views.map((v) => ({
          id: v.user_id,
          name: person(v.user_id)?.name ?? "Удалённый пользователь",
          nickname: person(v.user_id)?.username ?? "",
          read_at: v.at,
        })),
        reactions: message.reactions.map((x) => ({
          id: x.user_id,
          name: person(x.user_id)?.name ?? "Удалённый пользователь",
          nickname: person(x.user_id)?.username ?? "",
          emoji: x.emoji,
          reacted_at: x.at,
        })),
      },
    };
  });

  r.add(
    "POST",
    "/v2/comm/v1/conversations/:id/messages/:messageId/forward",
    async ({ req, params, auth }) => {
      const body = await readJsonObject(req);
      const targetId = requireId(body, "target_conversation_id");
      const topicId = optionalId(body, "target_topic_id");
      const { conv: source, me: sourceMe } = world().memberConversation(params.id, auth.user.id);
      const message = existingMessage(source, params.messageId);
      const { conv: target, me: targetMe } = world().memberConversation(targetId, auth.user.id);
      const topic = resolveTopic(target, topicId);
      if (target === source) {
        // Within one conversation "forwarding" moves the message to another topic.
        if (message.sender_id !== auth.user.id && !world().canModerate(source, sourceMe)) {
          throw forbidden("Переносить чужие сообщения могут только администраторы");
        }
        message.topic_id = topic;
        world().commit();
        svc.pushChange(source, "message_moved", { message_id: message.id, topic_id: topic });
        return { body: { message: messageRecord(world(), message, auth.user.id), moved: true } };
      }
      world().assertCanPost(target, targetMe, message.attachment_ids.length > 0);
      const copy = world().addMessage(target, {
        conversation_id: target.id,
        sender_id: auth.user.id,
        body: message.body,
        edited_at: null,
        topic_id: topic,
        reply_id: null,
        attachment_ids: [...message.attachment_ids],
        reactions: [],
        views: [],
        forwarded_from: {
          conversation_id: source.id,
          message_id: message.id,
          sender_name: world().user(message.sender_id)?.name ?? "",
        },
      });
      world().commit();
      svc.pushMessage(target, copy);
      return {
        status: 201,
        body: { message: messageRecord(world(), copy, auth.user.id), moved: false },
      };
    },
  );

  // ---- attachments and media ----

  r.add("POST", "/v2/comm/v1/conversations/:id/attachments", async ({ req, params, auth }) => {
    const { conv, me } = world().memberConversation(params.id, auth.user.id);
    world().assertCanPost(conv, me, true);
    const att = await receiveUpload(svc, req, auth.user.id);
    return { status: 201, body: attachmentRecord(att) };
  });

  r.add("GET", "/v2/comm/v1/attachments/:id", async ({ req, res, params, auth }) => {
    const att = world().attachment(params.id);
    if (!att || !world().canReadAttachment(att, auth.user.id)) throw notFound("Файл не найден");
    await sendFile(req, res, {
      path: svc.blobPath(att.blob),
      size: att.size,
      mediaType: att.media_type,
      filename: att.filename,
      etag: `"${att.id}-${att.size}"`,
      lastModified: new Date(att.created_at).toUTCString(),
      maxAge: 3600,
      privateCache: true,
    });
  });

  r.add("GET", "/v2/comm/v1/avatars/:key", async ({ req, res, params }) => {
    if (!(AVATAR_KEYS as readonly string[]).includes(params.key))
      throw notFound("Аватар не найден");
    const path = join(svc.config.mediaDir, avatarFile(params.key));
    await sendFile(req, res, {
      path,
      size: statSync(path).size,
      mediaType: "image/png",
      maxAge: 86400,
      privateCache: true,
    });
  });

  // ---- groups and channels ----

  r.add("GET", "/v2/comm/v1/groups/catalogue", ({ auth }) => {
    const groups = world()
      .state.conversations.filter(
        (c) => (c.kind === "group" || c.kind === "channel") && c.group?.visibility === "open",
      )
      .map((c) => ({
        id: c.id,
        kind: c.kind,
        title: c.title,
        description: c.description,
        avatar_url: c.avatar_url,
        members_count: c.members.length,
        join_mode: c.group!.join_mode,
        is_member: world().membership(c, auth.user.id) !== undefined,
      }));
    return { body: { groups } };
  });

  r.add("POST", "/v2/comm/v1/groups", async ({ req, auth }) => {
    const body = await readJsonObject(req);
    const title = requireString(body, "title", { trim: true, max: 128 });
    const kind = optionalEnum(body, "kind", ["group", "channel"] as const) ?? "group";
    const visibility = optionalEnum(body, "visibility", ["private", "open"] as const) ?? "private";
    const joinMode =
      optionalEnum(body, "join_mode", ["invite", "approval", "free"] as const) ??
      (visibility === "open" ? "free" : "invite");
    const description =
      optionalString(body, "description", { allowEmpty: true, max: 1000, trim: true }) ?? "";
    const now = nowIso(world().state);
    const conv: Conversation = {
      id: world().nextId("c"),
      kind,
      title,
      description,
      avatar_url: null,
      created_at: now,
      updated_at: now,
      members: [newMember(auth.user.id, "owner", now)],
      group: {
        visibility,
        join_mode: joinMode,
        history_policy: "all",
        comments_enabled: kind === "group",
        topics_enabled: false,
        default_permissions: { ...DEFAULT_PERMISSIONS },
        join_requests: [],
      },
      topics: [],
      invites: [],
      pinned_message_id: null,
    };
    world().state.conversations.push(conv);
    world().commit();
    return {
      status: 201,
      body: {
        id: conv.id,
        group: groupRecord(world(), conv, auth.user.id),
        conversation: conversationRecord(world(), conv, auth.user.id),
      },
    };
  });

  r.add("GET", "/v2/comm/v1/groups/:id", ({ params, auth }) => {
    const { conv } = visibleGroup(params.id, auth.user.id);
    return { body: { group: groupRecord(world(), conv, auth.user.id) } };
  });

  r.add("PATCH", "/v2/comm/v1/groups/:id", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const { conv, me } = memberGroup(params.id, auth.user.id);
    if (!world().canManage(conv, me))
      throw forbidden("Изменять настройки могут только администраторы");
    applyGroupPatch(conv, body);
    world().commit();
    svc.pushChange(conv, "group_updated", {});
    return { body: { group: groupRecord(world(), conv, auth.user.id) } };
  });

  r.add("DELETE", "/v2/comm/v1/groups/:id", ({ params, auth }) => {
    const { conv, me } = memberGroup(params.id, auth.user.id);
    if (conv.kind === "general") throw badRequest("Общий чат удалить нельзя");
    if (me.role !== "owner") throw forbidden("Удалить группу может только её владелец");
    svc.pushChange(conv, "conversation_deleted", {});
    world().removeConversation(conv);
    world().commit();
    return { status: 204 };
  });

  r.add("POST", "/v2/comm/v1/groups/:id/invites", ({ req, params, auth }) => {
    const { conv, me } = memberGroup(params.id, auth.user.id);
    if (conv.kind === "general") throw badRequest("В общий чат приглашения не нужны");
    if (!world().canManage(conv, me) && !conv.group!.default_permissions.invite_users) {
      throw forbidden("Приглашать участников могут только администраторы");
    }
    // Whoever holds the link may join, so the code must not be guessable.
    const code = randomBytes(16).toString("base64url");
    conv.invites.push({ code, created_by: auth.user.id, created_at: new Date().toISOString() });
    world().commit();
    return {
      status: 201,
      body: { url: `${svc.publicBase(req)}/v2/comm/v1/invites/${code}`, code },
    };
  });

  r.add("GET", "/v2/comm/v1/invites/:code", ({ params, auth }) => {
    const conv = inviteTarget(params.code);
    return { body: { group: groupRecord(world(), conv, auth.user.id) } };
  });

  r.add("POST", "/v2/comm/v1/invites/:code/join", ({ params, auth }) => {
    const conv = inviteTarget(params.code);
    if (!world().membership(conv, auth.user.id)) {
      conv.members.push(newMember(auth.user.id, "member", nowIso(world().state)));
      world().commit();
    }
    return { body: { status: "member", group: groupRecord(world(), conv, auth.user.id) } };
  });

  r.add("GET", "/v2/comm/v1/groups/:id/members", ({ params, auth }) => {
    const { conv } = visibleGroup(params.id, auth.user.id);
    const rank = { owner: 0, admin: 1, member: 2 } as const;
    const members = [...conv.members]
      .sort(
        (a, b) =>
          rank[a.role] - rank[b.role] || nameOf(a.user_id).localeCompare(nameOf(b.user_id), "ru"),
      )
      .flatMap((m) => {
        const u = world().user(m.user_id);
        return u ? [{ ...userSummary(u), role: m.role, joined_at: m.joined_at }] : [];
      });
    return { body: { members, total: members.length } };
  });

  r.add("POST", "/v2/comm/v1/groups/:id/join", ({ params, auth }) => {
    const { conv } = visibleGroup(params.id, auth.user.id);
    if (world().membership(conv, auth.user.id)) return { body: { status: "member" } };
    const settings = conv.group!;
    if (settings.join_mode === "approval") {
      if (!settings.join_requests.includes(auth.user.id)) settings.join_requests.push(auth.user.id);
      world().commit();
      return {
        status: 202,
        body: { status: "pending", detail: "Заявка отправлена администраторам группы" },
      };
    }
    if (settings.join_mode !== "free") throw forbidden("Вступить можно только по приглашению");
    conv.members.push(newMember(auth.user.id, "member", nowIso(world().state)));
    world().commit();
    svc.pushChange(conv, "member_joined", { user_id: auth.user.id });
    return { body: { status: "joined", group: groupRecord(world(), conv, auth.user.id) } };
  });

  r.add("POST", "/v2/comm/v1/groups/:id/leave", ({ params, auth }) => {
    const { conv, me } = memberGroup(params.id, auth.user.id);
    if (conv.kind === "general") throw badRequest("Из общего чата выйти нельзя");
    if (me.role === "owner")
      throw new ApiError(409, "Владелец не может выйти из группы — удалите её");
    conv.members = conv.members.filter((m) => m !== me);
    for (const f of world().state.folders) {
      if (f.owner_id === auth.user.id) f.conv_ids = f.conv_ids.filter((id) => id !== conv.id);
    }
    world().commit();
    svc.pushChange(conv, "member_left", { user_id: auth.user.id });
    return { body: { status: "left" } };
  });

  r.add("GET", "/v2/comm/v1/groups/:id/topics", ({ params, auth }) => {
    const { conv, me } = visibleGroup(params.id, auth.user.id);
    const enabled = conv.kind === "group" && conv.group!.topics_enabled;
    const canManage = world().canManage(conv, me);
    const topics = enabled
      ? [{ id: GENERAL_TOPIC, title: "Общее", icon: "💬" }, ...conv.topics.map(topicRecord)]
      : [];
    return { body: { topics, can_create: enabled && canManage, can_manage: canManage } };
  });

  r.add("POST", "/v2/comm/v1/groups/:id/topics", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const title = requireString(body, "title", { trim: true, max: 64 });
    const icon = optionalString(body, "icon", { trim: true, max: 8 }) ?? "💬";
    const { conv, me } = memberGroup(params.id, auth.user.id);
    if (conv.kind !== "group") throw badRequest("Темы бывают только в группах");
    if (!world().canManage(conv, me)) throw forbidden("Создавать темы могут только администраторы");
    if (!conv.group!.topics_enabled)
      throw badRequest("Темы в этой группе выключены — включите их в настройках");
    if (conv.topics.length >= 50) throw badRequest("В группе не может быть больше 50 тем");
    const topic = { id: world().nextId("t"), title, icon, created_at: new Date().toISOString() };
    conv.topics.push(topic);
    world().commit();
    svc.pushChange(conv, "topic_created", { topic: topicRecord(topic) });
    return { status: 201, body: { topic: topicRecord(topic) } };
  });

  // ---- folders ----

  r.add("GET", "/v2/comm/v1/folders", ({ auth }) => ({
    body: {
      folders: world()
        .state.folders.filter((f) => f.owner_id === auth.user.id)
        .map(folderRecord),
    },
  }));

  r.add("POST", "/v2/comm/v1/folders", async ({ req, auth }) => {
    const body = await readJsonObject(req);
    const name = requireString(body, "name", { trim: true, max: 64 });
    const own = world().state.folders.filter((f) => f.owner_id === auth.user.id);
    if (own.length >= 20) throw badRequest("Можно создать не больше 20 папок");
    const folder = { id: world().nextId("f"), owner_id: auth.user.id, name, conv_ids: [] };
    world().state.folders.push(folder);
    world().commit();
    return { status: 201, body: { folder: folderRecord(folder) } };
  });

  r.add("PATCH", "/v2/comm/v1/folders/:id", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const name = requireString(body, "name", { trim: true, max: 64 });
    const folder = ownFolder(params.id, auth.user.id);
    folder.name = name;
    world().commit();
    return { body: { folder: folderRecord(folder) } };
  });

  r.add("DELETE", "/v2/comm/v1/folders/:id", ({ params, auth }) => {
    const folder = ownFolder(params.id, auth.user.id);
    world().state.folders = world().state.folders.filter((f) => f !== folder);
    world().commit();
    return { status: 204 };
  });

  r.add("POST", "/v2/comm/v1/folders/:id/items", async ({ req, params, auth }) => {
    const body = await readJsonObject(req);
    const convId = requireId(body, "conversation_id");
    const folder = ownFolder(params.id, auth.user.id);
    world().memberConversation(convId, auth.user.id);
    if (!folder.conv_ids.includes(convId)) folder.conv_ids.push(convId);
    world().commit();
    return { body: { folder: folderRecord(folder) } };
  });

  r.add("DELETE", "/v2/comm/v1/folders/:id/items/:conversationId", ({ params, auth }) => {
    const folder = ownFolder(params.id, auth.user.id);
    if (!folder.conv_ids.includes(params.conversationId))
      throw notFound("Этого диалога нет в папке");
    folder.conv_ids = folder.conv_ids.filter((id) => id !== params.conversationId);
    world().commit();
    return { body: { folder: folderRecord(folder) } };
  });

  // ---- people and devices ----

  r.add("GET", "/v2/comm/users/search", ({ query, auth }) => {
    const q = (query.get("q") ?? "").trim();
    if (q === "") return { body: { users: [] } };
    if (q.length > 100) throw badRequest("Слишком длинный запрос");
    const lower = q.toLowerCase();
    const nick = lower.replace(/^@/, "");
    const digits = phoneDigits(q);
    const byPhone = /^[+\d\s()-]+$/.test(q) && digits.length >= 3;
    const users = world()
      .state.users.filter((u) => u.id !== auth.user.id)
      .filter(
        (u) =>
          u.name.toLowerCase().includes(lower) ||
          u.username.toLowerCase().includes(nick) ||
          (byPhone && phoneDigits(u.phone).includes(digits)),
      )
      .slice(0, 20)
      .map(userSummary);
    return { body: { users } };
  });

  r.add("GET", "/v2/comm/devices", ({ auth }) => {
    const devices = world()
      .devicesOf(auth.user.id)
      .sort((a, b) => (b.last_seen_at ?? "").localeCompare(a.last_seen_at ?? ""))
      .map((d) => deviceRecord(d, auth.token.device_id));
    return { body: { devices } };
  });

  r.add("DELETE", "/v2/comm/devices/:id", ({ params, auth }) => {
    if (!svc.revokeDevice(auth.user.id, params.id)) throw notFound("Устройство не найдено");
    return { status: 204 };
  });

  // ---- outside video previews ----

  r.add("POST", "/v2/comm/external-media/preview", async ({ req }) => {
    const body = await readJsonObject(req);
    const provider = optionalEnum(body, "provider", Object.keys(PROVIDERS) as Provider[]);
    if (!provider) throw badRequest("Не хватает поля «provider»");
    const mediaId = requireString(body, "media_id", { max: 100 });
    if (!PROVIDERS[provider].id.test(mediaId))
      throw badRequest("Идентификатор видео имеет неверный вид");
    const digest = thumbDigest(provider, mediaId);
    return {
      body: {
        provider,
        media_id: mediaId,
        title:
          KNOWN_PREVIEWS[`${provider}:${mediaId}`] ??
          `${PROVIDERS[provider].name}: видео ${mediaId.slice(0, 8)}`,
        thumbnail_url: `${svc.publicBase(req)}/v2/comm/external-media/thumbnails/${provider}/${digest}`,
      },
    };
  });

  // The client shows thumbnails with a plain image element, which sends no token.
  r.add(
    "GET",
    "/v2/comm/external-media/thumbnails/:provider/:digest",
    async ({ req, res, params }) => {
      const provider = params.provider as Provider;
      if (!Object.hasOwn(PROVIDERS, provider) || !/^[a-f0-9]{16}$/.test(params.digest))
        throw notFound("Превью не найдено");
      const png = thumbnail(provider, params.digest);
      await sendFile(req, res, {
        bytes: png,
        size: png.length,
        mediaType: "image/png",
        maxAge: 86400,
      });
    },
    { auth: false },
  );

  // ---- helpers bound to this service ----

  function existingMessage(conv: Conversation, id: string): Message {
    const message = world().message(conv, id);
    if (!message) throw notFound("Сообщение не найдено");
    return message;
  }

  function resolveTopic(conv: Conversation, topicId: string | undefined): string | null {
    if (topicId === undefined || topicId === GENERAL_TOPIC) return null;
    if (!world().topic(conv, topicId)) throw badRequest("В этом чате нет такой темы");
    return topicId;
  }

  function postMessage(
    service: Service,
    conv: Conversation,
    me: Membership,
    body: JsonObject,
  ): Message {
    const text =
      optionalString(body, "body", { allowEmpty: true, max: MAX_BODY_CHARS }) ??
      optionalString(body, "text", { allowEmpty: true, max: MAX_BODY_CHARS }) ??
      "";
    const ids = attachmentIds(body);
    if (text.trim() === "" && ids.length === 0)
      throw badRequest("Пустое сообщение: нужен текст или вложение");
    for (const id of ids) {
      const att = world().attachment(id);
      if (!att || !world().canReadAttachment(att, me.user_id))
        throw badRequest(`Вложение ${id} не найдено`);
    }
    world().assertCanPost(conv, me, ids.length > 0);
    const topic = resolveTopic(conv, optionalId(body, "topic_id"));
    const replyId = optionalId(body, "reply_id");
    if (replyId !== undefined && !world().message(conv, replyId)) {
      throw badRequest("Сообщения, на которое вы отвечаете, нет в этом диалоге");
    }
    const message = world().addMessage(conv, {
      conversation_id: conv.id,
      sender_id: me.user_id,
      body: text,
      edited_at: null,
      topic_id: topic,
      reply_id: replyId ?? null,
      attachment_ids: ids,
      reactions: [],
      views: [],
      forwarded_from: null,
    });
    world().commit();
    service.pushMessage(conv, message);
    return message;
  }

  function visibleGroup(
    id: string,
    userId: string,
  ): { conv: Conversation; me: Membership | undefined } {
    const conv = world().conversation(id);
    if (!conv || !conv.group) throw notFound("Группа не найдена");
    const me = world().membership(conv, userId);
    if (!me && conv.group.visibility !== "open") throw notFound("Группа не найдена");
    return { conv, me };
  }

  function memberGroup(id: string, userId: string): { conv: Conversation; me: Membership } {
    const { conv, me } = visibleGroup(id, userId);
    if (!me) throw forbidden("Вы не участник этой группы");
    return { conv, me };
  }

  function inviteTarget(code: string): Conversation {
    const conv = world().state.conversations.find((c) => c.invites.some((i) => i.code === code));
    if (!conv) throw notFound("Приглашение не найдено или отозвано");
    return conv;
  }

  function ownFolder(id: string, userId: string) {
    const folder = world().folder(id, userId);
    if (!folder) throw notFound("Папка не найдена");
    return folder;
  }

  function nameOf(userId: string): string {
    return world().user(userId)?.name ?? "";
  }

  return r;
}

export type Provider = "rutube" | "vk" | "instagram" | "youtube";

const PROVIDERS: Record<Provider, { name: string; id: RegExp; hue: number }> = {
  rutube: { name: "RUTUBE", id: /^[a-f0-9]{32}$/i, hue: 200 },
  vk: { name: "VK Видео", id: /^-?\d{1,20}_\d{1,20}$/, hue: 215 },
  instagram: { name: "Instagram", id: /^[\w-]{1,100}$/, hue: 320 },
  youtube: { name: "YouTube", id: /^[\w-]{11}$/, hue: 0 },
};

const DEFAULT_PERMISSIONS: Permissions = {
  send_messages: true,
  send_media: true,
  add_reactions: true,
  add_comments: true,
  invite_users: false,
};

function newMember(userId: string, role: Membership["role"], at: string): Membership {
  return {
    user_id: userId,
    role,
    joined_at: at,
    unread: 0,
    muted: false,
    archived: false,
    hidden: false,
    cleared_at: null,
  };
}

function applyGroupPatch(conv: Conversation, body: JsonObject): void {
  const settings = conv.group!;
  const title = optionalString(body, "title", { trim: true, max: 128 });
  const description = optionalString(body, "description", {
    trim: true,
    allowEmpty: true,
    max: 1000,
  });
  const visibility = optionalEnum(body, "visibility", ["private", "open"] as const);
  const joinMode = optionalEnum(body, "join_mode", ["invite", "approval", "free"] as const);
  const history = optionalEnum(body, "history_policy", ["since_join", "all"] as const);
  const comments = optionalBoolean(body, "comments_enabled");
  const topics = optionalBoolean(body, "topics_enabled");
  let permissions: Permissions | undefined;
  if (body.default_permissions !== undefined && body.default_permissions !== null) {
    const given = body.default_permissions;
    if (typeof given !== "object" || Array.isArray(given))
      throw badRequest("«default_permissions» должен быть объектом");
    permissions = { ...settings.default_permissions };
    for (const key of Object.keys(DEFAULT_PERMISSIONS) as (keyof Permissions)[]) {
      const v = optionalBoolean(given as JsonObject, key);
      if (v !== undefined) permissions[key] = v;
    }
  }
  if (topics !== undefined && conv.kind !== "group")
    throw badRequest("Темы бывают только в группах");
  const fields = [title, description, visibility, joinMode, history, comments, topics, permissions];
  if (fields.every((v) => v === undefined)) throw badRequest("Нет ни одного поля для изменения");
  // Checked in full before anything changes, so a bad field leaves the group as it was.
  if (title !== undefined) conv.title = title;
  if (description !== undefined) conv.description = description;
  if (visibility !== undefined) settings.visibility = visibility;
  if (joinMode !== undefined) settings.join_mode = joinMode;
  if (history !== undefined) settings.history_policy = history;
  if (comments !== undefined) settings.comments_enabled = comments;
  if (topics !== undefined) settings.topics_enabled = topics;
  if (permissions) settings.default_permissions = permissions;
}

function attachmentIds(body: JsonObject): string[] {
  const value = body.attachment_ids;
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) throw badRequest("«attachment_ids» должен быть массивом");
  if (value.length > MAX_ATTACHMENTS)
    throw badRequest(`Не больше ${MAX_ATTACHMENTS} вложений в сообщении`);
  const ids = value.map((v) => {
    if (
      (typeof v !== "string" || !isSafeId(v)) &&
      !(typeof v === "number" && Number.isInteger(v))
    ) {
      throw badRequest("«attachment_ids» должен содержать идентификаторы вложений");
    }
    return String(v);
  });
  return [...new Set(ids)];
}

function intParam(raw: string | null, name: string, min: number, max: number): number | undefined {
  if (raw === null || raw === "") return undefined;
  if (!/^\d+$/.test(raw)) throw badRequest(`Параметр «${name}» должен быть целым числом`);
  const n = Number(raw);
  if (n < min || n > max) throw badRequest(`Параметр «${name}» должен быть от ${min} до ${max}`);
  return n;
}

function deviceNameFrom(userAgent: string | undefined): string {
  if (!userAgent) return "Неизвестное устройство";
  const kivo = /KIVO-Messenger\/([\w.-]+)/.exec(userAgent);
  if (kivo) return `KIVO Messenger ${kivo[1]} (Desktop)`;
  return userAgent.replace(/[^\x20-\x7e]/g, "").slice(0, 64) || "Неизвестное устройство";
}

function thumbDigest(provider: string, mediaId: string): string {
  return createHash("sha256").update(`${provider}:${mediaId}`).digest("hex").slice(0, 16);
}

const thumbnails = new Map<string, Buffer>();

/** A 16:9 picture in the provider's colours, different for every video. */
function thumbnail(provider: Provider, digest: string): Buffer {
  const key = `${provider}/${digest}`;
  const cached = thumbnails.get(key);
  if (cached) return cached;
  const canvas = new Canvas(480, 270);
  const shift = parseInt(digest.slice(0, 4), 16) % 90;
  const hue = PROVIDERS[provider].hue + shift - 45;
  canvas.gradient(hueColour(hue, 0.6, 0.45), hueColour(hue + 30, 0.6, 0.2));
  for (let i = 0; i < 6; i++) {
    const v = parseInt(digest.slice(i * 2, i * 2 + 2), 16);
    canvas.circle(
      40 + i * 80,
      60 + (v % 150),
      18 + (v % 30),
      mix(hueColour(hue + v, 0.5, 0.6), [255, 255, 255], 0.2),
    );
  }
  canvas.triangle([215, 100], [215, 170], [275, 135], [255, 255, 255]);
  const png = canvas.toPng();
  if (thumbnails.size > 500) thumbnails.clear();
  thumbnails.set(key, png);
  return png;
}

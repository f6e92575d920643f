// A stand-in for the native host in component tests: window.kivoHost with every command the UI
// invokes, backed by an in-memory messenger service that answers the REST paths like the real one.
import { vi } from "vitest";
import type { KivoHost } from "../platform/host";
import { fakeSockets } from "./fakeWebSocket";

type Json = Record<string, unknown>;

export interface FakeAccount {
  password: string;
  /** Every login name that identifies the account: e-mail, nickname, phone. */
  idents: string[];
  user: Json;
}

export interface ServiceCall {
  method: string;
  path: string;
  query: URLSearchParams;
  token: string | null;
  body: unknown;
}

export interface CannedAnswer {
  status: number;
  body: string;
}

interface Override {
  method: string;
  path: string;
  answer: CannedAnswer;
  times: number;
}

export const fakeBaseUrl = "https://127.0.0.1:8443";

const when = (minute: number) => `2026-12-16T09:${String(minute).padStart(2, "0")}:00Z`;

function seedConversations(): Json[] {
  return [
    {
      id: "c-saved",
      title: "Избранное",
      kind: "saved",
      unread: 0,
      updated_at: when(5),
      last_body: "Заметка",
    },
    {
      id: "c-ivan",
      title: "Иван Смирнов",
      kind: "direct",
      unread: 2,
      muted: false,
      updated_at: when(20),
      last_body: "До встречи!",
      avatar_url: "/v2/comm/v1/avatars/u2.png",
    },
    {
      id: "g-team",
      title: "Команда",
      kind: "group",
      members_count: 3,
      unread: 1,
      description: "Планёрка в 10:00",
      updated_at: when(31),
      last_body: "Готово",
    },
    {
      id: "g-news",
      title: "Новости KIVO",
      kind: "channel",
      members_count: 120,
      unread: 0,
      updated_at: when(40),
    },
  ];
}

function seedMessages(): Map<string, Json[]> {
  return new Map<string, Json[]>([
    [
      "c-saved",
      [
        {
          id: "s1",
          sender_name: "Анна Петрова",
          is_own: true,
          body: "Заметка",
          created_at: when(5),
        },
      ],
    ],
    [
      "c-ivan",
      [
        {
          id: "i1",
          sender_name: "Иван Смирнов",
          is_own: false,
          body: "Привет! Как дела?",
          created_at: when(10),
        },
        {
          id: "i2",
          sender_name: "Анна Петрова",
          is_own: true,
          body: "Отлично, **спасибо**",
          created_at: when(12),
          reply_author: "Иван Смирнов",
          reply_text: "Привет! Как дела?",
          reactions: [{ emoji: "👍", count: 1, mine: false }],
        },
        {
          id: "i3",
          sender_name: "Иван Смирнов",
          is_own: false,
          body: "",
          created_at: when(18),
          attachments: [
            {
              id: "a1",
              filename: "photo.jpg",
              media_type: "image/jpeg",
              size: 48213,
              url: "/v2/comm/v1/attachments/a1",
            },
          ],
        },
        {
          id: "i4",
          sender_name: "Иван Смирнов",
          is_own: false,
          body: "До встречи!",
          created_at: when(20),
        },
      ],
    ],
    [
      "g-team",
      [
        {
          id: "t1",
          sender_name: "Олег",
          is_own: false,
          body: "Начинаем",
          created_at: when(30),
          topic_id: "general",
          views_count: 3,
        },
        {
          id: "t2",
          sender_name: "Мария",
          is_own: false,
          body: "Готово",
          created_at: when(31),
          topic_id: "tp-release",
          views_count: 2,
        },
      ],
    ],
    [
      "g-news",
      [
        {
          id: "n1",
          sender_name: "Новости KIVO",
          is_own: false,
          body: "Вышла версия 0.1.0",
          created_at: when(40),
          views_count: 87,
        },
      ],
    ],
  ]);
}

function seedGroups(): Map<string, Json> {
  const permissions = {
    send_messages: true,
    send_media: true,
    add_reactions: true,
    add_comments: true,
    invite_users: false,
  };
  return new Map<string, Json>([
    [
      "g-team",
      {
        id: "g-team",
        title: "Команда",
        description: "Планёрка в 10:00",
        visibility: "private",
        join_mode: "invite",
        history_policy: "since_join",
        comments_enabled: true,
        topics_enabled: true,
        default_permissions: permissions,
        my_role: "owner",
        can_manage: true,
      },
    ],
    [
      "g-news",
      {
        id: "g-news",
        title: "Новости KIVO",
        description: "",
        visibility: "open",
        join_mode: "free",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: false,
        default_permissions: { ...permissions, send_messages: false },
        my_role: "member",
        can_manage: false,
      },
    ],
  ]);
}

export const defaultAccount: FakeAccount = {
  password: "secret",
  idents: ["anna@example.test", "anna", "@anna", "+79990000001"],
  user: { id: "u1", name: "Анна Петрова", username: "anna", email: "anna@example.test" },
};

/** The in-memory messenger service behind the fake host's `kivo_fetch` and uploads. */
export class FakeService {
  accounts: FakeAccount[] = [defaultAccount];
  conversations = seedConversations();
  folders: Json[] = [{ id: "f-work", name: "Работа", conv_ids: ["g-team", "c-ivan"] }];
  messages = seedMessages();
  groups = seedGroups();
  topics = new Map<string, Json[]>([
    [
      "g-team",
      [
        { id: "general", title: "Общее", icon: "💬" },
        { id: "tp-release", title: "Релиз", icon: "🚀" },
      ],
    ],
  ]);
  members = new Map<string, Json[]>([
    [
      "g-team",
      [
        { id: "u1", display_name: "Анна Петрова", username: "anna", role: "owner" },
        { id: "u3", display_name: "Олег", username: "oleg", role: "admin" },
        { id: "u4", name: "Мария", username: "maria", role: "member" },
      ],
    ],
  ]);
  users: Json[] = [
    { user_id: "u2", display_name: "Иван Смирнов", nickname: "ivan" },
    { user_id: "u5", name: "Пётр", username: "petr+work" },
    { id: "u6", phone: "+79991234567" },
  ];
  devices: Json[] = [
    { device_id: "d1", device_name: "KIVO Desktop", last_seen_at: when(50) },
    { device_id: "d2", device_name: "Android", last_seen_at: when(1) },
  ];
  catalogue: Json[] = [
    {
      id: "g-news",
      title: "Новости KIVO",
      description: "Официальный канал",
      members_count: 120,
      is_member: true,
    },
    { id: "g-open", title: "Открытый клуб", description: "", members_count: 15, is_member: false },
  ];
  validTokens = new Set<string>();
  calls: ServiceCall[] = [];
  private overrides: Override[] = [];
  private serial = 0;

  /** A valid token for a session that a test puts into the store before start-up. */
  issueToken(): string {
    const token = this.nextId("token-");
    this.validTokens.add(token);
    return token;
  }

  /** Makes every token issued so far invalid, as a service-side logout would. */
  expireTokens(): void {
    this.validTokens.clear();
  }

  /** Answers the next `times` requests for method and path (no query) with a canned answer. */
  respondWith(method: string, path: string, answer: CannedAnswer, times = 1): void {
    this.overrides.push({ method: method.toUpperCase(), path, answer, times });
  }

  callsTo(method: string, path: string): ServiceCall[] {
    return this.calls.filter((c) => c.method === method.toUpperCase() && c.path === path);
  }

  private nextId(prefix: string): string {
    this.serial += 1;
    return `${prefix}${this.serial}`;
  }

  handle(
    method: string,
    path: string,
    query: URLSearchParams,
    token: string | null,
    body: unknown,
  ): CannedAnswer {
    method = method.toUpperCase();
    this.calls.push({ method, path, query, token, body });
    const override = this.overrides.find((o) => o.method === method && o.path === path);
    if (override) {
      override.times -= 1;
      if (override.times <= 0) this.overrides.splice(this.overrides.indexOf(override), 1);
      return override.answer;
    }
    if (method === "POST" && path === "/api/auth/login") return this.login(body);
    if (!token || !this.validTokens.has(token)) return json(401, { detail: "Not authenticated" });
    return (
      this.route(method, path.split("/").slice(1).map(decodeURIComponent), query, body as Json) ??
      json(404, { detail: "Not Found" })
    );
  }

  private login(body: unknown): CannedAnswer {
    const { email, password } = (body ?? {}) as Json;
    const account = this.accounts.find((a) => a.idents.includes(String(email)));
    if (!account || account.password !== password)
      return json(401, { detail: "Invalid credentials" });
    const token = this.nextId("token-");
    this.validTokens.add(token);
    return json(200, { token, user: account.user });
  }

  private route(
    method: string,
    p: string[],
    query: URLSearchParams,
    body: Json,
  ): CannedAnswer | null {
    const ok = json(200, { ok: true });
    if (
      p[0] === "v2" &&
      p[1] === "comm" &&
      p[2] === "users" &&
      p[3] === "search" &&
      method === "GET"
    ) {
      const q = (query.get("q") ?? "").replace(/^@/, "").toLowerCase();
      return json(200, {
        users: this.users.filter((u) =>
          Object.values(u).some((v) => String(v).toLowerCase().includes(q)),
        ),
      });
    }
    if (p[0] === "v2" && p[1] === "comm" && p[2] === "devices") {
      if (method === "GET" && p.length === 3) return json(200, { devices: this.devices });
      if (method === "DELETE" && p.length === 4) {
        // Like the real service, a device that is not there (any more) is not found.
        const kept = this.devices.filter((d) => d.device_id !== p[3]);
        if (kept.length === this.devices.length)
          return json(404, { detail: "Устройство не найдено" });
        this.devices = kept;
        return ok;
      }
      return null;
    }
    if (p[0] === "v2" && p[1] === "comm" && p[2] === "external-media" && p[3] === "preview") {
      return json(200, {
        thumbnail_url: `/v2/comm/external-media/thumb/${String(body.media_id)}.jpg`,
        title: `Видео ${String(body.media_id)}`,
      });
    }
    if (p[0] !== "v2" || p[1] !== "comm" || p[2] !== "v1") return null;
    const [area, id, sub, subId, action] = p.slice(3);
    if (area === "conversations")
      return this.conversationRoute(method, id, sub, subId, action, query, body);
    if (area === "groups") return this.groupRoute(method, id, sub, body);
    if (area === "folders") return this.folderRoute(method, id, sub, subId, body);
    return null;
  }

  private conversationRoute(
    method: string,
    id: string | undefined,
    sub: string | undefined,
    messageId: string | undefined,
    action: string | undefined,
    query: URLSearchParams,
    body: Json,
  ): CannedAnswer | null {
    if (id === undefined) {
      return method === "GET"
        ? json(200, { conversations: this.conversations, folders: this.folders })
        : null;
    }
    const conversation = this.conversations.find((c) => c.id === id);
    if (!conversation) return json(404, { detail: "Диалог не найден" });
    if (sub === "prefs" && method === "PATCH") {
      if (body.archived || body.hidden)
        this.conversations = this.conversations.filter((c) => c !== conversation);
      if (typeof body.muted === "boolean") conversation.muted = body.muted;
      return json(200, { ok: true });
    }
    if (sub !== "messages") return null;
    const list = this.messages.get(id) ?? [];
    this.messages.set(id, list);
    if (messageId === undefined) {
      if (method === "GET") {
        const limit = Number(query.get("limit") ?? 100);
        return json(200, { messages: list.slice(-limit) });
      }
      if (method === "POST") {
        const stored: Json = {
          id: this.nextId("m-"),
          sender_name: "Анна Петрова",
          is_own: true,
          body: body.body,
          created_at: when(55),
          topic_id: body.topic_id ?? "general",
        };
        const replied = list.find((m) => m.id === body.reply_id);
        if (replied)
          Object.assign(stored, { reply_author: replied.sender_name, reply_text: replied.body });
        if (Array.isArray(body.attachment_ids))
          stored.attachments = body.attachment_ids.map((a) => ({
            id: a,
            url: `/v2/comm/v1/attachments/${String(a)}`,
          }));
        list.push(stored);
        conversation.last_body = body.body;
        return json(201, { message: stored });
      }
      return null;
    }
    const message = list.find((m) => m.id === messageId);
    if (!message) return json(404, { detail: "Сообщение не найдено" });
    if (action === undefined && method === "PATCH") {
      message.body = body.body;
      return json(200, { message });
    }
    if (action === undefined && method === "DELETE") {
      list.splice(list.indexOf(message), 1);
      return json(204, {});
    }
    if (action === "pin" && method === "POST") {
      conversation.description = message.body;
      return json(200, { ok: true });
    }
    if (action === "reactions" && method === "POST") {
      const reactions = (Array.isArray(message.reactions) ? message.reactions : []) as Json[];
      const same = reactions.find((r) => r.emoji === body.emoji);
      if (same) Object.assign(same, { count: Number(same.count) + 1, mine: true });
      else reactions.push({ emoji: body.emoji, count: 1, mine: true });
      message.reactions = reactions;
      return json(200, { ok: true });
    }
    if (action === "details" && method === "GET") {
      return json(200, {
        views: [{ id: "u2", name: "Иван Смирнов", nickname: "ivan", read_at: when(21) }],
        reactions: [{ name: "Иван Смирнов", nickname: "ivan", emoji: "👍" }],
      });
    }
    if (action === "forward" && method === "POST") {
      const target = this.messages.get(String(body.target_conversation_id));
      if (!target) return json(404, { detail: "Диалог не найден" });
      target.push({
        ...message,
        id: this.nextId("m-"),
        is_own: true,
        topic_id: body.target_topic_id ?? "general",
      });
      return json(200, { ok: true });
    }
    return null;
  }

  private groupRoute(
    method: string,
    id: string | undefined,
    sub: string | undefined,
    body: Json,
  ): CannedAnswer | null {
    if (id === undefined && method === "POST") {
      const group: Json = { ...body, id: this.nextId("g-"), my_role: "owner", can_manage: true };
      this.groups.set(String(group.id), group);
      this.conversations.push({
        id: group.id,
        title: body.title,
        kind: body.kind,
        members_count: 1,
        unread: 0,
      });
      return json(201, { group });
    }
    if (id === "catalogue" && method === "GET") return json(200, { groups: this.catalogue });
    if (id === undefined) return null;
    const group = this.groups.get(id);
    if (!group) return json(404, { detail: "Группа не найдена" });
    if (sub === undefined) {
      if (method === "GET") return json(200, { group });
      if (method === "PATCH") {
        Object.assign(group, body);
        return json(200, { group });
      }
      if (method === "DELETE") {
        this.groups.delete(id);
        this.conversations = this.conversations.filter((c) => c.id !== id);
        return json(200, { ok: true });
      }
    }
    if (sub === "invites" && method === "POST")
      return json(201, { url: `https://127.0.0.1:8443/join/${id}-${this.nextId("")}` });
    if (sub === "members" && method === "GET")
      return json(200, { members: this.members.get(id) ?? [] });
    if (sub === "topics" && method === "GET")
      return json(200, {
        topics: this.topics.get(id) ?? [],
        can_create: group.can_manage === true,
        can_manage: group.can_manage === true,
      });
    if (sub === "topics" && method === "POST") {
      const topic = { id: this.nextId("tp-"), title: body.title, icon: body.icon };
      this.topics.set(id, [...(this.topics.get(id) ?? []), topic]);
      return json(201, { topic });
    }
    if (sub === "join" && method === "POST") return json(200, { ok: true });
    if (sub === "leave" && method === "POST") {
      this.conversations = this.conversations.filter((c) => c.id !== id);
      return json(200, { ok: true });
    }
    return null;
  }

  private folderRoute(
    method: string,
    id: string | undefined,
    sub: string | undefined,
    conversationId: string | undefined,
    body: Json,
  ): CannedAnswer | null {
    if (id === undefined) {
      if (method !== "POST") return null;
      const folder = { id: this.nextId("f-"), name: body.name, conv_ids: [] };
      this.folders.push(folder);
      return json(201, { folder });
    }
    const folder = this.folders.find((f) => f.id === id);
    if (!folder) return json(404, { detail: "Папка не найдена" });
    const ids = folder.conv_ids as string[];
    if (sub === undefined && method === "PATCH") {
      folder.name = body.name;
      return json(200, { folder });
    }
    if (sub === undefined && method === "DELETE") {
      this.folders = this.folders.filter((f) => f !== folder);
      return json(200, { ok: true });
    }
    if (sub === "items" && method === "POST") {
      folder.conv_ids = [
        ...ids.filter((c) => c !== body.conversation_id),
        String(body.conversation_id),
      ];
      return json(200, { ok: true });
    }
    if (sub === "items" && method === "DELETE" && conversationId !== undefined) {
      folder.conv_ids = ids.filter((c) => c !== conversationId);
      return json(200, { ok: true });
    }
    return null;
  }

  upload(
    path: string,
    token: string | null,
    filename: string,
    mimeType: string,
    size: number,
  ): CannedAnswer {
    this.calls.push({
      method: "UPLOAD",
      path,
      query: new URLSearchParams(),
      token,
      body: { filename, mime_type: mimeType, size },
    });
    // Canned answers for uploads are registered with the method "UPLOAD".
    const override = this.overrides.find((o) => o.method === "UPLOAD" && o.path === path);
    if (override) {
      override.times -= 1;
      if (override.times <= 0) this.overrides.splice(this.overrides.indexOf(override), 1);
      return override.answer;
    }
    if (!token || !this.validTokens.has(token)) return json(401, { detail: "Not authenticated" });
    const match = /^\/v2\/comm\/v1\/conversations\/([^/]+)\/attachments$/.exec(path);
    if (!match) return json(404, { detail: "Not Found" });
    const id = this.nextId("att-");
    return json(201, {
      id,
      filename,
      media_type: mimeType,
      size,
      url: `/v2/comm/v1/attachments/${id}`,
    });
  }
}

function json(status: number, value: unknown): CannedAnswer {
  return { status, body: status === 204 ? "" : JSON.stringify(value) };
}

function bridgeArgs(
  name: string,
  args: Record<string, unknown> | undefined,
  required: string[],
): Json {
  const given = args ?? {};
  for (const key of required) {
    if (!(key in given)) throw `command ${name} missing required key ${key}`;
  }
  return given;
}

function text(name: string, args: Json, key: string): string {
  const value = args[key];
  if (typeof value !== "string")
    throw `invalid args \`${key}\` for command \`${name}\`: expected a string`;
  return value;
}

/** A file the host handed to the page: what `pick_files`, `clipboard_files` and drops answer. */
export interface HostFile {
  handle: string;
  name: string;
  size: number;
  mime_type: string;
}

const uploadCommands = ["kivo_upload_file", "kivo_upload_handle"];
export const cancelledUploadText = "Ошибка загрузки файла: отменено";
export const unknownHandleText = "Ошибка загрузки файла: файл не выбран или уже отправлен";

export interface UpdaterAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Json;
}

/** The fake native host: records what the UI asked and answers from the in-memory service. */
export class FakeHost implements KivoHost {
  readonly serviceBaseUrl = fakeBaseUrl;
  readonly clientVersion = "0.1.0";
  /** Read by the page only when a test calls `loadHostConfig` after changing it. */
  updateChannel = "self";
  readonly service = new FakeService();
  readonly secureStore = new Map<string, string>();
  /** The token the host would put on its own requests (the media proxy's included). */
  hostToken = "";
  mediaProxyPort = 0;
  mediaProxyKey = "test-proxy-key";
  /** What `updater_check` answers: null (no update), an update, or a rejection text. */
  updaterAnswer: UpdaterAnswer | null | { reject: string } = null;
  readonly installedUpdates: number[] = [];
  /** The service's version file as the web view's fetch sees it; null answers 404. */
  versionFile: Json | null = null;
  readonly fetchedUrls: string[] = [];
  /** The page's own WebSocket (the event stream) is this stand-in, never a real connection. */
  readonly eventSockets = fakeSockets();
  readonly openedUrls: string[] = [];
  /** Every unread total the page told the host (launcher and window title), in order. */
  readonly unreadCounts: number[] = [];
  readonly videoWindows: { url: string; title: string }[] = [];
  readonly commands: { name: string; args: Json }[] = [];
  /** When set, every secure-store command rejects with this text. */
  secureStoreFailure: string | null = null;
  /** When set, `kivo_fetch` and uploads reject with this text (no connection). */
  networkFailure: string | null = null;
  /**
   * What `pick_files` answers: the user's choice ([] when cancelled), a rejection, or a promise
   * of the choice, for a chooser the test keeps open.
   */
  pickAnswer: HostFile[] | { reject: string } | Promise<HostFile[]> = [];
  /** What `clipboard_files` answers: the files or image in the desktop's clipboard. */
  clipboardAnswer: HostFile[] = [];
  /** Handles the host has issued and not yet spent, with the files they stand for. */
  readonly handles = new Map<string, HostFile>();
  /** The downloads `open_download` and `show_download_in_folder` were asked for, in order. */
  readonly openedDownloads: number[] = [];
  readonly shownDownloads: number[] = [];
  /** When set, both download commands reject with their prefix and this reason. */
  downloadCommandFailure: string | null = null;
  private handleSerial = 0;
  private held: (() => void)[] | null = null;
  private heldCommands: readonly string[] = [];
  // Uploads in flight by their id: cancelling one rejects it as the host does.
  private readonly cancellers = new Map<string, () => void>();

  invoke = async (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.commands.push({ name, args: args ?? {} });
    if (this.held && this.heldCommands.includes(name)) {
      const uploadId = uploadCommands.includes(name) ? uploadIdOf(args) : null;
      await new Promise<void>((resolve, reject) => {
        this.held?.push(resolve);
        if (uploadId) this.cancellers.set(uploadId, () => reject(cancelledUploadText));
      }).finally(() => {
        if (uploadId) this.cancellers.delete(uploadId);
      });
    }
    return this.answer(name, args);
  };

  /** A file the desktop offers (chooser, clipboard, drop), under a fresh handle. */
  offerFile(name: string, size: number, mimeType: string): HostFile {
    this.handleSerial += 1;
    const file = {
      handle: this.handleSerial.toString(16).padStart(32, "0"),
      name,
      size,
      mime_type: mimeType,
    };
    this.handles.set(file.handle, file);
    return file;
  }

  /** The upload ids the page named, in the order its uploads started. */
  uploadIds(): string[] {
    return this.commands
      .filter((c) => uploadCommands.includes(c.name))
      .map((c) => uploadIdOf(c.args) ?? "");
  }

  /** Reports progress of an upload as the host does while it sends. */
  reportUploadProgress(uploadId: string, sent: number, total: number): void {
    window.dispatchEvent(
      new CustomEvent("kivo-upload-progress", { detail: { upload_id: uploadId, sent, total } }),
    );
  }

  /**
   * Keeps service calls unanswered until the returned function is called: all of them, or only
   * the uploads (the rest of the service answering meanwhile).
   */
  holdServiceCalls(only: "all" | "uploads" = "all"): () => void {
    this.held = [];
    this.heldCommands = only === "all" ? ["kivo_fetch", ...uploadCommands] : uploadCommands;
    return () => {
      const waiting = this.held ?? [];
      this.held = null;
      waiting.forEach((resume) => resume());
    };
  }

  commandsNamed(name: string): Json[] {
    return this.commands.filter((c) => c.name === name).map((c) => c.args);
  }

  private answer(name: string, args: Record<string, unknown> | undefined): unknown {
    switch (name) {
      case "kivo_fetch": {
        const request = bridgeArgs(name, args, ["args"]).args as Json;
        return this.fetch(request);
      }
      case "kivo_upload_file": {
        const upload = bridgeArgs(name, args, ["args"]).args as Json;
        if (this.networkFailure) throw this.networkFailure;
        const target = this.servicePath(String(upload.url));
        const token = typeof upload.token === "string" ? upload.token : null;
        const answer = this.service.upload(
          target.pathname,
          token,
          String(upload.filename),
          String(upload.mime_type),
          (upload.bytes as Uint8Array).length,
        );
        return fetchResponse(answer);
      }
      case "kivo_upload_handle": {
        const upload = bridgeArgs(name, args, ["args"]).args as Json;
        if (this.networkFailure) throw this.networkFailure;
        const file = this.handles.get(String(upload.handle));
        if (!file) throw unknownHandleText;
        const target = this.servicePath(String(upload.url));
        const token = typeof upload.token === "string" ? upload.token : null;
        const answer = this.service.upload(
          target.pathname,
          token,
          String(upload.filename),
          String(upload.mime_type),
          file.size,
        );
        // Spent once the service took it; a refused upload may be tried again.
        if (answer.status >= 200 && answer.status < 300) this.handles.delete(file.handle);
        return fetchResponse(answer);
      }
      case "cancel_upload":
        this.cancellers.get(text(name, bridgeArgs(name, args, ["upload_id"]), "upload_id"))?.();
        return null;
      case "pick_files": {
        bridgeArgs(name, args, ["multiple"]);
        const answer = this.pickAnswer;
        if (!(answer instanceof Promise) && "reject" in answer) throw answer.reject;
        return answer;
      }
      case "clipboard_files":
        return this.clipboardAnswer;
      case "open_download":
      case "show_download_in_folder": {
        const id = bridgeArgs(name, args, ["id"]).id;
        if (typeof id !== "number") throw `invalid args \`id\` for command \`${name}\``;
        if (this.downloadCommandFailure) {
          const prefix =
            name === "open_download"
              ? "Не удалось открыть файл: "
              : "Не удалось показать файл в папке: ";
          throw prefix + this.downloadCommandFailure;
        }
        (name === "open_download" ? this.openedDownloads : this.shownDownloads).push(id);
        return null;
      }
      case "set_auth_token":
        this.hostToken = text(name, bridgeArgs(name, args, ["token"]), "token").trim();
        return null;
      case "get_media_proxy_port":
        return this.mediaProxyPort;
      case "get_media_proxy_key":
        return this.mediaProxyKey;
      case "secure_store_set": {
        const given = bridgeArgs(name, args, ["key", "value"]);
        if (this.secureStoreFailure) throw this.secureStoreFailure;
        this.secureStore.set(text(name, given, "key"), text(name, given, "value"));
        return null;
      }
      case "secure_store_get": {
        const key = text(name, bridgeArgs(name, args, ["key"]), "key");
        if (this.secureStoreFailure) throw this.secureStoreFailure;
        return this.secureStore.get(key) ?? null;
      }
      case "secure_store_delete": {
        const key = text(name, bridgeArgs(name, args, ["key"]), "key");
        if (this.secureStoreFailure) throw this.secureStoreFailure;
        this.secureStore.delete(key);
        return null;
      }
      case "open_video_window": {
        const given = bridgeArgs(name, args, ["url", "title"]);
        this.videoWindows.push({
          url: text(name, given, "url"),
          title: text(name, given, "title"),
        });
        return null;
      }
      case "set_unread_count": {
        const count = bridgeArgs(name, args, ["count"]).count;
        if (typeof count !== "number" || !Number.isInteger(count) || count < 0)
          throw `invalid args \`count\` for command \`${name}\`: expected a non-negative integer`;
        this.unreadCounts.push(count);
        return null;
      }
      case "shell_open_url":
        this.openedUrls.push(text(name, bridgeArgs(name, args, ["url"]), "url"));
        return null;
      case "updater_check": {
        const answer = this.updaterAnswer;
        if (answer && "reject" in answer) throw answer.reject;
        return answer;
      }
      case "updater_download_and_install": {
        const rid = bridgeArgs(name, args, ["rid"]).rid;
        this.installedUpdates.push(Number(rid));
        return null;
      }
      default:
        throw `Command ${name} not found`;
    }
  }

  private servicePath(requestUrl: string): URL {
    if (!requestUrl.startsWith(this.serviceBaseUrl + "/")) {
      throw `Ошибка сети: адрес вне сервиса: ${requestUrl}`;
    }
    return new URL(requestUrl);
  }

  private fetch(request: Json): unknown {
    if (this.networkFailure) throw this.networkFailure;
    const target = this.servicePath(String(request.url));
    const token =
      typeof request.token === "string" && request.token.trim() !== ""
        ? request.token.trim()
        : null;
    if (token) this.hostToken = token;
    let body: unknown = null;
    if (typeof request.body === "string") body = JSON.parse(request.body);
    const answer = this.service.handle(
      String(request.method),
      target.pathname,
      target.searchParams,
      token,
      body,
    );
    return fetchResponse(answer);
  }
}

function uploadIdOf(args: Record<string, unknown> | undefined): string | null {
  const upload = args?.args as Json | undefined;
  return typeof upload?.upload_id === "string" ? upload.upload_id : null;
}

function fetchResponse(answer: CannedAnswer): { status: number; ok: boolean; body: string } {
  return {
    status: answer.status,
    ok: answer.status >= 200 && answer.status < 300,
    body: answer.body,
  };
}

/**
 * Puts a fresh fake host into the page, as the native shell would before the UI starts. The web
 * view's own fetch, which the UI uses only for the service's version file, is answered from
 * `host.versionFile` (null: the file is missing) and never leaves the process.
 */
export function installFakeHost(): FakeHost {
  const host = new FakeHost();
  window.kivoHost = host;
  vi.stubGlobal("WebSocket", host.eventSockets.Socket);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL) => {
      const requested = String(input instanceof Request ? input.url : input);
      host.fetchedUrls.push(requested);
      if (requested === `${fakeBaseUrl}/releases/messenger-version.json` && host.versionFile) {
        return new Response(JSON.stringify(host.versionFile), { status: 200 });
      }
      return new Response("Not Found", { status: 404 });
    }),
  );
  return host;
}

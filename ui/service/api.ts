import { serviceBaseUrl } from "../platform/config";
import { invokeCommand } from "../platform/host";

// Records arrive from the service unchecked: any member may be missing, null or of another type.
// The raw record types therefore say `unknown`, and each reader coerces with its own defaults.

export type JsonObject = Record<string, unknown>;

export interface ServiceUser extends JsonObject {
  name?: unknown;
  username?: unknown;
  email?: unknown;
}

export interface LoginResponse {
  token: string;
  user: ServiceUser | null;
}

export interface ServiceConversation extends JsonObject {
  id?: unknown;
  title?: unknown;
  kind?: unknown;
  members_count?: unknown;
  unread?: unknown;
  muted?: unknown;
  description?: unknown;
  avatar_url?: unknown;
  updated_at?: unknown;
  last_body?: unknown;
}

export interface ServiceReaction extends JsonObject {
  emoji?: unknown;
  count?: unknown;
  mine?: unknown;
}

export interface ServiceMessage extends JsonObject {
  id?: unknown;
  sender_name?: unknown;
  is_own?: unknown;
  body?: unknown;
  text?: unknown;
  created_at?: unknown;
  views_count?: unknown;
  topic_id?: unknown;
  reply_author?: unknown;
  reply_text?: unknown;
  reactions?: unknown;
  attachments?: unknown;
}

export interface MessageView extends JsonObject {
  id?: unknown;
  name?: unknown;
  nickname?: unknown;
  read_at?: unknown;
}

export interface MessageReactor extends JsonObject {
  name?: unknown;
  nickname?: unknown;
  emoji?: unknown;
}

export interface MessageDetails {
  views: MessageView[];
  reactions: MessageReactor[];
}

/** An uploaded file, and the element type of a message's attachments once read. */
export interface Attachment {
  id: string;
  filename: string;
  media_type: string;
  size: number;
  url: string;
  no_download: boolean;
}

export interface Folder {
  id: string;
  name: string;
  conv_ids: string[];
}

export interface GroupPermissions {
  send_messages: boolean;
  send_media: boolean;
  add_reactions: boolean;
  add_comments: boolean;
  invite_users: boolean;
}

export interface Group extends JsonObject {
  id?: unknown;
  title?: unknown;
  description?: unknown;
  visibility?: unknown;
  join_mode?: unknown;
  history_policy?: unknown;
  comments_enabled?: unknown;
  topics_enabled?: unknown;
  default_permissions?: unknown;
  my_role?: unknown;
  can_manage?: unknown;
}

export interface CatalogueEntry extends JsonObject {
  id?: unknown;
  title?: unknown;
  description?: unknown;
  members_count?: unknown;
  is_member?: unknown;
}

export interface Topic extends JsonObject {
  id?: unknown;
  title?: unknown;
  icon?: unknown;
}

export interface TopicList {
  items: Topic[];
  canCreate: boolean;
  canManage: boolean;
}

export interface Member extends JsonObject {
  id?: unknown;
  display_name?: unknown;
  name?: unknown;
  username?: unknown;
  role?: unknown;
}

export interface UserSummary extends JsonObject {
  user_id?: unknown;
  id?: unknown;
  display_name?: unknown;
  name?: unknown;
  nickname?: unknown;
  username?: unknown;
}

export interface Device extends JsonObject {
  device_id?: unknown;
  device_name?: unknown;
  last_seen_at?: unknown;
}

export interface ExternalPreview {
  thumbnailUrl: string;
  title: string;
  found: boolean;
}

export interface ConversationList {
  conversations: ServiceConversation[];
  folders: Folder[];
}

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
export const emptyLoginText = "Введите логин (email, ник или телефон) и пароль.";

const conversationsPath = "/v2/comm/v1/conversations";
const groupsPath = "/v2/comm/v1/groups";
const foldersPath = "/v2/comm/v1/folders";

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function member(data: unknown, name: string): unknown {
  return isObject(data) ? data[name] : undefined;
}

function objectsOf<T extends JsonObject>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isObject) as T[]) : [];
}

/** Member `first` when it is an array, else member `second` when it is one, else nothing. */
function listFrom<T extends JsonObject>(data: unknown, first: string, second: string): T[] {
  const a = member(data, first);
  if (Array.isArray(a)) return objectsOf<T>(a);
  return objectsOf<T>(member(data, second));
}

function seg(id: Id): string {
  return encodeURIComponent(String(id));
}

function url(path: string): string {
  return serviceBaseUrl + path;
}

function tokenArg(token: string | null | undefined): string | null {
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
function parseObject(text: string): JsonObject {
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function readFetchResponse(value: unknown): FetchResponse {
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

function detailOrHttp(result: ApiResult): Error {
  const detail = member(result.data, "detail");
  if (typeof detail === "string" && detail !== "") return new Error(detail);
  return new Error(`HTTP ${result.status}`);
}

async function write(
  method: string,
  path: string,
  token: string | null | undefined,
  body?: unknown,
): Promise<ApiResult> {
  const result = await serviceRequest(method, url(path), token, body);
  if (!result.ok) throw detailOrHttp(result);
  return result;
}

async function unexamined(
  method: string,
  path: string,
  token: string | null | undefined,
  body?: unknown,
): Promise<void> {
  await serviceRequest(method, url(path), token, body);
}

function nonEmptyText(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number") return String(value);
  return null;
}

function idOrNull(value: unknown): string | null {
  return nonEmptyText(value);
}

function objectOrNull(value: unknown): JsonObject | null {
  return isObject(value) ? value : null;
}

// --- Authentication ---

export async function login(loginName: string, password: string): Promise<LoginResponse> {
  const email = loginName.trim();
  if (email === "" || password === "") throw new Error(emptyLoginText);
  const result = await serviceRequest("POST", url("/api/auth/login"), null, { email, password });
  const token = member(result.data, "token");
  const user = member(result.data, "user");
  const hasToken = token !== undefined && token !== null;
  const hasUser = user !== undefined && user !== null;
  if (result.ok && (hasToken || hasUser)) {
    return {
      token: hasToken ? String(token) : "",
      user: isObject(user) ? (user as ServiceUser) : null,
    };
  }
  const message =
    nonEmptyText(member(result.data, "message")) ?? nonEmptyText(member(result.data, "detail"));
  if (message === "Invalid credentials") throw new Error("Неверный логин или пароль.");
  throw new Error(message ?? `Ошибка входа (код ${result.status}). Проверьте логин и пароль.`);
}

// --- Conversations ---

function readFolder(value: JsonObject): Folder {
  const convIds = Array.isArray(value.conv_ids) ? value.conv_ids : [];
  return {
    id: value.id === undefined || value.id === null ? "" : String(value.id),
    name: typeof value.name === "string" ? value.name : "",
    conv_ids: convIds
      .filter((id) => typeof id === "string" || typeof id === "number")
      .map((id) => String(id)),
  };
}

export async function fetchConversations(
  token: string | null | undefined,
): Promise<ConversationList> {
  const result = await serviceRequest("GET", url(conversationsPath), token);
  if (result.status === 401 || result.status === 403) throw new Error(UNAUTHORIZED);
  if (!result.ok) throw new Error(`HTTP ${result.status}`);
  const { data } = result;
  let conversations: ServiceConversation[];
  if (Array.isArray(data)) conversations = objectsOf(data);
  else if (Array.isArray(member(data, "conversations")))
    conversations = objectsOf(member(data, "conversations"));
  else conversations = objectsOf(member(data, "items"));
  return { conversations, folders: objectsOf(member(data, "folders")).map(readFolder) };
}

export interface ConversationPrefs {
  muted?: boolean;
  archived?: true;
  hidden?: true;
}

export async function updateConversationPrefs(
  token: string | null | undefined,
  conversationId: Id,
  prefs: ConversationPrefs,
): Promise<void> {
  await write("PATCH", `${conversationsPath}/${seg(conversationId)}/prefs`, token, prefs);
}

// --- Messages ---

function messagesPath(conversationId: Id): string {
  return `${conversationsPath}/${seg(conversationId)}/messages`;
}

function messagePath(conversationId: Id, messageId: Id): string {
  return `${messagesPath(conversationId)}/${seg(messageId)}`;
}

export async function fetchMessages(
  token: string | null | undefined,
  conversationId: Id,
  limit = 100,
): Promise<ServiceMessage[]> {
  const path = `${messagesPath(conversationId)}?limit=${encodeURIComponent(String(limit))}`;
  const result = await serviceRequest("GET", url(path), token);
  if (!result.ok) throw new Error(`HTTP ${result.status}`);
  const { data } = result;
  if (Array.isArray(data)) return objectsOf(data);
  if (Array.isArray(member(data, "messages"))) return objectsOf(member(data, "messages"));
  return objectsOf(member(data, "items"));
}

function topicGiven(topicId: Id | null | undefined): topicId is Id {
  return topicId !== undefined && topicId !== null && topicId !== "" && topicId !== "general";
}

export async function sendMessage(
  token: string | null | undefined,
  conversationId: Id,
  text: string,
  topicId?: Id | null,
  replyId?: Id | null,
  attachmentIds: Id[] = [],
): Promise<ServiceMessage> {
  const body: JsonObject = { body: text };
  if (topicGiven(topicId)) body.topic_id = topicId;
  if (replyId !== undefined && replyId !== null && replyId !== "") body.reply_id = replyId;
  if (attachmentIds.length > 0) body.attachment_ids = attachmentIds;
  const result = await write("POST", messagesPath(conversationId), token, body);
  const stored = member(result.data, "message");
  if (isObject(stored)) return stored as ServiceMessage;
  return isObject(result.data) ? (result.data as ServiceMessage) : {};
}

export async function editMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  text: string,
): Promise<void> {
  await write("PATCH", messagePath(conversationId, messageId), token, { body: text });
}

export async function deleteMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<void> {
  await unexamined("DELETE", messagePath(conversationId, messageId), token);
}

export async function pinMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<void> {
  await unexamined("POST", `${messagePath(conversationId, messageId)}/pin`, token);
}

export async function postReaction(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  emoji: string,
): Promise<void> {
  await unexamined("POST", `${messagePath(conversationId, messageId)}/reactions`, token, {
    emoji,
  });
}

export async function fetchMessageDetails(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
): Promise<MessageDetails> {
  const path = `${messagePath(conversationId, messageId)}/details`;
  const result = await serviceRequest("GET", url(path), token);
  if (!result.ok) return { views: [], reactions: [] };
  return {
    views: objectsOf(member(result.data, "views")),
    reactions: objectsOf(member(result.data, "reactions")),
  };
}

export async function forwardMessage(
  token: string | null | undefined,
  conversationId: Id,
  messageId: Id,
  targetConversationId: Id,
  targetTopicId?: Id | null,
): Promise<void> {
  const body: JsonObject = { target_conversation_id: targetConversationId };
  if (topicGiven(targetTopicId)) body.target_topic_id = targetTopicId;
  await write("POST", `${messagePath(conversationId, messageId)}/forward`, token, body);
}

// --- Attachments ---

/** The part of a picked file the upload reads; a DOM `File` fits. */
export interface UploadSource {
  readonly name?: string;
  readonly type?: string;
  readonly size?: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** The largest file `uploadAttachment` sends; the host refuses anything larger as well. */
export const maxUploadBytes = 512 * 1024 * 1024;

function megabytes(size: number): string {
  const tenths = Math.round((size * 10) / (1024 * 1024));
  return `${Math.floor(tenths / 10)}${tenths % 10 === 0 ? "" : `,${tenths % 10}`} МБ`;
}

function describeError(error: unknown): string {
  // A DOMException is not an Error everywhere, but always has a message and a name.
  if (typeof error === "object" && error !== null) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return String(error);
}

export async function uploadAttachment(
  token: string | null | undefined,
  conversationId: Id,
  file: UploadSource,
): Promise<Attachment> {
  // The whole file is held in memory by the page and by the host while it goes out, so a file
  // beyond what they can hold is refused before it is read, with a reason the user can act on.
  if (typeof file.size === "number" && file.size > maxUploadBytes) {
    throw new Error(
      `Файл слишком большой: ${megabytes(file.size)}, можно не больше ${megabytes(maxUploadBytes)}`,
    );
  }
  let content: ArrayBuffer;
  try {
    content = await file.arrayBuffer();
  } catch (error) {
    throw new Error(`Не удалось прочитать файл: ${describeError(error)}`, { cause: error });
  }
  // A typed array crosses to the host as binary; an array of numbers would cost seconds and
  // gigabytes for a file of a few megabytes.
  const bytes = new Uint8Array(content);
  const answer = await invokeCommand("kivo_upload_file", {
    args: {
      url: url(`${conversationsPath}/${seg(conversationId)}/attachments`),
      token: tokenArg(token),
      filename: file.name || "file",
      mime_type: file.type || "application/octet-stream",
      bytes,
    },
  });
  const response = readFetchResponse(answer);
  const data = parseObject(response.body);
  const id = data.id;
  if (!response.ok || id === undefined || id === null || id === "") {
    const detail = nonEmptyText(data.detail);
    throw new Error(detail ?? `Ошибка загрузки (HTTP ${response.status})`);
  }
  const size = Number(data.size ?? file.size ?? 0);
  return {
    id: String(id),
    filename: nonEmptyText(data.filename) ?? file.name ?? "",
    media_type: nonEmptyText(data.media_type) ?? (file.type || "application/octet-stream"),
    size: Number.isFinite(size) ? size : 0,
    url: nonEmptyText(data.url) ?? `/v2/comm/v1/attachments/${String(id)}`,
    no_download: Boolean(data.no_download),
  };
}

// --- Groups and channels ---

export async function fetchGroup(
  token: string | null | undefined,
  groupId: Id,
): Promise<Group | null> {
  const result = await serviceRequest("GET", url(`${groupsPath}/${seg(groupId)}`), token);
  if (!result.ok) return null;
  return objectOrNull(member(result.data, "group")) as Group | null;
}

export async function updateGroup(
  token: string | null | undefined,
  groupId: Id,
  patch: JsonObject,
): Promise<void> {
  await write("PATCH", `${groupsPath}/${seg(groupId)}`, token, patch);
}

export async function createInvite(token: string | null | undefined, groupId: Id): Promise<string> {
  const result = await serviceRequest("POST", url(`${groupsPath}/${seg(groupId)}/invites`), token);
  const link = member(result.data, "url");
  if (!result.ok || link === undefined || link === null) throw detailOrHttp(result);
  return String(link);
}

export async function fetchGroupMembers(
  token: string | null | undefined,
  groupId: Id,
): Promise<Member[]> {
  const result = await serviceRequest("GET", url(`${groupsPath}/${seg(groupId)}/members`), token);
  return result.ok ? listFrom<Member>(result.data, "members", "items") : [];
}

export async function fetchCatalogue(token: string | null | undefined): Promise<CatalogueEntry[]> {
  const result = await serviceRequest("GET", url(`${groupsPath}/catalogue`), token);
  return result.ok ? listFrom<CatalogueEntry>(result.data, "groups", "items") : [];
}

export type GroupKind = "group" | "channel";
export type GroupVisibility = "private" | "open";

export async function createGroup(
  token: string | null | undefined,
  title: string,
  kind: GroupKind,
  visibility: GroupVisibility,
  description = "",
): Promise<string | null> {
  const result = await write("POST", groupsPath, token, {
    title,
    kind,
    visibility,
    join_mode: visibility === "open" ? "free" : "invite",
    description,
  });
  return (
    idOrNull(member(member(result.data, "group"), "id")) ?? idOrNull(member(result.data, "id"))
  );
}

/**
 * Resolves to null once the user is in the group; a group that admits by approval keeps the
 * request waiting and resolves to what the service says about it, so that the user is told.
 */
export async function joinGroup(
  token: string | null | undefined,
  groupId: Id,
): Promise<string | null> {
  const result = await write("POST", `${groupsPath}/${seg(groupId)}/join`, token);
  if (member(result.data, "status") !== "pending") return null;
  return nonEmptyText(member(result.data, "detail")) ?? "Заявка на вступление отправлена";
}

export async function leaveGroup(token: string | null | undefined, groupId: Id): Promise<void> {
  await write("POST", `${groupsPath}/${seg(groupId)}/leave`, token);
}

export async function deleteGroup(token: string | null | undefined, groupId: Id): Promise<void> {
  await write("DELETE", `${groupsPath}/${seg(groupId)}`, token);
}

// --- Topics ---

export async function fetchTopics(
  token: string | null | undefined,
  groupId: Id,
): Promise<TopicList> {
  const result = await serviceRequest("GET", url(`${groupsPath}/${seg(groupId)}/topics`), token);
  if (!result.ok) return { items: [], canCreate: false, canManage: false };
  return {
    items: listFrom<Topic>(result.data, "topics", "items"),
    canCreate: Boolean(member(result.data, "can_create")),
    canManage: Boolean(member(result.data, "can_manage")),
  };
}

export async function createTopic(
  token: string | null | undefined,
  groupId: Id,
  title: string,
  icon = "💬",
): Promise<Topic | null> {
  const result = await write("POST", `${groupsPath}/${seg(groupId)}/topics`, token, {
    title,
    icon,
  });
  return (objectOrNull(member(result.data, "topic")) ??
    objectOrNull(member(result.data, "item"))) as Topic | null;
}

// --- Folders ---

export async function createFolder(
  token: string | null | undefined,
  name: string,
): Promise<Folder | null> {
  const result = await write("POST", foldersPath, token, { name });
  const folder =
    objectOrNull(member(result.data, "folder")) ?? objectOrNull(member(result.data, "item"));
  return folder ? readFolder(folder) : null;
}

export async function renameFolder(
  token: string | null | undefined,
  folderId: Id,
  name: string,
): Promise<void> {
  await write("PATCH", `${foldersPath}/${seg(folderId)}`, token, { name });
}

export async function deleteFolder(token: string | null | undefined, folderId: Id): Promise<void> {
  await write("DELETE", `${foldersPath}/${seg(folderId)}`, token);
}

export async function addToFolder(
  token: string | null | undefined,
  folderId: Id,
  conversationId: Id,
): Promise<void> {
  await write("POST", `${foldersPath}/${seg(folderId)}/items`, token, {
    conversation_id: conversationId,
  });
}

export async function removeFromFolder(
  token: string | null | undefined,
  folderId: Id,
  conversationId: Id,
): Promise<void> {
  await write("DELETE", `${foldersPath}/${seg(folderId)}/items/${seg(conversationId)}`, token);
}

// --- Users, devices and outside media ---

export async function searchUsers(
  token: string | null | undefined,
  query: string,
): Promise<UserSummary[]> {
  const path = `/v2/comm/users/search?q=${encodeURIComponent(query)}`;
  const result = await serviceRequest("GET", url(path), token);
  return result.ok ? listFrom<UserSummary>(result.data, "users", "items") : [];
}

export async function fetchDevices(token: string | null | undefined): Promise<Device[]> {
  const result = await serviceRequest("GET", url("/v2/comm/devices"), token);
  return result.ok ? listFrom<Device>(result.data, "devices", "items") : [];
}

/** Rejects when the service refuses: a device that is still connected must not look disconnected. */
export async function revokeDevice(token: string | null | undefined, deviceId: Id): Promise<void> {
  await write("DELETE", `/v2/comm/devices/${seg(deviceId)}`, token);
}

const previewNotFound: ExternalPreview = { thumbnailUrl: "", title: "", found: false };

export async function fetchExternalPreview(
  token: string | null | undefined,
  provider: string,
  mediaId: string,
): Promise<ExternalPreview> {
  try {
    const answer = await invokeCommand("kivo_fetch", {
      args: {
        method: "POST",
        url: url("/v2/comm/external-media/preview"),
        token: tokenArg(token),
        body: JSON.stringify({ provider, media_id: mediaId }),
      },
    });
    const response = readFetchResponse(answer);
    if (!response.ok || response.body === "") return previewNotFound;
    const data: unknown = JSON.parse(response.body);
    const thumbnail = member(data, "thumbnail_url");
    const title = member(data, "title");
    return {
      thumbnailUrl: thumbnail === undefined || thumbnail === null ? "" : String(thumbnail),
      title: title === undefined || title === null ? "" : String(title),
      found: true,
    };
  } catch {
    return previewNotFound;
  }
}

/** The text a failure contributes wherever the UI shows it. */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

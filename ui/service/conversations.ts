import {
  conversationsPath,
  listFrom,
  member,
  objectOrNull,
  objectsOf,
  seg,
  serviceRequest,
  UNAUTHORIZED,
  url,
  write,
  type Id,
  type JsonObject,
} from "./request";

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

export interface Folder {
  id: string;
  name: string;
  conv_ids: string[];
}

export interface UserSummary extends JsonObject {
  user_id?: unknown;
  id?: unknown;
  display_name?: unknown;
  name?: unknown;
  nickname?: unknown;
  username?: unknown;
}

export interface ConversationList {
  conversations: ServiceConversation[];
  folders: Folder[];
}

const foldersPath = "/v2/comm/v1/folders";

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

export async function searchUsers(
  token: string | null | undefined,
  query: string,
): Promise<UserSummary[]> {
  const path = `/v2/comm/users/search?q=${encodeURIComponent(query)}`;
  const result = await serviceRequest("GET", url(path), token);
  return result.ok ? listFrom<UserSummary>(result.data, "users", "items") : [];
}

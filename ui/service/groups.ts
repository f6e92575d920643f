import {
  detailOrHttp,
  idOrNull,
  listFrom,
  member,
  nonEmptyText,
  objectOrNull,
  seg,
  serviceRequest,
  url,
  write,
  type Id,
  type JsonObject,
} from "./request";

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

/** What a conversation's load tells about its group; empty for conversations that are no groups. */
export interface ConversationGroup {
  topics: Topic[];
  canCreateTopics: boolean;
  group: Group | null;
  members: Member[];
}

export const noGroup: ConversationGroup = {
  topics: [],
  canCreateTopics: false,
  group: null,
  members: [],
};

const groupsPath = "/v2/comm/v1/groups";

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

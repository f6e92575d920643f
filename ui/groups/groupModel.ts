import type { ConversationGroup, Group, GroupPermissions, Member } from "../service/groups";
import type { JsonObject } from "../service/request";
import { asText } from "../service/messageRecord";

/** The default rights of members, in the order the settings form lists them. */
export const permissionFields: readonly (keyof GroupPermissions)[] = [
  "send_messages",
  "send_media",
  "add_reactions",
  "add_comments",
  "invite_users",
];

export const permissionLabels: Readonly<Record<keyof GroupPermissions, string>> = {
  send_messages: "Отправлять сообщения",
  send_media: "Отправлять медиа и файлы",
  add_reactions: "Ставить реакции",
  add_comments: "Писать комментарии",
  invite_users: "Приглашать участников",
};

export const defaultPermissions: Readonly<GroupPermissions> = {
  send_messages: true,
  send_media: true,
  add_reactions: true,
  add_comments: true,
  invite_users: false,
};

/** A value of a group field and the words the settings form shows for it. */
export type Choice = readonly [value: string, label: string];

export const visibilityChoices: readonly Choice[] = [
  ["private", "Закрытая"],
  ["open", "Открытая"],
];

export const joinModeChoices: readonly Choice[] = [
  ["invite", "Вход: только по приглашению"],
  ["approval", "Вход: по заявке"],
  ["free", "Вход: свободный"],
];

export const historyChoices: readonly Choice[] = [
  ["since_join", "История: с момента вступления"],
  ["all", "История: вся история"],
];

export const topicIcons: readonly string[] = [
  "💬",
  "📌",
  "🔥",
  "📢",
  "💡",
  "❓",
  "🎯",
  "📚",
  "🛠",
  "🤖",
];

export const defaultTopicIcon = "💬";

export interface SettingsForm {
  title: string;
  description: string;
  visibility: string;
  joinMode: string;
  history: string;
  commentsEnabled: boolean;
  topicsEnabled: boolean;
  permissions: GroupPermissions;
}

export const initialSettingsForm: Readonly<SettingsForm> = {
  title: "",
  description: "",
  visibility: "private",
  joinMode: "invite",
  history: "since_join",
  commentsEnabled: true,
  topicsEnabled: false,
  permissions: defaultPermissions,
};

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A policy value as the service sent it; anything but a non-empty text takes the default. */
function policy(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/**
 * The members' rights as a group record states them. A record without them gets the defaults,
 * never what the form held before; a right the record leaves out is granted, except inviting,
 * which only an explicit true grants.
 */
export function permissionsOf(record: unknown): GroupPermissions {
  if (!isObject(record)) return { ...defaultPermissions };
  return {
    send_messages: record.send_messages !== false,
    send_media: record.send_media !== false,
    add_reactions: record.add_reactions !== false,
    add_comments: record.add_comments !== false,
    invite_users: record.invite_users === true,
  };
}

/** The settings form as a freshly loaded group record fills it; no record gives the initial form. */
export function settingsFormOf(group: Group | null): SettingsForm {
  if (!isObject(group)) return { ...initialSettingsForm };
  return {
    title: asText(group.title),
    description: asText(group.description),
    visibility: policy(group.visibility, "private"),
    joinMode: policy(group.join_mode, "invite"),
    history: policy(group.history_policy, "since_join"),
    commentsEnabled: group.comments_enabled !== false,
    topicsEnabled: Boolean(group.topics_enabled),
    permissions: permissionsOf(group.default_permissions),
  };
}

/**
 * The change sent when the settings are saved. A title cleared to blanks is left out (a group
 * keeps a name), whereas a cleared description is sent empty so that it can be removed. A
 * "general" conversation has no visibility, entry or history of its own, and only groups have
 * topics.
 */
export function settingsPatch(form: SettingsForm, kind: string): JsonObject {
  const patch: JsonObject = {};
  const title = form.title.trim();
  if (title) patch.title = title;
  patch.description = form.description.trim();
  if (kind !== "general") {
    patch.visibility = form.visibility;
    patch.join_mode = form.joinMode;
    patch.history_policy = form.history;
  }
  patch.comments_enabled = form.commentsEnabled;
  if (kind === "group") patch.topics_enabled = form.topicsEnabled;
  patch.default_permissions = { ...form.permissions };
  return patch;
}

/** Owners, admins and whoever the service says may manage see the settings. */
export function canManageGroup(group: Group | null): boolean {
  if (!isObject(group)) return false;
  return group.can_manage === true || group.my_role === "owner" || group.my_role === "admin";
}

/** "Ваша роль: …" with the visibility word, or nothing when the record names no role. */
export function roleLine(group: Group | null): string {
  if (!isObject(group)) return "";
  const role = asText(group.my_role);
  if (!role) return "";
  const visibility = asText(group.visibility);
  if (!visibility) return `Ваша роль: ${role}`;
  const word = visibility === "open" || visibility === "public" ? "Публичный" : "Закрытый";
  return `Ваша роль: ${role} • ${word}`;
}

export function memberName(member: Member): string {
  return (
    asText(member.display_name) || asText(member.name) || asText(member.username) || "Участник"
  );
}

/** The role worth showing beside a member: none for plain members. */
export function memberRole(member: Member): string {
  const role = asText(member.role);
  return role === "member" ? "" : role;
}

/** The members the tab lists; the rest of a large group costs nothing. */
export const shownMemberLimit = 30;

/** The part of the group state that belongs to one conversation's load. */
export interface GroupView {
  chatId: string;
  /** The chat list's group state last seen, to notice the next reset or load. */
  source: ConversationGroup;
  /** What the tab shows: the load of this conversation, or nothing yet. */
  shown: ConversationGroup;
  form: SettingsForm;
  inviteLink: string | null;
  notice: string | null;
}

export interface NewTopic {
  title: string;
  icon: string;
}

/** What the group's tab and topic dialog can do; the group info hook provides it. */
export interface GroupInfoActions {
  changeForm: (change: Partial<SettingsForm>) => void;
  changePermission: (field: keyof GroupPermissions, on: boolean) => void;
  saveSettings: () => Promise<void>;
  createInviteLink: () => Promise<void>;
  changeNewTopic: (change: Partial<NewTopic>) => void;
  createTopicFromTab: () => Promise<void>;
  openTopicDialog: () => void;
  closeTopicDialog: () => void;
  createTopicFromDialog: () => Promise<void>;
}

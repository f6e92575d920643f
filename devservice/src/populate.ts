import {
  badRequest,
  optionalEnum,
  optionalString,
  requireString,
  type JsonObject,
} from "./http.ts";
import type { Conversation, Membership, Topic, User } from "./state.ts";
import { nowIso, type World } from "./world.ts";

/** As many topics as a group may hold through the service's own topic route. */
export const MAX_TOPICS = 50;
/** Enough people for any group a test or benchmark needs, small enough to keep the state file sane. */
export const MAX_NEW_MEMBERS = 10_000;

const TOPIC_ICONS = ["💬", "📌", "🔥", "📢", "💡", "❓", "🎯", "📚", "🛠", "🤖"];

/** A group ready to be filled: who owns it and who is in it besides. */
export interface GroupOrder {
  owner: User;
  title: string;
  kind: "group" | "channel";
  visibility: "private" | "open";
  joinMode: "invite" | "approval" | "free";
  description: string;
  /** Existing people who join as plain members. */
  members: User[];
  /** How many people are made up for the group; they join as plain members and cannot log in. */
  newMembers: number;
  /** How many topics the group gets (topics are switched on when there are any). */
  topics: number;
}

/**
 * Reads an order from a control request. People are looked up by the caller (`person`), so the
 * control interface's rules for naming them hold here too.
 */
export function readGroupOrder(body: JsonObject, person: (ref: unknown) => User): GroupOrder {
  const kind = optionalEnum(body, "kind", ["group", "channel"] as const) ?? "group";
  const visibility = optionalEnum(body, "visibility", ["private", "open"] as const) ?? "private";
  const joinMode =
    optionalEnum(body, "join_mode", ["invite", "approval", "free"] as const) ??
    (visibility === "open" ? "free" : "invite");
  const given = body.members ?? [];
  if (!Array.isArray(given)) throw badRequest("«members» должен быть массивом");
  const owner = person(body.owner);
  const members: User[] = [];
  for (const ref of given) {
    const user = person(ref);
    if (user.id !== owner.id && !members.includes(user)) members.push(user);
  }
  const newMembers = count(body, "new_members", MAX_NEW_MEMBERS);
  const topics = count(body, "topics", MAX_TOPICS);
  if (topics > 0 && kind !== "group") throw badRequest("Темы бывают только в группах");
  return {
    owner,
    title: requireString(body, "title", { trim: true, max: 128 }),
    kind,
    visibility,
    joinMode,
    description:
      optionalString(body, "description", { allowEmpty: true, max: 1000, trim: true }) ?? "",
    members,
    newMembers,
    topics,
  };
}

function count(body: JsonObject, key: string, max: number): number {
  const value = body[key];
  if (value === undefined || value === null) return 0;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0 || value > max)
    throw badRequest(`«${key}» должен быть целым числом от 0 до ${max}`);
  return value;
}

/**
 * Creates the group in one step, with the made-up people it needs, and stores the state once.
 * The same group could be built through the public routes, but a thousand joins would each
 * rewrite the state file.
 */
export function createGroup(world: World, order: GroupOrder): Conversation {
  const now = nowIso(world.state);
  const member = (user_id: string, role: Membership["role"]): Membership => ({
    user_id,
    role,
    joined_at: now,
    unread: 0,
    muted: false,
    archived: false,
    hidden: false,
    cleared_at: null,
  });
  const members = [
    member(order.owner.id, "owner"),
    ...order.members.map((u) => member(u.id, "member")),
  ];
  for (let i = 0; i < order.newMembers; i += 1) {
    const user = madeUpPerson(world);
    world.state.users.push(user);
    members.push(member(user.id, "member"));
  }
  const topics: Topic[] = Array.from({ length: order.topics }, (_, i) => ({
    id: world.nextId("t"),
    title: `Тема ${i + 1}`,
    icon: TOPIC_ICONS[i % TOPIC_ICONS.length],
    created_at: now,
  }));
  const conv: Conversation = {
    id: world.nextId("c"),
    kind: order.kind,
    title: order.title,
    description: order.description,
    avatar_url: null,
    created_at: now,
    updated_at: now,
    members,
    group: {
      visibility: order.visibility,
      join_mode: order.joinMode,
      history_policy: "all",
      comments_enabled: order.kind === "group",
      topics_enabled: topics.length > 0,
      default_permissions: {
        send_messages: true,
        send_media: true,
        add_reactions: true,
        add_comments: true,
        invite_users: false,
      },
      join_requests: [],
    },
    topics,
    invites: [],
    pinned_message_id: null,
  };
  world.state.conversations.push(conv);
  world.commit();
  return conv;
}

function madeUpPerson(world: World): User {
  const id = world.nextId("u-p");
  const n = id.slice("u-p".length);
  return {
    id,
    name: `Собеседник ${n}`,
    username: `person${n}`,
    email: `person${n}@people.kivo.test`,
    phone: "",
    password_hash: null,
    avatar_url: null,
  };
}

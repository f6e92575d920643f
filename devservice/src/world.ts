import { forbidden, notFound } from "./http.ts";
import type {
  Attachment,
  Conversation,
  Device,
  Folder,
  Membership,
  Message,
  State,
  StateFile,
  Topic,
  User,
} from "./state.ts";

/** The topic id the client uses for messages outside every topic. */
export const GENERAL_TOPIC = "general";

const GROUP_KINDS = new Set(["group", "channel", "general"]);

/**
 * The service's data with the lookups and rules every endpoint shares. Mutations change `state`
 * in place and then call `commit`, which writes the whole state file atomically.
 */
export class World {
  state: State;

  constructor(
    private readonly file: StateFile,
    initial: State,
  ) {
    this.state = initial;
  }

  commit(): void {
    this.file.save(this.state);
  }

  replace(state: State): void {
    this.state = state;
    this.commit();
  }

  nextId(prefix: string): string {
    this.state.counter += 1;
    return `${prefix}${this.state.counter}`;
  }

  // ---- lookups ----

  user(id: string): User | undefined {
    return this.state.users.find((u) => u.id === id);
  }

  /** Finds a person by e-mail, nickname (with or without "@") or phone number. */
  userByLogin(ident: string): User | undefined {
    const text = ident.trim();
    const lower = text.toLowerCase();
    const nick = lower.startsWith("@") ? lower.slice(1) : lower;
    const digits = phoneDigits(text);
    return this.state.users.find(
      (u) =>
        u.email.toLowerCase() === lower ||
        u.username.toLowerCase() === nick ||
        u.id === text ||
        (digits.length >= 10 && phoneDigits(u.phone) === digits),
    );
  }

  conversation(id: string): Conversation | undefined {
    return this.state.conversations.find((c) => c.id === id);
  }

  membership(conv: Conversation, userId: string): Membership | undefined {
    return conv.members.find((m) => m.user_id === userId);
  }

  /** The conversation when the user belongs to it; 404 otherwise, so outsiders learn nothing. */
  memberConversation(id: string, userId: string): { conv: Conversation; me: Membership } {
    const conv = this.conversation(id);
    const me = conv && this.membership(conv, userId);
    if (!conv || !me) throw notFound("Диалог не найден");
    return { conv, me };
  }

  message(conv: Conversation, id: string): Message | undefined {
    return this.state.messages.find((m) => m.id === id && m.conversation_id === conv.id);
  }

  attachment(id: string): Attachment | undefined {
    return this.state.attachments.find((a) => a.id === id);
  }

  folder(id: string, ownerId: string): Folder | undefined {
    return this.state.folders.find((f) => f.id === id && f.owner_id === ownerId);
  }

  topic(conv: Conversation, id: string): Topic | undefined {
    return conv.topics.find((t) => t.id === id);
  }

  isGroupKind(conv: Conversation): boolean {
    return GROUP_KINDS.has(conv.kind);
  }

  canManage(conv: Conversation, me: Membership | undefined): boolean {
    if (!me) return false;
    if (conv.kind === "direct" || conv.kind === "saved") return true;
    return me.role === "owner" || me.role === "admin";
  }

  /** May this member remove or move other people's messages: group, channel and chat admins. */
  canModerate(conv: Conversation, me: Membership | undefined): boolean {
    return this.isGroupKind(conv) && (me?.role === "owner" || me?.role === "admin");
  }

  /** Messages of a conversation that this member may see, oldest first. */
  visibleMessages(conv: Conversation, me: Membership): Message[] {
    const since: string[] = [];
    if (me.cleared_at) since.push(me.cleared_at);
    if (conv.group?.history_policy === "since_join" && me.role === "member")
      since.push(me.joined_at);
    const from = since.sort().at(-1);
    return this.state.messages
      .filter((m) => m.conversation_id === conv.id && (!from || m.created_at >= from))
      .sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
  }

  /** Checks that `userId` may post into `conv` (with or without files). */
  assertCanPost(conv: Conversation, me: Membership, withFiles: boolean): void {
    if (conv.kind === "channel" && !this.canManage(conv, me)) {
      throw forbidden("Публиковать в канале могут только его администраторы");
    }
    if (conv.group && !this.canManage(conv, me)) {
      const rights = conv.group.default_permissions;
      if (!rights.send_messages) throw forbidden("В этом чате участникам запрещено писать");
      if (withFiles && !rights.send_media)
        throw forbidden("В этом чате участникам запрещено отправлять файлы");
    }
  }

  /** Stores a new message and does the bookkeeping that any new message needs. */
  addMessage(conv: Conversation, message: Omit<Message, "id" | "created_at">): Message {
    const stored: Message = { id: this.nextId("m"), created_at: nowIso(this.state), ...message };
    this.state.messages.push(stored);
    conv.updated_at = stored.created_at;
    for (const m of conv.members) {
      if (m.user_id === stored.sender_id) continue;
      m.unread += 1;
      // A hidden conversation comes back to the list with the next message.
      m.hidden = false;
    }
    for (const id of stored.attachment_ids) {
      const att = this.attachment(id);
      if (att && !att.conversation_ids.includes(conv.id)) att.conversation_ids.push(conv.id);
    }
    return stored;
  }

  /** May this user read the attachment: they uploaded it or are in a conversation that has it. */
  canReadAttachment(att: Attachment, userId: string): boolean {
    if (att.uploader_id === userId) return true;
    return att.conversation_ids.some((cid) => {
      const conv = this.conversation(cid);
      return conv !== undefined && this.membership(conv, userId) !== undefined;
    });
  }

  removeConversation(conv: Conversation): void {
    this.state.conversations = this.state.conversations.filter((c) => c !== conv);
    this.state.messages = this.state.messages.filter((m) => m.conversation_id !== conv.id);
    for (const f of this.state.folders) f.conv_ids = f.conv_ids.filter((id) => id !== conv.id);
    for (const a of this.state.attachments) {
      a.conversation_ids = a.conversation_ids.filter((id) => id !== conv.id);
    }
  }

  devicesOf(userId: string): Device[] {
    return this.state.devices.filter((d) => d.user_id === userId);
  }
}

export function phoneDigits(text: string): string {
  let digits = text.replace(/\D/g, "");
  // Russian numbers are written both as +7… and 8…
  if (digits.length === 11 && digits.startsWith("8")) digits = `7${digits.slice(1)}`;
  return digits;
}

/**
 * The current time as the records carry it. Never earlier than the newest stored moment, so that
 * "oldest first" stays true even when the clock of this machine is behind the seed dates.
 */
export function nowIso(state: State): string {
  const now = new Date().toISOString();
  let newest = now;
  for (const m of state.messages) if (m.created_at > newest) newest = m.created_at;
  return newest === now ? now : new Date(Date.parse(newest) + 1000).toISOString();
}

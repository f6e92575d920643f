import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from "node:fs";
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";

export const STATE_VERSION = 1;

export type Role = "owner" | "admin" | "member";
export type ConversationKind = "direct" | "saved" | "group" | "general" | "channel";

export interface User {
  id: string;
  name: string;
  username: string;
  email: string;
  phone: string;
  /** scrypt record "salt:hash" in hex; null for people who cannot log in (crowd members). */
  password_hash: string | null;
  avatar_url: string | null;
}

export interface Membership {
  user_id: string;
  role: Role;
  joined_at: string;
  unread: number;
  muted: boolean;
  archived: boolean;
  hidden: boolean;
  /** Messages before this moment are cleared for this member ("hide / clear" of the list menu). */
  cleared_at: string | null;
}

export interface Permissions {
  send_messages: boolean;
  send_media: boolean;
  add_reactions: boolean;
  add_comments: boolean;
  invite_users: boolean;
}

export interface GroupSettings {
  visibility: "private" | "open";
  join_mode: "invite" | "approval" | "free";
  history_policy: "since_join" | "all";
  comments_enabled: boolean;
  topics_enabled: boolean;
  default_permissions: Permissions;
  join_requests: string[];
}

export interface Topic {
  id: string;
  title: string;
  icon: string;
  created_at: string;
}

export interface Invite {
  code: string;
  created_by: string;
  created_at: string;
}

export interface Conversation {
  id: string;
  kind: ConversationKind;
  /** Empty for direct chats: each side sees the other person's name. */
  title: string;
  description: string;
  avatar_url: string | null;
  created_at: string;
  updated_at: string;
  members: Membership[];
  group: GroupSettings | null;
  topics: Topic[];
  invites: Invite[];
  pinned_message_id: string | null;
}

export interface Reaction {
  user_id: string;
  emoji: string;
  at: string;
}

export interface View {
  user_id: string;
  at: string;
}

export interface Message {
  id: string;
  conversation_id: string;
  sender_id: string;
  body: string;
  created_at: string;
  edited_at: string | null;
  topic_id: string | null;
  reply_id: string | null;
  attachment_ids: string[];
  reactions: Reaction[];
  views: View[];
  forwarded_from: { conversation_id: string; message_id: string; sender_name: string } | null;
}

export interface Attachment {
  id: string;
  filename: string;
  media_type: string;
  size: number;
  /** "seed/<file>" in the seed media folder or "upload/<id>" in the state folder. */
  blob: string;
  uploader_id: string;
  conversation_ids: string[];
  no_download: boolean;
  created_at: string;
}

export interface Folder {
  id: string;
  owner_id: string;
  name: string;
  conv_ids: string[];
}

export interface Device {
  id: string;
  user_id: string;
  name: string;
  created_at: string;
  last_seen_at: string | null;
}

export interface TokenRecord {
  /** SHA-256 of the token; the token itself is never stored. */
  hash: string;
  user_id: string;
  device_id: string;
  issued_at: string;
  expires_at: string;
}

export interface State {
  version: number;
  counter: number;
  users: User[];
  conversations: Conversation[];
  messages: Message[];
  attachments: Attachment[];
  folders: Folder[];
  devices: Device[];
  tokens: TokenRecord[];
}

/**
 * Keeps the state in one JSON file. Every write goes to a temporary file that is flushed and then
 * renamed over the old one, so a crash leaves either the old or the new state, never half of one.
 */
export class StateFile {
  private writes = 0;

  constructor(readonly path: string) {
    mkdirSync(dirname(path), { recursive: true });
  }

  /** The stored state, or null when there is none or it cannot be used. */
  load(): State | null {
    let text: string;
    try {
      text = readFileSync(this.path, "utf8");
    } catch {
      return null;
    }
    try {
      const state = JSON.parse(text) as State;
      if (state.version !== STATE_VERSION || !Array.isArray(state.users)) throw new Error("old");
      return state;
    } catch {
      // Keep the unusable file for inspection instead of overwriting it silently.
      const aside = `${this.path}.unusable-${Date.now()}`;
      renameSync(this.path, aside);
      process.stderr.write(`devservice: state file was unusable, kept as ${aside}\n`);
      return null;
    }
  }

  save(state: State): void {
    const tmp = join(dirname(this.path), `.state.${process.pid}.${++this.writes}.tmp`);
    const data = Buffer.from(JSON.stringify(state));
    const fd = openSync(tmp, "w", 0o600);
    try {
      writeSync(fd, data);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    try {
      renameSync(tmp, this.path);
    } catch (err) {
      rmSync(tmp, { force: true });
      throw err;
    }
  }
}

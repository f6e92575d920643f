import type { Attachment, Conversation, Device, Folder, Message, Topic, User } from "./state.ts";
import type { World } from "./world.ts";

/** The user as the login answer and other people's views of them carry it. */
export function userRecord(u: User) {
  return {
    id: u.id,
    name: u.name,
    username: u.username,
    email: u.email,
    phone: u.phone,
    avatar_url: u.avatar_url,
  };
}

/** A person in search results and member lists. */
export function userSummary(u: User) {
  return {
    id: u.id,
    user_id: u.id,
    display_name: u.name,
    name: u.name,
    nickname: u.username,
    username: u.username,
  };
}

export function attachmentRecord(a: Attachment) {
  return {
    id: a.id,
    filename: a.filename,
    media_type: a.media_type,
    size: a.size,
    url: `/v2/comm/v1/attachments/${a.id}`,
    no_download: a.no_download,
  };
}

export function topicRecord(t: Topic) {
  return { id: t.id, title: t.title, icon: t.icon };
}

export function folderRecord(f: Folder) {
  return { id: f.id, name: f.name, conv_ids: [...f.conv_ids] };
}

export function deviceRecord(d: Device, currentDeviceId: string | null) {
  return {
    device_id: d.id,
    device_name: d.name,
    created_at: d.created_at,
    last_seen_at: d.last_seen_at,
    current: d.id === currentDeviceId,
  };
}

/** A message as one particular member sees it (`is_own` and `mine` depend on the viewer). */
export function messageRecord(world: World, m: Message, viewerId: string) {
  const sender = world.user(m.sender_id);
  const counts = new Map<string, { emoji: string; count: number; mine: boolean }>();
  for (const r of m.reactions) {
    const entry = counts.get(r.emoji) ?? { emoji: r.emoji, count: 0, mine: false };
    entry.count += 1;
    entry.mine ||= r.user_id === viewerId;
    counts.set(r.emoji, entry);
  }
  const record: Record<string, unknown> = {
    id: m.id,
    conversation_id: m.conversation_id,
    sender_id: m.sender_id,
    sender_name: sender?.name ?? "Удалённый пользователь",
    sender_username: sender?.username ?? null,
    is_own: m.sender_id === viewerId,
    body: m.body,
    text: m.body,
    created_at: m.created_at,
    edited_at: m.edited_at,
    views_count: m.views.length,
    reactions: [...counts.values()],
    attachments: m.attachment_ids
      .map((id) => world.attachment(id))
      .filter((a): a is Attachment => a !== undefined)
      .map(attachmentRecord),
  };
  if (m.topic_id) record.topic_id = m.topic_id;
  if (m.reply_id) {
    record.reply_id = m.reply_id;
    const conv = world.conversation(m.conversation_id);
    const original = conv && world.message(conv, m.reply_id);
    if (original) {
      record.reply_author = world.user(original.sender_id)?.name ?? "Сообщение";
      record.reply_text = original.body !== "" ? shorten(original.body, 200) : "Вложение";
    } else {
      record.reply_author = "Сообщение";
      record.reply_text = "Сообщение удалено";
    }
  }
  if (m.forwarded_from) record.forwarded_from = m.forwarded_from;
  const conv = world.conversation(m.conversation_id);
  record.pinned = conv?.pinned_message_id === m.id;
  return record;
}

/** The conversation as one member's list shows it. */
export function conversationRecord(world: World, conv: Conversation, viewerId: string) {
  const me = world.membership(conv, viewerId)!;
  let title = conv.title;
  let avatar = conv.avatar_url;
  let peerId: string | null = null;
  if (conv.kind === "direct") {
    const peer = conv.members.find((m) => m.user_id !== viewerId);
    const person = peer && world.user(peer.user_id);
    title = person?.name ?? "Удалённый пользователь";
    avatar = person?.avatar_url ?? null;
    peerId = person?.id ?? null;
  }
  const visible = world.visibleMessages(conv, me);
  const last = visible.at(-1);
  const pinned = conv.pinned_message_id
    ? world.state.messages.find((m) => m.id === conv.pinned_message_id)
    : undefined;
  return {
    id: conv.id,
    title,
    kind: conv.kind,
    members_count: conv.members.length,
    unread: me.unread,
    muted: me.muted,
    archived: me.archived,
    // The client shows this as the pinned bar, so a pinned message takes the place of the text.
    description: pinned ? pinnedPreview(pinned) : conv.description,
    avatar_url: avatar,
    updated_at: last?.created_at ?? conv.updated_at,
    last_body: last ? (last.body !== "" ? last.body : "📎 Вложение") : "",
    last_message_id: last?.id ?? null,
    pinned_message_id: conv.pinned_message_id,
    peer_user_id: peerId,
    my_role: me.role,
  };
}

function pinnedPreview(m: Message): string {
  return m.body !== "" ? shorten(m.body, 200) : "📎 Вложение";
}

export function groupRecord(world: World, conv: Conversation, viewerId: string) {
  const me = world.membership(conv, viewerId);
  const settings = conv.group!;
  return {
    id: conv.id,
    kind: conv.kind,
    title: conv.title,
    description: conv.description,
    avatar_url: conv.avatar_url,
    visibility: settings.visibility,
    join_mode: settings.join_mode,
    history_policy: settings.history_policy,
    comments_enabled: settings.comments_enabled,
    topics_enabled: settings.topics_enabled,
    default_permissions: { ...settings.default_permissions },
    members_count: conv.members.length,
    is_member: me !== undefined,
    my_role: me?.role ?? null,
    can_manage: world.canManage(conv, me),
    created_at: conv.created_at,
  };
}

export function shorten(text: string, max: number): string {
  const chars = [...text];
  return chars.length <= max ? text : `${chars.slice(0, max - 1).join("")}…`;
}

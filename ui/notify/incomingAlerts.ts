import { toMessageItem } from "../service/messageRecord";
import type { Folder } from "../service/conversations";
import { isGroupKind, type ChatItem } from "../service/chatRecord";

/** The user's three notification switches. */
export interface AlertSwitches {
  sound: boolean;
  desktop: boolean;
  preview: boolean;
}

/** What the page is showing, and to whom, when a message arrives or held alerts are due. */
export interface AlertContext {
  hasToken: boolean;
  /** The logged-in user's id, when the session knows it. */
  userId?: string;
  switches: AlertSwitches;
  chats: readonly ChatItem[];
  folders: readonly Folder[];
  mutedFolders: readonly string[];
  selectedChatId: string;
  /** The window has the focus and is not minimised. */
  focused: boolean;
}

/**
 * How often the desktop may be told. Each conversation has one notification, replaced with the
 * new count at most once per `updateGapMs`; at most `maxNewPerWindow` conversations get a
 * notification of their own per `windowMs`, and conversations beyond that share one summary
 * notification (replaced like a conversation's). The sound plays at most once per `soundGapMs`.
 * A replacement that a limit holds back is shown as soon as the limit allows.
 */
export interface AlertLimits {
  updateGapMs: number;
  windowMs: number;
  maxNewPerWindow: number;
  soundGapMs: number;
}

export const defaultAlertLimits: AlertLimits = {
  updateGapMs: 3000,
  windowMs: 10_000,
  maxNewPerWindow: 3,
  soundGapMs: 2000,
};

/** The key of the notification shared by the conversations beyond the limit. */
export const SUMMARY_KEY = "summary";

/** The key of a conversation's own notification. */
export function conversationKey(conversationId: string): string {
  return `conversation:${conversationId}`;
}

/** The conversation a notification key names, or null for the summary or anything else. */
export function conversationOfKey(key: string): string | null {
  return key.startsWith("conversation:") ? key.slice("conversation:".length) : null;
}

interface Shown {
  /** When the notification was last shown or replaced; null while it never has been. */
  shownAt: number | null;
  /** A newer content waits for the update gap. */
  held: boolean;
}

interface Pending {
  /** Messages since the user last saw the conversation or dismissed its notification. */
  count: number;
  sender: string;
  text: string;
  /** Told of in the summary instead of a notification of its own. */
  inSummary: boolean;
}

export interface AlertState {
  pending: Readonly<Record<string, Pending>>;
  /** The notifications this session has on the desktop, or is about to, by key. */
  notes: Readonly<Record<string, Shown>>;
  /** When conversations got a notification of their own within the last window, oldest first. */
  raised: readonly number[];
  lastSoundAt: number | null;
  /** Keys of messages already counted, so a repeated delivery is not announced twice. */
  seen: readonly string[];
}

export type AlertAction =
  | { kind: "sound" }
  | { kind: "show"; key: string; title: string; body: string }
  | { kind: "withdraw"; key: string };

export interface AlertStep {
  state: AlertState;
  actions: AlertAction[];
}

export const initialAlertState: AlertState = {
  pending: {},
  notes: {},
  raised: [],
  lastSoundAt: null,
  seen: [],
};

const SEEN_KEPT = 500;
const PREVIEW_CHARS = 200;
const SUMMARY_TITLE = "KIVO Messenger";

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const isId = (value: unknown): value is string | number =>
  (typeof value === "string" && value !== "") || (typeof value === "number" && isFinite(value));

/** "1 новое сообщение", "2 новых сообщения", "5 новых сообщений", as the count asks. */
export function newMessagesText(count: number): string {
  const tens = count % 100;
  const ones = count % 10;
  if (ones === 1 && tens !== 11) return `${count} новое сообщение`;
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return `${count} новых сообщения`;
  return `${count} новых сообщений`;
}

export function chatsText(count: number): string {
  return count % 10 === 1 && count % 100 !== 11 ? `${count} чате` : `${count} чатах`;
}

/**
 * The text with its white space runs made single blanks and trimmed, cut to `limit` characters
 * (code points) with "…" when longer. It reads only as far as the cut: a message can be a
 * megabyte long, and a burst of such messages would otherwise stall the page.
 */
export function cut(text: string, limit = PREVIEW_CHARS): string {
  let out = "";
  let count = 0;
  let blank = false;
  for (const char of text) {
    if (/\s/.test(char)) {
      blank = count > 0;
      continue;
    }
    const needed = blank ? 2 : 1;
    if (count + needed > limit) return (blank && count < limit ? out + " " : out) + "…";
    if (blank) out += " ";
    out += char;
    count += needed;
    blank = false;
  }
  return out;
}

/** A conversation's notification: its title, and the message's text only with the preview switch. */
export function alertContent(
  chat: ChatItem,
  pending: Pick<Pending, "count" | "sender" | "text">,
  preview: boolean,
  previewChars = PREVIEW_CHARS,
): { title: string; body: string } {
  if (!preview) {
    return {
      title: chat.title,
      body: pending.count === 1 ? "Новое сообщение" : newMessagesText(pending.count),
    };
  }
  const line =
    (isGroupKind(chat.kind) ? `${pending.sender}: ` : "") +
    cut(pending.text || "Вложение", previewChars);
  return {
    title: chat.title,
    body: pending.count === 1 ? line : `${line}\n(${newMessagesText(pending.count)})`,
  };
}

/** The summary: how many messages in how many conversations, and, with the preview, which. */
function summaryContent(
  state: AlertState,
  context: AlertContext,
): { title: string; body: string } | null {
  const ids = Object.keys(state.pending).filter((id) => state.pending[id].inSummary);
  if (ids.length === 0) return null;
  const count = ids.reduce((sum, id) => sum + state.pending[id].count, 0);
  const head = `${newMessagesText(count)} в ${chatsText(ids.length)}`;
  if (!context.switches.preview) return { title: SUMMARY_TITLE, body: head };
  const titles = ids.map((id) => context.chats.find((c) => c.id === id)?.title ?? "").join(", ");
  return { title: SUMMARY_TITLE, body: `${head}: ${cut(titles)}` };
}

/** The conversation's chat when something may be said about it now, else null. */
export function audibleChat(conversationId: string, context: AlertContext): ChatItem | null {
  if (!context.hasToken) return null;
  const chat = context.chats.find((c) => c.id === conversationId);
  if (!chat || chat.muted) return null;
  if (context.focused && context.selectedChatId === conversationId) return null;
  const inMutedFolder = context.folders.some(
    (folder) =>
      context.mutedFolders.includes(String(folder.id)) &&
      Array.isArray(folder.conv_ids) &&
      folder.conv_ids.some((id) => String(id) === conversationId),
  );
  return inMutedFolder ? null : chat;
}

/**
 * Shows the notifications of `keys` whose update gap is over and marks the others as held. Their
 * content is built from the context of now, so a switch turned off or a conversation muted
 * meanwhile leaves a held one unsaid.
 */
function showDue(
  state: AlertState,
  keys: readonly string[],
  context: AlertContext,
  now: number,
  limits: AlertLimits,
): AlertStep {
  const notes = { ...state.notes };
  const actions: AlertAction[] = [];
  for (const key of keys) {
    const note = notes[key] ?? { shownAt: null, held: false };
    const conversationId = conversationOfKey(key);
    let content: { title: string; body: string } | null = null;
    if (context.switches.desktop) {
      if (conversationId === null) {
        content = summaryContent(state, context);
      } else {
        const chat = audibleChat(conversationId, context);
        const pending = state.pending[conversationId];
        if (chat && pending) content = alertContent(chat, pending, context.switches.preview);
      }
    }
    if (!content) {
      notes[key] = { ...note, held: false };
    } else if (note.shownAt !== null && now - note.shownAt < limits.updateGapMs) {
      notes[key] = { ...note, held: true };
    } else {
      notes[key] = { shownAt: now, held: false };
      actions.push({ kind: "show", key, ...content });
    }
  }
  return { state: { ...state, notes }, actions };
}

/**
 * What one event of the stream means for the desktop: a sound and a notification for another
 * user's new message, unless its conversation is muted (itself or through a folder), is the one
 * the user is looking at, or the switches say otherwise.
 */
export function receiveEvent(
  state: AlertState,
  event: unknown,
  context: AlertContext,
  now: number,
  limits: AlertLimits = defaultAlertLimits,
): AlertStep {
  const nothing = { state, actions: [] };
  if (!isRecord(event) || event.type !== "message") return nothing;
  const { conversation_id: rawId, message } = event;
  if (!isId(rawId) || !isRecord(message) || !isId(message.id)) return nothing;
  const conversationId = String(rawId);
  if (!context.hasToken || !context.chats.some((c) => c.id === conversationId)) return nothing;
  const own =
    message.is_own === true ||
    (context.userId !== undefined &&
      isId(message.sender_id) &&
      String(message.sender_id) === context.userId);
  if (own) return nothing;
  const key = `${conversationId}\n${String(message.id)}`;
  if (state.seen.includes(key)) return nothing;
  const seen = [...state.seen.slice(-(SEEN_KEPT - 1)), key];
  if (!audibleChat(conversationId, context)) return { state: { ...state, seen }, actions: [] };

  const actions: AlertAction[] = [];
  let lastSoundAt = state.lastSoundAt;
  if (context.switches.sound && (lastSoundAt === null || now - lastSoundAt >= limits.soundGapMs)) {
    actions.push({ kind: "sound" });
    lastSoundAt = now;
  }
  if (!context.switches.desktop) return { state: { ...state, seen, lastSoundAt }, actions };

  const item = toMessageItem(message);
  const before = state.pending[conversationId];
  let raised = state.raised.filter((at) => now - at < limits.windowMs);
  let inSummary = before?.inSummary ?? false;
  if (!before) {
    // A conversation without a notification yet gets its own while the window has room.
    if (raised.length < limits.maxNewPerWindow) raised = [...raised, now];
    else inSummary = true;
  }
  const entry: Pending = {
    count: (before?.count ?? 0) + 1,
    sender: item.sender,
    text: item.text,
    inSummary,
  };
  const next: AlertState = {
    ...state,
    seen,
    lastSoundAt,
    raised,
    pending: { ...state.pending, [conversationId]: entry },
  };
  const shown = showDue(
    next,
    [inSummary ? SUMMARY_KEY : conversationKey(conversationId)],
    context,
    now,
    limits,
  );
  return { state: shown.state, actions: [...actions, ...shown.actions] };
}

/** When the next held-back notification may be shown, or null when none waits. */
export function nextDueAt(
  state: AlertState,
  limits: AlertLimits = defaultAlertLimits,
): number | null {
  const due = Object.values(state.notes)
    .filter((note) => note.held)
    .map((note) => (note.shownAt ?? 0) + limits.updateGapMs);
  return due.length === 0 ? null : Math.min(...due);
}

/** Shows the held-back notifications whose time has come. */
export function flushHeld(
  state: AlertState,
  context: AlertContext,
  now: number,
  limits: AlertLimits = defaultAlertLimits,
): AlertStep {
  const held = Object.keys(state.notes).filter((key) => state.notes[key].held);
  return held.length === 0 ? { state, actions: [] } : showDue(state, held, context, now, limits);
}

function without<T>(record: Readonly<Record<string, T>>, keys: readonly string[]) {
  const copy = { ...record };
  for (const key of keys) delete copy[key];
  return copy;
}

/**
 * The user is looking at the conversation: its notification has said what it had to. A summary
 * that spoke only of it goes too; one that speaks of others as well is left as it is.
 */
export function conversationSeen(state: AlertState, conversationId: string): AlertStep {
  const entry = state.pending[conversationId];
  if (!entry) return { state, actions: [] };
  const pending = without(state.pending, [conversationId]);
  const summaryLeft = Object.values(pending).some((p) => p.inSummary);
  const key = entry.inSummary ? SUMMARY_KEY : conversationKey(conversationId);
  if (entry.inSummary && summaryLeft) return { state: { ...state, pending }, actions: [] };
  const note = state.notes[key];
  return {
    state: { ...state, pending, notes: without(state.notes, [key]) },
    actions: note?.shownAt != null ? [{ kind: "withdraw", key }] : [],
  };
}

/** The desktop closed a notification (the user dismissed it): what it told of starts anew. */
export function notificationClosed(state: AlertState, key: string): AlertState {
  if (!(key in state.notes)) return state;
  const conversationId = conversationOfKey(key);
  const told = Object.keys(state.pending).filter((id) =>
    conversationId === null ? state.pending[id].inSummary : id === conversationId,
  );
  return {
    ...state,
    pending: without(state.pending, told),
    notes: without(state.notes, [key]),
  };
}

/** The session ended: every notification it raised is withdrawn. */
export function resetAlerts(state: AlertState): AlertStep {
  const actions: AlertAction[] = Object.entries(state.notes)
    .filter(([, note]) => note.shownAt !== null)
    .map(([key]) => ({ kind: "withdraw", key }));
  return { state: initialAlertState, actions };
}

import type { ChatItem } from "../service/chatRecord";
import {
  alertContent,
  conversationKey,
  conversationSeen,
  defaultAlertLimits,
  flushHeld,
  initialAlertState,
  newMessagesText,
  nextDueAt,
  notificationClosed,
  receiveEvent,
  resetAlerts,
  SUMMARY_KEY,
  type AlertAction,
  type AlertContext,
  type AlertState,
} from "./incomingAlerts";

function chat(id: string, title: string, extra: Partial<ChatItem> = {}): ChatItem {
  return {
    id,
    title,
    initials: "",
    color: "",
    kind: "direct",
    status: "",
    online: true,
    p2p: true,
    unread: 0,
    messages: [],
    isRemote: true,
    ...extra,
  };
}

const BORIS = chat("dm-boris", "Борис Смирнов");
const TEAM = chat("grp-team", "Команда KIVO", { kind: "group" });
const QUIET = chat("dm-quiet", "Тихий чат", { muted: true });

function context(change: Partial<AlertContext> = {}): AlertContext {
  return {
    hasToken: true,
    userId: "u-anna",
    switches: { sound: true, desktop: true, preview: true },
    chats: [BORIS, TEAM, QUIET],
    folders: [{ id: "f-work", name: "Работа", conv_ids: ["grp-team"] }],
    mutedFolders: [],
    selectedChatId: "saved",
    focused: true,
    ...change,
  };
}

let nextId = 1;
function message(conversationId: string, fields: Record<string, unknown> = {}) {
  return {
    type: "message",
    conversation_id: conversationId,
    message: {
      id: `m${nextId++}`,
      sender_id: "u-boris",
      sender_name: "Борис Смирнов",
      is_own: false,
      body: "Привет, Анна",
      ...fields,
    },
  };
}

describe("what an incoming message event raises", () => {
  const show = (id: string, title: string, body: string): AlertAction => ({
    kind: "show",
    key: conversationKey(id),
    title,
    body,
  });
  const sound: AlertAction = { kind: "sound" };

  it.each<[string, unknown, Partial<AlertContext>, AlertAction[]]>([
    [
      "another user's message in a chat that is not open",
      message("dm-boris"),
      {},
      [sound, show("dm-boris", "Борис Смирнов", "Привет, Анна")],
    ],
    [
      "a group's message names its sender",
      message("grp-team", { body: "Созвон в 15:00" }),
      {},
      [sound, show("grp-team", "Команда KIVO", "Борис Смирнов: Созвон в 15:00")],
    ],
    [
      "an attachment without text",
      message("dm-boris", { body: "" }),
      {},
      [sound, show("dm-boris", "Борис Смирнов", "Вложение")],
    ],
    [
      "sound switch off: the notification alone",
      message("dm-boris"),
      { switches: { sound: false, desktop: true, preview: true } },
      [show("dm-boris", "Борис Смирнов", "Привет, Анна")],
    ],
    [
      "desktop switch off: the sound alone",
      message("dm-boris"),
      { switches: { sound: true, desktop: false, preview: true } },
      [sound],
    ],
    [
      "preview switch off: a generic text, never the message's",
      message("dm-boris", { body: "Секретный код 4242" }),
      { switches: { sound: true, desktop: true, preview: false } },
      [sound, show("dm-boris", "Борис Смирнов", "Новое сообщение")],
    ],
    ["a muted conversation", message("dm-quiet"), {}, []],
    ["a conversation in a muted folder", message("grp-team"), { mutedFolders: ["f-work"] }, []],
    [
      "a muted folder that does not hold the conversation",
      message("dm-boris"),
      { mutedFolders: ["f-work"] },
      [sound, show("dm-boris", "Борис Смирнов", "Привет, Анна")],
    ],
    ["the user's own message (is_own)", message("dm-boris", { is_own: true }), {}, []],
    [
      "the user's own message (sender id, from another device)",
      message("dm-boris", { sender_id: "u-anna", is_own: undefined }),
      {},
      [],
    ],
    [
      "the open conversation in a focused window",
      message("dm-boris"),
      { selectedChatId: "dm-boris" },
      [],
    ],
    [
      "the open conversation in an unfocused or minimised window",
      message("dm-boris"),
      { selectedChatId: "dm-boris", focused: false },
      [sound, show("dm-boris", "Борис Смирнов", "Привет, Анна")],
    ],
    ["guest preview (no token)", message("dm-boris"), { hasToken: false }, []],
    ["a conversation that is not in the list", message("dm-unknown"), {}, []],
    ["an event of another type", { type: "typing", conversation_id: "dm-boris" }, {}, []],
    [
      "a message event without its message",
      { type: "message", conversation_id: "dm-boris" },
      {},
      [],
    ],
    [
      "a message without an id",
      { type: "message", conversation_id: "dm-boris", message: { body: "x" } },
      {},
      [],
    ],
  ])("%s", (_, event, change, expected) => {
    expect(receiveEvent(initialAlertState, event, context(change), 0).actions).toEqual(expected);
  });

  it("announces a message delivered twice only once", () => {
    const event = message("dm-boris");
    const first = receiveEvent(initialAlertState, event, context(), 0);
    expect(first.actions).toHaveLength(2);
    expect(receiveEvent(first.state, event, context(), 60_000).actions).toEqual([]);
  });

  it("cuts a long text and keeps a count once there are several", () => {
    const long = "а".repeat(300);
    const content = alertContent(BORIS, { count: 3, sender: "Борис", text: long }, true);
    expect(content.body).toBe(`${"а".repeat(200)}…\n(3 новых сообщения)`);
    expect(alertContent(BORIS, { count: 5, sender: "Б", text: "x" }, false).body).toBe(
      "5 новых сообщений",
    );
  });

  it.each([
    ["white space made single blanks and trimmed", "  Привет,\n\n  мир \t", 200, "Привет, мир"],
    ["exactly the limit", "абв где", 7, "абв где"],
    ["cut in a word", "абв где", 5, "абв г…"],
    ["cut right after a word", "абв где", 3, "абв…"],
    ["cut on the blank", "абв где", 4, "абв …"],
    ["trailing blanks beyond the limit", "абв    ", 3, "абв"],
    ["emoji counted as one character each", "😀😀😀😀", 3, "😀😀😀…"],
    ["a megabyte", `${"ж".repeat(3)} ${"я".repeat(1 << 20)}`, 5, "жжж я…"],
  ])("makes the preview of a text: %s", (_name, text, limit, body) => {
    const content = alertContent(BORIS, { count: 1, sender: "Б", text }, true, limit);
    expect(content.body).toBe(body);
  });

  it.each([
    [1, "1 новое сообщение"],
    [2, "2 новых сообщения"],
    [11, "11 новых сообщений"],
    [14, "14 новых сообщений"],
    [21, "21 новое сообщение"],
    [22, "22 новых сообщения"],
    [50, "50 новых сообщений"],
  ])("counts %i as %s", (count, text) => {
    expect(newMessagesText(count)).toBe(text);
  });
});

/** Runs events and due flushes in time order, as the page's timer would, and gathers the actions. */
function drive(events: { at: number; event: unknown }[], ctx: AlertContext, until: number) {
  let state: AlertState = initialAlertState;
  const actions: { at: number; action: AlertAction }[] = [];
  const flushUpTo = (time: number) => {
    for (let due = nextDueAt(state); due !== null && due <= time; due = nextDueAt(state)) {
      const step = flushHeld(state, ctx, due);
      state = step.state;
      actions.push(...step.actions.map((action) => ({ at: due as number, action })));
    }
  };
  for (const { at, event } of events) {
    flushUpTo(at);
    const step = receiveEvent(state, event, ctx, at);
    state = step.state;
    actions.push(...step.actions.map((action) => ({ at, action })));
  }
  flushUpTo(until);
  return { state, actions };
}

describe("a burst of messages", () => {
  const shows = (actions: { at: number; action: AlertAction }[]) =>
    actions.flatMap(({ at, action }) => (action.kind === "show" ? [{ at, ...action }] : []));

  it("in one conversation: one notification, replaced at a bounded rate, ending on the full count", () => {
    const events = Array.from({ length: 50 }, (_, i) => ({
      at: i * 10,
      event: message("dm-boris"),
    }));
    const { actions, state } = drive(events, context(), 60_000);
    // The first message at once; the other 49 in one replacement once the gap has passed.
    expect(shows(actions).map((s) => [s.at, s.key])).toEqual([
      [0, conversationKey("dm-boris")],
      [defaultAlertLimits.updateGapMs, conversationKey("dm-boris")],
    ]);
    expect(shows(actions)[1].body).toBe("Привет, Анна\n(50 новых сообщений)");
    expect(actions.filter((a) => a.action.kind === "sound")).toHaveLength(1);
    expect(nextDueAt(state)).toBeNull();
  });

  it("over 50 conversations: a few notifications of their own, the rest in one summary", () => {
    const chats = Array.from({ length: 50 }, (_, i) => chat(`dm-${i}`, `Чат ${i}`));
    const events = chats.map((c, i) => ({ at: i * 10, event: message(c.id) }));
    const { actions } = drive(events, context({ chats }), 120_000);
    const keys = new Set(shows(actions).map((s) => s.key));
    expect([...keys]).toEqual([
      conversationKey("dm-0"),
      conversationKey("dm-1"),
      conversationKey("dm-2"),
      SUMMARY_KEY,
    ]);
    expect(shows(actions).length).toBeLessThanOrEqual(6);
    const summary = shows(actions).filter((s) => s.key === SUMMARY_KEY);
    expect(summary.at(-1)?.body).toMatch(/^47 новых сообщений в 47 чатах: Чат 3, Чат 4, /);
    // Without the preview the summary names no conversation.
    const quiet = drive(
      events,
      context({ chats, switches: { sound: true, desktop: true, preview: false } }),
      120_000,
    );
    expect(
      shows(quiet.actions)
        .filter((s) => s.key === SUMMARY_KEY)
        .at(-1)?.body,
    ).toBe("47 новых сообщений в 47 чатах");
  });

  it("holds back nothing that became silent meanwhile", () => {
    const first = receiveEvent(initialAlertState, message("dm-boris"), context(), 0);
    const second = receiveEvent(first.state, message("dm-boris"), context(), 100);
    expect(second.actions.filter((a) => a.kind === "show")).toEqual([]);
    const due = nextDueAt(second.state);
    expect(due).toBe(defaultAlertLimits.updateGapMs);
    const muted = context({ chats: [{ ...BORIS, muted: true }, TEAM, QUIET] });
    const flushed = flushHeld(second.state, muted, due as number);
    expect(flushed.actions).toEqual([]);
    expect(nextDueAt(flushed.state)).toBeNull();
  });
});

describe("the notification's life", () => {
  const boris = conversationKey("dm-boris");

  it("is withdrawn when the user opens the conversation, and counts anew afterwards", () => {
    let state = receiveEvent(initialAlertState, message("dm-boris"), context(), 0).state;
    state = receiveEvent(state, message("dm-boris"), context(), 5000).state;
    const seen = conversationSeen(state, "dm-boris");
    expect(seen.actions).toEqual([{ kind: "withdraw", key: boris }]);
    expect(conversationSeen(seen.state, "dm-boris").actions).toEqual([]);
    const again = receiveEvent(seen.state, message("dm-boris"), context(), 6000);
    expect(again.actions.at(-1)).toMatchObject({ kind: "show", key: boris, body: "Привет, Анна" });
  });

  it("counts anew once the desktop has closed it", () => {
    let state = receiveEvent(initialAlertState, message("dm-boris"), context(), 0).state;
    state = notificationClosed(state, boris);
    const next = receiveEvent(state, message("dm-boris"), context(), 10_000);
    expect(next.actions.at(-1)).toMatchObject({ kind: "show", key: boris, body: "Привет, Анна" });
  });

  it("is withdrawn with every other one when the session ends", () => {
    let state = receiveEvent(initialAlertState, message("dm-boris"), context(), 0).state;
    state = receiveEvent(state, message("grp-team"), context(), 1).state;
    const reset = resetAlerts(state);
    expect(reset.actions).toEqual([
      { kind: "withdraw", key: boris },
      { kind: "withdraw", key: conversationKey("grp-team") },
    ]);
    expect(reset.state).toEqual(initialAlertState);
  });
});

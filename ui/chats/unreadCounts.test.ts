import type { ChatItem } from "../service/chatRecord";
import { toMessageItem } from "../service/messageRecord";
import { countIncoming, unreadTitle, unreadTotal, type UnreadContext } from "./unreadCounts";

const chat = (id: string, unread: number, extra: Partial<ChatItem> = {}): ChatItem => ({
  id,
  title: id,
  initials: "",
  color: "",
  kind: "direct",
  status: "",
  online: false,
  p2p: true,
  unread,
  isRemote: true,
  messages: [],
  ...extra,
});

const event = (conversationId: unknown, message: Record<string, unknown>) => ({
  type: "message",
  conversation_id: conversationId,
  message: { id: "m9", body: "привет", sender_id: "u2", ...message },
});

const base: UnreadContext = { userId: "u1", selectedChatId: "open", focused: true };
const list = [chat("open", 0), chat("other", 2, { messages: [toMessageItem({ id: "m1" })] })];
const unreadOf = (chats: ChatItem[]) => chats.map((c) => c.unread);

describe("an arriving message and the unread counters", () => {
  it.each<[string, unknown, Partial<UnreadContext>, number[]]>([
    ["another conversation's message counts", event("other", {}), {}, [0, 3]],
    ["a numeric conversation id is the same conversation", event(7, {}), {}, [0, 2]],
    ["the open conversation in the focused window is being read", event("open", {}), {}, [0, 2]],
    [
      "the open conversation counts while the window has no focus",
      event("open", {}),
      { focused: false },
      [1, 2],
    ],
    [
      "the user's own message (by sender) never counts",
      event("other", { sender_id: "u1" }),
      {},
      [0, 2],
    ],
    [
      "the user's own message (by record) never counts",
      event("other", { is_own: true }),
      {},
      [0, 2],
    ],
    [
      "a message the conversation already holds counts no more",
      event("other", { id: "m1" }),
      {},
      [0, 2],
    ],
    ["an unknown conversation changes nothing", event("gone", {}), {}, [0, 2]],
    ["another event type changes nothing", { ...event("other", {}), type: "typing" }, {}, [0, 2]],
    ["a message without an id changes nothing", event("other", { id: undefined }), {}, [0, 2]],
  ])("%s", (_name, incoming, context, expected) => {
    const after = countIncoming(list, incoming, { ...base, ...context });
    expect(unreadOf(after)).toEqual(expected);
    if (expected.join() === unreadOf(list).join()) expect(after).toBe(list);
  });

  it("counts a second delivery once, once the message was added", () => {
    const incoming = event("other", { id: "m2" });
    const once = countIncoming(list, incoming, base);
    const added = once.map((c) =>
      c.id === "other" ? { ...c, messages: [...c.messages, toMessageItem(incoming.message)] } : c,
    );
    expect(unreadOf(countIncoming(added, incoming, base))).toEqual([0, 3]);
  });
});

describe("the unread total", () => {
  const chats = [
    chat("a", 2),
    chat("muted", 5, { muted: true }),
    chat("quiet-folder", 7),
    chat("b", 1),
  ];
  const folders = [
    { id: "f1", name: "Тихая", conv_ids: ["quiet-folder"] },
    { id: "f2", name: "Рабочая", conv_ids: ["a", "b"] },
  ];

  it.each<[string, string[], number]>([
    ["leaves out a muted conversation", [], 10],
    ["leaves out the conversations of a muted folder too", ["f1"], 3],
    ["counts nothing when every folder is muted", ["f1", "f2"], 0],
  ])("%s", (_name, mutedFolders, total) => {
    expect(unreadTotal(chats, folders, mutedFolders)).toBe(total);
  });

  it.each([
    [0, "KIVO Messenger"],
    [1, "(1) KIVO Messenger"],
    [42, "(42) KIVO Messenger"],
  ])("%i unread makes the title %s", (total, title) => {
    expect(unreadTitle(total)).toBe(title);
  });
});

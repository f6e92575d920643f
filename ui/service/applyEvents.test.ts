import { describe, expect, it } from "vitest";
import { applyServiceEvents } from "./applyEvents";
import type { ChatItem } from "./chatRecord";
import { toMessageItem } from "./messageRecord";

const chat = (id: string, extra: Partial<ChatItem> = {}): ChatItem => ({
  id,
  title: id,
  initials: "X",
  color: "#000",
  kind: "direct",
  status: "",
  online: true,
  p2p: true,
  unread: 3,
  isRemote: true,
  lastPreview: "старое",
  lastTime: "08:00",
  messages: [],
  ...extra,
});

const at = new Date(2026, 0, 2, 14, 7).toISOString();
const record = (id: string | number, body: string) => ({
  id,
  body,
  sender_name: "Иван",
  created_at: at,
});
const messageEvent = (conversationId: unknown, message: unknown) => ({
  type: "message",
  conversation_id: conversationId,
  message,
});

describe("a single event", () => {
  const loaded = [toMessageItem(record("m1", "первое"))];
  const list = () => [chat("c1", { messages: loaded }), chat("42"), chat("c3")];

  it("appends to its conversation once, setting preview and time each time", () => {
    const before = list();
    const event = messageEvent("c1", record("m2", "новое"));
    const once = applyServiceEvents(before, [event]);
    expect(once[0].messages.map((m) => [m.id, m.text, m.time])).toEqual([
      ["m1", "первое", expect.any(String)],
      ["m2", "новое", "14:07"],
    ]);
    expect(once[0]).toMatchObject({ lastPreview: "новое", lastTime: "14:07", unread: 3 });
    // Only the conversation's own item changes; the other rows keep their objects.
    expect(once[1]).toBe(before[1]);
    expect(once[2]).toBe(before[2]);
    expect(once.map((c) => c.id)).toEqual(["c1", "42", "c3"]);

    const twice = applyServiceEvents(once, [event]);
    expect(twice[0].messages).toHaveLength(2);
    expect(twice).toBe(once);

    // The same message again after the row moved on: preview and time are set again.
    const moved = [{ ...once[0], lastPreview: "другое", lastTime: "15:00" }, ...once.slice(1)];
    const again = applyServiceEvents(moved, [event]);
    expect(again[0]).toMatchObject({ lastPreview: "новое", lastTime: "14:07" });
    expect(again[0].messages).toBe(moved[0].messages);
  });

  it.each([
    ["an empty text", "42", record(7, ""), "Вложение"],
    ["a numeric conversation id", 42, record(7, "привет"), "привет"],
  ])("handles %s", (_name, conversationId, message, preview) => {
    const next = applyServiceEvents(list(), [messageEvent(conversationId, message)]);
    expect(next[1].lastPreview).toBe(preview);
    // The conversation was not loaded yet: the message is its first one.
    expect(next[1].messages.map((m) => m.id)).toEqual([7]);
  });

  it.each([
    ["another type", { ...messageEvent("c1", record("m9", "x")), type: "typing" }],
    ["no type", { conversation_id: "c1", message: record("m9", "x") }],
    ["no conversation", { type: "message", message: record("m9", "x") }],
    ["no message", { type: "message", conversation_id: "c1" }],
    ["a message that is no object", messageEvent("c1", "текст")],
    ["a message without id", messageEvent("c1", { body: "x" })],
    ["a conversation id that is an object", messageEvent({ id: "c1" }, record("m9", "x"))],
    ["an unknown conversation", messageEvent("c404", record("m9", "x"))],
    ["null", null],
    ["an array", [messageEvent("c1", record("m9", "x"))]],
    ["a number", 5],
  ])("changes nothing for %s", (_name, event) => {
    const before = list();
    expect(applyServiceEvents(before, [event])).toBe(before);
  });
});

describe("a batch of events", () => {
  const texts = (c: ChatItem) => c.messages.map((m) => `${m.id}:${m.text}`);

  it("gives what applying the events one by one gives, in their order", () => {
    const before = [chat("c1", { messages: [toMessageItem(record("m1", "первое"))] }), chat("c2")];
    const batch = [
      messageEvent("c1", record("m2", "второе")),
      messageEvent("c2", record("k1", "другой чат")),
      { type: "typing", conversation_id: "c1" },
      messageEvent("c1", record("m3", "третье")),
      messageEvent("c404", record("x", "неизвестный")),
      messageEvent("c1", { body: "без id" }),
      // A repeat comes last: it appends nothing but still sets the preview.
      messageEvent("c1", record("m2", "второе")),
    ];
    const together = applyServiceEvents(before, batch);
    const oneByOne = batch.reduce<ChatItem[]>((list, e) => applyServiceEvents(list, [e]), before);
    expect(together).toEqual(oneByOne);
    expect(texts(together[0])).toEqual(["m1:первое", "m2:второе", "m3:третье"]);
    expect(together[0].lastPreview).toBe("второе");
    expect(texts(together[1])).toEqual(["k1:другой чат"]);
    expect(together[1].lastPreview).toBe("другой чат");
  });

  it("appends a message repeated within the batch once", () => {
    const event = messageEvent("c1", record("m7", "дважды"));
    const next = applyServiceEvents([chat("c1")], [event, event, event]);
    expect(texts(next[0])).toEqual(["m7:дважды"]);
  });

  it("returns the same list when none of its events applies", () => {
    const before = [chat("c1")];
    const batch = [{ type: "typing" }, messageEvent("c404", record("x", "?")), null];
    expect(applyServiceEvents(before, batch)).toBe(before);
  });
});

describe("conversations that are not open", () => {
  const messages = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) => toMessageItem(record(`m${from + i}`, "")));
  const pushed = (conversationId: string, from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) =>
      messageEvent(conversationId, record(`m${from + i}`, `текст ${from + i}`)),
    );
  const ids = (c: ChatItem) => c.messages.map((m) => m.id);
  const range = (from: number, to: number) => messages(from, to).map((m) => m.id);

  it.each([
    ["loaded ones and pushed ones beyond the limit", 1, 100, 101, 130, range(31, 130)],
    ["a batch longer than the limit on its own", 0, -1, 1, 250, range(151, 250)],
    ["a few, under the limit", 1, 10, 11, 20, range(1, 20)],
  ])("keep the newest messages: %s", (_name, loadedFrom, loadedTo, from, to, expected) => {
    const before = [
      chat("open", { messages: messages(loadedFrom, loadedTo) }),
      chat("closed", { messages: messages(loadedFrom, loadedTo) }),
    ];
    const next = applyServiceEvents(
      before,
      [...pushed("open", from, to), ...pushed("closed", from, to)],
      {
        openChatId: "open",
        keptWhileClosed: 100,
      },
    );
    expect(ids(next[1])).toEqual(expected);
    expect(next[1].lastPreview).toBe(`текст ${to}`);
    // The open conversation keeps everything, loaded and pushed.
    expect(ids(next[0])).toEqual([...range(loadedFrom, loadedTo), ...range(from, to)]);
  });
});

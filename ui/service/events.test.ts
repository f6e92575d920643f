import { describe, expect, it, vi } from "vitest";
import { fakeSockets } from "../test/fakeWebSocket";
import type { ChatItem } from "./chatRecord";
import { applyServiceEvent, eventStreamUrl, openEventStream } from "./events";
import { toMessageItem } from "./messageRecord";

describe("stream URL", () => {
  it.each([
    ["https://127.0.0.1:8443", "abc", "wss://127.0.0.1:8443/v2/comm/ws?token=abc"],
    ["http://localhost:8080", "t", "ws://localhost:8080/v2/comm/ws?token=t"],
    [
      "https://127.0.0.1:8443",
      "a b/+?&=#ю",
      "wss://127.0.0.1:8443/v2/comm/ws?token=a%20b%2F%2B%3F%26%3D%23%D1%8E",
    ],
  ])("%s with %s", (base, token, url) => {
    expect(eventStreamUrl(base, token)).toBe(url);
  });
});

describe("openEventStream", () => {
  function open(token = "tok") {
    const fake = fakeSockets();
    const onEvent = vi.fn();
    const onConnected = vi.fn();
    const stream = openEventStream(token, onEvent, onConnected, {
      baseUrl: "https://127.0.0.1:9",
      Socket: fake.Socket,
    });
    return { ...fake, stream, onEvent, onConnected };
  }

  it("opens nothing without a token", () => {
    const { stream, sockets } = open("");
    expect(stream).toBeNull();
    expect(sockets).toHaveLength(0);
  });

  it("reports parsed frames and drops the rest", () => {
    const { sockets, onEvent } = open("x y");
    expect(sockets.map((s) => s.url)).toEqual(["wss://127.0.0.1:9/v2/comm/ws?token=x%20y"]);
    const socket = sockets[0];
    socket.accept();
    socket.receive('{"type":"ready"}');
    socket.receive("not json {");
    socket.receive("");
    socket.receive(new ArrayBuffer(4));
    socket.receive("[1,2]");
    expect(onEvent.mock.calls).toEqual([[{ type: "ready" }], [[1, 2]]]);
  });

  it.each([
    ["a close", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.closed()],
    ["an error", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.fail()],
  ])("turns the flag on at open and off at %s", (_name, end) => {
    const { sockets, onConnected } = open();
    sockets[0].accept();
    expect(onConnected.mock.calls).toEqual([[true]]);
    end(sockets[0]);
    expect(onConnected).toHaveBeenLastCalledWith(false);
    expect(sockets).toHaveLength(1);
  });

  it("is silent once closed, though the socket's own notices come later", () => {
    const { stream, sockets, onEvent, onConnected } = open();
    const socket = sockets[0];
    stream!.close();
    stream!.close();
    expect(socket.closeCalls).toBe(1);
    socket.accept();
    socket.receive('{"type":"message"}');
    socket.closed();
    expect(onEvent).not.toHaveBeenCalled();
    expect(onConnected).not.toHaveBeenCalled();
  });
});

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

describe("applyServiceEvent", () => {
  const loaded = [toMessageItem(record("m1", "первое"))];
  const list = () => [chat("c1", { messages: loaded }), chat("42"), chat("c3")];

  it("appends to its conversation once, setting preview and time each time", () => {
    const before = list();
    const event = messageEvent("c1", record("m2", "новое"));
    const once = applyServiceEvent(before, event);
    expect(once[0].messages.map((m) => [m.id, m.text, m.time])).toEqual([
      ["m1", "первое", expect.any(String)],
      ["m2", "новое", "14:07"],
    ]);
    expect(once[0]).toMatchObject({ lastPreview: "новое", lastTime: "14:07", unread: 3 });
    // Only the conversation's own item changes; the other rows keep their objects.
    expect(once[1]).toBe(before[1]);
    expect(once[2]).toBe(before[2]);
    expect(once.map((c) => c.id)).toEqual(["c1", "42", "c3"]);

    const twice = applyServiceEvent(once, event);
    expect(twice[0].messages).toHaveLength(2);
    expect(twice).toBe(once);

    // The same message again after the row moved on: preview and time are set again.
    const moved = [{ ...once[0], lastPreview: "другое", lastTime: "15:00" }, ...once.slice(1)];
    const again = applyServiceEvent(moved, event);
    expect(again[0]).toMatchObject({ lastPreview: "новое", lastTime: "14:07" });
    expect(again[0].messages).toBe(moved[0].messages);
  });

  it.each([
    ["an empty text", "42", record(7, ""), "Вложение"],
    ["a numeric conversation id", 42, record(7, "привет"), "привет"],
  ])("handles %s", (_name, conversationId, message, preview) => {
    const next = applyServiceEvent(list(), messageEvent(conversationId, message));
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
    expect(applyServiceEvent(before, event)).toBe(before);
  });
});

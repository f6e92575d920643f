import { describe, expect, it, vi } from "vitest";
import { fakeSockets } from "../test/fakeWebSocket";
import { eventStreamUrl, openEventStream } from "./events";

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

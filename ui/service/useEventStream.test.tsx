import { act, render, screen } from "@testing-library/react";
import { StrictMode, useEffect } from "react";
import { fakeSockets } from "../test/fakeWebSocket";
import { streamBatchApplied } from "../test/streamBatch";
import type { SocketClass } from "./events";
import { useEventStream } from "./useEventStream";

const batches: unknown[][] = [];

/** The session effect in miniature: a stream per token, closed when the token goes. */
function Session({ token, Socket }: { token: string | null; Socket: SocketClass }) {
  const { connected, connect } = useEventStream((batch) => batches.push(batch), Socket);
  useEffect(() => (token ? connect(token) : undefined), [token, connect]);
  return <output>{connected ? "connected" : "not connected"}</output>;
}

const flag = () => screen.getByRole("status").textContent;

function start(token: string | null) {
  const fake = fakeSockets();
  const view = render(
    <StrictMode>
      <Session token={token} Socket={fake.Socket} />
    </StrictMode>,
  );
  const as = (next: string | null) =>
    view.rerender(
      <StrictMode>
        <Session token={next} Socket={fake.Socket} />
      </StrictMode>,
    );
  return { ...fake, as, view };
}

beforeEach(() => {
  batches.length = 0;
});

describe("the session's event stream", () => {
  it("is one open stream per session, closed when the session changes or ends", async () => {
    const { sockets, open, as } = start("first");
    expect(open().map((s) => s.url)).toEqual([expect.stringMatching(/token=first$/)]);
    act(() => open()[0].accept());
    expect(flag()).toBe("connected");

    const [firstStream] = open();
    as("second");
    expect(firstStream.closeCalls).toBe(1);
    expect(open().map((s) => s.url)).toEqual([expect.stringMatching(/token=second$/)]);
    expect(flag()).toBe("not connected");
    act(() => open()[0].accept());
    // The first stream's close notice arrives late and must not touch the second one's flag.
    act(() => firstStream.closed());
    expect(flag()).toBe("connected");

    act(() => open()[0].receive('{"type":"message","n":1}'));
    act(() => firstStream.receive('{"type":"message","n":0}'));
    act(() => open()[0].receive('{"type":"message","n":2}'));
    await streamBatchApplied();
    expect(batches).toEqual([
      [
        { type: "message", n: 1 },
        { type: "message", n: 2 },
      ],
    ]);

    // A frame still waiting for its batch when the session ends is never delivered.
    act(() => open()[0].receive('{"type":"message","n":3}'));
    const count = sockets.length;
    as(null);
    await streamBatchApplied();
    expect(batches).toHaveLength(1);
    expect(open()).toEqual([]);
    expect(flag()).toBe("not connected");
    expect(sockets).toHaveLength(count);
  });

  it.each([
    ["closed by the service", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.closed()],
    ["failing", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.fail()],
  ])("stays down after %s, with no new stream", (_name, end) => {
    const { sockets, as } = start("tok");
    act(() => sockets.at(-1)!.accept());
    expect(flag()).toBe("connected");
    const count = sockets.length;
    act(() => end(sockets.at(-1)!));
    expect(flag()).toBe("not connected");
    as("tok");
    expect(sockets).toHaveLength(count);
    expect(flag()).toBe("not connected");
  });

  it("opens nothing without a token", () => {
    const { sockets } = start(null);
    expect(sockets).toHaveLength(0);
    expect(flag()).toBe("not connected");
  });
});

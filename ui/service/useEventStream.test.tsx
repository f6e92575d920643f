import { act, render, screen } from "@testing-library/react";
import { StrictMode, useEffect } from "react";
import { fakeSockets } from "../test/fakeWebSocket";
import { BATCH_DELAY_MS } from "./eventBatcher";
import type { SocketClass } from "./events";
import { useEventStream } from "./useEventStream";

const batches: unknown[][] = [];
const reconnects = { n: 0 };

/** The session effect in miniature: a stream per token, closed when the token goes. */
function Session({ token, Socket }: { token: string | null; Socket: SocketClass }) {
  const { connected, connect } = useEventStream(
    { onEvents: (batch) => batches.push(batch), onReconnected: () => (reconnects.n += 1) },
    { Socket, random: () => 0 },
  );
  useEffect(() => (token ? connect(token) : undefined), [token, connect]);
  return <output>{connected ? "connected" : "not connected"}</output>;
}

function dispatch(name: string, detail: unknown) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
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
  reconnects.n = 0;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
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
    act(() => vi.advanceTimersByTime(BATCH_DELAY_MS));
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
    act(() => vi.advanceTimersByTime(BATCH_DELAY_MS));
    expect(batches).toHaveLength(1);
    expect(open()).toEqual([]);
    expect(flag()).toBe("not connected");
    expect(sockets).toHaveLength(count);
  });

  it.each([
    ["closed by the service", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.closed(1001)],
    ["cut", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.closed()],
    ["failing", (s: ReturnType<typeof fakeSockets>["sockets"][0]) => s.fail()],
  ])("comes back by itself after being %s, one stream at a time", (_name, end) => {
    const { sockets, open } = start("tok");
    act(() => sockets.at(-1)!.accept());
    act(() => end(sockets.at(-1)!));
    expect(flag()).toBe("not connected");
    expect(open()).toEqual([]);
    act(() => vi.advanceTimersByTime(999));
    expect(open()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(open()).toHaveLength(1);
    act(() => open()[0].accept());
    expect(flag()).toBe("connected");
    expect(reconnects.n).toBe(1);
    act(() => vi.advanceTimersByTime(60_000));
    expect(open()).toHaveLength(1);
  });

  it.each([
    ["the host reports the network back", () => dispatch("kivo-network", { available: true })],
    ["the page goes online", () => window.dispatchEvent(new Event("online"))],
  ])("tries at once when %s", (_name, back) => {
    const { sockets, open } = start("tok");
    act(() => sockets.at(-1)!.accept());
    act(() => sockets.at(-1)!.fail());
    act(() => vi.advanceTimersByTime(1000));
    act(() => sockets.at(-1)!.fail());
    // The second try waits two seconds; a report of the network going away changes nothing.
    act(() => dispatch("kivo-network", { available: false }));
    expect(open()).toEqual([]);
    act(() => back());
    expect(open()).toHaveLength(1);
    act(() => back());
    expect(open()).toHaveLength(1);
  });

  it("tries no more once the session has ended", () => {
    const { sockets, as } = start("tok");
    act(() => sockets.at(-1)!.accept());
    act(() => sockets.at(-1)!.closed(1001));
    const count = sockets.length;
    as(null);
    act(() => vi.advanceTimersByTime(120_000));
    act(() => window.dispatchEvent(new Event("online")));
    expect(sockets).toHaveLength(count);
    expect(flag()).toBe("not connected");
  });

  it("opens nothing without a token", () => {
    const { sockets } = start(null);
    expect(sockets).toHaveLength(0);
    expect(flag()).toBe("not connected");
  });
});

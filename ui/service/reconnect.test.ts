import { fakeSockets } from "../test/fakeWebSocket";
import { defaultReconnectPolicy, openLiveStream, reconnectDelay, type Timers } from "./reconnect";

/** A clock that moves only when the test says: every timer set, and whether it was cleared. */
function manualTimers() {
  const set: { run: () => void; ms: number; cleared: boolean; ran: boolean }[] = [];
  const timers: Timers = {
    setTimeout: (run, ms) => {
      const timer = { run, ms, cleared: false, ran: false };
      set.push(timer);
      return timer;
    },
    clearTimeout: (handle) => {
      (handle as (typeof set)[number]).cleared = true;
    },
  };
  const pending = () => set.filter((t) => !t.cleared && !t.ran);
  return {
    timers,
    set,
    pending,
    /** Runs the one timer that waits; fails when there is none or more than one. */
    fire() {
      expect(pending()).toHaveLength(1);
      const [timer] = pending();
      timer.ran = true;
      timer.run();
      return timer.ms;
    },
  };
}

function start(random = () => 0) {
  const fake = fakeSockets();
  const clock = manualTimers();
  const seen = { connected: [] as boolean[], reconnected: 0, failed: 0, events: [] as unknown[] };
  const stream = openLiveStream("tok", {
    Socket: fake.Socket,
    timers: clock.timers,
    random,
    onEvent: (event) => seen.events.push(event),
    onConnectedChange: (connected) => seen.connected.push(connected),
    onReconnected: () => (seen.reconnected += 1),
    onConnectFailed: () => (seen.failed += 1),
  })!;
  const last = () => fake.sockets.at(-1)!;
  return { ...fake, ...clock, seen, stream, last };
}

describe("the wait before the next try", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 16_000],
    [5, 30_000],
    [12, 30_000],
    [5000, 30_000],
  ])("is %i tries in: %i ms at most", (attempt, full) => {
    expect(reconnectDelay(attempt, () => 0)).toBe(full);
  });

  it("takes at most a quarter off at random, never more, never adding", () => {
    for (const attempt of [0, 3, 9]) {
      const full = reconnectDelay(attempt, () => 0);
      const draws = [0, 0.1, 0.5, 0.9, 0.999_999].map((r) => reconnectDelay(attempt, () => r));
      for (const ms of draws) {
        expect(ms).toBeGreaterThanOrEqual(full * (1 - defaultReconnectPolicy.jitter));
        expect(ms).toBeLessThanOrEqual(full);
      }
      // The dice do move it: two clients cut together do not come back together.
      expect(new Set(draws).size).toBeGreaterThan(1);
    }
  });
});

describe("the stream that comes back", () => {
  it("opens again after a drop and asks for what came meanwhile", () => {
    const { sockets, last, fire, seen, pending } = start();
    last().accept();
    expect(seen.connected).toEqual([true]);
    expect(seen.reconnected).toBe(0);

    last().closed(1001);
    expect(seen.connected).toEqual([true, false]);
    // Nothing at once: the first try waits its delay.
    expect(sockets).toHaveLength(1);
    expect(fire()).toBe(1000);
    expect(sockets).toHaveLength(2);
    expect(last().url).toMatch(/token=tok$/);
    last().accept();
    expect(seen.connected).toEqual([true, false, true]);
    expect(seen.reconnected).toBe(1);
    expect(seen.failed).toBe(0);

    last().receive('{"type":"message"}');
    expect(seen.events).toEqual([{ type: "message" }]);
    // Once it was open the count starts afresh: the next drop waits the first delay again.
    last().closed();
    expect(pending()[0].ms).toBe(1000);
  });

  it("waits twice as long after every failed try, up to the longest wait, and reports each", () => {
    const { last, fire, seen } = start();
    last().accept();
    last().closed();
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      waits.push(fire());
      last().fail();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16_000, 30_000, 30_000]);
    expect(seen.failed).toBe(7);
    expect(seen.reconnected).toBe(0);
  });

  it("tries at once when the network is back, without a second stream", () => {
    const { sockets, last, set, pending, seen, stream } = start();
    last().accept();
    // While a stream is open or opening, the network's return changes nothing.
    stream.retryNow();
    expect(sockets).toHaveLength(1);

    last().closed();
    expect(pending()).toHaveLength(1);
    stream.retryNow();
    expect(sockets).toHaveLength(2);
    expect(pending()).toEqual([]);
    expect(set[0].cleared).toBe(true);
    stream.retryNow();
    expect(sockets).toHaveLength(2);
    last().accept();
    expect(seen.reconnected).toBe(1);
  });

  it("stops for good when closed: no try, no notice, no second close", () => {
    const { sockets, last, pending, seen, stream } = start();
    last().accept();
    last().closed();
    expect(pending()).toHaveLength(1);
    stream.close();
    expect(pending()).toEqual([]);
    stream.retryNow();
    expect(sockets).toHaveLength(1);

    // Closed while a try is open: that socket is closed and its late notice starts nothing.
    const other = start();
    other.stream.close();
    expect(other.last().closeCalls).toBe(1);
    other.last().closed();
    expect(other.pending()).toEqual([]);
    expect(other.seen.connected).toEqual([]);
    expect(seen.connected).toEqual([true, false]);
  });

  it.each([4001, 4401, 4403])(
    "does not try again when the service refuses the token (close code %i)",
    (code) => {
      const { sockets, last, pending, seen, stream } = start();
      last().accept();
      last().closed(code);
      expect(seen.failed).toBe(1);
      expect(pending()).toEqual([]);
      stream.retryNow();
      expect(sockets).toHaveLength(1);
    },
  );

  it("opens nothing without a token", () => {
    const fake = fakeSockets();
    const stream = openLiveStream("", {
      Socket: fake.Socket,
      onEvent: () => {},
      onConnectedChange: () => {},
      onReconnected: () => {},
      onConnectFailed: () => {},
    });
    expect(stream).toBeNull();
    expect(fake.sockets).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BATCH_DELAY_MS, createEventBatcher } from "./eventBatcher";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the event batcher", () => {
  it("hands a burst over once, in order, after the delay", () => {
    const batches: unknown[][] = [];
    const batcher = createEventBatcher((events) => batches.push(events));
    for (let i = 0; i < 1000; i += 1) batcher.push({ n: i });
    vi.advanceTimersByTime(BATCH_DELAY_MS - 1);
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(batches).toHaveLength(1);
    expect(batches[0]).toEqual(Array.from({ length: 1000 }, (_, i) => ({ n: i })));

    // The next event starts a batch of its own.
    batcher.push("later");
    vi.advanceTimersByTime(BATCH_DELAY_MS);
    expect(batches).toEqual([batches[0], ["later"]]);
  });

  it("delivers nothing after it is cancelled, and starts afresh when used again", () => {
    const batches: unknown[][] = [];
    const batcher = createEventBatcher((events) => batches.push(events));
    batcher.push("dropped");
    batcher.cancel();
    vi.advanceTimersByTime(BATCH_DELAY_MS * 10);
    expect(batches).toEqual([]);
    batcher.push("kept");
    vi.advanceTimersByTime(BATCH_DELAY_MS);
    expect(batches).toEqual([["kept"]]);
  });
});

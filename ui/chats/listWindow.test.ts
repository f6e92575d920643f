import { rowRange, type ListMetrics } from "./listWindow";

// 64 px rows in a 640 px viewport: ten rows in view, plus the one partly uncovered while
// scrolling, plus two rows of overscan on either side.
const metrics = (scrollTop: number, over: Partial<ListMetrics> = {}): ListMetrics => ({
  scrollTop,
  viewportHeight: 640,
  rowHeight: 64,
  ...over,
});

describe("rowRange", () => {
  it.each([
    { name: "an empty list", scrollTop: 0, count: 0, start: 0, end: 0 },
    { name: "a list shorter than the viewport", scrollTop: 0, count: 5, start: 0, end: 5 },
    { name: "the top of a long list", scrollTop: 0, count: 1000, start: 0, end: 13 },
    { name: "row 500 at the top", scrollTop: 500 * 64, count: 1000, start: 498, end: 513 },
    {
      name: "halfway through row 500",
      scrollTop: 500 * 64 + 40,
      count: 1000,
      start: 498,
      end: 513,
    },
    { name: "the bottom of the list", scrollTop: 990 * 64, count: 1000, start: 988, end: 1000 },
    // The engine clamps the offset only after the shorter list is laid out.
    {
      name: "an offset left from a longer list",
      scrollTop: 900 * 64,
      count: 30,
      start: 18,
      end: 30,
    },
    {
      name: "a negative offset (elastic scrolling)",
      scrollTop: -50,
      count: 1000,
      start: 0,
      end: 13,
    },
  ])("$name: rows $start to $end", ({ scrollTop, count, start, end }) => {
    expect(rowRange(metrics(scrollTop), count, 2)).toEqual({ start, end });
  });

  it.each([
    { name: "taller rows", over: { rowHeight: 80 }, scrollTop: 100 * 80, start: 98, end: 111 },
    { name: "a taller viewport", over: { viewportHeight: 1280 }, scrollTop: 0, start: 0, end: 23 },
    // Before layout (or without one) the list assumes 720 px and 64 px rows.
    {
      name: "nothing laid out",
      over: { viewportHeight: 0, rowHeight: 0 },
      scrollTop: 0,
      start: 0,
      end: 15,
    },
  ])("$name: rows $start to $end", ({ over, scrollTop, start, end }) => {
    expect(rowRange(metrics(scrollTop, over), 1000, 2)).toEqual({ start, end });
  });
});

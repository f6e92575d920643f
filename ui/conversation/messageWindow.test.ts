import {
  ESTIMATED_ROW_EXTENT,
  covers,
  rowExtents,
  rowsAround,
  rowsAtEnd,
  rowsBetween,
} from "./messageWindow";

// Rows of 100 px each unless a case says otherwise; a 500 px view; 200 px of overscan.
const even = (count: number, extent = 100) => Array.from({ length: count }, () => extent);

describe("rowsAround", () => {
  it.each([
    { name: "an empty list", extents: [], top: 0, start: 0, end: 0, before: 0, after: 0 },
    { name: "a list shorter than the view", extents: even(3), top: 0, start: 0, end: 3 },
    { name: "the top of a long list", extents: even(1000), top: 0, start: 0, end: 7 },
    {
      name: "row 500 at the top",
      extents: even(1000),
      top: 50_000,
      start: 498,
      end: 507,
      before: 49_800,
      after: 49_300,
    },
    { name: "halfway through row 500", extents: even(1000), top: 50_050, start: 498, end: 508 },
    { name: "the end", extents: even(1000), top: 99_500, start: 993, end: 1000 },
    // The engine clamps an offset from a longer list only after laying out the shorter one.
    { name: "an offset past the end", extents: even(30), top: 90_000, start: 23, end: 30 },
    { name: "elastic scrolling above the top", extents: even(1000), top: -80, start: 0, end: 7 },
    {
      name: "rows of different heights",
      extents: [300, 50, 50, 400, 20, 20, 600, 100],
      top: 520,
      start: 1,
      end: 7,
    },
  ])("$name: rows $start to $end", ({ extents, top, start, end, before, after }) => {
    const rows = rowsAround(extents, top, 500, 200);
    expect([rows.start, rows.end]).toEqual([start, end]);
    expect(rows.before).toBe(before ?? extents.slice(0, start).reduce((a, b) => a + b, 0));
    expect(rows.after).toBe(after ?? extents.slice(end).reduce((a, b) => a + b, 0));
  });

  it("assumes a view of 720 px before the list is laid out", () => {
    expect(rowsAround(even(100), 0, 0, 0)).toMatchObject({ start: 0, end: 8 });
  });
});

describe("rowsAtEnd", () => {
  it.each([
    { name: "an empty list", extents: [], start: 0 },
    { name: "a list shorter than view and overscan", extents: even(5), start: 0 },
    { name: "a long list", extents: even(1000), start: 993 },
    { name: "a tall newest row", extents: [...even(10), 900], start: 10 },
  ])("$name starts at row $start", ({ extents, start }) => {
    expect(rowsAtEnd(extents, 500, 200)).toEqual({
      start,
      end: extents.length,
      before: start * 100,
      after: 0,
    });
  });
});

describe("covers", () => {
  it.each([
    { name: "the rows just chosen", mounted: [498, 507], top: 50_000, covered: true },
    { name: "a small scroll within the overscan", mounted: [498, 507], top: 49_950, covered: true },
    {
      name: "a scroll into the overscan's outer half",
      mounted: [498, 507],
      top: 49_850,
      covered: false,
    },
    { name: "a view past the mounted rows", mounted: [498, 507], top: 60_000, covered: false },
    // Near the ends there is no more overscan to ask for.
    { name: "the first rows at the top", mounted: [0, 7], top: 0, covered: true },
    { name: "the last rows at the end", mounted: [993, 1000], top: 99_500, covered: true },
  ])("$name: $covered", ({ mounted, top, covered }) => {
    const extents = even(1000);
    const rows = rowsBetween(extents, mounted[0], mounted[1]);
    expect(covers(rows, extents, top, 500, 200)).toBe(covered);
  });
});

describe("rowExtents", () => {
  it("uses measured extents, and for the others their mean or else the estimate", () => {
    expect(rowExtents(["a", "b"], new Map())).toEqual([ESTIMATED_ROW_EXTENT, ESTIMATED_ROW_EXTENT]);
    const measured = new Map([
      ["a", 80],
      ["c", 120],
    ]);
    expect(rowExtents(["a", "b", "c"], measured)).toEqual([80, 100, 120]);
  });
});

describe("rowsBetween", () => {
  it("clamps a window left from a longer list", () => {
    expect(rowsBetween(even(10), 40, 60)).toEqual({ start: 10, end: 10, before: 1000, after: 0 });
  });
});

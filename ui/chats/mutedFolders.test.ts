import { mutedFoldersKey as MUTED_FOLDERS_KEY } from "../platform/storage";
import { readMutedFolders, writeMutedFolders } from "./mutedFolders";

describe("muted folders storage", () => {
  beforeEach(() => localStorage.clear());

  it.each<[string | null, string[]]>([
    [null, []],
    ["не json", []],
    ['{"a":1}', []],
    ['"f1"', []],
    ['["f1", 2, null]', ["f1", "2", "null"]],
  ])("%p reads as %p", (stored, expected) => {
    if (stored !== null) localStorage.setItem(MUTED_FOLDERS_KEY, stored);
    expect(readMutedFolders()).toEqual(expected);
  });

  it("writes a JSON array that reads back", () => {
    writeMutedFolders(["a", "b"]);
    expect(localStorage.getItem(MUTED_FOLDERS_KEY)).toBe('["a","b"]');
    expect(readMutedFolders()).toEqual(["a", "b"]);
  });
});

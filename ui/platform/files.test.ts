import { readDroppedFiles, readPickedFiles, readUploadProgress } from "./files";

const file = { handle: "0f".repeat(16), name: "a.pdf", size: 10, mime_type: "application/pdf" };

describe("the host's file reports", () => {
  it.each([
    ["a list of files", [file], [file]],
    [
      "a file without a type",
      [{ ...file, mime_type: "" }],
      [{ ...file, mime_type: "application/octet-stream" }],
    ],
    ["a file with no size", [{ ...file, size: "10" }], [{ ...file, size: 0 }]],
    ["entries that are no files", [null, { name: "x" }, { ...file, handle: "" }, file], [file]],
    ["no list", { files: [file] }, []],
  ])("keep the files of %s", (_, answer, files) => {
    expect(readPickedFiles(answer)).toEqual(files);
  });

  it.each([
    [
      { upload_id: "up-1", sent: 5, total: 10 },
      { uploadId: "up-1", sent: 5, total: 10 },
    ],
    [{ upload_id: "up-1", sent: -1, total: 10 }, null],
    [{ upload_id: 1, sent: 5, total: 10 }, null],
    [{ upload_id: "up-1", sent: 5 }, null],
    ["up-1", null],
  ])("read an upload's progress from %j", (detail, progress) => {
    expect(readUploadProgress(detail)).toEqual(progress);
  });

  it.each([
    [
      { files: [file], x: 10, y: 20 },
      { files: [file], x: 10, y: 20 },
    ],
    [{ files: [], x: 10, y: 20 }, null],
    [{ files: [file], x: "10", y: 20 }, null],
    [{ files: [file] }, null],
    [null, null],
  ])("read a drop from %j", (detail, drop) => {
    expect(readDroppedFiles(detail)).toEqual(drop);
  });
});

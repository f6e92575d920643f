import type { Attachment } from "../service/media";
import { fileLabel, fileSizeKb, splitAttachments } from "./attachmentKinds";

const att = (id: string, media_type: string, size = 0): Attachment => ({
  id,
  filename: `${id}.bin`,
  media_type,
  size,
  url: `/files/${id}`,
  no_download: false,
});

describe("file size labels", () => {
  it.each<[unknown, number]>([
    [0, 1],
    [100, 1],
    [1535, 1],
    [1536, 2],
    [2048, 2],
    [10 * 1024 * 1024, 10240],
    [undefined, 1],
    ["12345", 1],
    [Number.NaN, 1],
  ])("%p bytes show %i КБ", (size, kb) => {
    expect(fileSizeKb(size)).toBe(kb);
  });

  it("joins the name and the size", () => {
    expect(fileLabel(att("отчёт", "application/pdf", 1536))).toBe("отчёт.bin (2 КБ)");
  });
});

describe("splitAttachments", () => {
  it("puts images first, keeping each group's order, by media type prefix in any case", () => {
    const { images, others } = splitAttachments([
      att("pdf", "application/pdf"),
      att("a", "IMAGE/PNG"),
      att("v", "video/mp4"),
      att("b", "image/jpeg"),
      att("none", ""),
    ]);
    expect(images.map((a) => a.id)).toEqual(["a", "b"]);
    expect(others.map((a) => a.id)).toEqual(["pdf", "v", "none"]);
  });
});

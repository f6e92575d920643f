import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Attachment } from "../service/media";
import { fakeBaseUrl, installFakeHost } from "../test/fakeHost";
import { AttachmentView } from "./AttachmentView";

const att = (overrides: Partial<Attachment>): Attachment => ({
  id: "a1",
  filename: "file.bin",
  media_type: "",
  size: 0,
  url: "/v2/comm/v1/attachments/a1",
  no_download: false,
  ...overrides,
});

const resolved = (path: string) => `${fakeBaseUrl}${path}`;

describe("AttachmentView", () => {
  beforeEach(() => {
    installFakeHost();
  });

  it("shows an image that opens the preview with its resolved URL", async () => {
    const onPreview = vi.fn();
    render(
      <AttachmentView
        att={att({ filename: "cat.png", media_type: "IMAGE/PNG", url: "/img/cat" })}
        onPreview={onPreview}
      />,
    );
    const img = await screen.findByAltText("cat.png");
    expect(img).toHaveClass("tg-media-img");
    await userEvent.click(img);
    expect(onPreview).toHaveBeenCalledWith(resolved("/img/cat"), "cat.png");
    screen.getByRole("button", { name: "cat.png" }).focus();
    await userEvent.keyboard(" ");
    expect(onPreview).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["video/mp4", "video.tg-media-video", resolved("/m") + "#t=0.1", "auto"],
    ["audio/ogg", "audio.tg-media-audio", resolved("/m"), "metadata"],
  ])("plays %s from the resolved URL", async (type, selector, src, preload) => {
    const { container } = render(
      <AttachmentView att={att({ media_type: type, url: "/m" })} onPreview={() => {}} />,
    );
    await waitFor(() => expect(container.querySelector(selector)).not.toBeNull());
    const media = container.querySelector(selector)!;
    expect(media).toHaveAttribute("src", src);
    expect(media).toHaveAttribute("preload", preload);
    expect(media).toHaveAttribute("controls");
  });

  it.each([
    [{ filename: "отчёт.pdf", media_type: "application/pdf", size: 1536 }, "отчёт.pdf (2 КБ)"],
    [{ filename: "a.txt", media_type: undefined as unknown as string }, "a.txt (1 КБ)"],
    [{ filename: "big.zip", size: 10 * 1024 * 1024 }, "big.zip (10240 КБ)"],
  ])("offers other files as a download link: %p", async (fields, label) => {
    render(<AttachmentView att={att({ ...fields, url: "/f" })} onPreview={() => {}} />);
    const link = (await screen.findByText(label)).closest("a")!;
    expect(link).toHaveClass("tg-media-file");
    expect(link).toHaveAttribute("href", resolved("/f"));
    expect(link).toHaveAttribute("download", fields.filename);
  });

  it("keeps the loading line while the host has not answered and drops an answer for an old source", async () => {
    const host = installFakeHost();
    const answer = host.invoke;
    const waiting: (() => void)[] = [];
    host.invoke = (name, args) =>
      name === "get_media_proxy_port"
        ? new Promise((resolve) => waiting.push(() => resolve(answer(name, args))))
        : answer(name, args);

    const first = att({ filename: "old.png", media_type: "image/png", url: "/old" });
    const second = att({ filename: "new.png", media_type: "image/png", url: "/new" });
    const { rerender } = render(<AttachmentView att={first} onPreview={() => {}} />);
    expect(screen.getByText("Загрузка old.png...")).toHaveClass("tg-media-loading");

    rerender(<AttachmentView att={second} onPreview={() => {}} />);
    await act(async () => waiting.forEach((resume) => resume()));

    expect(await screen.findByAltText("new.png")).toHaveAttribute("src", resolved("/new"));
    expect(screen.queryByAltText("old.png")).toBeNull();
  });

  it("stays on the loading line when resolving fails", async () => {
    const host = installFakeHost();
    host.invoke = () => Promise.reject("Мост недоступен");
    render(
      <AttachmentView
        att={att({ filename: "x.png", media_type: "image/png" })}
        onPreview={() => {}}
      />,
    );
    await act(async () => {});
    expect(screen.getByText("Загрузка x.png...")).toBeInTheDocument();
    expect(screen.queryByRole("img")).toBeNull();
  });
});

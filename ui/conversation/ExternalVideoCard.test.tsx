import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { ExternalVideoCard } from "./ExternalVideoCard";
import { extractExternalVideos } from "./externalVideos";

const previewPath = "/v2/comm/external-media/preview";

// The preview cache lives as long as the module: every test uses videos of its own.
const rutube = (digit: string) =>
  extractExternalVideos(`https://rutube.ru/video/${digit.repeat(32)}/`)[0];

/**
 * Lets the test decide when the service's answer for each media id comes back: a late answer for
 * a card that has moved on must be dropped whatever the order.
 */
function gatePreviews(host: FakeHost): (mediaId: string) => void {
  const waiting = new Map<string, () => void>();
  const opened = new Set<string>();
  const invoke = host.invoke;
  host.invoke = async (name, args) => {
    if (name === "kivo_fetch") {
      const request = (args as { args: { url: string; body: string } }).args;
      if (request.url.endsWith(previewPath)) {
        const mediaId = (JSON.parse(request.body) as { media_id: string }).media_id;
        if (!opened.has(mediaId)) await new Promise<void>((go) => waiting.set(mediaId, go));
      }
    }
    return invoke(name, args);
  };
  return (mediaId) => {
    opened.add(mediaId);
    waiting.get(mediaId)?.();
  };
}

describe("ExternalVideoCard", () => {
  let host: FakeHost;
  let token: string;
  beforeEach(() => {
    host = installFakeHost();
    token = host.service.issueToken();
  });

  it("shows the service's thumbnail and title, and plays with that title", async () => {
    const video = rutube("1");
    const onPlay = vi.fn();
    const layoutClick = vi.fn();
    const { container } = render(
      <div onClick={layoutClick}>
        <ExternalVideoCard video={video} token={token} onPlay={onPlay} />
      </div>,
    );
    const title = `Видео ${video.mediaId}`;
    const thumb = await screen.findByAltText(title);
    expect(thumb).toHaveClass("tg-ext-video-thumb");
    expect(thumb).toHaveAttribute("src", `/v2/comm/external-media/thumb/${video.mediaId}.jpg`);
    expect(container.querySelector(".tg-ext-video-provider")).toHaveTextContent("RUTUBE");
    expect(container.querySelector(".tg-ext-video-title")).toHaveTextContent(title);
    expect(container.querySelector(".tg-ext-video-play svg")).not.toBeNull();

    await userEvent.click(thumb);
    expect(onPlay).toHaveBeenCalledWith(video, title);
    expect(layoutClick).not.toHaveBeenCalled();
  });

  it("without a preview shows the badge and the provider only, and plays under its name", async () => {
    host.service.respondWith("POST", previewPath, { status: 500, body: "" });
    const video = rutube("2");
    const onPlay = vi.fn();
    const { container } = render(<ExternalVideoCard video={video} token="" onPlay={onPlay} />);
    await waitFor(() => expect(host.commandsNamed("kivo_fetch")).toHaveLength(1));
    // The lookup went without a token; the service refused it.
    expect(host.service.calls.at(-1)?.token).toBeNull();
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".tg-ext-video-title")).toBeNull();
    expect(container.querySelector(".tg-ext-video-play")).not.toBeNull();
    await userEvent.click(container.querySelector(".tg-ext-video-card")!);
    expect(onPlay).toHaveBeenCalledWith(video, "RUTUBE");
  });

  it("plays from the keyboard", async () => {
    const video = rutube("3");
    const onPlay = vi.fn();
    render(<ExternalVideoCard video={video} token={token} onPlay={onPlay} />);
    await screen.findByText(`Видео ${video.mediaId}`);
    screen.getByRole("button").focus();
    await userEvent.keyboard("{Enter}");
    expect(onPlay).toHaveBeenCalledTimes(1);
  });

  it("shows an outside title and thumbnail address as text and image source, never as markup", async () => {
    const markup = `<img src=x onerror="window.kivoOwned=1"><b>жирный</b>`;
    host.service.respondWith("POST", previewPath, {
      status: 200,
      body: JSON.stringify({ title: markup, thumbnail_url: `x" onerror="window.kivoOwned=1` }),
    });
    const { container } = render(
      <ExternalVideoCard video={rutube("4")} token={token} onPlay={() => {}} />,
    );
    const title = await waitFor(() => {
      const found = container.querySelector(".tg-ext-video-title");
      expect(found).not.toBeNull();
      return found!;
    });
    expect(title.textContent).toBe(markup);
    expect(title.children).toHaveLength(0);
    const images = container.querySelectorAll("img");
    expect(images).toHaveLength(1);
    expect(images[0].getAttribute("src")).toBe(`x" onerror="window.kivoOwned=1`);
    expect(images[0].getAttribute("onerror")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
  });

  it("drops a late answer for the video it showed before", async () => {
    const release = gatePreviews(host);
    const first = rutube("5");
    const second = rutube("6");
    const { container, rerender } = render(
      <ExternalVideoCard video={first} token={token} onPlay={() => {}} />,
    );
    rerender(<ExternalVideoCard video={second} token={token} onPlay={() => {}} />);
    release(second.mediaId);
    await screen.findByText(`Видео ${second.mediaId}`);
    release(first.mediaId);
    // The first answer arrives and is stored for later cards, but this card has moved on.
    await waitFor(() => expect(host.service.callsTo("POST", previewPath)).toHaveLength(2));
    render(<ExternalVideoCard video={first} token={token} onPlay={() => {}} />);
    await screen.findByText(`Видео ${first.mediaId}`);
    expect(container.querySelector(".tg-ext-video-title")).toHaveTextContent(
      `Видео ${second.mediaId}`,
    );
  });

  it("two cards of one video cost one lookup when the first had its answer; a removed card asks nothing more", async () => {
    const video = rutube("7");
    const release = gatePreviews(host);
    const removed = render(<ExternalVideoCard video={video} token={token} onPlay={() => {}} />);
    removed.unmount();
    release(video.mediaId);
    await waitFor(() => expect(host.service.callsTo("POST", previewPath)).toHaveLength(1));
    const { container } = render(
      <>
        <ExternalVideoCard video={video} token={token} onPlay={() => {}} />
        <ExternalVideoCard video={rutube("7")} token={token} onPlay={() => {}} />
      </>,
    );
    await waitFor(() => expect(container.querySelectorAll(".tg-ext-video-title")).toHaveLength(2));
    expect(host.service.callsTo("POST", previewPath)).toHaveLength(1);
  });
});

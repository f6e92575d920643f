import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { extractExternalVideos } from "./externalVideos";
import { ImageLightbox } from "./ImageLightbox";
import { LiveAnnouncer } from "../controls/LiveAnnouncer";
import { toMessageItem } from "../service/messageRecord";
import { playExternalVideo } from "./playExternalVideo";
import { MediaViewerOverlays, useMediaViewers } from "./useMediaViewers";
import { VideoPlayer } from "./VideoPlayer";

const [vk] = extractExternalVideos("https://vk.com/video-220754053_456239017");
const [youtube] = extractExternalVideos("https://youtu.be/dQw4w9WgXcQ");

function refuseCommand(host: FakeHost, refused: string): void {
  const invoke = host.invoke;
  host.invoke = async (name, args) => {
    if (name === refused) {
      host.commands.push({ name, args: args ?? {} });
      throw "Не удалось открыть окно видео: отказано";
    }
    return invoke(name, args);
  };
}

describe("playExternalVideo", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  it.each([
    ["the title", "Клип", "Клип"],
    ["the provider's name without a title", "", "VK Видео"],
  ])(
    "opens a VK video in the host's window with the link as written and %s",
    async (_n, title, shown) => {
      const openPlayer = vi.fn();
      await playExternalVideo(vk, title, openPlayer);
      expect(host.videoWindows).toEqual([
        { url: "https://vk.com/video-220754053_456239017", title: shown },
      ]);
      expect(openPlayer).not.toHaveBeenCalled();
    },
  );

  it("plays VK in the in-app player when the window is refused", async () => {
    refuseCommand(host, "open_video_window");
    const openPlayer = vi.fn();
    await playExternalVideo(vk, "Клип", openPlayer);
    expect(host.commandsNamed("open_video_window")).toHaveLength(1);
    expect(openPlayer).toHaveBeenCalledWith(vk, "Клип");
    expect(vk.embedUrl).toContain("autoplay=0");
  });

  it("plays every other provider in the in-app player without asking the host", async () => {
    const openPlayer = vi.fn();
    await playExternalVideo(youtube, "YouTube Видео", openPlayer);
    expect(openPlayer).toHaveBeenCalledWith(youtube, "YouTube Видео");
    expect(host.commands).toEqual([]);
  });
});

describe("VideoPlayer", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  function renderPlayer() {
    const onClose = vi.fn();
    const layoutClick = vi.fn();
    const view = render(
      <div onClick={layoutClick}>
        <VideoPlayer state={{ video: youtube, title: "Песня" }} onClose={onClose} />
        <LiveAnnouncer />
      </div>,
    );
    return { ...view, onClose, layoutClick };
  }

  it("embeds the provider's player with the caption, referrer policy and permissions", () => {
    const { container } = renderPlayer();
    expect(container.querySelector(".tg-video-player-caption")).toHaveTextContent(
      "Песня (YouTube)",
    );
    const frame = container.querySelector("iframe.tg-video-player-frame")!;
    expect(frame).toHaveAttribute(
      "src",
      "https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1&playsinline=1",
    );
    expect(frame).toHaveAttribute("referrerpolicy", "strict-origin-when-cross-origin");
    expect(frame).toHaveAttribute("allow", "encrypted-media; fullscreen; picture-in-picture");
    expect(frame).toHaveAttribute("allowfullscreen");
  });

  it("copies the source link and ignores a clipboard that refuses", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce("denied");
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    renderPlayer();
    const spoken = () => document.querySelector(".tg-visually-hidden[role=status]");
    await userEvent.click(screen.getByText("Копировать ссылку"));
    await waitFor(() => expect(spoken()).toHaveTextContent("Ссылка скопирована"));
    await userEvent.click(screen.getByText("Копировать ссылку"));
    await waitFor(() => expect(spoken()).toHaveTextContent("Не удалось скопировать ссылку"));
    expect(writeText.mock.calls).toEqual([
      ["https://www.youtube.com/watch?v=dQw4w9WgXcQ"],
      ["https://www.youtube.com/watch?v=dQw4w9WgXcQ"],
    ]);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("opens the source through the host, and with window.open when the host cannot", async () => {
    const open = vi.fn();
    vi.stubGlobal("open", open);
    renderPlayer();
    await userEvent.click(screen.getByText("Открыть источник"));
    expect(host.openedUrls).toEqual(["https://www.youtube.com/watch?v=dQw4w9WgXcQ"]);
    expect(open).not.toHaveBeenCalled();

    refuseCommand(host, "shell_open_url");
    await userEvent.click(screen.getByText("Открыть источник"));
    await waitFor(() =>
      expect(open).toHaveBeenCalledWith("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "_blank"),
    );
  });

  it("closes on the backdrop, the close button and Escape, never on a click inside", async () => {
    const { container, onClose } = renderPlayer();
    await userEvent.click(container.querySelector(".tg-video-player-modal")!);
    await userEvent.click(container.querySelector(".tg-video-player-caption")!);
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(container.querySelector(".tg-modal-backdrop")!);
    await userEvent.click(screen.getByLabelText("Закрыть"));
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe("ImageLightbox", () => {
  it("shows the image and closes on the background only, letting the click reach the layout", async () => {
    const onClose = vi.fn();
    const layoutClick = vi.fn();
    const { container } = render(
      <div onClick={layoutClick}>
        <ImageLightbox url="http://127.0.0.1:1/media?url=x" onClose={onClose} />
      </div>,
    );
    const image = screen.getByAltText("Просмотр");
    expect(image).toHaveAttribute("src", "http://127.0.0.1:1/media?url=x");
    await userEvent.click(image);
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(container.querySelector(".tg-lightbox")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    // Like every click in the layout, it closes the pointer menus too.
    expect(layoutClick).toHaveBeenCalledTimes(2);
  });
});

describe("useMediaViewers", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  const message = (text: string) =>
    toMessageItem({
      id: "m1",
      body: text,
      sender_name: "Вера",
      created_at: "2026-12-01T10:00:00Z",
    });

  it("renders nothing for a text without videos and one card per video otherwise", () => {
    const { result } = renderHook(() => useMediaViewers(""));
    expect(result.current.renderVideoCards(message("https://example.com/x и текст"))).toBeNull();
    const { container } = render(
      <>
        {result.current.renderVideoCards(
          message("https://youtu.be/dQw4w9WgXcQ https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
        )}
      </>,
    );
    expect(container.querySelectorAll(".tg-ext-video-card")).toHaveLength(1);
  });

  it("a refused VK window opens the player with autoplay=0; an image opens the lightbox", async () => {
    refuseCommand(host, "open_video_window");
    const { result } = renderHook(() => useMediaViewers(""));
    const { container, rerender } = render(<MediaViewerOverlays viewers={result.current} />);
    const card = render(<>{result.current.renderVideoCards(message(vk.sourceUrl))}</>);
    await userEvent.click(card.container.querySelector(".tg-ext-video-card")!);
    await waitFor(() => expect(result.current.player).not.toBeNull());
    rerender(<MediaViewerOverlays viewers={result.current} />);
    expect(container.querySelector("iframe")?.getAttribute("src")).toBe(
      "https://vkvideo.ru/video_ext.php?oid=-220754053&id=456239017&autoplay=0",
    );

    act(() => result.current.openLightbox("http://127.0.0.1:1/media?url=y"));
    rerender(<MediaViewerOverlays viewers={result.current} />);
    expect(screen.getByAltText("Просмотр")).toBeInTheDocument();
    act(() => result.current.closeLightbox());
    act(() => result.current.closePlayer());
    rerender(<MediaViewerOverlays viewers={result.current} />);
    expect(container.querySelector("iframe, .tg-lightbox")).toBeNull();
  });
});

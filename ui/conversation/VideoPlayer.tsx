import { useRef, type MouseEvent } from "react";
import { X } from "lucide-react";
import { trapTab, useEscape, useFocusInside } from "../controls/keyboard";
import { announce } from "../controls/LiveAnnouncer";
import { invokeCommand } from "../platform/host";
import type { ExternalVideo } from "./externalVideos";

/** The video shown in the in-app player, with the title its card gave. */
export interface VideoPlayerState {
  video: ExternalVideo;
  title: string;
}

export interface VideoPlayerProps {
  state: VideoPlayerState;
  onClose: () => void;
}

async function copyLink(url: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(url);
    announce("Ссылка скопирована");
  } catch {
    // Nothing copied; the link is still one click away through "Открыть источник".
    announce("Не удалось скопировать ссылку");
  }
}

async function openSource(url: string): Promise<void> {
  try {
    await invokeCommand("shell_open_url", { url });
  } catch {
    window.open(url, "_blank");
  }
}

/**
 * The provider's own player in a frame over the layout. The frame is another origin: it cannot
 * reach this page, the bridge or the session. Its sandbox gives it what a player needs (its own
 * scripts and storage, full screen, casting) and nothing more: no navigating the app's window, no
 * downloads, no pop-ups. Removing it on closing stops the playback.
 */
export function VideoPlayer({ state, onClose }: VideoPlayerProps) {
  const { video, title } = state;
  const modal = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useFocusInside(modal);
  const closeOnBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  const caption = `${title} (${video.providerName})`;
  return (
    <div className="tg-modal-backdrop" onClick={closeOnBackdrop}>
      <div
        className="tg-video-player-modal"
        role="dialog"
        aria-modal="true"
        aria-label={caption}
        tabIndex={-1}
        ref={modal}
        onKeyDown={trapTab}
      >
        <div className="tg-modal-head">
          <span className="tg-video-player-caption" title={caption}>
            {caption}
          </span>
          <button
            type="button"
            className="tg-btn-secondary"
            onClick={() => void copyLink(video.sourceUrl)}
          >
            Копировать ссылку
          </button>
          <button
            type="button"
            className="tg-btn-primary"
            onClick={() => void openSource(video.sourceUrl)}
          >
            Открыть источник
          </button>
          <button type="button" className="tg-icon-btn" aria-label="Закрыть" onClick={onClose}>
            <X size={18} color="#ffffff" />
          </button>
        </div>
        <iframe
          className="tg-video-player-frame"
          key={video.embedUrl}
          src={video.embedUrl}
          title={caption}
          referrerPolicy="strict-origin-when-cross-origin"
          sandbox="allow-scripts allow-same-origin allow-presentation"
          allow="encrypted-media; fullscreen; picture-in-picture"
          allowFullScreen
        />
      </div>
    </div>
  );
}

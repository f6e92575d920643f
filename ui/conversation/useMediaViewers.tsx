import { useCallback, useState, type ReactNode } from "react";
import { ExternalVideoCard } from "./ExternalVideoCard";
import { extractExternalVideos, type ExternalVideo } from "./externalVideos";
import { ImageLightbox } from "./ImageLightbox";
import type { MessageItem } from "../service/messageRecord";
import { playExternalVideo } from "./playExternalVideo";
import { VideoPlayer, type VideoPlayerState } from "./VideoPlayer";
import "./videos.css";

export interface MediaViewers {
  player: VideoPlayerState | null;
  lightbox: LightboxImage | null;
  /**
   * Opens the lightbox with a resolved media URL and the image's file name: the bubbles' and the
   * side panel's onPreview.
   */
  openLightbox: (url: string, name?: string) => void;
  closeLightbox: () => void;
  closePlayer: () => void;
  /** The cards of the outside videos of a message, or null when its text links to none. */
  renderVideoCards: (message: MessageItem) => ReactNode;
}

/** The image the lightbox shows. */
export interface LightboxImage {
  url: string;
  name?: string;
}

/** The in-app video player and the image lightbox: one of each, each replaced by the next. */
export function useMediaViewers(token: string | null | undefined): MediaViewers {
  const [player, setPlayer] = useState<VideoPlayerState | null>(null);
  const [lightbox, setLightbox] = useState<LightboxImage | null>(null);
  const openPlayer = useCallback((video: ExternalVideo, title: string) => {
    setPlayer({ video, title });
  }, []);
  const play = useCallback(
    (video: ExternalVideo, title: string) => void playExternalVideo(video, title, openPlayer),
    [openPlayer],
  );
  const cardToken = token ?? "";
  // Runs for every message with text on every render of the list: a text without links costs
  // the scan only, and nothing is built for it.
  const renderVideoCards = useCallback(
    (message: MessageItem) => {
      const videos = extractExternalVideos(message.text);
      if (videos.length === 0) return null;
      return videos.map((video) => (
        <ExternalVideoCard key={video.embedUrl} video={video} token={cardToken} onPlay={play} />
      ));
    },
    [cardToken, play],
  );
  return {
    player,
    lightbox,
    openLightbox: useCallback((url: string, name?: string) => setLightbox({ url, name }), []),
    closeLightbox: useCallback(() => setLightbox(null), []),
    closePlayer: useCallback(() => setPlayer(null), []),
    renderVideoCards,
  };
}

/** The open viewers, over the layout. */
export function MediaViewerOverlays({ viewers }: { viewers: MediaViewers }) {
  return (
    <>
      {viewers.player && <VideoPlayer state={viewers.player} onClose={viewers.closePlayer} />}
      {viewers.lightbox !== null && (
        <ImageLightbox
          url={viewers.lightbox.url}
          name={viewers.lightbox.name}
          onClose={viewers.closeLightbox}
        />
      )}
    </>
  );
}

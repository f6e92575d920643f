import { useEffect, useState, type KeyboardEvent, type MouseEvent } from "react";
import { Play } from "lucide-react";
import { lookupVideoPreview, type ExternalVideo, type VideoPreview } from "./externalVideos";

export interface ExternalVideoCardProps {
  video: ExternalVideo;
  /** The session token, or "" without one. */
  token: string;
  onPlay: (video: ExternalVideo, title: string) => void;
}

const emptyPreview: VideoPreview = { thumbnailUrl: "", title: "" };

/**
 * One outside video under a message text. The thumbnail and the title come from outside: they
 * are only ever an image source and text.
 */
export function ExternalVideoCard({ video, token, onPlay }: ExternalVideoCardProps) {
  const [preview, setPreview] = useState<VideoPreview>(emptyPreview);
  const { provider, mediaId } = video;

  useEffect(() => {
    let live = true;
    void lookupVideoPreview(video, token).then((found) => {
      if (live) setPreview(found);
    });
    return () => {
      live = false;
    };
    // The preview belongs to the provider and id; the rest of the record does not change it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider, mediaId, token]);

  const play = (event: MouseEvent | KeyboardEvent) => {
    event.stopPropagation();
    onPlay(video, preview.title || video.providerName);
  };
  const playFromKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    play(event);
  };

  return (
    <div
      className="tg-ext-video-card"
      role="button"
      tabIndex={0}
      aria-label={`${video.providerName}: ${preview.title || "видео"}`}
      onClick={play}
      onKeyDown={playFromKey}
    >
      <div className="tg-ext-video-thumb-wrap">
        {preview.thumbnailUrl !== "" && (
          <img
            className="tg-ext-video-thumb"
            src={preview.thumbnailUrl}
            alt={preview.title || video.providerName}
          />
        )}
        <span className="tg-ext-video-play">
          <Play size={22} fill="#ffffff" color="#ffffff" />
        </span>
      </div>
      <div className="tg-ext-video-meta">
        <span className="tg-ext-video-provider">{video.providerName}</span>
        {preview.title !== "" && <span className="tg-ext-video-title">{preview.title}</span>}
      </div>
    </div>
  );
}

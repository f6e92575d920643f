import { FileText } from "lucide-react";
import type { Attachment } from "../service/media";
import { fileLabel, mediaTypeOf } from "./attachmentKinds";
import { useResolvedMedia } from "./useResolvedMedia";

export interface AttachmentViewProps {
  att: Attachment;
  /** Opens the image full size; the file name describes it there. */
  onPreview: (url: string, name?: string) => void;
}

export function MediaLoading({ filename }: { filename: string }) {
  return <div className="tg-media-loading">{`Загрузка ${filename}...`}</div>;
}

export function AttachmentView({ att, onPreview }: AttachmentViewProps) {
  const url = useResolvedMedia(att.url);
  if (url === null) return <MediaLoading filename={att.filename} />;
  const type = mediaTypeOf(att);
  if (type.startsWith("image/")) {
    return (
      <button type="button" className="tg-image-btn" onClick={() => onPreview(url, att.filename)}>
        <img className="tg-media-img" src={url} alt={att.filename} />
      </button>
    );
  }
  if (type.startsWith("video/")) {
    // Starting at 0.1 s makes the web view paint that frame as the poster.
    return (
      <video className="tg-media-video" src={`${url}#t=0.1`} controls playsInline preload="auto" />
    );
  }
  if (type.startsWith("audio/")) {
    return <audio className="tg-media-audio" src={url} controls preload="metadata" />;
  }
  return (
    <a className="tg-media-file" href={url} download={att.filename}>
      <FileText size={16} />
      {fileLabel(att)}
    </a>
  );
}

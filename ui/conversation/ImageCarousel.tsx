import { useEffect, useState } from "react";
import type { Attachment } from "../service/media";
import { resolveMediaUrl } from "../platform/host";
import { MediaLoading } from "./AttachmentView";

export interface ImageCarouselProps {
  images: Attachment[];
  onPreview: (url: string, name?: string) => void;
}

interface Resolved {
  listKey: string;
  urls: Record<string, string>;
}

export function ImageCarousel({ images, onPreview }: ImageCarouselProps) {
  const [index, setIndex] = useState(0);
  const [resolved, setResolved] = useState<Resolved>({ listKey: "", urls: {} });
  // The parent builds a new array on every render; only a different set of images counts as a change.
  const listKey = JSON.stringify(images.map((img) => [img.id, img.url]));

  useEffect(() => {
    let live = true;
    const sources: [string, string][] = JSON.parse(listKey);
    for (const [id, source] of sources) {
      resolveMediaUrl(source).then(
        (url) => {
          if (!live) return;
          setResolved((prev) =>
            prev.listKey === listKey
              ? { listKey, urls: { ...prev.urls, [id]: url } }
              : { listKey, urls: { [id]: url } },
          );
        },
        () => {
          // That image keeps its loading text.
        },
      );
    }
    return () => {
      live = false;
    };
  }, [listKey]);

  const count = images.length;
  const current = images[index] ?? images[0];
  const url = resolved.listKey === listKey ? resolved.urls[current.id] : undefined;

  return (
    <div className="tg-carousel">
      {url !== undefined ? (
        <button
          type="button"
          className="tg-image-btn"
          onClick={() => onPreview(url, current.filename)}
        >
          <img className="tg-carousel-img" src={url} alt={current.filename} />
        </button>
      ) : (
        <MediaLoading filename={current.filename} />
      )}
      <span className="tg-carousel-badge" aria-live="polite">{`${index + 1} / ${count}`}</span>
      <button
        type="button"
        className="tg-carousel-nav prev"
        aria-label="Предыдущее изображение"
        onClick={() => setIndex((i) => (i - 1 + count) % count)}
      >
        ‹
      </button>
      <button
        type="button"
        className="tg-carousel-nav next"
        aria-label="Следующее изображение"
        onClick={() => setIndex((i) => (i + 1) % count)}
      >
        ›
      </button>
      {/* The arrows do the same from the keyboard; the dots only help the pointer. */}
      <div className="tg-carousel-dots" aria-hidden="true">
        {images.map((_img, i) => (
          <span
            key={i}
            className={i === index ? "tg-carousel-dot active" : "tg-carousel-dot"}
            onClick={() => setIndex(i)}
          />
        ))}
      </div>
    </div>
  );
}

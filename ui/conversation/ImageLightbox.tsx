import { useRef, type MouseEvent } from "react";
import { useEscape, useFocusInside } from "../controls/keyboard";

export interface ImageLightboxProps {
  /** The resolved media URL of the image. */
  url: string;
  onClose: () => void;
}

/** One image full size over the whole window; a click on the dark background closes it. */
export function ImageLightbox({ url, onClose }: ImageLightboxProps) {
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useFocusInside(box);
  const closeOnBackground = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div
      className="tg-lightbox"
      role="dialog"
      aria-modal="true"
      aria-label="Просмотр"
      tabIndex={-1}
      ref={box}
      onClick={closeOnBackground}
    >
      <img src={url} alt="Просмотр" />
    </div>
  );
}

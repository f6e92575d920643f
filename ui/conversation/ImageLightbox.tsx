import { useRef, type MouseEvent } from "react";
import { X } from "lucide-react";
import { trapTab, useEscape, useFocusInside } from "../controls/keyboard";

export interface ImageLightboxProps {
  /** The resolved media URL of the image. */
  url: string;
  /** The image's file name, which describes it; unknown for some callers. */
  name?: string;
  onClose: () => void;
}

/**
 * One image full size over the whole window, a modal dialog like the others: focus goes to its
 * close button, Tab stays inside, Escape or a click on the dark background closes it.
 */
export function ImageLightbox({ url, name, onClose }: ImageLightboxProps) {
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useFocusInside(box, "button");
  const closeOnBackground = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  const description = name && name !== "" ? name : "Просмотр";
  return (
    <div
      className="tg-lightbox"
      role="dialog"
      aria-modal="true"
      aria-label={description}
      tabIndex={-1}
      ref={box}
      onClick={closeOnBackground}
      onKeyDown={trapTab}
    >
      <img src={url} alt={description} />
      <button
        type="button"
        className="tg-icon-btn tg-lightbox-close"
        aria-label="Закрыть"
        onClick={onClose}
      >
        <X size={20} color="#ffffff" />
      </button>
    </div>
  );
}

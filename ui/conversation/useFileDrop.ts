import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type DragEvent,
  type RefObject,
} from "react";
import { announce } from "../controls/LiveAnnouncer";
import { FILES_DROPPED_EVENT, hostPresent, readDroppedFiles } from "../platform/files";
import type { UploadSource } from "../service/media";

export const dropHintText = "Отпустите, чтобы отправить";

/**
 * Whether a drag may carry files. WebKitGTK shows a file manager's drag to the page as
 * `text/uri-list` (with `text/html`), never as "Files"; in the application the host takes the
 * local files among those addresses, so there such a drag counts.
 */
function carriesFiles(event: DragEvent): boolean {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes("Files") || (hostPresent() && types.includes("text/uri-list"));
}

function inside(element: HTMLElement, x: number, y: number): boolean {
  const box = element.getBoundingClientRect();
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

/**
 * Files dragged from the desktop onto `pane`: whether a drag with files is over it, and the
 * handlers that tell. Without `onFiles` (no conversation one may write to is open) a drag shows
 * nothing and a drop takes nothing.
 *
 * In the application the host reports the drop with handles for the files (FILES_DROPPED_EVENT)
 * and the page's own drop event is left alone, so a drop is attached once, streamed from disk.
 * Only a page in a plain browser, which has no host, takes the bytes of the page's drop.
 */
export function useFileDrop(
  pane: RefObject<HTMLElement | null>,
  onFiles: ((files: readonly UploadSource[]) => void) | undefined,
) {
  const [over, setOver] = useState(false);
  // Entering a child of the pane leaves the pane's own box first: only the last leave counts.
  const depth = useRef(0);
  const onFilesRef = useRef(onFiles);
  useLayoutEffect(() => {
    onFilesRef.current = onFiles;
  });

  const reset = () => {
    depth.current = 0;
    setOver(false);
  };

  useEffect(() => {
    const onDropped = (event: Event) => {
      depth.current = 0;
      setOver(false);
      const dropped = readDroppedFiles((event as CustomEvent<unknown>).detail);
      const target = pane.current;
      const attach = onFilesRef.current;
      if (!dropped || !target || !attach || !inside(target, dropped.x, dropped.y)) return;
      attach(dropped.files);
    };
    window.addEventListener(FILES_DROPPED_EVENT, onDropped);
    return () => window.removeEventListener(FILES_DROPPED_EVENT, onDropped);
  }, [pane]);

  const shown = over && onFiles !== undefined;
  useEffect(() => {
    if (shown) announce(dropHintText);
  }, [shown]);

  const handlers = {
    onDragEnter: (event: DragEvent) => {
      if (!onFilesRef.current || !carriesFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setOver(true);
    },
    onDragOver: (event: DragEvent) => {
      if (!onFilesRef.current || !carriesFiles(event)) return;
      // Without this the page refuses the drop.
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    },
    onDragLeave: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    },
    onDrop: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      reset();
      const attach = onFilesRef.current;
      if (!attach || hostPresent()) return;
      attach(Array.from(event.dataTransfer.files));
    },
  };
  return { over: shown, handlers };
}

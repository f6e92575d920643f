import { useCallback, useEffect, useRef } from "react";
import { announce } from "../controls/LiveAnnouncer";
import { announcementText, type AnnouncedMessage } from "./messageAnnouncements";

/** How long after an announcement further messages are gathered into one. */
export const ANNOUNCE_WINDOW_MS = 3000;

/**
 * Announces messages of other conversations without drowning the screen reader: the first one
 * after a quiet spell is said at once, those arriving within the window after it are said
 * together when the window ends (which starts the next window).
 */
export function useMessageAnnouncements(
  windowMs = ANNOUNCE_WINDOW_MS,
): (message: AnnouncedMessage) => void {
  const held = useRef<AnnouncedMessage[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const openWindow = useCallback(() => {
    const endWindow = () => {
      timer.current = null;
      const batch = held.current;
      if (batch.length === 0) return;
      held.current = [];
      announce(announcementText(batch));
      timer.current = setTimeout(endWindow, windowMs);
    };
    timer.current = setTimeout(endWindow, windowMs);
  }, [windowMs]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      held.current = [];
    },
    [],
  );

  return useCallback(
    (message: AnnouncedMessage) => {
      if (timer.current !== null) {
        held.current = [...held.current, message];
        return;
      }
      announce(announcementText([message]));
      openWindow();
    },
    [openWindow],
  );
}

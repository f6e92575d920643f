import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { createEventBatcher } from "./eventBatcher";
import { openEventStream, type EventStream, type SocketClass } from "./events";

/**
 * The session's event stream and its connected flag. Events reach `onEvents` in batches, in the
 * order they arrived (see eventBatcher for why). `connect` is meant for the session effect:
 * it opens the stream for a token and returns the clean-up that closes it, so a new session, a
 * re-login or a logout always closes the previous stream before anything else is opened.
 */
export function useEventStream(onEvents: (events: unknown[]) => void, Socket?: SocketClass) {
  const [connected, setConnected] = useState(false);
  const current = useRef<EventStream | null>(null);
  const onEventsRef = useRef(onEvents);
  useLayoutEffect(() => {
    onEventsRef.current = onEvents;
  });

  const connect = useCallback(
    (token: string) => {
      // One stream at a time, even if a caller forgot the previous clean-up.
      current.current?.close();
      setConnected(false);
      const batcher = createEventBatcher((events) => onEventsRef.current(events));
      const opened = openEventStream(token, batcher.push, setConnected, { Socket });
      // Closing silences the stream at once, events still waiting for their batch included.
      const stream = opened && {
        close() {
          opened.close();
          batcher.cancel();
        },
      };
      current.current = stream;
      return () => {
        stream?.close();
        if (current.current === stream) current.current = null;
        // There is no reconnection: the flag stays off until the next session opens a stream.
        setConnected(false);
      };
    },
    [Socket],
  );

  return { connected, connect };
}

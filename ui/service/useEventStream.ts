import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { openEventStream, type EventStream, type SocketClass } from "./events";

/**
 * The session's event stream and its connected flag. `connect` is meant for the session effect:
 * it opens the stream for a token and returns the clean-up that closes it, so a new session, a
 * re-login or a logout always closes the previous stream before anything else is opened.
 */
export function useEventStream(onEvent: (event: unknown) => void, Socket?: SocketClass) {
  const [connected, setConnected] = useState(false);
  const current = useRef<EventStream | null>(null);
  const onEventRef = useRef(onEvent);
  useLayoutEffect(() => {
    onEventRef.current = onEvent;
  });

  const connect = useCallback(
    (token: string) => {
      // One stream at a time, even if a caller forgot the previous clean-up.
      current.current?.close();
      setConnected(false);
      const stream = openEventStream(token, (event) => onEventRef.current(event), setConnected, {
        Socket,
      });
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

import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { SocketClass } from "./events";
import { openLiveStream, type LiveStream, type LiveStreamOptions } from "./reconnect";
import { onNetworkBack } from "../platform/network";

export interface StreamHandlers {
  onEvent: (event: unknown) => void;
  /** The stream is open again after a drop: fetch what came meanwhile. */
  onReconnected?: () => void;
  /** A try failed or the token was refused: a reload tells which (see `openLiveStream`). */
  onConnectFailed?: () => void;
}

/** What tests put in place of the page's socket, clock and dice. */
export type StreamDeps = Pick<LiveStreamOptions, "policy" | "timers" | "random"> & {
  Socket?: SocketClass;
};

/**
 * The session's event stream and its connected flag. `connect` is meant for the session effect:
 * it opens the stream for a token and returns the clean-up that closes it, so a new session, a
 * re-login or a logout always closes the previous stream (and ends its tries to come back)
 * before anything else is opened. Between the two the stream comes back by itself after a drop,
 * at once when the network returns.
 */
export function useEventStream(handlers: StreamHandlers, deps: StreamDeps = {}) {
  const [connected, setConnected] = useState(false);
  const current = useRef<LiveStream | null>(null);
  const handlersRef = useRef(handlers);
  // Read when a stream opens: new objects on every render must not reopen the stream.
  const depsRef = useRef(deps);
  useLayoutEffect(() => {
    handlersRef.current = handlers;
    depsRef.current = deps;
  });

  const connect = useCallback((token: string) => {
    // One stream at a time, even if a caller forgot the previous clean-up.
    current.current?.close();
    setConnected(false);
    const stream = openLiveStream(token, {
      onEvent: (event) => handlersRef.current.onEvent(event),
      onConnectedChange: setConnected,
      onReconnected: () => handlersRef.current.onReconnected?.(),
      onConnectFailed: () => handlersRef.current.onConnectFailed?.(),
      ...depsRef.current,
    });
    current.current = stream;
    const stopListening = stream ? onNetworkBack(() => stream.retryNow()) : undefined;
    return () => {
      stopListening?.();
      stream?.close();
      if (current.current === stream) current.current = null;
      setConnected(false);
    };
  }, []);

  return { connected, connect };
}

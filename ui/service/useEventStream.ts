import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { createEventBatcher } from "./eventBatcher";
import type { SocketClass } from "./events";
import { openLiveStream, type LiveStreamOptions } from "./reconnect";
import { onNetworkBack } from "../platform/network";

export interface StreamHandlers {
  /** Events in the order they arrived, applied together in batches (see eventBatcher for why). */
  onEvents: (events: unknown[]) => void;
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
  const current = useRef<(() => void) | null>(null);
  const handlersRef = useRef(handlers);
  // Read when a stream opens: new objects on every render must not reopen the stream.
  const depsRef = useRef(deps);
  useLayoutEffect(() => {
    handlersRef.current = handlers;
    depsRef.current = deps;
  });

  const connect = useCallback((token: string) => {
    // One stream at a time, even if a caller forgot the previous clean-up.
    current.current?.();
    setConnected(false);
    const batcher = createEventBatcher((events) => handlersRef.current.onEvents(events));
    const stream = openLiveStream(token, {
      onEvent: batcher.push,
      onConnectedChange: setConnected,
      onReconnected: () => handlersRef.current.onReconnected?.(),
      onConnectFailed: () => handlersRef.current.onConnectFailed?.(),
      ...depsRef.current,
    });
    const stopListening = stream ? onNetworkBack(() => stream.retryNow()) : undefined;
    // Closing silences the stream at once, events still waiting for their batch included.
    const close = () => {
      stopListening?.();
      stream?.close();
      batcher.cancel();
    };
    current.current = close;
    return () => {
      close();
      if (current.current === close) current.current = null;
      setConnected(false);
    };
  }, []);

  return { connected, connect };
}

import { serviceBaseUrl } from "../platform/config";

/** The service's push channel for the session holding `token`. */
export function eventStreamUrl(baseUrl: string, token: string): string {
  return baseUrl.replace(/^http/, "ws") + "/v2/comm/ws?token=" + encodeURIComponent(token);
}

/** An open stream; closing it silences it at once, before the socket has finished closing. */
export interface EventStream {
  close(): void;
}

export type SocketClass = new (url: string) => WebSocket;

/** How a stream ended without being closed by us: whether it ever opened, and the close code. */
export interface StreamEnd {
  opened: boolean;
  /** The close frame's code; 1006 when the connection failed or was cut without one. */
  code: number;
}

export interface EventStreamOptions {
  /** The service; the page's configured one unless a test names another. */
  baseUrl?: string;
  /** The socket implementation; the page's own WebSocket unless a test injects one. */
  Socket?: SocketClass;
  /** Told once when the service or the network ends the stream (never after our own close). */
  onEnded?: (end: StreamEnd) => void;
}

/**
 * Opens the event stream of one session, or nothing without a token. Every text frame that
 * parses as JSON goes to `onEvent`; every change of the connection goes to `onConnectedChange`.
 */
export function openEventStream(
  token: string,
  onEvent: (event: unknown) => void,
  onConnectedChange: (connected: boolean) => void,
  { baseUrl = serviceBaseUrl, Socket = WebSocket, onEnded }: EventStreamOptions = {},
): EventStream | null {
  if (!token) return null;
  let socket: WebSocket;
  try {
    socket = new Socket(eventStreamUrl(baseUrl, token));
  } catch {
    // A base the socket cannot use is a stream that never connects.
    onConnectedChange(false);
    onEnded?.({ opened: false, code: 1006 });
    return null;
  }
  // The socket's own close notice comes later, possibly after the next session's stream has
  // opened; a closed stream must not clear that stream's flag or deliver its late frames.
  let live = true;
  let opened = false;
  socket.onopen = () => {
    if (!live) return;
    opened = true;
    onConnectedChange(true);
  };
  // An error notice is always followed by a close notice; the first one ends the stream, and an
  // error means the connection failed or was cut, whatever code the close notice brings later.
  const ended = (code: number) => {
    if (!live) return;
    live = false;
    onConnectedChange(false);
    onEnded?.({ opened, code });
  };
  socket.onclose = (event: CloseEvent) => ended(typeof event.code === "number" ? event.code : 1006);
  socket.onerror = () => ended(1006);
  socket.onmessage = (frame: MessageEvent) => {
    if (!live || typeof frame.data !== "string") return;
    let event: unknown;
    try {
      event = JSON.parse(frame.data);
    } catch {
      return;
    }
    onEvent(event);
  };
  return {
    close() {
      if (!live) return;
      live = false;
      socket.close();
    },
  };
}

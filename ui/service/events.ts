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

export interface EventStreamOptions {
  /** The service; the page's configured one unless a test names another. */
  baseUrl?: string;
  /** The socket implementation; the page's own WebSocket unless a test injects one. */
  Socket?: SocketClass;
}

/**
 * Opens the event stream of one session, or nothing without a token. Every text frame that
 * parses as JSON goes to `onEvent`; every change of the connection goes to `onConnectedChange`.
 */
export function openEventStream(
  token: string,
  onEvent: (event: unknown) => void,
  onConnectedChange: (connected: boolean) => void,
  { baseUrl = serviceBaseUrl, Socket = WebSocket }: EventStreamOptions = {},
): EventStream | null {
  if (!token) return null;
  let socket: WebSocket;
  try {
    socket = new Socket(eventStreamUrl(baseUrl, token));
  } catch {
    // A base the socket cannot use is a stream that never connects.
    onConnectedChange(false);
    return null;
  }
  // The socket's own close notice comes later, possibly after the next session's stream has
  // opened; a closed stream must not clear that stream's flag or deliver its late frames.
  let live = true;
  socket.onopen = () => {
    if (live) onConnectedChange(true);
  };
  const lost = () => {
    if (live) onConnectedChange(false);
  };
  socket.onclose = lost;
  socket.onerror = lost;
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

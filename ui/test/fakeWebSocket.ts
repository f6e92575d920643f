// A stand-in for the page's WebSocket: records every socket the UI opens and lets a test play
// the service's side (open, frames, drop) without any network.
import type { SocketClass } from "../service/events";

export class FakeSocket {
  readonly url: string;
  readyState = 0;
  closeCalls = 0;
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;

  constructor(url: string) {
    this.url = url;
  }

  /** Called by the UI. Like a real socket, the close notice comes later: see `closed`. */
  close(): void {
    this.closeCalls += 1;
    this.readyState = 2;
  }

  accept(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }

  receive(data: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data }));
  }

  /** The connection has ended, whoever ended it; 1006 is a connection cut or never made. */
  closed(code = 1006): void {
    this.readyState = 3;
    this.onclose?.(new CloseEvent("close", { code, wasClean: code !== 1006 }));
  }

  fail(): void {
    this.onerror?.(new Event("error"));
    this.closed();
  }
}

/** A socket class of its own for one test, and every socket opened through it. */
export function fakeSockets() {
  const sockets: FakeSocket[] = [];
  class Socket extends FakeSocket {
    constructor(url: string) {
      super(url);
      sockets.push(this);
    }
  }
  return {
    Socket: Socket as unknown as SocketClass,
    sockets,
    /** The sockets that the UI has not closed. */
    open: () => sockets.filter((s) => s.closeCalls === 0 && s.readyState !== 3),
  };
}

import type { WebSocket } from "ws";

interface Listener {
  socket: WebSocket;
  userId: string;
  tokenHash: string;
  deviceId: string;
  alive: boolean;
}

/** The open event streams, by user, and delivery of events to them. */
export class EventHub {
  private readonly listeners = new Set<Listener>();
  private readonly heartbeat: NodeJS.Timeout;

  constructor(heartbeatMs = 30_000) {
    // A peer that vanished without a close frame is found by an unanswered ping.
    this.heartbeat = setInterval(() => {
      for (const l of this.listeners) {
        if (!l.alive) {
          l.socket.terminate();
          continue;
        }
        l.alive = false;
        l.socket.ping();
      }
    }, heartbeatMs);
    this.heartbeat.unref();
  }

  add(socket: WebSocket, userId: string, tokenHash: string, deviceId: string): void {
    const listener: Listener = { socket, userId, tokenHash, deviceId, alive: true };
    this.listeners.add(listener);
    socket.on("pong", () => (listener.alive = true));
    socket.on("close", () => this.listeners.delete(listener));
    socket.on("error", () => this.listeners.delete(listener));
    // The stream carries events from the service only; anything the client sends is ignored.
    socket.on("message", () => undefined);
  }

  /** Sends one event to every open stream of `userId`; returns how many streams got it. */
  sendTo(userId: string, event: unknown): number {
    const text = JSON.stringify(event);
    let sent = 0;
    for (const l of this.listeners) {
      if (l.userId !== userId || l.socket.readyState !== l.socket.OPEN) continue;
      l.socket.send(text);
      sent += 1;
    }
    return sent;
  }

  /** Sends an event built for each recipient (records differ per viewer). */
  sendEach(userIds: Iterable<string>, build: (userId: string) => unknown): number {
    let sent = 0;
    for (const id of new Set(userIds)) {
      if (this.hasListener(id)) sent += this.sendTo(id, build(id));
    }
    return sent;
  }

  broadcast(event: unknown): number {
    const users = new Set([...this.listeners].map((l) => l.userId));
    return this.sendEach(users, () => event);
  }

  /** Closes the streams opened with tokens that are no longer valid. */
  closeWhere(
    match: (tokenHash: string, deviceId: string, userId: string) => boolean,
    reason: string,
  ): void {
    for (const l of this.listeners) {
      if (match(l.tokenHash, l.deviceId, l.userId)) l.socket.close(4001, reason);
    }
  }

  /**
   * Ends the open streams of `userId` (of everyone when undefined) as a service going away would:
   * with a close frame (1001 unless another `close` is given, for instance 4401 for a token it
   * no longer accepts), or, when `close` is "abrupt", by cutting the connection without one.
   * Returns how many streams were ended.
   */
  drop(
    userId: string | undefined,
    close: { code: number; reason: string } | "abrupt" = {
      code: 1001,
      reason: "service going away",
    },
  ): number {
    let ended = 0;
    for (const l of this.listeners) {
      if (userId !== undefined && l.userId !== userId) continue;
      if (close === "abrupt") l.socket.terminate();
      else l.socket.close(close.code, close.reason);
      ended += 1;
    }
    return ended;
  }

  closeAll(): void {
    clearInterval(this.heartbeat);
    for (const l of this.listeners) l.socket.terminate();
    this.listeners.clear();
  }

  /**
   * How many streams of `userId` (of everyone when undefined) are open. One the service is
   * closing no longer counts, though its closing handshake may still run.
   */
  count(userId: string | undefined): number {
    let open = 0;
    for (const l of this.listeners) {
      if (userId !== undefined && l.userId !== userId) continue;
      if (l.socket.readyState === l.socket.OPEN) open += 1;
    }
    return open;
  }

  private hasListener(userId: string): boolean {
    for (const l of this.listeners) if (l.userId === userId) return true;
    return false;
  }
}

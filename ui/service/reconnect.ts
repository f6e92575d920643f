import {
  openEventStream,
  type EventStream,
  type EventStreamOptions,
  type StreamEnd,
} from "./events";

/** How long to wait before the next try: the first delay doubles up to the longest. */
export interface ReconnectPolicy {
  firstDelayMs: number;
  maxDelayMs: number;
  /** The share of a delay that is taken off at random, so that clients cut at once do not all
   * come back in the same instant. */
  jitter: number;
}

export const defaultReconnectPolicy: ReconnectPolicy = {
  firstDelayMs: 1000,
  maxDelayMs: 30_000,
  jitter: 0.25,
};

/** The wait before try number `attempt` (0 for the first try after a drop); `random` in [0, 1). */
export function reconnectDelay(
  attempt: number,
  random: () => number,
  policy: ReconnectPolicy = defaultReconnectPolicy,
): number {
  const full = Math.min(policy.maxDelayMs, policy.firstDelayMs * 2 ** Math.min(attempt, 30));
  return Math.round(full * (1 - policy.jitter * random()));
}

/**
 * Close codes with which the service says it will not take this token (expired, revoked, the
 * account barred). Trying again with the same token is pointless; a new session is needed.
 */
const REFUSED_CODES: readonly number[] = [4001, 4401, 4403];

export function isRefusal(end: StreamEnd): boolean {
  return REFUSED_CODES.includes(end.code);
}

export interface Timers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const pageTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface LiveStreamOptions extends Pick<EventStreamOptions, "baseUrl" | "Socket"> {
  onEvent: (event: unknown) => void;
  onConnectedChange: (connected: boolean) => void;
  /** The stream is open again after a drop: what came meanwhile has to be fetched. */
  onReconnected: () => void;
  /**
   * A try failed before the stream opened, or the service refused the token. The service's
   * answer to the upgrade is not visible to the page; a reload of the list through the service
   * tells a refused token (and hands it to the automatic re-login) from a service that is away.
   */
  onConnectFailed: () => void;
  policy?: ReconnectPolicy;
  timers?: Timers;
  random?: () => number;
}

/** The session's stream, kept open: it comes back by itself until it is closed. */
export interface LiveStream {
  /** Ends it for good: no further try, no further notice. */
  close(): void;
  /** The network is back: a try that waits for its delay runs now. */
  retryNow(): void;
}

/**
 * Opens the stream for `token` and opens it again whenever the network or the service ends it,
 * after a growing delay. Only one stream is open or being opened at any time. A stream the
 * service closes with a refusal is not tried again: the session has to change.
 */
export function openLiveStream(token: string, options: LiveStreamOptions): LiveStream | null {
  if (!token) return null;
  const {
    policy = defaultReconnectPolicy,
    timers = pageTimers,
    random = Math.random,
    baseUrl,
    Socket,
  } = options;
  let stream: EventStream | null = null;
  let waiting: unknown = null;
  let failures = 0;
  let everOpened = false;
  let stopped = false;

  const connect = () => {
    waiting = null;
    let opened = false;
    stream = openEventStream(
      token,
      options.onEvent,
      (connected) => {
        if (!connected || stopped) return options.onConnectedChange(false);
        opened = true;
        failures = 0;
        options.onConnectedChange(true);
        if (everOpened) options.onReconnected();
        everOpened = true;
      },
      { baseUrl, Socket, onEnded: (end) => ended({ ...end, opened: end.opened || opened }) },
    );
  };

  const ended = (end: StreamEnd) => {
    stream = null;
    if (stopped) return;
    if (isRefusal(end)) {
      stopped = true;
      options.onConnectFailed();
      return;
    }
    if (!end.opened) options.onConnectFailed();
    waiting = timers.setTimeout(connect, reconnectDelay(failures, random, policy));
    failures += 1;
  };

  connect();
  return {
    close() {
      stopped = true;
      if (waiting !== null) timers.clearTimeout(waiting);
      waiting = null;
      stream?.close();
      stream = null;
    },
    retryNow() {
      if (stopped || waiting === null) return;
      timers.clearTimeout(waiting);
      connect();
    },
  };
}

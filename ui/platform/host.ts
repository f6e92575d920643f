import { serviceBaseUrl } from "./config";

export interface KivoHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly serviceBaseUrl: string;
  readonly clientVersion: string;
  readonly updateChannel?: string;
}

declare global {
  interface Window {
    kivoHost?: KivoHost;
  }
}

const noBridgeText = "Мост к приложению недоступен";

/**
 * The one way into native code. Resolves with the command's JSON result and rejects with the
 * host's value unchanged (a message string for the program's own commands).
 */
export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const host = typeof window === "undefined" ? undefined : window.kivoHost;
  if (!host || typeof host.invoke !== "function") return Promise.reject(noBridgeText);
  return host.invoke(name, args) as Promise<T>;
}

/** Hands the session token to the host for its own requests; a failure changes nothing for us. */
export async function setHostAuthToken(token: string | null | undefined): Promise<void> {
  try {
    await invokeCommand("set_auth_token", { token: token ?? "" });
  } catch {
    // The host keeps whatever token it had; service calls still carry ours explicitly.
  }
}

interface MediaProxy {
  port: number;
  key: string;
}

// Once the proxy listens its port never changes, so the first non-zero answer (with the key that
// goes with it) is kept for the life of the page. A zero answer is asked again on the next call.
let mediaProxy: MediaProxy | null = null;
let pendingLookup: Promise<MediaProxy | null> | null = null;

function validPort(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value <= 65535
    ? value
    : 0;
}

async function lookUpMediaProxy(): Promise<MediaProxy | null> {
  const port = validPort(await invokeCommand("get_media_proxy_port"));
  if (port === 0) return null;
  const key = await invokeCommand("get_media_proxy_key");
  if (typeof key !== "string" || key === "") throw "Ключ медиапрокси недоступен";
  return { port, key };
}

function currentMediaProxy(): Promise<MediaProxy | null> {
  if (mediaProxy) return Promise.resolve(mediaProxy);
  // Many images resolve at once when a conversation opens; they share one lookup.
  pendingLookup ??= lookUpMediaProxy()
    .then((found) => {
      if (found) mediaProxy = found;
      return found;
    })
    .finally(() => {
      pendingLookup = null;
    });
  return pendingLookup;
}

/** The URL an img, video or audio source or a download link uses for a service media path. */
export async function resolveMediaUrl(pathOrUrl: string): Promise<string> {
  const proxy = await currentMediaProxy();
  const absolute = pathOrUrl.startsWith("http") ? pathOrUrl : serviceBaseUrl + pathOrUrl;
  if (!proxy) return absolute;
  return (
    `http://127.0.0.1:${proxy.port}/media?url=${encodeURIComponent(absolute)}` +
    `&key=${encodeURIComponent(proxy.key)}`
  );
}

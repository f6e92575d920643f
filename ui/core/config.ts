// The host hands these to the page at start-up so that host and UI can never disagree about the
// service or the running version. The defaults apply only where no host exists (tests, a plain
// browser during development).
const defaultServiceBaseUrl = "https://127.0.0.1:8443";
const defaultClientVersion = "0.1.0";

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

export let serviceBaseUrl = defaultServiceBaseUrl;
export let clientVersion = defaultClientVersion;

/** Reads the constants from the injected host object; called once before the UI mounts. */
export function loadHostConfig(): void {
  const host = typeof window === "undefined" ? undefined : window.kivoHost;
  const base = nonEmptyText(host?.serviceBaseUrl);
  serviceBaseUrl = base ? base.replace(/\/+$/, "") : defaultServiceBaseUrl;
  clientVersion = nonEmptyText(host?.clientVersion) ?? defaultClientVersion;
}

loadHostConfig();

// The host hands these to the page at start-up so that host and UI can never disagree about the
// service or the running version. The defaults apply only where no host exists (tests, a plain
// browser during development).
const defaultServiceBaseUrl = "https://127.0.0.1:8443";
const defaultClientVersion = "0.1.0";

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

/**
 * Who brings this copy its next version, as the host decides it: the self-updater ("self"), the
 * system's package manager ("package"), or nobody because the build has no update key ("off").
 */
export type UpdateChannel = "self" | "package" | "off";
const updateChannels: readonly UpdateChannel[] = ["self", "package", "off"];

function knownUpdateChannel(value: unknown): UpdateChannel {
  // Without a host, or with a value this UI does not know, nothing may be offered to install.
  return updateChannels.find((channel) => channel === value) ?? "off";
}

export let serviceBaseUrl = defaultServiceBaseUrl;
export let clientVersion = defaultClientVersion;
export let updateChannel: UpdateChannel = "off";

/** Reads the constants from the injected host object; called once before the UI mounts. */
export function loadHostConfig(): void {
  const host = typeof window === "undefined" ? undefined : window.kivoHost;
  const base = nonEmptyText(host?.serviceBaseUrl);
  serviceBaseUrl = base ? base.replace(/\/+$/, "") : defaultServiceBaseUrl;
  clientVersion = nonEmptyText(host?.clientVersion) ?? defaultClientVersion;
  updateChannel = knownUpdateChannel(host?.updateChannel);
}

loadHostConfig();

import { clientVersion, serviceBaseUrl } from "../platform/config";
import { invokeCommand } from "../platform/host";
import { formatHoursMinutes } from "./dateTime";

export const updaterSource = "shell-updater";

export interface UpdateCheckResult {
  clientVersion: string;
  latestClientVersion: string;
  hasClientUpdate: boolean;
  checkedAt: string;
  source: string;
  downloadUrl?: string;
  installUpdate?: () => Promise<void>;
}

const versionFileLimitMs = 4000;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The shell updater's offer, or null when it has none or cannot tell. */
async function askUpdater(): Promise<{ rid: unknown; version: string } | null> {
  try {
    const answer = await invokeCommand("updater_check", {});
    if (!isObject(answer)) return null;
    const version = nonEmptyText(answer.version);
    return version ? { rid: answer.rid, version } : null;
  } catch {
    return null;
  }
}

/** The version file's JSON, or null on any failure or when it takes too long. */
async function readVersionFile(base: string): Promise<unknown> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error("timeout"));
    }, versionFileLimitMs);
  });
  const read = (async () => {
    const response = await fetch(`${base}/releases/messenger-version.json`, {
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299) throw new Error("status");
    return JSON.parse(await response.text()) as unknown;
  })();
  try {
    return await Promise.race([read, limit]);
  } finally {
    clearTimeout(timer);
    // Whichever side lost must not surface as an unhandled rejection.
    read.catch(() => undefined);
    limit.catch(() => undefined);
  }
}

/**
 * Asks the shell's updater first, then the service's version file, then falls back to the
 * running version. Never rejects.
 */
export async function checkClientUpdate(baseText: string): Promise<UpdateCheckResult> {
  const base = (baseText || serviceBaseUrl).replace(/\/+$/, "");
  const checkedAt = formatHoursMinutes(new Date());

  const offer = await askUpdater();
  if (offer) {
    return {
      clientVersion,
      latestClientVersion: offer.version,
      hasClientUpdate: true,
      checkedAt,
      source: updaterSource,
      installUpdate: async () => {
        await invokeCommand("updater_download_and_install", { rid: offer.rid });
      },
    };
  }

  try {
    const file = await readVersionFile(base);
    const members = isObject(file) ? file : {};
    const announced = members.version;
    const version =
      announced === undefined || announced === null || String(announced) === ""
        ? clientVersion
        : String(announced);
    return {
      clientVersion,
      latestClientVersion: version,
      // A plain text comparison: the file names the version to run, older ones included.
      hasClientUpdate: version !== clientVersion,
      downloadUrl:
        nonEmptyText(members.androidApkUrl) ??
        nonEmptyText(members.desktopUrl) ??
        `${base}/download`,
      checkedAt,
      source: "server",
    };
  } catch {
    return {
      clientVersion,
      latestClientVersion: clientVersion,
      hasClientUpdate: false,
      downloadUrl: `${base}/download`,
      checkedAt,
      source: "local-fallback",
    };
  }
}

// Every key the UI keeps in the web view's local storage or in the host's secure store.
export const themeKey = "kivo_messenger_theme_v1";
export const sessionKey = "kivo_messenger_session_v1";
export const legacyCredentialsKey = "kivo_messenger_creds_v1";
export const autologinKey = "kivo_privacy_autologin";
export const mutedFoldersKey = "kivo_muted_folders_v1";
export const quickTemplatesKey = "kivo_quick_templates_v1";
export const notifSoundKey = "kivo_notif_sound";
export const notifDesktopKey = "kivo_notif_desktop";
export const notifPreviewKey = "kivo_notif_preview";

export const secureTokenKey = "session_token";
export const secureCredentialsKey = "remembered_credentials";

/** Local storage can be unavailable or refuse writes; the UI then runs on its defaults. */
export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Nothing to do: the value only lives for this run.
  }
}

export function removeLocal(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing stored that could be removed.
  }
}

/** The parsed JSON value under the key, or null when it is missing or does not parse. */
export function readLocalJson(key: string): unknown {
  const text = readLocal(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** Switches are on unless stored as exactly "0". */
export function readSwitch(key: string): boolean {
  return readLocal(key) !== "0";
}

/**
 * Whether the login may be kept for the next start. Every place that decides what to remember
 * asks here, so the stored switch has one reading.
 */
export function autologinEnabled(): boolean {
  return readSwitch(autologinKey);
}

export function writeSwitch(key: string, on: boolean): void {
  writeLocal(key, on ? "1" : "0");
}

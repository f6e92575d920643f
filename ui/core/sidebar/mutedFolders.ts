export const MUTED_FOLDERS_KEY = "kivo_muted_folders_v1";

export function readMutedFolders(storage: Storage = localStorage): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(MUTED_FOLDERS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.map((id) => String(id)) : [];
  } catch {
    return [];
  }
}

export function writeMutedFolders(ids: readonly string[], storage: Storage = localStorage): void {
  try {
    storage.setItem(MUTED_FOLDERS_KEY, JSON.stringify(ids));
  } catch {
    // A full or disabled storage only costs the setting at the next start.
  }
}

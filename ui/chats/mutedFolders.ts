import { mutedFoldersKey, readLocalJson, writeLocal } from "../platform/storage";

export function readMutedFolders(): string[] {
  const stored = readLocalJson(mutedFoldersKey);
  return Array.isArray(stored) ? stored.map((id) => String(id)) : [];
}

export function writeMutedFolders(ids: readonly string[]): void {
  writeLocal(mutedFoldersKey, JSON.stringify(ids));
}

import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { badRequest, type JsonObject } from "./http.ts";

const FILE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

export function isReleaseFileName(name: string): boolean {
  return FILE_NAME.test(name) && !name.includes("..");
}

export interface ReleaseFile {
  bytes?: Buffer;
  path?: string;
  size: number;
}

/**
 * What the service publishes for the client's self-update: the update manifest, the version file
 * and the archives they name. Starts from a folder given at start-up (read on every request, so a
 * release script can replace its files) or from a built-in "no newer version" answer; the control
 * interface can publish another release on top.
 */
export class Releases {
  private published: {
    manifest: unknown;
    versionFile: unknown;
    files: Map<string, Buffer>;
  } | null = null;

  constructor(private readonly dir: string | null) {}

  reset(): void {
    this.published = null;
  }

  manifest(): unknown {
    if (this.published?.manifest !== undefined) return this.published.manifest;
    return (
      this.fromDir("messenger-latest.json") ?? {
        version: "0.1.0",
        notes: "KIVO Messenger 0.1.0",
        pub_date: "2026-12-01T09:00:00Z",
        platforms: {},
      }
    );
  }

  versionFile(): unknown {
    if (this.published?.versionFile !== undefined) return this.published.versionFile;
    return this.fromDir("messenger-version.json") ?? { version: "0.1.0" };
  }

  file(name: string): ReleaseFile | null {
    if (!isReleaseFileName(name)) return null;
    const bytes = this.published?.files.get(name);
    if (bytes) return { bytes, size: bytes.length };
    if (!this.dir) return null;
    for (const path of [join(this.dir, "files", name), join(this.dir, name)]) {
      try {
        const st = statSync(path);
        if (st.isFile()) return { path, size: st.size };
      } catch {
        // not there; try the next place
      }
    }
    return null;
  }

  /**
   * Publishes from a control request: `manifest`, `version_file` (an object, or a string that is
   * served unchanged, so that broken files can be published too) and `files` (name → base64).
   */
  publish(body: JsonObject): void {
    const next = this.published ?? {
      manifest: undefined,
      versionFile: undefined,
      files: new Map(),
    };
    if (body.manifest !== undefined) {
      if (!isPublishable(body.manifest))
        throw badRequest("«manifest» должен быть объектом или строкой");
      next.manifest = body.manifest;
    }
    if (body.version_file !== undefined) {
      if (!isPublishable(body.version_file)) {
        throw badRequest("«version_file» должен быть объектом или строкой");
      }
      next.versionFile = body.version_file;
    }
    if (body.files !== undefined) {
      if (typeof body.files !== "object" || body.files === null)
        throw badRequest("«files» должен быть объектом");
      for (const [name, data] of Object.entries(body.files as Record<string, unknown>)) {
        if (!isReleaseFileName(name)) throw badRequest(`Недопустимое имя файла: ${name}`);
        if (typeof data !== "string")
          throw badRequest(`Содержимое ${name} должно быть строкой base64`);
        next.files.set(name, Buffer.from(data, "base64"));
      }
    }
    this.published = next;
  }

  putFile(name: string, bytes: Buffer): void {
    if (!isReleaseFileName(name)) throw badRequest(`Недопустимое имя файла: ${name}`);
    this.published ??= { manifest: undefined, versionFile: undefined, files: new Map() };
    this.published.files.set(name, bytes);
  }

  private fromDir(name: string): unknown {
    if (!this.dir) return null;
    try {
      return JSON.parse(readFileSync(join(this.dir, name), "utf8"));
    } catch {
      return null;
    }
  }
}

function isPublishable(value: unknown): boolean {
  return typeof value === "string" || (typeof value === "object" && value !== null);
}

import { statSync, mkdirSync, rmSync, readdirSync } from "node:fs";
import type { IncomingMessage } from "node:http";
import { join } from "node:path";
import { EventHub } from "./events.ts";
import { Faults } from "./faults.ts";
import { StreamRefusals } from "./stream-refusals.ts";
import { ApiError } from "./http.ts";
import { ensureSeedMedia, SEED_FILES, type SeedFileKey } from "./media.ts";
import { messageRecord } from "./records.ts";
import { Releases } from "./releases.ts";
import type { Auth } from "./router.ts";
import { buildSeed, DEMO_USERS, type DemoKey } from "./seed.ts";
import { hashPassword, newToken, tokenDigest } from "./secrets.ts";
import { StateFile, type Conversation, type Message, type State, type User } from "./state.ts";
import { World } from "./world.ts";

export interface Config {
  host: string;
  port: number;
  controlPort: number;
  /** Folder of the state file and the uploaded files. */
  dataDir: string;
  /** Folder of the generated seed media (shared by every state folder). */
  mediaDir: string;
  certPath: string;
  keyPath: string;
  tokenTtlSeconds: number;
  maxUploadBytes: number;
  largeFileBytes: number;
  releaseDir: string | null;
  readyFile: string | null;
  /** Start from the seed, discarding a stored state. */
  reset: boolean;
  /** Web origins allowed to open the event stream and read the release files. */
  allowedOrigins: string[];
  quiet: boolean;
}

/** Settings the control interface may change at run time; a reset restores the start-up values. */
export interface Tunables {
  tokenTtlSeconds: number;
  maxUploadBytes: number;
}

// Hashing the demo passwords is deliberately slow, so it happens once per process.
let demoHashes: Promise<Record<DemoKey, string>> | null = null;
function demoPasswordHashes(): Promise<Record<DemoKey, string>> {
  demoHashes ??= (async () => {
    const entries = await Promise.all(
      DEMO_USERS.map(async (u) => [u.key, await hashPassword(u.password)] as const),
    );
    return Object.fromEntries(entries) as Record<DemoKey, string>;
  })();
  return demoHashes;
}

/** Everything one running service holds: data, open streams, injected faults and releases. */
export class Service {
  readonly hub = new EventHub();
  readonly faults = new Faults();
  readonly streamRefusals = new StreamRefusals();
  readonly releases: Releases;
  readonly uploadsDir: string;
  tunables: Tunables;
  world!: World;
  /** The port actually bound, known once listening. */
  port = 0;

  private readonly stateFile: StateFile;

  constructor(readonly config: Config) {
    this.releases = new Releases(config.releaseDir);
    this.uploadsDir = join(config.dataDir, "uploads");
    this.stateFile = new StateFile(join(config.dataDir, "state.json"));
    this.tunables = {
      tokenTtlSeconds: config.tokenTtlSeconds,
      maxUploadBytes: config.maxUploadBytes,
    };
  }

  async init(): Promise<void> {
    mkdirSync(this.uploadsDir, { recursive: true });
    await ensureSeedMedia(this.config.mediaDir, this.config.largeFileBytes);
    const stored = this.config.reset ? null : this.stateFile.load();
    this.world = new World(this.stateFile, stored ?? (await this.seed()));
    if (!stored) {
      this.clearUploads();
      this.world.commit();
    }
  }

  /** Back to the state of a fresh start: seed data, no faults, the start-up release and settings. */
  async reset(): Promise<void> {
    this.hub.closeWhere(() => true, "reset");
    this.world.replace(await this.seed());
    this.clearUploads();
    this.faults.clear();
    this.streamRefusals.clear();
    this.releases.reset();
    this.tunables = {
      tokenTtlSeconds: this.config.tokenTtlSeconds,
      maxUploadBytes: this.config.maxUploadBytes,
    };
  }

  private async seed(): Promise<State> {
    const passwordHashes = await demoPasswordHashes();
    const fileSize = (key: SeedFileKey) =>
      statSync(join(this.config.mediaDir, SEED_FILES[key].file)).size;
    return buildSeed({ passwordHashes, fileSize });
  }

  private clearUploads(): void {
    for (const name of readdirSync(this.uploadsDir))
      rmSync(join(this.uploadsDir, name), { force: true });
  }

  /** Where a stored attachment's bytes are on disk. */
  blobPath(blob: string): string {
    const [kind, name] = blob.split("/", 2);
    return kind === "seed" ? join(this.config.mediaDir, name) : join(this.uploadsDir, name);
  }

  // ---- tokens and devices ----

  issueToken(user: User, deviceName: string): { token: string; expiresAt: string } {
    const now = new Date();
    const device = {
      id: this.world.nextId("d"),
      user_id: user.id,
      name: deviceName,
      created_at: now.toISOString(),
      last_seen_at: now.toISOString(),
    };
    const token = newToken();
    const expiresAt = new Date(now.getTime() + this.tunables.tokenTtlSeconds * 1000).toISOString();
    this.world.state.devices.push(device);
    this.world.state.tokens.push({
      hash: tokenDigest(token),
      user_id: user.id,
      device_id: device.id,
      issued_at: now.toISOString(),
      expires_at: expiresAt,
    });
    this.world.commit();
    return { token, expiresAt };
  }

  /** The bearer of a request; 401 for a missing, unknown, revoked or expired token. */
  authenticate(req: IncomingMessage): Auth {
    const header = req.headers.authorization ?? "";
    const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
    if (!match) throw unauthorized("Требуется вход: нет токена");
    return this.authenticateToken(match[1]);
  }

  authenticateToken(token: string): Auth {
    const hash = tokenDigest(token);
    const record = this.world.state.tokens.find((t) => t.hash === hash);
    if (!record) throw unauthorized("Токен недействителен");
    if (Date.parse(record.expires_at) <= Date.now())
      throw unauthorized("Срок действия токена истёк");
    const user = this.world.user(record.user_id);
    if (!user) throw unauthorized("Токен недействителен");
    const device = this.world.state.devices.find((d) => d.id === record.device_id);
    // Last activity is coarse on purpose: a write per request would be wasted work.
    if (device && Date.now() - Date.parse(device.last_seen_at ?? "1970-01-01") > 60_000) {
      device.last_seen_at = new Date().toISOString();
      this.world.commit();
    }
    return { user, token: record };
  }

  /** Ends every session of a user: with `expire` the tokens stay known but are out of date. */
  endSessions(userId: string, how: "expire" | "revoke"): number {
    const tokens = this.world.state.tokens.filter((t) => t.user_id === userId);
    if (how === "revoke") {
      this.world.state.tokens = this.world.state.tokens.filter((t) => t.user_id !== userId);
    } else {
      const past = new Date(Date.now() - 1000).toISOString();
      for (const t of tokens) t.expires_at = past;
    }
    this.world.commit();
    const hashes = new Set(tokens.map((t) => t.hash));
    this.hub.closeWhere((hash) => hashes.has(hash), how === "revoke" ? "revoked" : "expired");
    return tokens.length;
  }

  revokeDevice(userId: string, deviceId: string): boolean {
    const device = this.world.state.devices.find((d) => d.id === deviceId && d.user_id === userId);
    if (!device) return false;
    this.world.state.devices = this.world.state.devices.filter((d) => d !== device);
    this.world.state.tokens = this.world.state.tokens.filter((t) => t.device_id !== deviceId);
    this.world.commit();
    this.hub.closeWhere((_hash, dev) => dev === deviceId, "device revoked");
    return true;
  }

  // ---- events ----

  /** Pushes a new message to every member's open streams, the sender's included. */
  pushMessage(conv: Conversation, message: Message): number {
    return this.hub.sendEach(
      conv.members.map((m) => m.user_id),
      (userId) => ({
        type: "message",
        conversation_id: conv.id,
        message: messageRecord(this.world, message, userId),
      }),
    );
  }

  /** Other changes travel as their own event types; the client acts only on "message". */
  pushChange(conv: Conversation, type: string, payload: Record<string, unknown>): void {
    this.hub.sendEach(
      conv.members.map((m) => m.user_id),
      () => ({ type, conversation_id: conv.id, ...payload }),
    );
  }

  /**
   * The origin under which this request reached the service, for URLs that are opened without the
   * client's help (thumbnails, invite links). Only the service's own names are taken from the
   * Host header; anything else falls back to the loopback address.
   */
  publicBase(req?: IncomingMessage): string {
    const host = req?.headers.host;
    const listening = this.config.host.includes(":") ? `[${this.config.host}]` : this.config.host;
    const own = [
      `${listening}:${this.port}`,
      `127.0.0.1:${this.port}`,
      `localhost:${this.port}`,
      `[::1]:${this.port}`,
    ];
    return `https://${host && own.includes(host) ? host : own[0]}`;
  }
}

export function unauthorized(detail: string): ApiError {
  return new ApiError(401, detail, { "WWW-Authenticate": 'Bearer realm="kivo"' });
}

import { badRequest, type JsonObject } from "./http.ts";
import { tokenDigest } from "./secrets.ts";

/**
 * A refusal of event stream upgrades set through the control interface: while it holds, a stream
 * that would otherwise open is answered with its status instead, as a service that no longer
 * accepts a token (401) or an account (403) would answer.
 */
export interface StreamRefusal {
  id: string;
  status: 401 | 403;
  detail: string;
  /** Only this person's streams; null for everyone's. */
  user: string | null;
  /** Only streams opened with this token, known by its digest alone; null for any token. */
  token_digest: string | null;
  /** When it ends by itself (ISO time); null for when it is lifted. */
  until: string | null;
  /** How many more upgrades it refuses; null for every one. */
  remaining: number | null;
  hits: number;
}

const DEFAULT_DETAIL: Record<StreamRefusal["status"], string> = {
  401: "Токен отклонён",
  403: "Доступ к потоку событий запрещён",
};

export class StreamRefusals {
  private list: StreamRefusal[] = [];
  private counter = 0;

  all(): StreamRefusal[] {
    this.forgetEnded();
    return this.list;
  }

  /** Lifts every refusal; answers how many there were. */
  clear(): number {
    const count = this.all().length;
    this.list = [];
    return count;
  }

  remove(id: string): boolean {
    const before = this.list.length;
    this.list = this.list.filter((r) => r.id !== id);
    return this.list.length !== before;
  }

  /** `userId`: the person the request named, already looked up (undefined for everyone). */
  add(body: JsonObject, userId: string | undefined): StreamRefusal {
    const status = body.status ?? 401;
    if (status !== 401 && status !== 403) throw badRequest("«status» должен быть 401 или 403");
    const text = (key: string, max: number): string | null => {
      const v = body[key];
      if (v === undefined || v === null) return null;
      if (typeof v !== "string" || v === "" || v.length > max)
        throw badRequest(`«${key}» должен быть непустой строкой до ${max} символов`);
      return v;
    };
    const count = (key: string, max: number): number | null => {
      const v = body[key];
      if (v === undefined || v === null) return null;
      if (typeof v !== "number" || !Number.isInteger(v) || v < 1 || v > max)
        throw badRequest(`«${key}» должен быть целым числом от 1 до ${max}`);
      return v;
    };
    const token = text("token", 512);
    const seconds = count("seconds", 86_400);
    const refusal: StreamRefusal = {
      id: `refusal-${++this.counter}`,
      status,
      detail: text("detail", 500) ?? DEFAULT_DETAIL[status],
      user: userId ?? null,
      token_digest: token === null ? null : tokenDigest(token),
      until: seconds === null ? null : new Date(Date.now() + seconds * 1000).toISOString(),
      remaining: count("times", 1_000_000),
      hits: 0,
    };
    this.list.push(refusal);
    return refusal;
  }

  /** The first refusal that applies to a stream of `userId` opened with `token`, counted as used. */
  match(userId: string, token: string): StreamRefusal | null {
    const digest = tokenDigest(token);
    for (const r of this.all()) {
      if (r.user !== null && r.user !== userId) continue;
      if (r.token_digest !== null && r.token_digest !== digest) continue;
      r.hits += 1;
      if (r.remaining !== null) {
        r.remaining -= 1;
        if (r.remaining <= 0) this.remove(r.id);
      }
      return r;
    }
    return null;
  }

  private forgetEnded(): void {
    const now = Date.now();
    this.list = this.list.filter((r) => r.until === null || Date.parse(r.until) > now);
  }
}

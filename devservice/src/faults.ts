import { badRequest, type JsonObject } from "./http.ts";

/**
 * A failure injected through the control interface: requests whose method and path match are
 * held until released, delayed, answered with an error status, or have their connection dropped.
 */
export interface Fault {
  id: string;
  method: string | null;
  /** Exact path, or a pattern where "*" stands for one path segment and "**" for any rest. */
  path: string;
  delay_ms: number;
  status: number | null;
  body: unknown;
  /** Drop the connection without answering. */
  drop: boolean;
  /** Keep each matching request waiting until the fault is released through the control interface. */
  hold: boolean;
  /** How many more requests it applies to; null for every one. */
  remaining: number | null;
  hits: number;
}

export type FaultOutcome =
  | { kind: "none" }
  | {
      kind: "delay";
      /** Settles when a held request may go on; absent when the fault holds nothing. */
      held?: Promise<void>;
      ms: number;
      then: "continue" | "fail" | "drop";
      fault: Fault;
    };

export class Faults {
  private list: Fault[] = [];
  private counter = 0;
  /** Requests held by each fault, kept after the fault is used up until it is released. */
  private waiting = new Map<string, (() => void)[]>();

  all(): Fault[] {
    return this.list;
  }

  clear(): void {
    this.list = [];
    for (const id of [...this.waiting.keys()]) this.release(id);
  }

  /** Lets the requests a fault holds go on, and removes the fault; false for an unknown id. */
  release(id: string): boolean {
    const known = this.remove(id);
    const held = this.waiting.get(id);
    this.waiting.delete(id);
    held?.forEach((resume) => resume());
    return known || held !== undefined;
  }

  remove(id: string): boolean {
    const before = this.list.length;
    this.list = this.list.filter((f) => f.id !== id);
    return this.list.length !== before;
  }

  add(body: JsonObject): Fault {
    const path = body.path;
    if (typeof path !== "string" || !path.startsWith("/"))
      throw badRequest("Поле «path» должно начинаться с «/»");
    const method = body.method;
    if (
      method !== undefined &&
      method !== null &&
      (typeof method !== "string" || !/^[A-Za-z]+$/.test(method))
    ) {
      throw badRequest("Поле «method» должно быть методом HTTP");
    }
    const num = (key: string, min: number, max: number): number | null => {
      const v = body[key];
      if (v === undefined || v === null) return null;
      if (typeof v !== "number" || !Number.isInteger(v) || v < min || v > max) {
        throw badRequest(`Поле «${key}» должно быть целым числом от ${min} до ${max}`);
      }
      return v;
    };
    const status = num("status", 100, 599);
    const delay = num("delay_ms", 0, 600_000) ?? 0;
    const times = num("times", 1, 1_000_000);
    const drop = body.drop === true;
    const hold = body.hold === true;
    if (status === null && delay === 0 && !drop && !hold) {
      throw badRequest("Нужно хотя бы одно из «status», «delay_ms», «drop» или «hold»");
    }
    const fault: Fault = {
      id: `fault-${++this.counter}`,
      method: typeof method === "string" ? method.toUpperCase() : null,
      path,
      delay_ms: delay,
      status,
      body: body.body ?? null,
      drop,
      hold,
      remaining: times,
      hits: 0,
    };
    this.list.push(fault);
    return fault;
  }

  /** The first fault that applies to this request, counting it as used. */
  match(method: string, path: string): FaultOutcome {
    for (const f of this.list) {
      if (f.method && f.method !== method.toUpperCase()) continue;
      if (!pathMatches(f.path, path)) continue;
      f.hits += 1;
      if (f.remaining !== null) {
        f.remaining -= 1;
        if (f.remaining <= 0) this.list = this.list.filter((x) => x !== f);
      }
      const then = f.drop ? "drop" : f.status !== null ? "fail" : "continue";
      const held = f.hold ? this.holdFor(f.id) : undefined;
      return { kind: "delay", held, ms: f.delay_ms, then, fault: f };
    }
    return { kind: "none" };
  }

  private holdFor(id: string): Promise<void> {
    return new Promise((resume) => {
      const held = this.waiting.get(id) ?? [];
      held.push(resume);
      this.waiting.set(id, held);
    });
  }
}

/**
 * What a failing fault answers: its `body` as JSON when it is an object, as text when it is a
 * string (an HTML error page, for instance), else the usual `{"detail": …}`.
 */
export function faultAnswer(f: Fault): { status: number; type: string; payload: Buffer } {
  const status = f.status ?? 500;
  if (typeof f.body === "string") {
    const type = f.body.trimStart().startsWith("<") ? "text/html" : "text/plain";
    return { status, type: `${type}; charset=utf-8`, payload: Buffer.from(f.body) };
  }
  const value = f.body ?? { detail: "Ошибка, вызванная для проверки" };
  return {
    status,
    type: "application/json; charset=utf-8",
    payload: Buffer.from(JSON.stringify(value)),
  };
}

function pathMatches(pattern: string, path: string): boolean {
  if (!pattern.includes("*")) return pattern === path;
  const p = pattern.split("/");
  const s = path.split("/");
  for (let i = 0; i < p.length; i++) {
    if (p[i] === "**") return true;
    if (i >= s.length) return false;
    if (p[i] !== "*" && p[i] !== s[i]) return false;
  }
  return p.length === s.length;
}

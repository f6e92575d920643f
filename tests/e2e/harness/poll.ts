import { sleep } from "./processes.ts";

/**
 * Calls `probe` until it answers something other than null, undefined or false, and returns
 * that. Waits are generous: they end as soon as the state shows, and only a state that never
 * comes costs the whole limit.
 */
export async function poll<T>(
  what: string,
  probe: () => Promise<T | null | undefined | false>,
  timeoutMs = 30_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(150);
  }
}

/**
 * How long events wait to be applied together. A busy stream delivers each frame as a task of
 * its own; applying each one alone would render the whole window once per event and starve the
 * user's typing. Gathering them for this long costs a delay nobody can see and turns a thousand
 * renders a second into about twenty.
 */
export const BATCH_DELAY_MS = 50;

export interface EventBatcher {
  /** Holds one event for the next batch, starting the wait when it is the first. */
  push(event: unknown): void;
  /** Forgets the held events: a closed stream must deliver nothing more. */
  cancel(): void;
}

/**
 * Gathers the events that arrive within `BATCH_DELAY_MS` of the first one and hands them to
 * `onBatch` together, in the order they arrived.
 */
export function createEventBatcher(
  onBatch: (events: unknown[]) => void,
  delayMs = BATCH_DELAY_MS,
): EventBatcher {
  let held: unknown[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    const events = held;
    held = [];
    onBatch(events);
  };
  return {
    push(event) {
      held.push(event);
      if (timer === null) timer = setTimeout(flush, delayMs);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      held = [];
    },
  };
}

import { act } from "@testing-library/react";
import { BATCH_DELAY_MS } from "../service/eventBatcher";

/**
 * Waits until the stream's events received so far have been applied as one batch: a timer set
 * after the batcher's, for the same delay, always fires after it.
 */
export async function streamBatchApplied(): Promise<void> {
  await act(() => new Promise<void>((resolve) => setTimeout(resolve, BATCH_DELAY_MS)));
}

import assert from "node:assert/strict";
import { DEFAULT_WAIT_MS, Key, type App } from "./app.ts";
import { sleep } from "./processes.ts";

/**
 * Keyboard steps that wait for focus to arrive (key presses reach the page and React
 * asynchronously), told in the words of `focused`, a flow's own description of what has focus.
 */
export function focusSteps(focused: (app: App) => Promise<string>) {
  /** Waits until focus is on `expected`. */
  async function expectFocus(app: App, expected: string): Promise<void> {
    const deadline = Date.now() + DEFAULT_WAIT_MS;
    for (;;) {
      const now = await focused(app);
      if (now === expected || Date.now() > deadline) {
        assert.equal(now, expected);
        return;
      }
      await sleep(100);
    }
  }

  /** Presses Tab (or Shift+Tab) and waits until another element has focus; answers which. */
  async function tab(app: App, back = false): Promise<string> {
    // WebDriver's reference names the element itself: two buttons may read the same.
    const element = () => app.run("return document.activeElement").then((e) => JSON.stringify(e));
    const from = await element();
    if (back) await app.pressShiftTab();
    else await app.press(Key.Tab);
    const deadline = Date.now() + DEFAULT_WAIT_MS;
    while ((await element()) === from) {
      assert.ok(Date.now() < deadline, `Tab left focus on ${await focused(app)}`);
      await sleep(100);
    }
    return focused(app);
  }

  return { expectFocus, tab };
}

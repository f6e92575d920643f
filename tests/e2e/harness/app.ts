import assert from "node:assert/strict";
import { createServer } from "node:net";
import { appBinary } from "./paths.ts";
import { alive, descendants, executableOf, sleep, start, type Started } from "./processes.ts";
import { isElement, WebDriverClient, WebDriverError, type ElementRef } from "./webdriver.ts";

/** WebDriver's codes of the special keys the flows press (W3C WebDriver, "Keyboard actions"). */
export const Key = {
  Backspace: "\uE003",
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Control: "\uE009",
  Escape: "\uE00C",
  End: "\uE010",
  Home: "\uE011",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  F10: "\uE03A",
} as const;

/** Generous limits: the machine may be slow and busy, and waits end as soon as a state shows. */
export const DEFAULT_WAIT_MS = 30_000;
const POLL_MS = 100;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function truthy(value: unknown): boolean {
  return !(
    value === null ||
    value === undefined ||
    value === false ||
    value === "" ||
    value === 0 ||
    (Array.isArray(value) && value.length === 0)
  );
}

/**
 * The real application, started by WebKitWebDriver with `--automation` in the test's desktop,
 * and the page helpers the flows use. Quitting ends the WebDriver session, which closes the
 * application the way a user's quit does; a new launch with the same desktop is a restart.
 */
export class App {
  private driverProcess: Started | null = null;
  private client: WebDriverClient | null = null;
  private appPids: number[] = [];

  constructor(
    private readonly env: NodeJS.ProcessEnv,
    private readonly driverLog: string,
  ) {}

  get running(): boolean {
    return this.client?.hasSession ?? false;
  }

  get driver(): WebDriverClient {
    if (!this.client) throw new Error("the application is not running");
    return this.client;
  }

  async launch(): Promise<void> {
    // A port picked here may be taken by someone else before the driver binds it: try again.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const driver = start("WebKitWebDriver", [`--port=${port}`], {
        env: this.env,
        logFile: this.driverLog,
      });
      const client = new WebDriverClient(port);
      const deadline = Date.now() + 20_000;
      while (driver.running && Date.now() < deadline && !(await client.ready())) await sleep(50);
      if (driver.running && (await client.ready())) {
        this.driverProcess = driver;
        this.client = client;
        break;
      }
      await driver.stop();
      if (attempt === 3) throw new Error(`WebKitWebDriver did not start:\n${driver.text()}`);
    }
    await this.client.newSession({
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: appBinary, args: ["--automation"] },
      },
    });
    this.appPids = descendants(this.driverProcess.pid).filter(
      (pid) => executableOf(pid) === appBinary,
    );
    if (this.appPids.length !== 1) {
      throw new Error(`expected one application process, found ${this.appPids.length}`);
    }
    await this.waitFor(
      "the page and the host bridge",
      "return document.readyState === 'complete' && typeof window.kivoHost === 'object'",
    );
  }

  /**
   * Ends the session (WebKitWebDriver closes the application) and waits until the application
   * process has exited, so that a following launch really is a new start.
   */
  async quit(): Promise<void> {
    const client = this.client;
    const driver = this.driverProcess;
    this.client = null;
    this.driverProcess = null;
    // The application and WebKit's network and web processes: the network process writes local
    // storage out after the window is gone, so a restart waits for all of them.
    const processes = driver ? descendants(driver.pid) : [];
    try {
      if (client?.hasSession) {
        try {
          await client.deleteSession();
        } catch (error) {
          // Closing the last window ends the application, sometimes before the driver has
          // finished answering; it then reports the window as gone. The exit is checked below.
          if (!(error instanceof WebDriverError && error.error === "no such window")) throw error;
        }
      }
      const deadline = Date.now() + DEFAULT_WAIT_MS;
      while (processes.some(alive) && Date.now() < deadline) await sleep(POLL_MS);
      const left = processes.filter(alive).map((pid) => `${pid} ${executableOf(pid)}`);
      if (left.length > 0) throw new Error(`the application did not exit: ${left.join(", ")}`);
    } finally {
      this.appPids = [];
      await driver?.stop();
    }
  }

  /** The application process has ended on its own (not through `quit` or `kill`). */
  get exited(): boolean {
    return this.appPids.length > 0 && !this.appPids.some(alive);
  }

  /** WebKit's web processes the application started (the pages' renderers). */
  webProcesses(): number[] {
    return this.appPids
      .flatMap((pid) => descendants(pid))
      .filter((pid) => (executableOf(pid) ?? "").endsWith("/WebKitWebProcess"));
  }

  /** Stops everything without asking: for teardown after a failure. */
  async kill(): Promise<void> {
    const driver = this.driverProcess;
    this.client = null;
    this.driverProcess = null;
    await driver?.stop(2000);
    for (const pid of this.appPids.filter(alive)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone meanwhile.
      }
    }
    this.appPids = [];
  }

  // ---- page helpers ----

  run<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.driver.execute<T>(script, args);
  }

  /** Runs a script whose last argument is the completion callback. */
  runAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.driver.executeAsync<T>(script, args);
  }

  /**
   * Polls `script` until it returns a truthy value and returns that value. On time-out the error
   * names what was awaited and what the script last returned.
   */
  async waitFor<T = unknown>(
    what: string,
    script: string,
    args: unknown[] = [],
    timeoutMs = DEFAULT_WAIT_MS,
  ): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    let lastError: unknown;
    for (;;) {
      try {
        last = await this.driver.execute(script, args);
        lastError = undefined;
        if (truthy(last)) return last as T;
      } catch (error) {
        // A page that is reloading or busy answers with an error now and then; keep polling.
        lastError = error;
      }
      if (Date.now() > deadline) {
        const detail = lastError ? String(lastError) : JSON.stringify(last);
        throw new Error(`timed out waiting for ${what} (last answer: ${detail})`);
      }
      await sleep(POLL_MS);
    }
  }

  /** Waits for a visible element matching `css` (and, when given, with exactly this text). */
  async element(css: string, text?: string, timeoutMs = DEFAULT_WAIT_MS): Promise<ElementRef> {
    const found = await this.waitFor(
      text === undefined ? `an element ${css}` : `an element ${css} reading "${text}"`,
      `const [css, text] = arguments;
       return [...document.querySelectorAll(css)].find((e) =>
         e.getClientRects().length > 0 &&
         (text === null || e.textContent.trim() === text)) ?? null;`,
      [css, text ?? null],
      timeoutMs,
    );
    if (!isElement(found)) throw new Error(`${css}: not an element: ${JSON.stringify(found)}`);
    return found;
  }

  /**
   * Waits until the element `css` has stopped moving: its pictures loaded and its scroll position
   * and height the same on two polls in a row (an opened conversation scrolls to its end smoothly,
   * and pictures that arrive change the height). A click then lands where its target was found.
   */
  async settled(css: string, timeoutMs = DEFAULT_WAIT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    let previous: string | null = null;
    for (;;) {
      const now = await this.run<string | null>(
        `const element = document.querySelector(arguments[0]);
         if (!element || [...element.querySelectorAll("img")].some((img) => !img.complete)) {
           return null;
         }
         return element.scrollTop + "/" + element.scrollHeight;`,
        css,
      );
      if (now !== null && now === previous) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${css} to settle`);
      previous = now;
      await sleep(POLL_MS);
    }
  }

  /**
   * Clicks the element `css` (holding `text`). A target inside the message list waits for the
   * list to stop moving first: media that learn their size move it, and the newest message is
   * kept in view. A click the list still carried away from its target is given again.
   */
  async click(css: string, text?: string): Promise<void> {
    return this.clickFound(() => this.element(css, text));
  }

  /**
   * Clicks what `find` answers. A target in the message list is first brought into view by the
   * page (the least scroll that shows it) and the list left to settle there, so the click itself
   * need not move the list: WebDriver's own scroll at the click met the list's own moves (a row
   * taking focus, the newest message kept in view), and the click landed on another row. A click
   * that still found its target moved is given again.
   */
  private async clickFound(find: () => Promise<ElementRef>): Promise<void> {
    for (let attempt = 1; ; attempt += 1) {
      const element = await find();
      if (
        await this.run<boolean>(
          `const element = arguments[0];
           if (!element.closest(".tg-messages")) return false;
           element.scrollIntoView({ block: "nearest" });
           return true;`,
          element,
        )
      ) {
        await this.settled(".tg-messages");
      }
      try {
        await this.driver.click(element);
        return;
      } catch (error) {
        const moved =
          error instanceof WebDriverError &&
          [
            "element click intercepted",
            "element not interactable",
            "stale element reference",
          ].includes(error.error);
        if (!moved || attempt === 3) throw error;
      }
    }
  }

  /**
   * A click of the pointer at a point of the viewport, as the user's mouse gives it: a user's
   * gesture for whatever page or frame is under it.
   */
  async clickAt(x: number, y: number): Promise<void> {
    await this.driver.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    await this.driver.releaseActions();
  }

  /** Clicks the first visible element matching `css` whose text holds `text` anywhere. */
  async clickContaining(css: string, text: string): Promise<void> {
    const found = await this.waitFor(
      `an element ${css} holding "${text}"`,
      `return [...document.querySelectorAll(arguments[0])].find((e) =>
         e.getClientRects().length > 0 && e.textContent.includes(arguments[1])) ?? null;`,
      [css, text],
    );
    if (!isElement(found)) throw new Error(`${css}: not an element: ${JSON.stringify(found)}`);
    await this.clickFound(async () => found);
  }

  /**
   * Opens the context menu of an element as a right click in its middle does. The event is
   * dispatched from the page: WebKitWebDriver's pointer actions with the right button leave the
   * button pressed in its input state (the release comes as a left-button mouseup and click), and
   * from then on its typed text loses Shift and characters outside the keyboard map.
   */
  async rightClick(css: string, text?: string): Promise<void> {
    const element = await this.element(css, text);
    await this.run(
      `const element = arguments[0];
       element.scrollIntoView({ block: "nearest" });
       const r = element.getBoundingClientRect();
       const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
       const init = { bubbles: true, cancelable: true, composed: true, view: window, button: 2, buttons: 2, ...at };
       element.dispatchEvent(new MouseEvent("mousedown", init));
       element.dispatchEvent(new MouseEvent("contextmenu", init));
       element.dispatchEvent(new MouseEvent("mouseup", { ...init, buttons: 0 }));`,
      element,
    );
  }

  /**
   * Presses keys on whatever has focus, one after another, as the keyboard does: each entry is a
   * special key of `Key` or one character to type.
   */
  async press(...keys: string[]): Promise<void> {
    const actions = keys.flatMap((key) => [
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
    ]);
    await this.driver.performActions([{ type: "key", id: "keyboard", actions }]);
  }

  /**
   * Holds the keys down in order and releases them in reverse, as a chord is played: for example
   * `chord(Key.Shift, Key.Enter)`.
   */
  async chord(...keys: string[]): Promise<void> {
    const actions = [
      ...keys.map((key) => ({ type: "keyDown", value: key })),
      ...[...keys].reverse().map((key) => ({ type: "keyUp", value: key })),
    ];
    await this.driver.performActions([{ type: "key", id: "keyboard", actions }]);
  }

  /**
   * Moves the real pointer onto the middle of an element, so that what shows only under the
   * pointer (a hover toolbar) appears; the element is brought into view first.
   */
  async hover(element: ElementRef): Promise<void> {
    await this.run(`arguments[0].scrollIntoView({ block: "nearest" });`, element);
    await this.driver.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: element, x: 0, y: 0, duration: 0 }],
      },
    ]);
  }

  /**
   * Picks files in a file input as the file chooser does: the driver hands the paths to the
   * element, which may be hidden (the page opens its chooser from another button).
   */
  async chooseFiles(css: string, paths: string[]): Promise<void> {
    const input = await this.waitFor(
      `the file input ${css}`,
      "return document.querySelector(arguments[0])",
      [css],
    );
    if (!isElement(input)) throw new Error(`${css}: not an element: ${JSON.stringify(input)}`);
    await this.driver.sendKeys(input, paths.join("\n"));
  }

  /** Types text on whatever has focus, key by key. */
  async typeKeys(text: string): Promise<void> {
    await this.press(...Array.from(text));
  }

  /** Shift+Tab: focus moves back. */
  async pressShiftTab(): Promise<void> {
    await this.driver.performActions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: Key.Shift },
          { type: "keyDown", value: Key.Tab },
          { type: "keyUp", value: Key.Tab },
          { type: "keyUp", value: Key.Shift },
        ],
      },
    ]);
  }

  async type(css: string, text: string): Promise<void> {
    const field = await this.element(css);
    await this.driver.clear(field);
    if (text !== "") await this.driver.sendKeys(field, text);
  }

  /** Trimmed text of every visible element matching `css`, in document order. */
  texts(css: string): Promise<string[]> {
    return this.run<string[]>(
      `return [...document.querySelectorAll(arguments[0])]
         .filter((e) => e.getClientRects().length > 0)
         .map((e) => e.textContent.trim());`,
      css,
    );
  }

  exists(css: string): Promise<boolean> {
    return this.run<boolean>("return document.querySelector(arguments[0]) !== null", css);
  }

  localStorage(): Promise<Record<string, string>> {
    return this.run<Record<string, string>>(
      "return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))",
    );
  }

  /**
   * Fetches a URL through the host's media proxy from the page, as media elements load it, and
   * answers the status (or the failure's text).
   */
  statusThroughMediaProxy(url: string): Promise<number | string> {
    return this.runAsync<number | string>(
      `const [url, done] = arguments;
       Promise.all([
         window.kivoHost.invoke("get_media_proxy_port"),
         window.kivoHost.invoke("get_media_proxy_key"),
       ])
         .then(([port, key]) => fetch("http://127.0.0.1:" + port + "/media?url=" +
           encodeURIComponent(url) + "&key=" + encodeURIComponent(key)))
         .then((r) => done(r.status), (e) => done(String(e)));`,
      url,
    );
  }

  screenshot(): Promise<Buffer> {
    return this.driver.screenshot();
  }
}

/**
 * Splits a media proxy URL, as the page's media elements use it, into its port and the service
 * URL it relays.
 */
export function proxied(src: string): { port: number; url: string } {
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/media\?url=([^&#]+)/.exec(src);
  assert.ok(m, `not a media proxy URL: ${src}`);
  return { port: Number(m[1]), url: decodeURIComponent(m[2]) };
}

/** The key under which W3C WebDriver passes element references. */
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

export class WebDriverError extends Error {
  readonly error: string;
  constructor(error: string, message: string) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

export function isElement(value: unknown): value is ElementRef {
  return typeof value === "object" && value !== null && ELEMENT_KEY in value;
}

/** A minimal W3C WebDriver client for the endpoints the tests use. */
export class WebDriverClient {
  private readonly base: string;
  private sessionId: string | null = null;

  constructor(port: number) {
    this.base = `http://127.0.0.1:${port}`;
  }

  get hasSession(): boolean {
    return this.sessionId !== null;
  }

  async request<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: method === "GET" || method === "DELETE" ? undefined : JSON.stringify(body ?? {}),
      // Nothing the tests ask for takes this long; a hung driver must not hang the run.
      signal: AbortSignal.timeout(90_000),
    });
    const text = await response.text();
    let parsed: { value?: unknown };
    try {
      parsed = JSON.parse(text) as { value?: unknown };
    } catch {
      throw new Error(`WebDriver ${method} ${path}: ${response.status} ${text.slice(0, 500)}`);
    }
    const value = parsed.value as { error?: string; message?: string } | undefined;
    if (!response.ok || (value && typeof value === "object" && typeof value.error === "string")) {
      throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? text);
    }
    return parsed.value as T;
  }

  async ready(): Promise<boolean> {
    try {
      const status = await this.request<{ ready?: boolean }>("GET", "/status");
      return status?.ready !== false;
    } catch {
      return false;
    }
  }

  async newSession(capabilities: unknown): Promise<void> {
    const answer = await this.request<{ sessionId: string }>("POST", "/session", {
      capabilities,
    });
    this.sessionId = answer.sessionId;
  }

  async deleteSession(): Promise<void> {
    if (this.sessionId === null) return;
    const id = this.sessionId;
    this.sessionId = null;
    await this.request("DELETE", `/session/${id}`);
  }

  private session(path: string): string {
    if (this.sessionId === null) throw new Error("no WebDriver session");
    return `/session/${this.sessionId}${path}`;
  }

  execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.request<T>("POST", this.session("/execute/sync"), { script, args });
  }

  executeAsync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.request<T>("POST", this.session("/execute/async"), { script, args });
  }

  url(): Promise<string> {
    return this.request<string>("GET", this.session("/url"));
  }

  title(): Promise<string> {
    return this.request<string>("GET", this.session("/title"));
  }

  findAll(css: string): Promise<ElementRef[]> {
    return this.request<ElementRef[]>("POST", this.session("/elements"), {
      using: "css selector",
      value: css,
    });
  }

  async click(element: ElementRef): Promise<void> {
    await this.request("POST", this.session(`/element/${element[ELEMENT_KEY]}/click`), {});
  }

  async clear(element: ElementRef): Promise<void> {
    await this.request("POST", this.session(`/element/${element[ELEMENT_KEY]}/clear`), {});
  }

  async sendKeys(element: ElementRef, text: string): Promise<void> {
    await this.request("POST", this.session(`/element/${element[ELEMENT_KEY]}/value`), { text });
  }

  async performActions(actions: unknown[]): Promise<void> {
    await this.request("POST", this.session("/actions"), { actions });
  }

  async releaseActions(): Promise<void> {
    await this.request("DELETE", this.session("/actions"));
  }

  /** The viewport as a PNG. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.request<string>("GET", this.session("/screenshot")), "base64");
  }

  /** One element as a PNG. */
  async elementScreenshot(element: ElementRef): Promise<Buffer> {
    const data = await this.request<string>(
      "GET",
      this.session(`/element/${element[ELEMENT_KEY]}/screenshot`),
    );
    return Buffer.from(data, "base64");
  }

  async setWindowRect(rect: { width: number; height: number }): Promise<void> {
    await this.request("POST", this.session("/window/rect"), rect);
  }

  elementId(element: ElementRef): string {
    return element[ELEMENT_KEY];
  }
}

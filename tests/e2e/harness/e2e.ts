import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { test } from "node:test";
import { App } from "./app.ts";
import { Desktop } from "./desktop.ts";
import { OutsideSites, outsideHosts } from "./outsideSites.ts";
import { appBinary, failuresDir, sharedDataDir } from "./paths.ts";
import { DevService } from "./service.ts";

/**
 * Everything one test runs against: its own desktop (display, D-Bus, keyring, XDG folders), the
 * development service from the seed on free loopback ports, the way out to outside sites (their
 * loopback stand-ins only), and the application pointed at them.
 */
export class E2E {
  readonly root: string;
  readonly desktop: Desktop;
  readonly service: DevService;
  readonly outside: OutsideSites;
  readonly app: App;

  private constructor(root: string, desktop: Desktop, service: DevService, outside: OutsideSites) {
    this.root = root;
    this.desktop = desktop;
    this.service = service;
    this.outside = outside;
    this.app = new App(
      {
        ...desktop.env,
        KIVO_SERVICE_BASE_URL: service.baseUrl,
        // Where the application finds the development CA and the service's certificate.
        KIVO_DATA_DIR: sharedDataDir,
        KIVO_DEV_PROXY: outside.uri,
        KIVO_DEV_PROXY_HOSTS: outsideHosts.join(","),
      },
      join(root, "driver.log"),
    );
  }

  static async create(): Promise<E2E> {
    if (!existsSync(appBinary)) {
      throw new Error(`${appBinary} is missing: build it first (scripts/e2e.sh does)`);
    }
    const root = mkdtempSync(join(tmpdir(), "kivo-e2e-"));
    let desktop: Desktop | null = null;
    try {
      desktop = await Desktop.start(root);
      const service = await DevService.start(root, desktop.env);
      return new E2E(root, desktop, service, await OutsideSites.start());
    } catch (error) {
      await desktop?.stop();
      rmSync(root, { recursive: true, force: true });
      throw error;
    }
  }

  /** Starts the application and waits for the page and its bridge. */
  async launch(): Promise<App> {
    await this.app.launch();
    return this.app;
  }

  /** Quits the application and starts it again with the same desktop and service. */
  async restart(): Promise<App> {
    await this.app.quit();
    return this.launch();
  }

  /** Logs in through the login screen and waits for the service's conversations to show. */
  async logIn(ident: string, password: string): Promise<void> {
    await this.app.type('.tg-auth-card input[autocomplete="username"]', ident);
    await this.app.type('.tg-auth-card input[autocomplete="current-password"]', password);
    await this.app.click(".tg-auth-card .tg-btn-primary");
    await this.app.waitFor(
      "the main layout with the service's conversations",
      `return document.querySelector(".tg-layout") !== null &&
         [...document.querySelectorAll(".tg-chat-row")].some((row) =>
           row.querySelector(".tg-chat-title")?.textContent !== "Избранное");`,
    );
  }

  /** Keeps the evidence of a failed test: a screenshot of the window and the logs. */
  async keepFailure(testName: string, file: string): Promise<string> {
    const dir = join(
      failuresDir,
      `${basename(file).replace(/\.test\.ts$/, "")}--${slug(testName)}`,
    );
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    if (this.app.running) {
      try {
        writeFileSync(join(dir, "screenshot.png"), await this.app.screenshot());
      } catch (error) {
        writeFileSync(join(dir, "screenshot-failed.txt"), String(error));
      }
    }
    writeFileSync(join(dir, "service.log"), this.service.log());
    for (const log of ["driver.log", "xvfb.log", "dbus.log", "keyring.log"]) {
      if (existsSync(join(this.root, log))) copyFileSync(join(this.root, log), join(dir, log));
    }
    return dir;
  }

  async teardown(): Promise<void> {
    const steps = [
      () => (this.app.running ? this.app.quit() : Promise.resolve()),
      () => this.app.kill(),
      () => this.service.stop(),
      () => this.desktop.stop(),
      () => this.outside.close(),
    ];
    for (const step of steps) {
      try {
        await step();
      } catch {
        // Teardown goes on; the next step is the harder way of stopping.
      }
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "")
    .slice(0, 80);
}

/**
 * A test with its own environment, torn down whatever happens. A failing test leaves a
 * screenshot and the logs under build/e2e-failures/.
 */
export function e2eTest(file: string, name: string, body: (e2e: E2E) => Promise<void>): void {
  test(name, { timeout: 300_000 }, async (t) => {
    const e2e = await E2E.create();
    try {
      await body(e2e);
    } catch (error) {
      const kept = await e2e.keepFailure(name, file).catch((e: unknown) => String(e));
      t.diagnostic(`screenshot and logs: ${kept}`);
      throw error;
    } finally {
      await e2e.teardown();
    }
  });
}

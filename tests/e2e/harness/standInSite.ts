import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { App } from "./app.ts";
import { sharedDataDir } from "./paths.ts";

/**
 * A provider's site on loopback, over HTTPS with the development certificate the application
 * trusts there: what the player frame and the video window load instead of the real site. It
 * records every path asked for.
 */
export class StandInSite {
  readonly requested: string[] = [];
  private constructor(
    private readonly server: Server,
    readonly host: string,
  ) {}

  static start(pages: Record<string, string>): Promise<StandInSite> {
    const server = createServer({
      cert: readFileSync(join(sharedDataDir, "dev-ca/server.pem")),
      key: readFileSync(join(sharedDataDir, "dev-ca/server.key")),
    });
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      // A run that fails half-way must still be able to end with the site left open.
      server.unref();
      server.listen(0, "127.0.0.1", () => {
        const { port } = server.address() as AddressInfo;
        const site = new StandInSite(server, `127.0.0.1:${port}`);
        server.on("request", (req, res) => {
          const path = (req.url ?? "/").split("?")[0];
          site.requested.push(path);
          const page = pages[path];
          res.writeHead(page === undefined ? 404 : 200, {
            "content-type": "text/html; charset=utf-8",
            "cache-control": "no-store",
          });
          res.end(page ?? "not found");
        });
        resolve(site);
      });
    });
  }

  get origin(): string {
    return `https://${this.host}`;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

/**
 * Replaces the outside video sites with loopback stand-ins for the rest of the run: a page under
 * WebDriver reads them from local storage when it loads (and without them recognises no outside
 * video, so it never reaches a real site). Call it on the login screen; the page reloads.
 */
export async function useVideoStandIns(app: App, hosts: Record<string, string>): Promise<void> {
  await app.run(
    `localStorage.setItem("kivo_e2e_video_hosts", arguments[0]); location.reload();`,
    JSON.stringify(hosts),
  );
  await app.waitFor(
    "the page again after the reload",
    `return document.readyState === "complete" && typeof window.kivoHost === "object" &&
       document.querySelector(".tg-auth-card") !== null`,
  );
}

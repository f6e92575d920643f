import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { sharedDataDir } from "./paths.ts";

/**
 * A provider's site on loopback, over HTTPS with the development service's certificate, which
 * the development build accepts from the outside hosts behind its proxy: what the player frame
 * and the video window load instead of the real site once `OutsideSites.route` sends the
 * provider's host here. It records every path asked for.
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

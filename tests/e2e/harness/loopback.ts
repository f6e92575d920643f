import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

/** A response with headers of its own, such as a file served as an attachment. */
export interface LoopbackFile {
  body: string;
  headers: Record<string, string>;
}

/**
 * A plain HTTP server on 127.0.0.1 that serves fixed pages (HTML unless given as a file with its
 * own headers): a page of another origin for the application to embed or link to. It records
 * every path asked for.
 */
export class LoopbackPages {
  private constructor(
    private readonly server: Server,
    readonly origin: string,
    readonly requested: string[],
  ) {}

  static start(pages: Record<string, string | LoopbackFile>): Promise<LoopbackPages> {
    const requested: string[] = [];
    const server = createServer((req, res) => {
      const path = (req.url ?? "/").split("?")[0];
      requested.push(path);
      const page = pages[path];
      const file = typeof page === "string" ? { body: page, headers: {} } : page;
      res.writeHead(file === undefined ? 404 : 200, {
        "content-type": "text/html; charset=utf-8",
        "cache-control": "no-store",
        ...file?.headers,
      });
      res.end(file?.body ?? "not found");
    });
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => {
        const { port } = server.address() as AddressInfo;
        resolve(new LoopbackPages(server, `http://127.0.0.1:${port}`, requested));
      });
    });
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

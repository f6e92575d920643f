import { connect, createServer, type Server, type Socket } from "node:net";
import type { AddressInfo } from "node:net";

/**
 * Every outside host the application links to or embeds from. The development build accepts the
 * development certificate from these hosts' stand-ins (KIVO_DEV_PROXY_HOSTS).
 */
export const outsideHosts = [
  "youtube.com",
  "www.youtube.com",
  "m.youtube.com",
  "youtu.be",
  "i.ytimg.com",
  "rutube.ru",
  "www.rutube.ru",
  "vk.com",
  "www.vk.com",
  "vk.ru",
  "www.vk.ru",
  "vkvideo.ru",
  "www.vkvideo.ru",
  "instagram.com",
  "www.instagram.com",
];

/** Where a routed host's connections go: a stand-in site's loopback `host:port`. */
export interface Reachable {
  readonly host: string;
}

/**
 * The only way out of the application's web views during a test: an HTTP CONNECT proxy on
 * loopback (the development build's KIVO_DEV_PROXY). It takes an outside host to the loopback
 * stand-in a test routed it to and refuses every other, so the application runs its real host
 * table against real host names and still never reaches a real site.
 */
export class OutsideSites {
  /** `host:port` of every tunnel asked for, routed or refused, in order. */
  readonly asked: string[] = [];
  private readonly routes = new Map<string, string>();
  private readonly sockets = new Set<Socket>();

  private constructor(
    private readonly server: Server,
    readonly uri: string,
  ) {}

  static start(): Promise<OutsideSites> {
    const server = createServer();
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      server.unref();
      server.listen(0, "127.0.0.1", () => {
        const { port } = server.address() as AddressInfo;
        const sites = new OutsideSites(server, `http://127.0.0.1:${port}`);
        server.on("connection", (socket) => sites.accept(socket));
        resolve(sites);
      });
    });
  }

  /** From now on, HTTPS to `host` (port 443) reaches `site` on loopback. */
  route(host: string, site: Reachable): void {
    this.routes.set(`${host}:443`, site.host);
  }

  close(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private track(socket: Socket): void {
    this.sockets.add(socket);
    socket.on("close", () => this.sockets.delete(socket));
    socket.on("error", () => socket.destroy());
  }

  private accept(client: Socket): void {
    this.track(client);
    let head = Buffer.alloc(0);
    const onData = (chunk: Buffer) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      client.off("data", onData);
      client.pause();
      const [method, target] = head.subarray(0, end).toString("latin1").split(" ");
      const rest = head.subarray(end + 4);
      this.asked.push(target ?? "");
      const destination = method === "CONNECT" ? this.routes.get(target.toLowerCase()) : undefined;
      if (!destination) {
        client.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      const [host, port] = destination.split(":");
      const upstream = connect(Number(port), host, () => {
        client.write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (rest.length > 0) upstream.write(rest);
        client.pipe(upstream).pipe(client);
      });
      this.track(upstream);
      upstream.on("close", () => client.destroy());
      client.on("close", () => upstream.destroy());
    };
    client.on("data", onData);
  }
}

import { renameSync, writeFileSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { createControlServer } from "./control.ts";
import { ensureSeedMedia } from "./media.ts";
import { createServiceServer } from "./server.ts";
import { Service, type Config } from "./service.ts";

const USAGE = `Usage: tsx src/main.ts [options]

  --host ADDR              loopback address to listen on (default 127.0.0.1)
  --port N                 HTTPS + WebSocket port, 0 for a free one (default 8443)
  --control-port N         control interface port, 0 for a free one (default 8444)
  --data-dir DIR           state file and uploads (default $KIVO_DATA_DIR/devservice)
  --media-dir DIR          generated seed media (default $KIVO_DATA_DIR/seed-media)
  --cert FILE, --key FILE  TLS certificate and key (default $KIVO_DATA_DIR/dev-ca/server.pem, .key)
  --token-ttl SECONDS      lifetime of a login token (default 604800)
  --max-upload-bytes N     largest accepted upload (default 104857600)
  --large-file-mb N        size of the large seed file (default 64)
  --release-dir DIR        folder with messenger-latest.json, messenger-version.json, files/
  --allow-origin ORIGIN    web origin allowed for the event stream and release files;
                           repeatable (default kivo://localhost)
  --ready-file FILE        write the chosen ports there as JSON once listening
  --reset                  start from the seed data, discarding the stored state
  --quiet                  no request log
  --generate-media-only    make the seed media and exit
  --help

KIVO_DATA_DIR defaults to <repo>/data.`;

function loopback(host: string): boolean {
  return host === "localhost" || host === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

function intOption(
  value: string | undefined,
  name: string,
  fallback: number,
  min: number,
  max: number,
): number {
  if (value === undefined) return fallback;
  const n = Number(value);
  if (!/^\d+$/.test(value) || n < min || n > max)
    throw new Error(`--${name} must be a whole number from ${min} to ${max}`);
  return n;
}

function readConfig(argv: string[]): (Config & { mediaOnly: boolean }) | null {
  const { values } = parseArgs({
    args: argv,
    options: {
      host: { type: "string" },
      port: { type: "string" },
      "control-port": { type: "string" },
      "data-dir": { type: "string" },
      "media-dir": { type: "string" },
      cert: { type: "string" },
      key: { type: "string" },
      "token-ttl": { type: "string" },
      "max-upload-bytes": { type: "string" },
      "large-file-mb": { type: "string" },
      "release-dir": { type: "string" },
      "allow-origin": { type: "string", multiple: true },
      "ready-file": { type: "string" },
      reset: { type: "boolean" },
      quiet: { type: "boolean" },
      "generate-media-only": { type: "boolean" },
      help: { type: "boolean" },
    },
    strict: true,
  });
  if (values.help) {
    process.stdout.write(`${USAGE}\n`);
    return null;
  }
  const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
  const dataRoot = resolve(process.env.KIVO_DATA_DIR || join(repo, "data"));
  const host = values.host ?? "127.0.0.1";
  if (!loopback(host))
    throw new Error("--host must be a loopback address: the service is for this machine only");
  return {
    host,
    port: intOption(values.port, "port", 8443, 0, 65535),
    controlPort: intOption(values["control-port"], "control-port", 8444, 0, 65535),
    dataDir: resolve(values["data-dir"] ?? join(dataRoot, "devservice")),
    mediaDir: resolve(values["media-dir"] ?? join(dataRoot, "seed-media")),
    certPath: resolve(values.cert ?? join(dataRoot, "dev-ca", "server.pem")),
    keyPath: resolve(values.key ?? join(dataRoot, "dev-ca", "server.key")),
    tokenTtlSeconds: intOption(
      values["token-ttl"],
      "token-ttl",
      7 * 24 * 3600,
      1,
      10 * 365 * 24 * 3600,
    ),
    maxUploadBytes: intOption(
      values["max-upload-bytes"],
      "max-upload-bytes",
      100 * 1024 * 1024,
      1,
      2 ** 40,
    ),
    largeFileBytes: intOption(values["large-file-mb"], "large-file-mb", 64, 1, 4096) * 1024 * 1024,
    releaseDir: values["release-dir"] ? resolve(values["release-dir"]) : null,
    readyFile: values["ready-file"] ? resolve(values["ready-file"]) : null,
    reset: values.reset ?? false,
    allowedOrigins: values["allow-origin"] ?? ["kivo://localhost"],
    quiet: values.quiet ?? false,
    mediaOnly: values["generate-media-only"] ?? false,
  };
}

function listen(server: import("node:net").Server, port: number, host: string): Promise<number> {
  return new Promise((resolvePort, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolvePort((server.address() as AddressInfo).port);
    });
  });
}

async function main(): Promise<void> {
  const config = readConfig(process.argv.slice(2));
  if (!config) return;
  if (config.mediaOnly) {
    await ensureSeedMedia(config.mediaDir, config.largeFileBytes);
    process.stdout.write(`seed media ready in ${config.mediaDir}\n`);
    return;
  }
  const svc = new Service(config);
  await svc.init();
  const server = createServiceServer(svc);
  svc.port = await listen(server, config.port, config.host);
  let controlPort = 0;
  const control = createControlServer(svc, () => controlPort);
  controlPort = await listen(control, config.controlPort, config.host);

  const hostInUrl = config.host.includes(":") ? `[${config.host}]` : config.host;
  const ready = {
    event: "ready",
    base_url: `https://${hostInUrl}:${svc.port}`,
    port: svc.port,
    control_url: `http://${hostInUrl}:${controlPort}`,
    control_port: controlPort,
    pid: process.pid,
  };
  if (config.readyFile) {
    writeFileSync(`${config.readyFile}.tmp`, JSON.stringify(ready));
    renameSync(`${config.readyFile}.tmp`, config.readyFile);
  }
  process.stdout.write(`${JSON.stringify(ready)}\n`);

  const stop = () => {
    svc.hub.closeAll();
    server.closeAllConnections();
    control.closeAllConnections();
    let open = 2;
    const done = () => --open === 0 && process.exit(0);
    server.close(done);
    control.close(done);
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.once("SIGTERM", stop);
  process.once("SIGINT", stop);
}

// One broken request must not take the demo or a test run down; the state file stays whole
// because every write replaces it atomically.
process.on("uncaughtException", (err) =>
  process.stderr.write(`devservice: unexpected error: ${err.stack}\n`),
);
process.on("unhandledRejection", (err) =>
  process.stderr.write(`devservice: unexpected rejection: ${String(err)}\n`),
);

main().catch((err: unknown) => {
  process.stderr.write(`devservice: ${err instanceof Error ? err.message : String(err)}\n`);
  process.exit(1);
});

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appIdentifier } from "./paths.ts";
import { run, sleep, start, type Started } from "./processes.ts";

/** Environment variables that would send the application's traffic through a proxy. */
const PROXY_VARIABLES = [
  "http_proxy",
  "https_proxy",
  "all_proxy",
  "no_proxy",
  "HTTP_PROXY",
  "HTTPS_PROXY",
  "ALL_PROXY",
  "NO_PROXY",
];

/**
 * A private desktop for one test: an Xvfb display, a D-Bus session with an unlocked
 * gnome-keyring, and a home with its own XDG folders. The desktop's default handler for web and
 * mail links is a script that records the URLs it is given.
 */
export class Desktop {
  readonly env: NodeJS.ProcessEnv;
  readonly openedUrlsFile: string;
  private readonly processes: Started[];

  private constructor(env: NodeJS.ProcessEnv, openedUrlsFile: string, processes: Started[]) {
    this.env = env;
    this.openedUrlsFile = openedUrlsFile;
    this.processes = processes;
  }

  static async start(root: string): Promise<Desktop> {
    const home = join(root, "home");
    const runtime = join(root, "runtime");
    const dataHome = join(home, ".local/share");
    const configHome = join(home, ".config");
    const cacheHome = join(home, ".cache");
    for (const dir of [runtime, dataHome, configHome, cacheHome])
      mkdirSync(dir, { recursive: true });
    chmodSync(runtime, 0o700);

    const base: NodeJS.ProcessEnv = { ...process.env };
    for (const name of PROXY_VARIABLES) delete base[name];
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"])
      delete base[name];
    Object.assign(base, {
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      XDG_CACHE_HOME: cacheHome,
      // No accessibility bus in a test desktop.
      NO_AT_BRIDGE: "1",
    });

    const processes: Started[] = [];
    try {
      const xvfb = start(
        "Xvfb",
        ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        { env: base, logFile: join(root, "xvfb.log"), extraPipes: 1 },
      );
      processes.push(xvfb);
      const displayText = await xvfb.readPipe(3, (text) => text.includes("\n"), 20_000);
      const display = `:${displayText.trim()}`;

      const busSocket = join(runtime, "bus");
      const bus = start(
        "dbus-daemon",
        ["--session", "--nofork", `--address=unix:path=${busSocket}`, "--print-address=1"],
        { env: base, logFile: join(root, "dbus.log") },
      );
      processes.push(bus);
      const busAddress = await bus.waitForOutput(
        "D-Bus session",
        (text) => /^(unix:\S+)$/m.exec(text)?.[1] ?? null,
        20_000,
      );

      const env: NodeJS.ProcessEnv = {
        ...base,
        DISPLAY: display,
        DBUS_SESSION_BUS_ADDRESS: busAddress,
      };
      const keyring = start(
        "gnome-keyring-daemon",
        ["--foreground", "--unlock", "--components=secrets"],
        { env, logFile: join(root, "keyring.log"), input: "kivo-e2e" },
      );
      processes.push(keyring);
      await waitForBusName(env, "org.freedesktop.secrets");

      const openedUrlsFile = join(root, "opened-urls");
      registerUrlRecorder(root, dataHome, configHome, openedUrlsFile);
      return new Desktop(env, openedUrlsFile, processes);
    } catch (error) {
      for (const p of processes.reverse()) await p.stop();
      throw error;
    }
  }

  /** The value stored in the Secret Service for one of the application's keys, or null. */
  async secret(key: string): Promise<string | null> {
    const found = await run(
      "secret-tool",
      ["lookup", "service", appIdentifier, "account", key],
      this.env,
    );
    if (found.code === 0) return found.stdout;
    // secret-tool answers 1 with no message when there is no such item; anything else is a fault.
    if (found.code === 1 && found.stderr.trim() === "") return null;
    throw new Error(`secret-tool lookup ${key}: ${found.code} ${found.stderr}`);
  }

  /** Every URL handed to the desktop's default handler so far, in order. */
  openedUrls(): string[] {
    if (!existsSync(this.openedUrlsFile)) return [];
    return readFileSync(this.openedUrlsFile, "utf8").split("\n").filter(Boolean);
  }

  async stop(): Promise<void> {
    // Keyring first, then the bus it is on, then the display.
    for (const p of [...this.processes].reverse()) await p.stop();
  }
}

async function waitForBusName(env: NodeJS.ProcessEnv, name: string): Promise<void> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const answer = await run(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        `string:${name}`,
      ],
      env,
    );
    if (answer.code === 0 && /boolean true/.test(answer.stdout)) return;
    if (Date.now() > deadline) throw new Error(`${name} did not appear on the test's D-Bus`);
    await sleep(100);
  }
}

function registerUrlRecorder(
  root: string,
  dataHome: string,
  configHome: string,
  record: string,
): void {
  const recorder = join(root, "record-url.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  const schemes = ["http", "https", "mailto", "tel"];
  writeFileSync(
    join(dataHome, "applications/kivo-e2e-url-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=URL recorder",
      `Exec=${recorder} %u`,
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join("")}`,
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(configHome, "mimeapps.list"),
    [
      "[Default Applications]",
      ...schemes.map((s) => `x-scheme-handler/${s}=kivo-e2e-url-recorder.desktop`),
      "",
    ].join("\n"),
  );
}

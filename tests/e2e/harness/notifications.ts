import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { appBinary } from "./paths.ts";
import { poll } from "./poll.ts";
import { run, start, type Started } from "./processes.ts";

/** One call the stand-in notification service received, as it recorded it. */
export interface NotificationCall {
  method: string;
  id?: number;
  app_name?: string;
  replaces_id?: number;
  summary?: string;
  body?: string;
  actions?: string[];
  hints?: Record<string, unknown>;
}

/**
 * The desktop's notification service in a test's desktop: the stand-in built beside the
 * application (tests/support/notification_standin.cpp) owning org.freedesktop.Notifications on
 * the test's session bus. It records every call, and acts on a notification as a user would.
 */
export class NotificationService {
  private constructor(
    private readonly process: Started,
    private readonly recordFile: string,
    private readonly env: NodeJS.ProcessEnv,
  ) {}

  static async start(root: string, env: NodeJS.ProcessEnv): Promise<NotificationService> {
    const binary = join(dirname(appBinary), "kivo-test-notifications");
    if (!existsSync(binary)) {
      throw new Error(`${binary} is missing: build it beside the application`);
    }
    const recordFile = join(root, "notifications.jsonl");
    const process = start(binary, ["--record", recordFile], {
      env,
      logFile: join(root, "notifications.log"),
    });
    await process.waitForOutput(
      "the notification service",
      (text) => (/^ready$/m.test(text) ? true : null),
      20_000,
    );
    return new NotificationService(process, recordFile, env);
  }

  calls(): NotificationCall[] {
    if (!existsSync(this.recordFile)) return [];
    return readFileSync(this.recordFile, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line) as NotificationCall);
  }

  notifies(): NotificationCall[] {
    return this.calls().filter((c) => c.method === "Notify");
  }

  /** Waits until `count` notifications have been asked for and answers all of them. */
  waitForNotifies(count: number): Promise<NotificationCall[]> {
    return poll(`${count} notification(s)`, async () => {
      const found = this.notifies();
      return found.length >= count && found;
    });
  }

  /** Clicks a notification: the service reports its default action. */
  async click(id: number): Promise<void> {
    const answer = await run(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.Notifications",
        "/app/kivo/TestNotifications",
        "app.kivo.TestNotifications.Invoke",
        `uint32:${id}`,
        "string:default",
      ],
      this.env,
    );
    if (answer.code !== 0) throw new Error(`Invoke ${id}: ${answer.stderr}`);
  }

  async stop(): Promise<void> {
    await this.process.stop();
  }
}

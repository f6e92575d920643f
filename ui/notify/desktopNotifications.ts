import { invokeCommand } from "../platform/host";

/** The DOM event the host dispatches on `window` when the user acts on a notification. */
export const NOTIFICATION_EVENT = "kivo-notification";

/** What the host reports: the notification's key, and whether it was clicked or went away. */
export interface NotificationReport {
  key: string;
  action: "activated" | "closed";
}

export function readNotificationReport(detail: unknown): NotificationReport | null {
  if (typeof detail !== "object" || detail === null) return null;
  const { key, action } = detail as Record<string, unknown>;
  if (typeof key !== "string" || (action !== "activated" && action !== "closed")) return null;
  return { key, action };
}

/** The desktop's notifications as the page uses them: one per key, replaced when shown again. */
export interface DesktopNotifier {
  show(key: string, title: string, body: string): void;
  withdraw(key: string): void;
}

/**
 * The host's notifications. A desktop without a notification service, or one that refuses,
 * leaves the page silent: nothing is shown and nothing is reported.
 */
export const hostNotifier: DesktopNotifier = {
  show(key, title, body) {
    invokeCommand("notification_show", { key, title, body }).catch(() => {});
  },
  withdraw(key) {
    invokeCommand("notification_withdraw", { key }).catch(() => {});
  },
};

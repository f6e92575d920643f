import type { ServiceUser } from "../service/auth";
import { displayName } from "../service/session";

export interface ConnectionPillProps {
  /** False in the guest preview, where there is no account to show. */
  loggedIn: boolean;
  connected: boolean;
  user?: ServiceUser;
  onClick: () => void;
}

export function connectionPillText({
  loggedIn,
  connected,
  user,
}: Omit<ConnectionPillProps, "onClick">): string {
  if (!loggedIn) return "Войти в аккаунт";
  if (connected) return "● " + displayName(user);
  const name = typeof user?.name === "string" && user.name !== "" ? user.name : "Синхронизация";
  return "○ " + name;
}

/** The account and whether its event stream is up, in the chat header. */
export function ConnectionPill(props: ConnectionPillProps) {
  const live = props.loggedIn && props.connected;
  return (
    <button
      type="button"
      className={live ? "tg-conn-pill live" : "tg-conn-pill"}
      title="Статус аккаунта"
      onClick={props.onClick}
    >
      {connectionPillText(props)}
    </button>
  );
}

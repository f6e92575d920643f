import { useEffect, useRef } from "react";
import { announce } from "../controls/LiveAnnouncer";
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

/** The connection's state in words, for those who do not see the dot's colour. */
export function connectionStateText(connected: boolean): string {
  return connected ? "Подключено" : "Нет соединения";
}

/** The account and whether its event stream is up, in the chat header; a change is announced. */
export function ConnectionPill(props: ConnectionPillProps) {
  const { loggedIn, connected } = props;
  const live = loggedIn && connected;
  const said = useRef(live);
  useEffect(() => {
    if (!loggedIn || said.current === connected) return;
    said.current = connected;
    announce(connectionStateText(connected));
  }, [loggedIn, connected]);
  const text = connectionPillText(props);
  return (
    <button
      type="button"
      className={live ? "tg-conn-pill live" : "tg-conn-pill"}
      title="Статус аккаунта"
      aria-label={loggedIn ? `${text.slice(2)}: ${connectionStateText(connected)}` : undefined}
      onClick={props.onClick}
    >
      {text}
    </button>
  );
}

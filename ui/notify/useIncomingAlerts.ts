import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { Folder } from "../service/conversations";
import type { ServiceUser } from "../service/auth";
import type { ChatItem } from "../service/chatRecord";
import { hostNotifier, NOTIFICATION_EVENT, readNotificationReport } from "./desktopNotifications";
import type { DesktopNotifier } from "./desktopNotifications";
import {
  conversationOfKey,
  conversationSeen,
  flushHeld,
  initialAlertState,
  nextDueAt,
  notificationClosed,
  receiveEvent,
  resetAlerts,
  type AlertContext,
  type AlertStep,
  type AlertSwitches,
} from "./incomingAlerts";
import { announcedMessage } from "./messageAnnouncements";
import { playIncomingSound } from "./sound";
import { useMessageAnnouncements } from "./useMessageAnnouncements";
import { useWindowFocus } from "./useWindowFocus";
import { userIdOf } from "../service/session";

export interface IncomingAlertsOptions {
  session: { token?: string; user?: ServiceUser } | null;
  switches: AlertSwitches;
  chatList: {
    chats: ChatItem[];
    folders: Folder[];
    mutedFolders: string[];
    selectedChatId: string;
    selectChat: (chat: ChatItem) => void;
  };
  /** Tests put in their own clock, sound and notifier; the page uses the real ones. */
  now?: () => number;
  playSound?: () => void;
  notifier?: DesktopNotifier;
}

/**
 * Sound and desktop notifications for the messages that arrive on the event stream (see
 * incomingAlerts for when). A click on a notification opens its conversation; the host brings
 * the window forward. Returns the handler the event stream feeds.
 */
export function useIncomingAlerts({
  session,
  switches,
  chatList,
  now = Date.now,
  playSound = playIncomingSound,
  notifier = hostNotifier,
}: IncomingAlertsOptions): (event: unknown) => void {
  const focused = useWindowFocus();
  const { chats, folders, mutedFolders, selectedChatId, selectChat } = chatList;
  const token = session?.token ?? "";
  const context: AlertContext = {
    hasToken: token !== "",
    userId: userIdOf(session?.user),
    switches,
    chats,
    folders,
    mutedFolders,
    selectedChatId,
    focused,
  };
  const contextRef = useRef(context);
  const effects = useRef({ now, playSound, notifier, selectChat });
  useLayoutEffect(() => {
    contextRef.current = context;
    effects.current = { now, playSound, notifier, selectChat };
  });

  const state = useRef(initialAlertState);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Held-back notifications are shown by a timer set for when the limits allow them.
  const flushDue = useRef(() => {});

  const apply = useCallback((step: AlertStep) => {
    state.current = step.state;
    const { playSound: sound, notifier: desktop, now: clock } = effects.current;
    for (const action of step.actions) {
      if (action.kind === "sound") sound();
      else if (action.kind === "show") desktop.show(action.key, action.title, action.body);
      else desktop.withdraw(action.key);
    }
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const due = nextDueAt(step.state);
    if (due === null) return;
    timer.current = setTimeout(
      () => {
        timer.current = null;
        flushDue.current();
      },
      Math.max(0, due - clock()),
    );
  }, []);
  useLayoutEffect(() => {
    flushDue.current = () =>
      apply(flushHeld(state.current, contextRef.current, effects.current.now()));
  }, [apply]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  // Looking at a conversation in the focused window is reading it: its notification goes.
  useEffect(() => {
    if (focused) apply(conversationSeen(state.current, selectedChatId));
  }, [apply, focused, selectedChatId]);

  // Another account, or none, takes the previous account's notifications away. A token renewed
  // for the same account (an expired one replaced by logging in again behind the scenes) keeps
  // them: they still tell the same user of the same messages.
  const account = token === "" ? "" : (context.userId ?? token);
  useEffect(() => () => apply(resetAlerts(state.current)), [apply, account]);

  useEffect(() => {
    const onReport = (event: Event) => {
      const report = readNotificationReport((event as CustomEvent<unknown>).detail);
      if (!report) return;
      if (report.action === "closed") {
        state.current = notificationClosed(state.current, report.key);
        return;
      }
      const id = conversationOfKey(report.key);
      const chat = contextRef.current.chats.find((c) => c.id === id);
      if (chat) effects.current.selectChat(chat);
    };
    window.addEventListener(NOTIFICATION_EVENT, onReport);
    return () => window.removeEventListener(NOTIFICATION_EVENT, onReport);
  }, []);

  // A message met for the first time is also told to screen readers; the open conversation
  // counts as read here whether or not the window has the focus, since its list reads it out.
  const announceMessage = useMessageAnnouncements();
  return useCallback(
    (event: unknown) => {
      const seenBefore = state.current.seen;
      const step = receiveEvent(state.current, event, contextRef.current, effects.current.now());
      apply(step);
      if (step.state.seen === seenBefore) return;
      const message = announcedMessage(event, { ...contextRef.current, focused: true });
      if (message) announceMessage(message);
    },
    [apply, announceMessage],
  );
}

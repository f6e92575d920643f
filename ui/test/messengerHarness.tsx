import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { NOTIFICATION_EVENT } from "../notify/desktopNotifications";
import { sessionKey } from "../platform/storage";
import type { FakeHost } from "./fakeHost";

export type User = ReturnType<typeof userEvent.setup>;

/** The whole application logged in with a stored session, on the fake host's service. */
export async function startLoggedIn(host: FakeHost) {
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(sessionKey, JSON.stringify({ user: { name: "Анна Петрова" } }));
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" });
  return { ...view, user: userEvent.setup({ delay: null }) };
}

/** Opens a conversation from its row and waits until one of its messages shows. */
export async function openChat(user: User, title: string, shownText: string) {
  await user.click(screen.getByText(title, { selector: ".tg-chat-title" }));
  await screen.findByText(shownText, { selector: ".tg-bubble span span" });
}

/**
 * Opens a conversation the way a desktop notification's click does: under whatever overlay is
 * open, without a click in the layout.
 */
export function openFromNotification(conversationId: string) {
  act(() => {
    window.dispatchEvent(
      new CustomEvent(NOTIFICATION_EVENT, {
        detail: { key: `conversation:${conversationId}`, action: "activated" },
      }),
    );
  });
}

export const activeChatTitle = () =>
  document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent;

export const composerField = () =>
  screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Сообщение" });

export function rows(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(".tg-messages .tg-msg-row"));
}

export function rowWith(text: string): HTMLElement {
  const found = rows().find((r) => r.querySelector(".tg-bubble")?.textContent?.includes(text));
  if (!found) throw new Error(`no message row holds "${text}"`);
  return found;
}

export const chatError = () => document.querySelector(".tg-chat-error");

export const messagesPath = (conversationId: string) =>
  `/v2/comm/v1/conversations/${conversationId}/messages`;

/** The bodies of the sends that reached the service for one conversation. */
export function sentBodies(host: FakeHost, conversationId: string): unknown[] {
  return host.service.callsTo("POST", messagesPath(conversationId)).map((c) => c.body);
}

export async function typeAndSend(user: User, text: string) {
  await user.click(composerField());
  await user.paste(text);
  await user.keyboard("{Enter}");
}

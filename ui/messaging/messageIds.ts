import type { MessageItem } from "./messageRecord";

const sameId = (a: string | number, b: string | number) => String(a) === String(b);

/** The event stream may repeat a message the list already holds; a list never holds an id twice. */
export function appendMessageOnce(
  messages: readonly MessageItem[],
  item: MessageItem,
): MessageItem[] {
  return messages.some((m) => sameId(m.id, item.id)) ? [...messages] : [...messages, item];
}

/**
 * Gives a locally appended message the service's id. When the stream has already delivered
 * that message, the delivered copy is the service's record, so the local copy makes way.
 */
export function assignServiceId(
  messages: readonly MessageItem[],
  localId: string | number,
  serviceId: string | number,
): MessageItem[] {
  if (messages.some((m) => sameId(m.id, serviceId) && !sameId(m.id, localId))) {
    return messages.filter((m) => !sameId(m.id, localId));
  }
  return messages.map((m) => (sameId(m.id, localId) ? { ...m, id: serviceId } : m));
}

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
  // The client key, if any, goes along: the row keeps being the same element.
  return messages.map((m) => (sameId(m.id, localId) ? { ...stored(m), id: serviceId } : m));
}

/** The record without its pending delivery: the service has it now. */
function stored(message: MessageItem): MessageItem {
  const rest = { ...message };
  delete rest.delivery;
  return rest;
}

/**
 * A message the service has stored: it takes the service's id when the answer names one (see
 * `assignServiceId`), and stops waiting either way.
 */
export function markDelivered(
  messages: readonly MessageItem[],
  localId: string | number,
  serviceId: unknown,
): MessageItem[] {
  if ((typeof serviceId === "string" && serviceId !== "") || typeof serviceId === "number") {
    return assignServiceId(messages, localId, serviceId);
  }
  return messages.map((m) => (sameId(m.id, localId) ? stored(m) : m));
}

/**
 * What identifies a row across renders: the client key of a message sent from here, which
 * survives the service's id replacing the local one, else the id. The two kinds never meet, so a
 * service id that happens to read like a local one cannot take another row's place.
 */
export function rowKey(message: MessageItem): string {
  let key = rowKeys.get(message);
  if (key === undefined) {
    key = message.clientKey !== undefined ? `local:${message.clientKey}` : `id:${message.id}`;
    rowKeys.set(message, key);
  }
  return key;
}

// Records are replaced, never changed, so a record's key holds for its lifetime; a long
// conversation then makes no new key strings for its history on each message that arrives.
const rowKeys = new WeakMap<MessageItem, string>();

/** The DOM event the host dispatches on `window` when the desktop's network comes or goes. */
export const NETWORK_EVENT = "kivo-network";

/** Whether the host's report says the network is available; null for a report that says nothing. */
export function readNetworkReport(detail: unknown): boolean | null {
  if (typeof detail !== "object" || detail === null) return null;
  const { available } = detail as Record<string, unknown>;
  return typeof available === "boolean" ? available : null;
}

/**
 * Calls `onBack` whenever the network comes back: the host's report, or the page's own `online`
 * event. Returns the function that stops listening.
 */
export function onNetworkBack(onBack: () => void): () => void {
  const onReport = (event: Event) => {
    if (readNetworkReport((event as CustomEvent<unknown>).detail) === true) onBack();
  };
  window.addEventListener(NETWORK_EVENT, onReport);
  window.addEventListener("online", onBack);
  return () => {
    window.removeEventListener(NETWORK_EVENT, onReport);
    window.removeEventListener("online", onBack);
  };
}

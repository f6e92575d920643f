import { useEffect, useState } from "react";

type Listener = (text: string) => void;

// The one mounted announcer; areas speak through `announce` without knowing where it sits.
let speak: Listener | null = null;

/**
 * Tells screen readers `text` through the page's polite status region, after whatever they are
 * reading. Without a mounted LiveAnnouncer nothing is said.
 */
export function announce(text: string): void {
  if (text !== "") speak?.(text);
}

/**
 * The page's polite status region, mounted once at the root. Each announcement replaces the
 * region's content with a new node, so the same words said twice are read twice.
 */
export function LiveAnnouncer() {
  const [said, setSaid] = useState({ text: "", serial: 0 });
  useEffect(() => {
    const own: Listener = (text) => setSaid((prev) => ({ text, serial: prev.serial + 1 }));
    speak = own;
    return () => {
      if (speak === own) speak = null;
    };
  }, []);
  return (
    <div className="tg-visually-hidden" role="status" aria-live="polite" aria-atomic="true">
      <span key={said.serial}>{said.text}</span>
    </div>
  );
}

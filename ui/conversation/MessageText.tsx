import { useState } from "react";
import { formatMessageText } from "./formatMessageText";

/**
 * How much of a long text a bubble shows until asked for the rest. The service takes texts of a
 * megabyte; laying one out in full takes the window long enough to stall typing, and a burst of
 * them on the stream stalls it for good.
 */
export const SHOWN_AT_FIRST = 4000;

/** The text's first `limit` UTF-16 units, one fewer rather than half an emoji. */
function beginning(text: string, limit: number): string {
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

export function MessageText({ text }: { text: string }) {
  const [whole, setWhole] = useState(false);
  const cut = !whole && text.length > SHOWN_AT_FIRST;
  return (
    <span>
      {formatMessageText(cut ? beginning(text, SHOWN_AT_FIRST) : text).map((segment, i) => {
        if (segment.kind === "bold") return <strong key={i}>{segment.text}</strong>;
        if (segment.kind === "link") {
          return (
            <a key={i} className="tg-msg-link" href={segment.url} target="_blank" rel="noreferrer">
              {segment.text}
            </a>
          );
        }
        return <span key={i}>{segment.text}</span>;
      })}
      {cut && (
        <>
          {"… "}
          <button type="button" className="tg-msg-more" onClick={() => setWhole(true)}>
            Показать полностью
          </button>
        </>
      )}
    </span>
  );
}

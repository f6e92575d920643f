import { formatMessageText } from "./formatMessageText";

export function MessageText({ text }: { text: string }) {
  return (
    <span>
      {formatMessageText(text).map((segment, i) => {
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
    </span>
  );
}

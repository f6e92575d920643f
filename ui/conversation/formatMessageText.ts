export type TextSegment =
  | { kind: "plain"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "link"; text: string; url: string };

const TOKEN = /(\[[^\]]+\]\(https?:\/\/[^\s)]+\)|\*\*[^*]+\*\*|https?:\/\/[^\s]+)/g;
const MARKDOWN_LINK = /^\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)$/;

export function formatMessageText(text: string): TextSegment[] {
  const segments: TextSegment[] = [];
  let last = 0;
  for (const match of text.matchAll(TOKEN)) {
    const token = match[0];
    const start = match.index;
    if (start > last) segments.push({ kind: "plain", text: text.slice(last, start) });
    const markdown = token.startsWith("[") ? MARKDOWN_LINK.exec(token) : null;
    if (markdown) {
      segments.push({ kind: "link", text: markdown[1], url: markdown[2] });
    } else if (token.startsWith("**") && token.endsWith("**")) {
      segments.push({ kind: "bold", text: token.slice(2, -2) });
    } else {
      segments.push({ kind: "link", text: token, url: token });
    }
    last = start + token.length;
  }
  if (last < text.length) segments.push({ kind: "plain", text: text.slice(last) });
  return segments;
}

import { LINK_CANDIDATE_SOURCE, trimLink } from "./textLinks";

export type TextSegment =
  | { kind: "plain"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "link"; text: string; url: string };

const TOKEN = new RegExp(
  String.raw`(\[[^\]]+\]\(https?:\/\/[^\s)]+\)|\*\*[^*]+\*\*|${LINK_CANDIDATE_SOURCE})`,
  "g",
);
const MARKDOWN_LINK = /^\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)$/;

export function formatMessageText(text: string): TextSegment[] {
  const segments: TextSegment[] = [];
  let last = 0;
  for (const match of text.matchAll(TOKEN)) {
    const token = match[0];
    let segment: TextSegment;
    let length = token.length;
    const markdown = token.startsWith("[") ? MARKDOWN_LINK.exec(token) : null;
    if (markdown) {
      segment = { kind: "link", text: markdown[1], url: markdown[2] };
    } else if (token.startsWith("**") && token.endsWith("**")) {
      segment = { kind: "bold", text: token.slice(2, -2) };
    } else {
      // What the link leaves at its end (a full stop, an unopened bracket) stays plain text.
      const url = trimLink(token);
      if (url === "") continue;
      segment = { kind: "link", text: url, url };
      length = url.length;
    }
    if (match.index > last) segments.push({ kind: "plain", text: text.slice(last, match.index) });
    segments.push(segment);
    last = match.index + length;
  }
  if (last < text.length) segments.push({ kind: "plain", text: text.slice(last) });
  return segments;
}

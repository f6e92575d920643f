// Where a link written in a text begins and ends. Message links, the side panel's links tab, the
// conversation summary and the outside-video cards all read links through here, so a link that
// is clickable in a bubble is the same string everywhere else.

/** A link starts at its scheme and runs at most to the next blank, "<" or ">". */
export const LINK_CANDIDATE_SOURCE = String.raw`https?:\/\/[^\s<>]+`;

const CANDIDATE = new RegExp(LINK_CANDIDATE_SOURCE, "g");

// Punctuation that ends a sentence or a quotation is the sentence's, not the link's.
const TRAILING = new Set([".", ",", ":", ";", "!", "?", "'", '"', "…", "»", "“", "”"]);
const OPENING: Record<string, string> = { ")": "(", "]": "[", "}": "{" };

function count(text: string, char: string): number {
  let n = 0;
  for (const c of text) if (c === char) n += 1;
  return n;
}

/**
 * The link a candidate really is: trailing punctuation and closing brackets without their
 * opening one inside the link fall away, so "(see https://h/a)." gives "https://h/a" while
 * "https://h/wiki/A_(b)" keeps its bracket. Empty when nothing but the scheme is left.
 */
export function trimLink(candidate: string): string {
  let end = candidate.length;
  while (end > 0) {
    const last = candidate[end - 1];
    const opening = OPENING[last];
    if (TRAILING.has(last)) {
      end -= 1;
    } else if (opening !== undefined) {
      const link = candidate.slice(0, end);
      if (count(link, last) <= count(link, opening)) break;
      end -= 1;
    } else {
      break;
    }
  }
  const link = candidate.slice(0, end);
  return /^https?:\/\/$/.test(link) ? "" : link;
}

/** The links written in a text, in order, repeats included; a bare scheme is no link. */
export function* textLinks(text: string): Generator<string> {
  for (const match of text.matchAll(CANDIDATE)) {
    const link = trimLink(match[0]);
    if (link !== "") yield link;
  }
}

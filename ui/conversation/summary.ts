import type { MessageItem } from "../service/messageRecord";
import { textLinks } from "./textLinks";

export interface Highlight {
  sender: string;
  /** The start of the message text, untrimmed, at most `HIGHLIGHT_LENGTH` UTF-16 units. */
  text: string;
  /** One more than the reactions the message has gathered. */
  score: number;
}

/** What a conversation's shown messages amount to: computed in the page, never sent anywhere. */
export interface ConversationSummary {
  totalMessages: number;
  authorsCount: number;
  /** "sender (count)" for the busiest senders. */
  topAuthors: string[];
  /** Distinct links in order of first appearance. */
  links: string[];
  highlights: Highlight[];
  mediaCount: number;
}

const TOP_AUTHORS = 5;
const TOP_HIGHLIGHTS = 5;
const MAX_LINKS = 15;
const HIGHLIGHT_LENGTH = 140;
/** A highlight must say more than this many UTF-16 units once its blanks are trimmed. */
const SHORT_TEXT = 20;

/**
 * The first `limit` items by `weight`, highest first, equal weights in their original order: what
 * a stable sort followed by a cut gives, without sorting everything (the lists grow with the
 * conversation while the cut stays small).
 */
function topBy<T>(items: Iterable<T>, weight: (item: T) => number, limit: number): T[] {
  const kept: T[] = [];
  for (const item of items) {
    const w = weight(item);
    if (kept.length === limit && weight(kept[limit - 1]) >= w) continue;
    // After every kept item weighing as much or more, so earlier equals stay ahead.
    let at = kept.length;
    while (at > 0 && weight(kept[at - 1]) < w) at -= 1;
    kept.splice(at, 0, item);
    if (kept.length > limit) kept.pop();
  }
  return kept;
}

function reactionTotal(message: MessageItem): number {
  let total = 0;
  for (const reaction of message.reactions ?? []) total += reaction.count;
  return total;
}

/** Counts, busiest senders, shared links and the messages that look important, in one pass. */
export function summarizeMessages(messages: readonly MessageItem[]): ConversationSummary {
  // A Map iterates in insertion order, which is each sender's first appearance.
  const perSender = new Map<string, number>();
  const links = new Set<string>();
  const candidates: Highlight[] = [];
  let mediaCount = 0;

  for (const message of messages) {
    perSender.set(message.sender, (perSender.get(message.sender) ?? 0) + 1);
    mediaCount += message.attachments?.length ?? 0;
    // Once the list is full no later link can enter it, so the rest of the texts go unscanned.
    if (links.size < MAX_LINKS) {
      for (const link of textLinks(message.text)) {
        links.add(link);
        if (links.size === MAX_LINKS) break;
      }
    }
    const reactions = reactionTotal(message);
    if (message.text.trim().length > SHORT_TEXT && (reactions > 0 || message.text.includes("?"))) {
      candidates.push({
        sender: message.sender,
        text: message.text.slice(0, HIGHLIGHT_LENGTH),
        score: reactions + 1,
      });
    }
  }

  return {
    totalMessages: messages.length,
    authorsCount: perSender.size,
    topAuthors: topBy(perSender, ([, count]) => count, TOP_AUTHORS).map(
      ([sender, count]) => `${sender} (${count})`,
    ),
    links: [...links],
    highlights: topBy(candidates, (h) => h.score, TOP_HIGHLIGHTS),
    mediaCount,
  };
}

// A link runs from its scheme to the next blank, punctuation included: the side panel's links
// tab and the conversation summary list the same strings, so both read them through here.
const LINK = /https?:\/\/[^\s]+/g;

/** The links written in a message text, in order, repeats included. */
export function* textLinks(text: string): Generator<string> {
  for (const match of text.matchAll(LINK)) yield match[0];
}

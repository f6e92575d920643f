import { extractExternalVideos } from "./externalVideos";
import { formatMessageText } from "./formatMessageText";
import { textLinks } from "./textLinks";

interface LinkCase {
  text: string;
  /** The links every reader finds, in order. */
  links: string[];
  /** The outside videos among them, by id. */
  videos: string[];
}

// One table for every reader of links: the bubble's formatter, the links tab and the summary,
// and the outside-video cards.
const cases: Record<string, LinkCase> = {
  "a Markdown link followed by a comma": {
    text: "Читай [гайд](https://example.com/kivo/guide), потом пиши",
    links: ["https://example.com/kivo/guide"],
    videos: [],
  },
  "a full stop ends the sentence, not the link": {
    text: "Вот: https://youtu.be/aB3_-9xYz04.",
    links: ["https://youtu.be/aB3_-9xYz04"],
    videos: ["aB3_-9xYz04"],
  },
  "a comma after a video link": {
    text: "https://youtu.be/aB3_-9xYz04, и всё",
    links: ["https://youtu.be/aB3_-9xYz04"],
    videos: ["aB3_-9xYz04"],
  },
  "a short video link with a closing slash": {
    text: "https://youtu.be/aB3_-9xYz04/",
    links: ["https://youtu.be/aB3_-9xYz04/"],
    videos: ["aB3_-9xYz04"],
  },
  "several marks in a row": {
    text: "Правда?! https://example.com/a?!…",
    links: ["https://example.com/a"],
    videos: [],
  },
  "a link in parentheses, then a full stop": {
    text: "(см. https://youtu.be/aB3_-9xYz04).",
    links: ["https://youtu.be/aB3_-9xYz04"],
    videos: ["aB3_-9xYz04"],
  },
  "a bracket opened inside the link stays": {
    text: "https://ru.wikipedia.org/wiki/KIVO_(мессенджер).",
    links: ["https://ru.wikipedia.org/wiki/KIVO_(мессенджер)"],
    videos: [],
  },
  "quotes around a link": {
    text: '«https://example.com/q» и "https://example.com/r"',
    links: ["https://example.com/q", "https://example.com/r"],
    videos: [],
  },
  "angle and square brackets": {
    text: "<https://youtu.be/aB3_-9xYz05>[https://youtu.be/aB3_-9xYz06]",
    links: ["https://youtu.be/aB3_-9xYz05", "https://youtu.be/aB3_-9xYz06"],
    videos: ["aB3_-9xYz05", "aB3_-9xYz06"],
  },
  "punctuation inside the link stays": {
    text: "https://example.com/a,b.c?x=1;y=2#k:",
    links: ["https://example.com/a,b.c?x=1;y=2#k"],
    videos: [],
  },
  "a scheme with nothing after it is no link": {
    text: "пишут https://. и всё",
    links: [],
    videos: [],
  },
};

describe("links in a text", () => {
  describe.each(Object.entries(cases))("%s", (_name, { text, links, videos }) => {
    it("the links tab and the summary find them", () => {
      expect([...textLinks(text)]).toEqual(links);
    });

    it("the bubble makes exactly them clickable and keeps every character", () => {
      const segments = formatMessageText(text);
      const linked = segments.flatMap((segment) => (segment.kind === "link" ? [segment.url] : []));
      expect(linked).toEqual(links);
      if (!text.includes("](")) expect(segments.map((s) => s.text).join("")).toBe(text);
    });

    it("the video cards recognise them", () => {
      expect(extractExternalVideos(text).map((video) => video.mediaId)).toEqual(videos);
    });
  });
});

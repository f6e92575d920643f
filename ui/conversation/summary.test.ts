import type { Attachment } from "../service/media";
import { toMessageItem, type MessageItem } from "../service/messageRecord";
import { summarizeMessages, type ConversationSummary } from "./summary";

const msg = (sender: string, text: string, extra: Partial<MessageItem> = {}): MessageItem => ({
  id: `${sender}:${text}`,
  sender,
  out: false,
  text,
  time: "10:00",
  read: true,
  ...extra,
});

const reacted = (...counts: number[]) => ({
  reactions: counts.map((count, i) => ({ emoji: `e${i}`, count, mine: false })),
});

const files = (n: number): { attachments: Attachment[] } => ({
  attachments: Array.from({ length: n }, (_, i) => ({
    id: `a${i}`,
    filename: `f${i}.txt`,
    media_type: "text/plain",
    size: 1,
    url: `/f/${i}`,
    no_download: false,
  })),
});

const question = "Когда выходит новая сборка?";
const question25 = "x".repeat(24) + "?";
const question20 = "Где лежит отчёт кто?";
const long300 = "а".repeat(299) + "?";
const links = Array.from({ length: 20 }, (_, i) => `https://example.test/page/${i}`);
const emoji = "😀"; // two UTF-16 units, one code point

it("the texts used below have the lengths they are named after", () => {
  expect([question25, question20, long300, emoji].map((t) => t.length)).toEqual([25, 20, 300, 2]);
});

const zeros: ConversationSummary = {
  totalMessages: 0,
  authorsCount: 0,
  topAuthors: [],
  links: [],
  highlights: [],
  mediaCount: 0,
};

describe("summarizeMessages", () => {
  it.each<[string, MessageItem[], Partial<ConversationSummary>]>([
    ["no messages", [], zeros],
    [
      "a 25-unit question without reactions is a highlight of score 1",
      [msg("Олег", question25)],
      { highlights: [{ sender: "Олег", text: question25, score: 1 }] },
    ],
    [
      "a question of 20 units once trimmed is not, however many blanks surround it",
      [msg("Олег", question20), msg("Олег", `   ${question20}\n\t `)],
      { highlights: [], totalMessages: 2, authorsCount: 1, topAuthors: ["Олег (2)"] },
    ],
    [
      "21 units is enough when the text has reactions and no question mark; 20 is not",
      [msg("Вера", "y".repeat(20), reacted(4)), msg("Вера", "z".repeat(21), reacted(1))],
      { highlights: [{ sender: "Вера", text: "z".repeat(21), score: 2 }] },
    ],
    [
      "a long text without reactions or a question mark is no highlight",
      [msg("Вера", "Просто длинное сообщение без вопроса и реакций")],
      { highlights: [] },
    ],
    [
      "reactions of 2 and 3 score 6 and go before an earlier question of score 1",
      [msg("Олег", question), msg("Мария", "Сборка 0.2 выложена на стенд", reacted(2, 3))],
      {
        highlights: [
          { sender: "Мария", text: "Сборка 0.2 выложена на стенд", score: 6 },
          { sender: "Олег", text: question, score: 1 },
        ],
      },
    ],
    [
      "a 300-unit question is cut to its first 140 units, leading blanks kept",
      [msg("Олег", long300), msg("Мария", "  " + long300)],
      {
        highlights: [
          { sender: "Олег", text: "а".repeat(140), score: 1 },
          { sender: "Мария", text: "  " + "а".repeat(138), score: 1 },
        ],
      },
    ],
    [
      "highlights: highest score first, equal scores in message order, five at most",
      [
        msg("A", "first question that is long?"),
        msg("B", "second question that is long?"),
        msg("C", "reacted message, long enough", reacted(1)),
        msg("D", "third question that is long?"),
        msg("E", "fourth question that is long?"),
        msg("F", "fifth question that is long?"),
        msg("G", "another reacted, long enough", reacted(1)),
      ],
      {
        highlights: [
          { sender: "C", text: "reacted message, long enough", score: 2 },
          { sender: "G", text: "another reacted, long enough", score: 2 },
          { sender: "A", text: "first question that is long?", score: 1 },
          { sender: "B", text: "second question that is long?", score: 1 },
          { sender: "D", text: "third question that is long?", score: 1 },
        ],
      },
    ],
    [
      "twenty distinct links give the first fifteen",
      [msg("Олег", links.slice(0, 7).join(" ")), msg("Мария", links.slice(7).join("\n"))],
      { links: links.slice(0, 15) },
    ],
    [
      "the same link in four messages counts once, at its first place, a comma after it or not",
      [
        msg("Олег", "см. https://a.test/x и http://b.test/y"),
        msg("Мария", "снова https://a.test/x"),
        msg("Олег", "https://a.test/x,"),
        msg("Вера", "ещё https://a.test/x"),
      ],
      { links: ["https://a.test/x", "http://b.test/y"] },
    ],
    [
      "authors: most messages first, ties in order of first appearance",
      [
        msg("Первый", "1"),
        msg("Второй", "1"),
        msg("Третий", "1"),
        msg("Первый", "2"),
        msg("Третий", "2"),
        msg("Второй", "2"),
        msg("Третий", "3"),
        msg("Второй", "3"),
        msg("Первый", "3"),
        msg("Третий", "4"),
        msg("Третий", "5"),
      ],
      {
        totalMessages: 11,
        authorsCount: 3,
        topAuthors: ["Третий (5)", "Первый (3)", "Второй (3)"],
      },
    ],
    [
      "authors are exact strings and only five are listed",
      [
        ...["a", "A", "b", "c", "d", "e", "f"].map((s) => msg(s, "x")),
        msg("f", "y"),
        msg("e", "y"),
      ],
      {
        authorsCount: 7,
        topAuthors: ["e (2)", "f (2)", "a (1)", "A (1)", "b (1)"],
      },
    ],
    [
      "own and others' messages without a sender name count as Вы and Участник",
      [
        toMessageItem({ id: 1, is_own: true, body: "Во сколько сегодня созвон по релизу?" }),
        toMessageItem({ id: 2, is_own: false, body: "В 15:00" }),
        toMessageItem({ id: 3, is_own: false, sender_name: "", body: "ок" }),
      ],
      {
        authorsCount: 2,
        topAuthors: ["Участник (2)", "Вы (1)"],
        highlights: [{ sender: "Вы", text: "Во сколько сегодня созвон по релизу?", score: 1 }],
      },
    ],
    [
      "lengths are UTF-16 units: ten emoji and a question mark exceed 20",
      [msg("Олег", emoji.repeat(10) + "?"), msg("Олег", emoji.repeat(9) + "??")],
      { highlights: [{ sender: "Олег", text: emoji.repeat(10) + "?", score: 1 }] },
    ],
    [
      "the 140-unit cut may split an emoji",
      [msg("Олег", "b".repeat(139) + emoji.repeat(5) + "?")],
      { highlights: [{ sender: "Олег", text: "b".repeat(139) + emoji[0], score: 1 }] },
    ],
    [
      "attachments of every message add up; messages without any add nothing",
      [
        msg("Олег", "", files(2)),
        msg("Мария", "текст"),
        msg("Олег", "", files(3)),
        msg("Вера", "", { attachments: [] }),
      ],
      { mediaCount: 5, totalMessages: 4, authorsCount: 3 },
    ],
  ])("%s", (_name, messages, expected) => {
    expect(summarizeMessages(messages)).toMatchObject(expected);
  });

  it("leaves its input as it was", () => {
    const messages = [msg("B", "b"), msg("A", "a long question, is it not?"), msg("A", "a")];
    const copy = structuredClone(messages);
    summarizeMessages(messages);
    expect(messages).toEqual(copy);
  });
});

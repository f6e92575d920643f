import { formatClockTime, toMessageItem } from "./messageRecord";

describe("formatClockTime", () => {
  const fixedNow = () => new Date(2026, 0, 2, 9, 5);
  it.each([
    ["a local date-time at 07:04", new Date(2026, 2, 1, 7, 4).toISOString(), "07:04"],
    ["a late evening time", new Date(2026, 2, 1, 23, 59).toISOString(), "23:59"],
    ["a text that is no date", "не дата", ""],
    ["an object", { when: 1 }, ""],
    ["a missing value", undefined, "09:05"],
    ["null", null, "09:05"],
    ["an empty string", "", "09:05"],
  ])("%s", (_name, value, expected) => {
    expect(formatClockTime(value, fixedNow)).toBe(expected);
  });

  it("uses the real clock when no clock is passed", () => {
    expect(formatClockTime()).toMatch(/^\d\d:\d\d$/);
  });
});

describe("toMessageItem", () => {
  const at = new Date(2026, 4, 5, 14, 30).toISOString();

  it("maps a complete record field by field", () => {
    const item = toMessageItem({
      id: 42,
      sender_name: "Анна",
      is_own: 0,
      body: "привет",
      text: "другое",
      created_at: at,
      views_count: "3",
      topic_id: "t1",
      reply_author: "Борис",
      reply_text: "вопрос",
      reactions: [{ emoji: "👍", count: 2, mine: true }],
      attachments: [
        { id: "a1", filename: "f.pdf", media_type: "application/pdf", size: 10, url: "/x" },
      ],
    });
    expect(item).toEqual({
      id: 42,
      sender: "Анна",
      out: false,
      text: "привет",
      time: "14:30",
      read: true,
      viewsCount: 3,
      topicId: "t1",
      replyTo: { author: "Борис", text: "вопрос" },
      reactions: [{ emoji: "👍", count: 2, mine: true }],
      attachments: [
        {
          id: "a1",
          filename: "f.pdf",
          media_type: "application/pdf",
          size: 10,
          url: "/x",
          no_download: false,
        },
      ],
    });
  });

  it.each([
    ["sender name wins", { sender_name: "Анна", is_own: true }, { sender: "Анна", out: true }],
    ["own without a name", { is_own: 1 }, { sender: "Вы", out: true }],
    ["foreign without a name", { sender_name: "" }, { sender: "Участник", out: false }],
    ["a name of the wrong type", { sender_name: { x: 1 } }, { sender: "Участник" }],
    ["empty body wins over text", { body: "", text: "t" }, { text: "" }],
    ["null body takes text", { body: null, text: "t" }, { text: "t" }],
    ["missing body takes text", { text: "t" }, { text: "t" }],
    ["neither gives empty text", {}, { text: "" }],
    ["a numeric body becomes text", { body: 5 }, { text: "5" }],
    ["an object body gives empty text", { body: { a: 1 } }, { text: "" }],
    ["views missing", {}, { viewsCount: 0 }],
    ["views not a number", { views_count: "много" }, { viewsCount: 0 }],
    ["topic missing", { topic_id: null }, { topicId: "" }],
    ["reactions not an array", { reactions: "👍" }, { reactions: [] }],
    ["attachments not an array", { attachments: { id: 1 } }, { attachments: [] }],
    ["id kept as a string", { id: "m7" }, { id: "m7" }],
    ["id of the wrong type", { id: { x: 1 } }, { id: "" }],
  ])("%s", (_name, record, expected) => {
    expect(toMessageItem(record)).toMatchObject(expected);
  });

  it.each([
    ["text without author", { reply_text: "что?" }, { author: "Сообщение", text: "что?" }],
    ["author without text", { reply_author: "Борис" }, { author: "Борис", text: "" }],
    ["neither", { reply_author: "", reply_text: "" }, undefined],
  ])("reply quote: %s", (_name, record, expected) => {
    expect(toMessageItem(record).replyTo).toEqual(expected);
  });

  it("keeps only well-formed reactions and attachments, each field at its default", () => {
    const item = toMessageItem({
      reactions: [
        null,
        "x",
        { emoji: "" },
        { emoji: "🔥", count: "2" },
        { emoji: "❤️", count: null },
      ],
      attachments: [null, 5, { id: 9 }, { filename: ["a"], size: "big" }],
    });
    expect(item.reactions).toEqual([
      { emoji: "🔥", count: 2, mine: false },
      { emoji: "❤️", count: 0, mine: false },
    ]);
    expect(item.attachments).toEqual([
      {
        id: "9",
        filename: "",
        media_type: "",
        size: 0,
        url: "/v2/comm/v1/attachments/9",
        no_download: false,
      },
      {
        id: "",
        filename: "",
        media_type: "",
        size: 0,
        url: "/v2/comm/v1/attachments/",
        no_download: false,
      },
    ]);
  });

  it.each([null, undefined, "text", 17, [1, 2]])("survives a record that is %p", (record) => {
    const item = toMessageItem(record);
    expect(item).toMatchObject({ id: "", sender: "Участник", out: false, text: "", read: true });
    expect(item.reactions).toEqual([]);
  });
});

import { displayedMessages } from "./displayedMessages";
import type { MessageItem } from "../service/messageRecord";

const msg = (id: string, text: string, topicId = "", sender = "Анна"): MessageItem => ({
  id,
  sender,
  out: false,
  text,
  time: "10:00",
  read: true,
  topicId,
});

const messages = [
  msg("1", "общий вопрос"),
  msg("2", "про релиз", "t-rel"),
  msg("3", "ещё общее", "", "Борис Иванов"),
  msg("4", "Релиз готов", "t-rel"),
];

describe("displayedMessages", () => {
  it.each<[string, number, string, string, string[]]>([
    ["several topics, general shows messages without a topic", 2, "general", "", ["1", "3"]],
    ["several topics, another topic shows its own", 2, "t-rel", "", ["2", "4"]],
    ["one topic shows everything", 1, "t-rel", "", ["1", "2", "3", "4"]],
    ["no topics shows everything", 0, "general", "", ["1", "2", "3", "4"]],
    ["search matches text case-insensitively", 0, "general", "РЕЛИЗ", ["2", "4"]],
    ["search matches the sender", 0, "general", "борис", ["3"]],
    ["blanks only match everything", 0, "general", "   ", ["1", "2", "3", "4"]],
    ["a leading blank must be matched too", 0, "general", " иванов", ["3"]],
    ["a leading blank that no text holds", 0, "general", " общий", []],
    ["topic and search combine", 2, "t-rel", "готов", ["4"]],
  ])("%s", (_name, topicCount, topic, query, ids) => {
    expect(displayedMessages(messages, topicCount, topic, query).map((m) => m.id)).toEqual(ids);
  });
});

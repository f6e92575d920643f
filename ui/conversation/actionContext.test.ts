import type { ChatItem } from "../service/chatRecord";
import { actionContext, type ReplyTarget } from "./actionContext";

const chat = (isRemote: boolean): ChatItem => ({
  id: "g1",
  title: "Группа",
  initials: "",
  color: "",
  kind: "group",
  status: "",
  online: true,
  p2p: true,
  unread: 0,
  isRemote,
  messages: [],
});

const reply: ReplyTarget = { id: "m7", author: "Иван", text: "вопрос" };

describe("an action's context", () => {
  it.each<[string, boolean, string | null, string, number, [string | null, string, string | null]]>(
    [
      [
        "a service chat in a topic of several",
        true,
        "T",
        "t-design",
        3,
        ["T", "t-design", "t-design"],
      ],
      ["the general topic of several", true, "T", "general", 3, ["T", "", "general"]],
      [
        "a topic of a chat with one topic names none",
        true,
        "T",
        "t-design",
        1,
        ["T", "t-design", null],
      ],
      ["no session: local only", true, null, "general", 0, [null, "", null]],
      ["a chat that is not the service's: local only", false, "T", "general", 0, [null, "", null]],
    ],
  )("%s", (_name, remote, token, selectedTopicId, topicCount, [wantToken, topicId, sendTopic]) => {
    const current = chat(remote);
    const taken = actionContext(
      { token, currentChat: current, selectedTopicId, topicCount },
      { text: "текст", reply, edit: null },
    );
    expect(taken).toEqual({
      chat: current,
      token: wantToken,
      text: "текст",
      topicId,
      sendTopic,
      reply,
      edit: null,
    });
  });
});

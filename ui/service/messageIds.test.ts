import { appendMessageOnce, assignServiceId, markDelivered, rowKey } from "./messageIds";
import type { MessageItem } from "./messageRecord";

const msg = (id: string | number, text = ""): MessageItem => ({
  id,
  sender: "Вы",
  out: true,
  text,
  time: "10:00",
  read: true,
});

describe("message ids stay unique", () => {
  it.each<[string, (string | number)[], string | number, (string | number)[]]>([
    ["a new id is appended", ["1"], "2", ["1", "2"]],
    ["a repeated id is not", ["1", "2"], "1", ["1", "2"]],
    ["a numeric id matches the same id as text", [7], "7", [7]],
  ])("%s", (_name, ids, incoming, expected) => {
    expect(
      appendMessageOnce(
        ids.map((id) => msg(id)),
        msg(incoming),
      ).map((m) => m.id),
    ).toEqual(expected);
  });

  it("gives the local copy the service id when the stream has not delivered it", () => {
    const list = assignServiceId([msg("1"), msg("m-5", "мой")], "m-5", "99");
    expect(list).toEqual([msg("1"), msg("99", "мой")]);
  });

  it("drops the local copy when the stream delivered the same message first", () => {
    const list = assignServiceId([msg("m-5", "мой"), msg(99, "мой")], "m-5", 99);
    expect(list.map((m) => m.id)).toEqual([99]);
  });

  it("keeps a sent message's row key across the id replacement, apart from any service id", () => {
    const sent = { ...msg("m-5", "мой"), clientKey: "m-5" };
    const [stored] = assignServiceId([sent], "m-5", "m-9");
    expect(stored.id).toBe("m-9");
    expect(rowKey(stored)).toBe(rowKey(sent));
    // Service records whose ids read like the local one are other rows.
    expect(rowKey(msg("m-5"))).not.toBe(rowKey(sent));
    expect(rowKey(msg("m-9"))).not.toBe(rowKey(stored));
    expect(rowKey(msg(7))).toBe(rowKey(msg("7")));
  });

  it.each<[string, unknown, string | number]>([
    ["with the service's id", "99", "99"],
    ["with a numeric id", 7, 7],
    ["without an id in the answer", undefined, "m-5"],
    ["with an empty id", "", "m-5"],
  ])("a delivered message stops waiting (%s)", (_name, serviceId, id) => {
    const waiting: MessageItem = {
      ...msg("m-5", "мой"),
      delivery: { state: "failed", topicId: "t1", replyId: "i1" },
    };
    const [other, sent] = markDelivered([msg("1"), waiting], "m-5", serviceId);
    expect(other).toEqual(msg("1"));
    expect(sent).toEqual(msg(id, "мой"));
  });
});

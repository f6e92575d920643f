import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

/** The fields of a message record that the client reads, with their JSON types. */
function assertMessageShape(m: any): void {
  assert.ok(typeof m.id === "string" || typeof m.id === "number");
  assert.equal(typeof m.sender_name, "string");
  assert.equal(typeof m.is_own, "boolean");
  assert.equal(typeof m.body, "string");
  assert.ok(!Number.isNaN(Date.parse(m.created_at)));
  assert.equal(typeof m.views_count, "number");
  assert.ok(m.topic_id === undefined || typeof m.topic_id === "string");
  assert.ok(Array.isArray(m.reactions));
  for (const r of m.reactions) {
    assert.deepEqual(Object.keys(r).sort(), ["count", "emoji", "mine"]);
    assert.ok(r.count > 0);
  }
  assert.ok(Array.isArray(m.attachments));
  for (const a of m.attachments) {
    assert.equal(typeof a.id, "string");
    assert.equal(typeof a.filename, "string");
    assert.equal(typeof a.media_type, "string");
    assert.equal(typeof a.size, "number");
    assert.equal(a.url, `/v2/comm/v1/attachments/${a.id}`);
    assert.equal(typeof a.no_download, "boolean");
  }
}

describe("messages", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  let boris: string;
  const dm = "/v2/comm/v1/conversations/dm-anna-boris/messages";
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
    boris = (await svc.login("boris", PASSWORDS.boris)).token;
  });
  after(() => svc.close());

  test("the seed history carries replies, reactions, views, bold text, links and attachments", async () => {
    const answer = await svc.request("GET", dm, { token: anna });
    assert.equal(answer.status, 200);
    const list = answer.json.messages;
    list.forEach(assertMessageShape);
    const times = list.map((m: any) => m.created_at);
    assert.deepEqual(times, [...times].sort(), "oldest first");
    const album = list.find((m: any) => m.attachments.length === 3);
    assert.deepEqual(
      album.attachments.map((a: any) => a.media_type),
      ["image/png", "image/png", "application/pdf"],
    );
    assert.equal(album.is_own, true);
    assert.ok(album.views_count >= 1);
    const reply = list.find((m: any) => m.reply_id === album.id);
    assert.equal(reply.reply_author, "Анна Петрова");
    assert.equal(reply.reply_text, album.body);
    assert.deepEqual(reply.reactions, [{ emoji: "❤️", count: 1, mine: true }]);
    const kinds = list.flatMap((m: any) =>
      m.attachments.map((a: any) => a.media_type.split("/")[0]),
    );
    for (const kind of ["image", "application", "audio", "video"])
      assert.ok(kinds.includes(kind), kind);
    assert.ok(list.some((m: any) => /\*\*[^*]+\*\*/.test(m.body)));
    assert.ok(list.some((m: any) => /\[[^\]]+\]\(https:\/\/[^)]+\)/.test(m.body)));
  });

  test("limit keeps the newest messages, still oldest first", async () => {
    const all = (await svc.request("GET", dm, { token: anna })).json.messages;
    const three = await svc.request("GET", `${dm}?limit=3`, { token: anna });
    assert.deepEqual(
      three.json.messages.map((m: any) => m.id),
      all.slice(-3).map((m: any) => m.id),
    );
    assert.equal(three.json.has_more, true);
    for (const bad of ["0", "-1", "abc", "501"]) {
      const answer = await svc.request("GET", `${dm}?limit=${bad}`, { token: anna });
      assert.equal(answer.status, 400, bad);
      assert.equal(typeof answer.json.detail, "string");
    }
  });

  test("reading a conversation clears its unread counter and counts a view", async () => {
    const unreadOf = async (token: string, id: string) =>
      (await svc.request("GET", "/v2/comm/v1/conversations", { token })).json.conversations.find(
        (c: any) => c.id === id,
      ).unread;
    const before = await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-vera/messages", {
      token: boris,
    });
    assert.equal(before.status, 404, "outsiders see nothing");
    const vera = (await svc.login("vera", PASSWORDS.vera)).token;
    assert.equal(await unreadOf(anna, "dm-anna-vera"), 2);
    const lastFromVera = (
      await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-vera/messages", { token: vera })
    ).json.messages.at(-1);
    await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-vera/messages", { token: anna });
    assert.equal(await unreadOf(anna, "dm-anna-vera"), 0);
    const details = await svc.request(
      "GET",
      `/v2/comm/v1/conversations/dm-anna-vera/messages/${lastFromVera.id}/details`,
      { token: vera },
    );
    assert.deepEqual(
      details.json.views.map((v: any) => [v.id, v.name, v.nickname]),
      [["u-anna", "Анна Петрова", "anna"]],
    );
    assert.ok(!Number.isNaN(Date.parse(details.json.views[0].read_at)));
  });

  test("sends with a topic, a reply and attachments; the answer is the stored message", async () => {
    const team = "/v2/comm/v1/conversations/grp-team/messages";
    const history = (await svc.request("GET", team, { token: anna })).json.messages;
    const target = history.find((m: any) => m.topic_id === "t-design");
    const sent = await svc.request("POST", team, {
      token: anna,
      body: {
        body: "Ответ в теме «Дизайн»",
        topic_id: "t-design",
        reply_id: target.id,
        attachment_ids: ["a-mockup"],
      },
    });
    assert.equal(sent.status, 201);
    const m = sent.json.message;
    assertMessageShape(m);
    assert.equal(m.body, "Ответ в теме «Дизайн»");
    assert.equal(m.topic_id, "t-design");
    assert.equal(m.reply_id, target.id);
    assert.equal(m.reply_author, "Вера Кузнецова");
    assert.equal(m.is_own, true);
    assert.deepEqual(
      m.attachments.map((a: any) => a.id),
      ["a-mockup"],
    );
    const general = await svc.request("POST", team, {
      token: anna,
      body: { body: "Без темы", topic_id: "general" },
    });
    assert.equal(general.json.message.topic_id, undefined);
    const reloaded = (await svc.request("GET", team, { token: boris })).json.messages;
    assert.deepEqual(
      reloaded.slice(-2).map((x: any) => [x.id, x.is_own]),
      [
        [m.id, false],
        [general.json.message.id, false],
      ],
    );
  });

  test("bad message requests get a 4xx with a detail and change nothing", async () => {
    const count = async () => (await svc.request("GET", dm, { token: anna })).json.messages.length;
    const before = await count();
    const cases: Array<[string, string, string, unknown, number]> = [
      ["malformed JSON", "POST", dm, "{not json", 400],
      ["empty message", "POST", dm, { body: "   " }, 400],
      ["body of the wrong type", "POST", dm, { body: 12 }, 400],
      ["unknown reply", "POST", dm, { body: "x", reply_id: "m999999" }, 400],
      ["reply id of the wrong type", "POST", dm, { body: "x", reply_id: { id: 1 } }, 400],
      ["unknown topic", "POST", dm, { body: "x", topic_id: "t-nope" }, 400],
      ["attachments not an array", "POST", dm, { body: "x", attachment_ids: "a-mockup" }, 400],
      ["someone else's upload", "POST", dm, { body: "x", attachment_ids: ["a-nope"] }, 400],
      ["too long", "POST", dm, { body: "я".repeat(10_001) }, 400],
      [
        "unknown conversation",
        "POST",
        "/v2/comm/v1/conversations/nope/messages",
        { body: "x" },
        404,
      ],
      ["path trick", "GET", "/v2/comm/v1/conversations/..%2Fgrp-team/messages", undefined, 404],
      [
        "dot segments",
        "GET",
        "/v2/comm/v1/conversations/../conversations/dm-anna-boris/messages",
        undefined,
        404,
      ],
      ["bad escape", "GET", "/v2/comm/v1/conversations/%E0%A4%A/messages", undefined, 400],
      ["unknown route", "GET", "/v2/comm/v1/nothing-here", undefined, 404],
      ["wrong method", "PUT", dm, { body: "x" }, 405],
    ];
    for (const [name, method, path, body, status] of cases) {
      const answer = await svc.request(method, path, { token: anna, body });
      assert.equal(answer.status, status, name);
      assert.equal(typeof answer.json?.detail, "string", name);
    }
    assert.equal(await count(), before);
  });

  test("edits and deletes own messages only", async () => {
    const mine = (await svc.request("POST", dm, { token: anna, body: { body: "черновик" } })).json
      .message;
    const theirs = (await svc.request("POST", dm, { token: boris, body: { body: "от Бориса" } }))
      .json.message;
    const edited = await svc.request("PATCH", `${dm}/${mine.id}`, {
      token: anna,
      body: { body: "исправлено" },
    });
    assert.equal(edited.status, 200);
    assert.equal(edited.json.message.body, "исправлено");
    assert.equal(
      (await svc.request("PATCH", `${dm}/${theirs.id}`, { token: anna, body: { body: "x" } }))
        .status,
      403,
    );
    assert.equal(
      (await svc.request("PATCH", `${dm}/${mine.id}`, { token: anna, body: {} })).status,
      400,
    );
    assert.equal((await svc.request("DELETE", `${dm}/${theirs.id}`, { token: anna })).status, 403);
    assert.equal((await svc.request("DELETE", `${dm}/${mine.id}`, { token: anna })).status, 204);
    assert.equal((await svc.request("DELETE", `${dm}/${mine.id}`, { token: anna })).status, 404);
    const ids = (await svc.request("GET", dm, { token: anna })).json.messages.map((m: any) => m.id);
    assert.ok(!ids.includes(mine.id));
    assert.ok(ids.includes(theirs.id));
  });

  test("reactions toggle per user, with `mine` for the viewer", async () => {
    const msg = (await svc.request("POST", dm, { token: anna, body: { body: "реакции" } })).json
      .message;
    const react = (token: string, emoji: string) =>
      svc.request("POST", `${dm}/${msg.id}/reactions`, { token, body: { emoji } });
    await react(anna, "👍");
    await react(boris, "👍");
    await react(boris, "🔥");
    const view = async (token: string) =>
      (await svc.request("GET", dm, { token })).json.messages.find((m: any) => m.id === msg.id)
        .reactions;
    assert.deepEqual(await view(anna), [
      { emoji: "👍", count: 2, mine: true },
      { emoji: "🔥", count: 1, mine: false },
    ]);
    await react(anna, "👍");
    assert.deepEqual(await view(boris), [
      { emoji: "👍", count: 1, mine: true },
      { emoji: "🔥", count: 1, mine: true },
    ]);
    const details = (await svc.request("GET", `${dm}/${msg.id}/details`, { token: anna })).json;
    assert.deepEqual(
      details.reactions.map((r: any) => [r.name, r.nickname, r.emoji]),
      [
        ["Борис Смирнов", "boris", "👍"],
        ["Борис Смирнов", "boris", "🔥"],
      ],
    );
    assert.equal((await react(anna, "")).status, 400);
  });

  test("pinning shows the message as the conversation's description; only managers pin in groups", async () => {
    const msg = (
      await svc.request("POST", dm, { token: boris, body: { body: "Важное: созвон в 15:00" } })
    ).json.message;
    assert.equal((await svc.request("POST", `${dm}/${msg.id}/pin`, { token: anna })).status, 200);
    const conv = (
      await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })
    ).json.conversations.find((c: any) => c.id === "dm-anna-boris");
    assert.equal(conv.description, "Важное: созвон в 15:00");
    const pinned = (await svc.request("GET", dm, { token: boris })).json.messages.find(
      (m: any) => m.id === msg.id,
    );
    assert.equal(pinned.pinned, true);
    const unpinned = await svc.request("DELETE", `${dm}/${msg.id}/pin`, { token: boris });
    assert.deepEqual(unpinned.json, { pinned_message_id: null });
    const after = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).json
      .conversations;
    assert.equal(after.find((c: any) => c.id === "dm-anna-boris").description, "");
    const teamMsg = (
      await svc.request("GET", "/v2/comm/v1/conversations/grp-team/messages", { token: anna })
    ).json.messages[0];
    const vera = (await svc.login("vera", PASSWORDS.vera)).token;
    const refused = await svc.request(
      "POST",
      `/v2/comm/v1/conversations/grp-team/messages/${teamMsg.id}/pin`,
      {
        token: vera,
      },
    );
    assert.equal(refused.status, 403);
  });

  test("forwards into another conversation and topic, or moves within one", async () => {
    const msg = (
      await svc.request("POST", dm, { token: anna, body: { body: "переслать в команду" } })
    ).json.message;
    const forwarded = await svc.request("POST", `${dm}/${msg.id}/forward`, {
      token: anna,
      body: { target_conversation_id: "grp-team", target_topic_id: "t-dev" },
    });
    assert.equal(forwarded.status, 201);
    const copy = forwarded.json.message;
    assert.equal(copy.conversation_id, "grp-team");
    assert.equal(copy.topic_id, "t-dev");
    assert.equal(copy.body, "переслать в команду");
    assert.equal(copy.forwarded_from.message_id, msg.id);

    const moved = await svc.request(
      "POST",
      `/v2/comm/v1/conversations/grp-team/messages/${copy.id}/forward`,
      {
        token: anna,
        body: { target_conversation_id: "grp-team", target_topic_id: "t-releases" },
      },
    );
    assert.equal(moved.status, 200);
    assert.equal(moved.json.message.id, copy.id);
    assert.equal(moved.json.message.topic_id, "t-releases");

    const refusals: Array<[unknown, number]> = [
      [{}, 400],
      [{ target_conversation_id: "dm-boris-vera" }, 404],
      [{ target_conversation_id: "grp-team", target_topic_id: "t-nope" }, 400],
      [{ target_conversation_id: "chan-news" }, 403],
    ];
    for (const [body, status] of refusals) {
      const answer = await svc.request("POST", `${dm}/${msg.id}/forward`, { token: anna, body });
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.equal(typeof answer.json.detail, "string");
    }
  });
});

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { WebSocket } from "ws";
import { PASSWORDS, startService } from "./harness.ts";

describe("event stream", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  let boris: string;
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
    boris = (await svc.login("boris", PASSWORDS.boris)).token;
  });
  after(() => svc.close());

  test("a sent message reaches every connected member, the sender included, as they see it", async () => {
    const annaStream = await svc.openStream(anna, "kivo://localhost");
    const borisStream = await svc.openStream(boris);
    const veraStream = await svc.openStream((await svc.login("vera", PASSWORDS.vera)).token);
    const sent = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
      body: { body: "Событие для двоих" },
    });
    const id = sent.json.message.id;
    const isIt = (e: any) => e.type === "message" && e.message?.id === id;
    const [toAnna, toBoris] = await Promise.all([annaStream.next(isIt), borisStream.next(isIt)]);
    assert.equal(toAnna.conversation_id, "dm-anna-boris");
    assert.equal(toBoris.conversation_id, "dm-anna-boris");
    assert.equal(toAnna.message.body, "Событие для двоих");
    assert.equal(toAnna.message.is_own, true);
    assert.equal(toBoris.message.is_own, false);
    assert.equal(toBoris.message.sender_name, "Анна Петрова");

    // Vera is not in that chat: a message of her own proves her stream works and got nothing else.
    await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-vera/messages", {
      token: anna,
      body: { body: "Вере" },
    });
    await veraStream.next((e) => e.type === "message" && e.conversation_id === "dm-anna-vera");
    assert.ok(!veraStream.events.some(isIt));
    for (const s of [annaStream, borisStream, veraStream]) s.close();
  });

  test("a message posted through the control interface is pushed like any other", async () => {
    const stream = await svc.openStream(anna);
    const posted = await svc.control("POST", "/messages", {
      sender: "@gleb",
      conversation_id: "dm-anna-gleb",
      body: "Сообщение от Глеба",
    });
    assert.equal(posted.status, 201);
    assert.equal(posted.json.delivered, 1);
    const event = await stream.next(
      (e) => e.type === "message" && e.message.id === posted.json.message.id,
    );
    assert.deepEqual(
      [event.conversation_id, event.message.sender_name, event.message.is_own, event.message.body],
      ["dm-anna-gleb", "Глеб Орлов", false, "Сообщение от Глеба"],
    );
    const history = await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-gleb/messages", {
      token: anna,
    });
    assert.equal(history.json.messages.at(-1).id, posted.json.message.id);
    const refused = await svc.control("POST", "/messages", {
      sender: "vera",
      conversation_id: "dm-anna-gleb",
      body: "x",
    });
    assert.equal(refused.status, 404);
    stream.close();
  });

  test("other event types travel on the same stream", async () => {
    const stream = await svc.openStream(anna);
    await stream.next((e) => e.type === "ready");
    const pushed = await svc.control("POST", "/events", {
      user: "anna",
      event: { type: "typing", conversation_id: "general" },
    });
    assert.equal(pushed.json.delivered, 1);
    await stream.next((e) => e.type === "typing");
    stream.close();
  });

  test("the stream checks its token and the page's origin", async () => {
    const refusals: Array<[string, string | undefined, number]> = [
      ["not-a-token", undefined, 401],
      ["", undefined, 401],
      [anna, "https://evil.example", 403],
      [anna, "null", 403],
    ];
    for (const [token, origin, status] of refusals) {
      await assert.rejects(svc.openStream(token, origin), new RegExp(`upgrade refused: ${status}`));
    }
    const wrongPath = new WebSocket(
      `${svc.baseUrl.replace("https", "wss")}/v2/comm/other?token=${anna}`,
      { ca: svc.ca },
    );
    const status = await new Promise((r) =>
      wrongPath.once("unexpected-response", (_q, res) => r(res.statusCode)),
    );
    assert.equal(status, 404);
  });

  test("the control interface drops open streams, one person's or everyone's, with or without a close frame", async () => {
    const vera = (await svc.login("vera", PASSWORDS.vera)).token;
    const annaStream = await svc.openStream(anna);
    const borisStream = await svc.openStream(boris);
    const veraStream = await svc.openStream(vera);
    const openStreams = async (query: string) =>
      (await svc.control("GET", `/events/streams${query}`)).json;
    assert.deepEqual(await openStreams("?user=anna"), { open: 1 });
    assert.deepEqual(await openStreams(""), { open: 3 });
    const one = await svc.control("POST", "/events/close", { user: "@anna" });
    assert.deepEqual([one.status, one.json], [200, { closed: 1 }]);
    assert.equal(await annaStream.untilClosed(), 1001);
    // A stream the service closed no longer counts.
    assert.deepEqual(await openStreams("?user=anna"), { open: 0 });
    assert.equal((await svc.control("GET", "/events/streams?user=nobody")).status, 404);
    // The others still receive events.
    await svc.control("POST", "/events", { user: "boris", event: { type: "still-here" } });
    await borisStream.next((e) => e.type === "still-here");
    assert.equal(borisStream.closeCode, null);

    const cut = await svc.control("POST", "/events/close", { abrupt: true });
    assert.deepEqual([cut.status, cut.json], [200, { closed: 2 }]);
    // A cut connection ends without a close frame: ws reports 1006 for that.
    assert.deepEqual(
      await Promise.all([borisStream.untilClosed(), veraStream.untilClosed()]),
      [1006, 1006],
    );
    const none = await svc.control("POST", "/events/close", {});
    assert.deepEqual(none.json, { closed: 0 });
    // The tokens stay valid: a new stream opens as before.
    const again = await svc.openStream(anna);
    again.close();

    const refusals: Array<[unknown, number]> = [
      [{ user: "nobody" }, 404],
      [{ abrupt: "yes" }, 400],
    ];
    for (const [body, status] of refusals) {
      assert.equal((await svc.control("POST", "/events/close", body)).status, status);
    }
  });

  test("the control interface closes streams with a close code and reason of its choosing", async () => {
    const cases: Array<[Record<string, unknown>, number, string]> = [
      [{ code: 4401, reason: "token refused" }, 4401, "token refused"],
      [{ code: 1000 }, 1000, "service going away"],
      [{ code: 3000, reason: "" }, 3000, ""],
      [{}, 1001, "service going away"],
    ];
    for (const [close, code, reason] of cases) {
      const stream = await svc.openStream(anna);
      const answer = await svc.control("POST", "/events/close", { user: "anna", ...close });
      assert.deepEqual([answer.status, answer.json], [200, { closed: 1 }], JSON.stringify(close));
      assert.deepEqual([await stream.untilClosed(), stream.closeReason], [code, reason]);
    }
    const refusals: Array<Record<string, unknown>> = [
      { code: 1006 },
      { code: 2999 },
      { code: 5000 },
      { code: 4401.5 },
      { code: "4401" },
      { reason: 7 },
      { reason: "ы".repeat(62) },
      { abrupt: true, code: 4401 },
    ];
    const bystander = await svc.openStream(anna);
    for (const body of refusals) {
      const answer = await svc.control("POST", "/events/close", body);
      assert.equal(answer.status, 400, JSON.stringify(body));
    }
    // A refused request closed nothing.
    await svc.control("POST", "/events", { user: "anna", event: { type: "after-refusals" } });
    await bystander.next((e) => e.type === "after-refusals");
    assert.equal(bystander.closeCode, null);
    bystander.close();
  });

  test("stream upgrades are refused for one token, one person or everyone until lifted", async () => {
    const second = (await svc.login("anna", PASSWORDS.anna)).token;
    const byToken = await svc.control("POST", "/events/refuse", { token: anna });
    assert.equal(byToken.status, 201);
    assert.deepEqual(
      [byToken.json.refusal.status, byToken.json.refusal.user, byToken.json.refusal.until],
      [401, null, null],
    );
    assert.ok(!JSON.stringify(byToken.json).includes(anna), "the token itself is never echoed");
    await assert.rejects(svc.openStream(anna), /upgrade refused: 401/);
    // Another token of the same person, and the REST API with the refused one, still work.
    (await svc.openStream(second)).close();
    assert.equal(
      (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).status,
      200,
    );

    const byUser = await svc.control("POST", "/events/refuse", { user: "boris", status: 403 });
    await assert.rejects(svc.openStream(boris), /upgrade refused: 403/);
    (await svc.openStream(second)).close();
    const listed = await svc.control("GET", "/events/refuse");
    assert.deepEqual(
      listed.json.refusals.map((r: any) => [r.id, r.status, r.user, r.hits]),
      [
        [byToken.json.refusal.id, 401, null, 1],
        [byUser.json.refusal.id, 403, "u-boris", 1],
      ],
    );
    const one = await svc.control("DELETE", `/events/refuse/${byUser.json.refusal.id}`);
    assert.equal(one.status, 200);
    (await svc.openStream(boris)).close();
    await assert.rejects(svc.openStream(anna), /upgrade refused: 401/);
    assert.equal(
      (await svc.control("DELETE", `/events/refuse/${byUser.json.refusal.id}`)).status,
      404,
    );

    await svc.control("POST", "/events/refuse", { detail: "Сервис не принимает потоки" });
    await assert.rejects(svc.openStream(boris), /upgrade refused: 401/);
    const lifted = await svc.control("DELETE", "/events/refuse");
    assert.deepEqual(lifted.json, { lifted: 2 });
    for (const token of [anna, boris]) (await svc.openStream(token)).close();
  });

  test("a stream refusal can be limited to a number of upgrades or to a while", async () => {
    await svc.control("POST", "/events/refuse", { user: "anna", times: 2 });
    await assert.rejects(svc.openStream(anna), /upgrade refused: 401/);
    await assert.rejects(svc.openStream(anna), /upgrade refused: 401/);
    (await svc.openStream(anna)).close();

    const timed = await svc.control("POST", "/events/refuse", { user: "anna", seconds: 1 });
    assert.ok(Date.parse(timed.json.refusal.until) > Date.now() - 1000);
    // Once its second is over it is gone by itself: the stream opens again.
    const deadline = Date.now() + 30_000;
    for (;;) {
      assert.ok(Date.now() < deadline, "the timed refusal never ended");
      const opened = await svc.openStream(anna).catch(() => null);
      if (opened) {
        opened.close();
        break;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual((await svc.control("GET", "/events/refuse")).json, { refusals: [] });

    const refusals: Array<Record<string, unknown>> = [
      { status: 500 },
      { status: "401" },
      { user: "nobody" },
      { token: "" },
      { token: 5 },
      { seconds: 0 },
      { seconds: 1.5 },
      { times: 0 },
      { detail: "" },
    ];
    for (const body of refusals) {
      const status = (await svc.control("POST", "/events/refuse", body)).status;
      assert.equal(status, body.user === "nobody" ? 404 : 400, JSON.stringify(body));
    }
    assert.deepEqual((await svc.control("GET", "/events/refuse")).json, { refusals: [] });
  });

  test("a reset lifts every stream refusal", async () => {
    await svc.control("POST", "/events/refuse", {});
    assert.equal((await svc.control("POST", "/reset")).status, 200);
    const fresh = (await svc.login("anna", PASSWORDS.anna)).token;
    (await svc.openStream(fresh)).close();
    anna = fresh;
    boris = (await svc.login("boris", PASSWORDS.boris)).token;
  });

  test("expiring a user's tokens closes their open streams", async () => {
    const { token } = await svc.login("darya", "kivo-darya-2026");
    const stream = await svc.openStream(token);
    await svc.control("POST", "/tokens/expire", { user: "darya" });
    assert.equal(await stream.untilClosed(), 4001);
    await assert.rejects(svc.openStream(token), /upgrade refused: 401/);
  });
});

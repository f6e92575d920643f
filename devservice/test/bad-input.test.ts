import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

/** Every endpoint that reads a JSON body. */
const WRITES: Array<[string, string]> = [
  ["POST", "/api/auth/login"],
  ["PATCH", "/v2/comm/v1/conversations/dm-anna-boris/prefs"],
  ["POST", "/v2/comm/v1/conversations/dm-anna-boris/messages"],
  ["PATCH", "/v2/comm/v1/conversations/dm-anna-boris/messages/m10"],
  ["POST", "/v2/comm/v1/conversations/dm-anna-boris/messages/m10/reactions"],
  ["POST", "/v2/comm/v1/conversations/dm-anna-boris/messages/m10/forward"],
  ["POST", "/v2/comm/v1/groups"],
  ["PATCH", "/v2/comm/v1/groups/grp-team"],
  ["POST", "/v2/comm/v1/groups/grp-team/topics"],
  ["POST", "/v2/comm/v1/folders"],
  ["PATCH", "/v2/comm/v1/folders/f-anna-work"],
  ["POST", "/v2/comm/v1/folders/f-anna-work/items"],
  ["POST", "/v2/comm/external-media/preview"],
];

describe("bad input", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
  });
  after(() => svc.close());

  test("every JSON endpoint answers malformed or mistyped bodies with 400 and a detail", async () => {
    const bodies = [
      "{not json",
      "[1,2,3]",
      '"text"',
      "null",
      "{}",
      '{"body": {"nested": true}, "name": [1]}',
    ];
    const before = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).json;
    for (const [method, path] of WRITES) {
      for (const body of bodies) {
        const answer = await svc.request(method, path, { token: anna, body });
        assert.ok(
          answer.status >= 400 && answer.status < 500,
          `${method} ${path} ${body}: ${answer.status}`,
        );
        assert.equal(typeof answer.json?.detail, "string", `${method} ${path} ${body}`);
      }
    }
    const afterwards = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna }))
      .json;
    assert.deepEqual(afterwards, before, "nothing changed");
  });

  test("oversized JSON bodies are refused with 413", async () => {
    const huge = JSON.stringify({ body: "x".repeat(2 * 1024 * 1024) });
    const answer = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
      body: huge,
    });
    assert.equal(answer.status, 413);
    assert.equal(typeof answer.json.detail, "string");
    assert.equal(
      (await svc.request("GET", "/v2/comm/devices", { token: anna })).status,
      200,
      "still serving",
    );
  });

  test("unknown ids in paths are 404 with a detail", async () => {
    const paths: Array<[string, string]> = [
      ["GET", "/v2/comm/v1/conversations/nope/messages"],
      ["GET", "/v2/comm/v1/conversations/dm-anna-boris/messages/m999999/details"],
      ["DELETE", "/v2/comm/v1/conversations/dm-anna-boris/messages/m999999"],
      ["POST", "/v2/comm/v1/conversations/dm-anna-boris/messages/m999999/pin"],
      ["GET", "/v2/comm/v1/attachments/a-nope"],
      ["GET", "/v2/comm/v1/avatars/nobody"],
      ["DELETE", "/v2/comm/v1/folders/f-nope"],
      ["GET", "/v2/comm/v1/groups/g-nope/members"],
      ["DELETE", "/v2/comm/devices/d-nope"],
      ["GET", "/v2/comm/v1/attachments/a%2F..%2F..%2Fstate.json"],
    ];
    for (const [method, path] of paths) {
      const answer = await svc.request(method, path, { token: anna });
      assert.equal(answer.status, 404, `${method} ${path}`);
      assert.equal(typeof answer.json.detail, "string", `${method} ${path}`);
    }
  });
});

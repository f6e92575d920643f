import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { multipart, PASSWORDS, startService } from "./harness.ts";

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

  test("a client still sending its body reads the refusal, and the connection ends in order", async () => {
    await svc.control("PATCH", "/config", { max_upload_bytes: 1000 });
    try {
      const messages = "/v2/comm/v1/conversations/dm-anna-boris/messages";
      const uploads = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
      const json = Buffer.from(JSON.stringify({ body: "x".repeat(3 * 1024 * 1024) }));
      const form = multipart("file", "big.bin", "application/octet-stream", json);
      const chunked = (bytes: Buffer) =>
        Buffer.concat([
          Buffer.from(`${bytes.length.toString(16)}\r\n`),
          bytes,
          Buffer.from("\r\n"),
        ]);
      const half = json.length >> 1;
      // [what, path, headers, the part sent before the answer, the part sent after it, status]
      const cases: Array<[string, string, string[], Buffer, Buffer, number]> = [
        [
          "JSON declared too large",
          messages,
          [
            `Authorization: Bearer ${anna}`,
            "Content-Type: application/json",
            `Content-Length: ${json.length}`,
          ],
          json.subarray(0, 64 * 1024),
          json.subarray(64 * 1024),
          413,
        ],
        [
          "JSON growing too large in chunks",
          messages,
          [
            `Authorization: Bearer ${anna}`,
            "Content-Type: application/json",
            "Transfer-Encoding: chunked",
          ],
          chunked(json.subarray(0, half)),
          Buffer.concat([chunked(json.subarray(half)), Buffer.from("0\r\n\r\n")]),
          413,
        ],
        [
          "upload declared too large",
          uploads,
          [
            `Authorization: Bearer ${anna}`,
            `Content-Type: ${form.contentType}`,
            `Content-Length: ${form.body.length}`,
          ],
          form.body.subarray(0, 64 * 1024),
          form.body.subarray(64 * 1024),
          413,
        ],
        [
          "upload that is not a form",
          uploads,
          [
            `Authorization: Bearer ${anna}`,
            "Content-Type: application/json",
            `Content-Length: ${json.length}`,
          ],
          json.subarray(0, 64 * 1024),
          json.subarray(64 * 1024),
          415,
        ],
        [
          "no token",
          messages,
          ["Content-Type: application/json", `Content-Length: ${json.length}`],
          json.subarray(0, 64 * 1024),
          json.subarray(64 * 1024),
          401,
        ],
      ];
      for (const [what, path, headers, before, after, status] of cases) {
        const head = [`POST ${path} HTTP/1.1`, "Host: 127.0.0.1", ...headers].join("\r\n");
        const got = await svc.sendPastAnswer(head, before, after);
        assert.equal(got.status, status, what);
        assert.equal(typeof got.json?.detail, "string", what);
        assert.equal(got.headers.connection, "close", what);
        assert.equal(got.error, null, `${what}: the rest of the body was taken without a reset`);
        assert.ok(got.ended, `${what}: the service closed its side in order`);
      }
      assert.equal((await svc.request("GET", "/v2/comm/devices", { token: anna })).status, 200);
    } finally {
      await svc.control("PATCH", "/config", { max_upload_bytes: 100 * 1024 * 1024 });
    }
  });

  test("a refused body is not read without end: a client sending far past it is cut off", async () => {
    const huge = Buffer.alloc(64 * 1024 * 1024, "x");
    const head = [
      "POST /v2/comm/v1/conversations/dm-anna-boris/messages HTTP/1.1",
      "Host: 127.0.0.1",
      `Authorization: Bearer ${anna}`,
      "Content-Type: application/json",
      `Content-Length: ${huge.length}`,
    ].join("\r\n");
    const got = await svc.sendPastAnswer(head, huge.subarray(0, 1024), huge.subarray(1024));
    assert.equal(got.status, 413);
    assert.ok(got.error, "the service hung up before the client had sent everything");
    assert.equal((await svc.request("GET", "/v2/comm/devices", { token: anna })).status, 200);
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

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, multipart, startService } from "./harness.ts";

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

describe("attachments, byte ranges and previews", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  let boris: string;
  let vera: string;
  let large: { url: string; size: number };
  let whole: Buffer;

  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
    boris = (await svc.login("boris", PASSWORDS.boris)).token;
    vera = (await svc.login("vera", PASSWORDS.vera)).token;
    const history = (
      await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-boris/messages", { token: anna })
    ).json.messages;
    large = history
      .flatMap((m: any) => m.attachments)
      .find((a: any) => a.filename === "kivo-large-sample.bin");
    whole = (await svc.request("GET", large.url, { token: anna })).raw;
  });
  after(() => svc.close());

  test("the large seed file downloads whole, with its length and range support announced", async () => {
    assert.ok(large.size >= 1024 * 1024);
    assert.equal(whole.length, large.size);
    const head = await svc.request("HEAD", large.url, { token: anna });
    assert.equal(head.status, 200);
    assert.equal(head.headers["content-length"], String(large.size));
    assert.equal(head.headers["accept-ranges"], "bytes");
    assert.equal(head.raw.length, 0);
  });

  test("single byte ranges come back as 206 with Content-Range", async () => {
    const size = large.size;
    const cases: Array<[string, number, number]> = [
      ["bytes=0-99", 0, 99],
      ["bytes=-100", size - 100, size - 1],
      ["bytes=1000-", 1000, size - 1],
      [`bytes=${size - 10}-${size + 500}`, size - 10, size - 1],
      [`bytes=-${size + 1}`, 0, size - 1],
    ];
    for (const [range, start, end] of cases) {
      const answer = await svc.request("GET", large.url, {
        token: anna,
        headers: { Range: range },
      });
      assert.equal(answer.status, 206, range);
      assert.equal(answer.headers["content-range"], `bytes ${start}-${end}/${size}`, range);
      assert.equal(answer.headers["content-length"], String(end - start + 1), range);
      assert.equal(answer.headers["accept-ranges"], "bytes", range);
      assert.ok(answer.raw.equals(whole.subarray(start, end + 1)), range);
    }
  });

  test("an unsatisfiable range is 416; ranges the service does not serve give the whole file", async () => {
    for (const range of [
      `bytes=${large.size}-`,
      `bytes=${large.size + 5}-${large.size + 10}`,
      "bytes=-0",
    ]) {
      const answer = await svc.request("GET", large.url, {
        token: anna,
        headers: { Range: range },
      });
      assert.equal(answer.status, 416, range);
      assert.equal(answer.headers["content-range"], `bytes */${large.size}`, range);
      assert.equal(typeof answer.json.detail, "string");
    }
    for (const range of ["bytes=0-9,20-29", "items=0-9", "bytes=9-0", "bytes=abc"]) {
      const answer = await svc.request("GET", large.url, {
        token: anna,
        headers: { Range: range },
      });
      assert.equal(answer.status, 200, range);
      assert.equal(answer.raw.length, large.size, range);
    }
  });

  test("an upload comes back byte for byte, under its declared name and type", async () => {
    const cases: Array<[string, string | null, Buffer, string]> = [
      ["Отчёт «итоги».pdf", "application/pdf", randomBytes(150_000), "application/pdf"],
      ['имя с "кавычками".txt', "text/plain", Buffer.from("привет\n"), "text/plain"],
      ["empty.bin", "application/octet-stream", Buffer.alloc(0), "application/octet-stream"],
      ["../../etc/passwd", "image/png", PNG_SIGNATURE, "image/png"],
    ];
    for (const [filename, type, content, storedType] of cases) {
      const form = multipart("file", filename, type, content);
      const up = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/attachments", {
        token: anna,
        body: form.body,
        headers: { "Content-Type": form.contentType },
      });
      assert.equal(up.status, 201, filename);
      const att = up.json;
      assert.equal(att.filename, filename === "../../etc/passwd" ? "passwd" : filename);
      assert.equal(att.media_type, storedType);
      assert.equal(att.size, content.length);
      assert.equal(att.url, `/v2/comm/v1/attachments/${att.id}`);
      const down = await svc.request("GET", att.url, { token: anna });
      assert.equal(down.status, 200);
      assert.equal(down.headers["content-type"], storedType);
      assert.ok(down.raw.equals(content), filename);
    }
  });

  test("a sent attachment is readable by the other member and by nobody outside", async () => {
    const content = randomBytes(2048);
    const form = multipart("file", "секрет.bin", "application/octet-stream", content);
    const att = (
      await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/attachments", {
        token: anna,
        body: form.body,
        headers: { "Content-Type": form.contentType },
      })
    ).json;
    assert.equal((await svc.request("GET", att.url, { token: boris })).status, 404, "not sent yet");
    const sent = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
      body: { body: "", attachment_ids: [att.id] },
    });
    assert.equal(sent.status, 201);
    assert.ok((await svc.request("GET", att.url, { token: boris })).raw.equals(content));
    assert.equal((await svc.request("GET", att.url, { token: vera })).status, 404);
    assert.equal((await svc.request("GET", att.url)).status, 401);
  });

  test("bad uploads are refused with a detail", async () => {
    await svc.control("PATCH", "/config", { max_upload_bytes: 1000 });
    try {
      const url = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
      const big = multipart("file", "big.bin", "application/octet-stream", randomBytes(5000));
      const wrongField = multipart("document", "a.txt", "text/plain", Buffer.from("x"));
      const cases: Array<[string, Buffer, string, number]> = [
        ["over the limit", big.body, big.contentType, 413],
        ["no field named file", wrongField.body, wrongField.contentType, 400],
        ["not multipart", Buffer.from("{}"), "application/json", 415],
        ["broken multipart", Buffer.from("--x\r\ngarbage"), "multipart/form-data; boundary=x", 400],
      ];
      for (const [name, body, contentType, status] of cases) {
        const answer = await svc.request("POST", url, {
          token: anna,
          body,
          headers: { "Content-Type": contentType },
        });
        assert.equal(answer.status, status, name);
        assert.equal(typeof answer.json.detail, "string", name);
      }
      const outsider = multipart("file", "a.txt", "text/plain", Buffer.from("x"));
      const refused = await svc.request(
        "POST",
        "/v2/comm/v1/conversations/dm-boris-vera/attachments",
        {
          token: anna,
          body: outsider.body,
          headers: { "Content-Type": outsider.contentType },
        },
      );
      assert.equal(refused.status, 404);
    } finally {
      await svc.control("PATCH", "/config", { max_upload_bytes: 100 * 1024 * 1024 });
    }
  });

  test("seed pictures, avatars and conversations' avatars are PNG images behind the token", async () => {
    const convs = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).json
      .conversations;
    const avatars = convs.map((c: any) => c.avatar_url).filter(Boolean);
    assert.ok(avatars.length >= 4);
    for (const url of avatars) {
      const answer = await svc.request("GET", url, { token: anna });
      assert.equal(answer.status, 200, url);
      assert.equal(answer.headers["content-type"], "image/png");
      assert.ok(answer.raw.subarray(0, 8).equals(PNG_SIGNATURE), url);
      assert.equal((await svc.request("GET", url)).status, 401, url);
    }
  });

  test("outside video previews have a deterministic title and a thumbnail served without a token", async () => {
    const cases: Array<[string, string, string]> = [
      ["rutube", "c6cc4d620b1d4338901770a44b3e82f4", "KIVO Messenger: обзор возможностей"],
      ["vk", "-220754053_456239017", "KIVO в VK: знакомство с мессенджером"],
      ["instagram", "Cx7KivoDemo", "Reels: KIVO за минуту"],
      ["rutube", "0123456789abcdef0123456789abcdef", "RUTUBE: видео 01234567"],
    ];
    const thumbs = new Set<string>();
    for (const [provider, mediaId, title] of cases) {
      const ask = () =>
        svc.request("POST", "/v2/comm/external-media/preview", {
          token: anna,
          body: { provider, media_id: mediaId },
        });
      const first = await ask();
      assert.equal(first.status, 200, mediaId);
      assert.equal(first.json.title, title);
      assert.deepEqual((await ask()).json, first.json, "the same answer every time");
      const url = new URL(first.json.thumbnail_url);
      assert.equal(url.origin, svc.baseUrl);
      thumbs.add(url.pathname);
      const image = await svc.request("GET", url.pathname);
      assert.equal(image.status, 200);
      assert.equal(image.headers["content-type"], "image/png");
      assert.ok(image.raw.subarray(0, 8).equals(PNG_SIGNATURE));
    }
    assert.equal(thumbs.size, cases.length, "each video has its own thumbnail");
    const refusals: Array<[unknown, number]> = [
      [{ provider: "rutube", media_id: "not-hex" }, 400],
      [{ provider: "vk", media_id: "123" }, 400],
      [{ provider: "vimeo", media_id: "1" }, 400],
      [{ media_id: "1" }, 400],
    ];
    for (const [body, status] of refusals) {
      const answer = await svc.request("POST", "/v2/comm/external-media/preview", {
        token: anna,
        body,
      });
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.equal(typeof answer.json.detail, "string");
    }
    assert.equal(
      (await svc.request("GET", "/v2/comm/external-media/thumbnails/rutube/zz")).status,
      404,
    );
  });
});

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

const UPLOADS = "/v2/comm/v1/conversations/dm-anna-boris/attachments";
const SIZE = 96 * 1024 * 1024;

/** Byte i of the test file, so a shifted or dropped piece shows. */
function piece(offset: number, length: number): Buffer {
  const out = Buffer.alloc(length);
  for (let i = 0; i < length; i++)
    out[i] = ((offset + i) * 31 + Math.floor((offset + i) / 977)) % 256;
  return out;
}

/**
 * Streams a one-part form of SIZE bytes to the service in 1 MiB pieces, as the host does;
 * `stopAt` ends the connection after that many bytes of the file instead.
 */
function streamUpload(
  svc: Awaited<ReturnType<typeof startService>>,
  token: string,
  stopAt?: number,
): Promise<{ status: number; body: string } | "aborted"> {
  const boundary = "kivo-stream-boundary";
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n` +
      "Content-Type: application/octet-stream\r\n\r\n",
  );
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const url = new URL(UPLOADS, svc.baseUrl);
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method: "POST",
        ca: svc.ca,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": `multipart/form-data; boundary=${boundary}`,
          "Content-Length": String(head.length + SIZE + tail.length),
        },
      },
      (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (d: string) => (body += d));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, body }));
      },
    );
    req.on("error", (err) => (stopAt === undefined ? reject(err) : resolve("aborted")));
    req.write(head);
    let sent = 0;
    const pump = () => {
      while (sent < SIZE) {
        if (stopAt !== undefined && sent >= stopAt) {
          req.destroy();
          resolve("aborted");
          return;
        }
        const n = Math.min(1024 * 1024, SIZE - sent);
        const more = req.write(piece(sent, n));
        sent += n;
        if (!more) {
          req.once("drain", pump);
          return;
        }
      }
      req.end(tail);
    };
    pump();
  });
}

describe("uploads stream to disk", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna = "";
  before(async () => {
    svc = await startService(["--max-upload-bytes", String(128 * 1024 * 1024)]);
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
  });
  after(() => svc.close());

  const uploadsDir = () => join(svc.dataDir, "uploads");

  test("a large upload is stored on disk byte for byte", async () => {
    const answer = await streamUpload(svc, anna);
    assert.notEqual(answer, "aborted");
    const { status, body } = answer as { status: number; body: string };
    assert.equal(status, 201, body);
    const att = JSON.parse(body);
    assert.equal(att.size, SIZE);
    const stored = join(uploadsDir(), att.id);
    assert.equal(statSync(stored).size, SIZE);
    const expected = createHash("sha256");
    for (let at = 0; at < SIZE; at += 1024 * 1024) expected.update(piece(at, 1024 * 1024));
    const got = createHash("sha256").update(readFileSync(stored)).digest("hex");
    assert.equal(got, expected.digest("hex"));
  });

  test("an upload broken off halfway leaves no attachment and no file", async () => {
    const before = readdirSync(uploadsDir()).sort();
    assert.equal(await streamUpload(svc, anna, SIZE / 2), "aborted");
    // The service has seen the connection end once a later request is answered after it.
    const list = await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
    });
    assert.equal(list.status, 200);
    let after: string[] = [];
    for (let i = 0; i < 200; i++) {
      after = readdirSync(uploadsDir()).sort();
      if (after.every((name) => !name.startsWith(".incoming-"))) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(after, before);
  });
});

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

describe("release files", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let dir: string;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kivo-release-"));
    mkdirSync(join(dir, "files"));
    writeFileSync(
      join(dir, "messenger-version.json"),
      JSON.stringify({ version: "0.1.0", desktopUrl: "https://127.0.0.1/d" }),
    );
    writeFileSync(join(dir, "files", "kivo-0.1.0.tar.gz"), Buffer.from("archive from the folder"));
    svc = await startService(["--release-dir", dir]);
  });
  after(async () => {
    await svc.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test("serves the manifest, the version file and archives, from the folder or the built-in answer", async () => {
    const manifest = await svc.request("GET", "/releases/messenger-latest.json");
    assert.equal(manifest.status, 200);
    assert.equal(manifest.json.version, "0.1.0");
    assert.equal(typeof manifest.json.platforms, "object");
    const version = await svc.request("GET", "/releases/messenger-version.json");
    assert.deepEqual(version.json, { version: "0.1.0", desktopUrl: "https://127.0.0.1/d" });
    const archive = await svc.request("GET", "/releases/files/kivo-0.1.0.tar.gz");
    assert.equal(archive.raw.toString(), "archive from the folder");
    assert.equal(archive.headers["content-type"], "application/gzip");
  });

  test("answers the client's page origin, and no other, for cross-origin reads", async () => {
    const allowed = await svc.request("GET", "/releases/messenger-version.json", {
      headers: { Origin: "kivo://localhost" },
    });
    assert.equal(allowed.headers["access-control-allow-origin"], "kivo://localhost");
    const other = await svc.request("GET", "/releases/messenger-version.json", {
      headers: { Origin: "https://evil.example" },
    });
    assert.equal(other.headers["access-control-allow-origin"], undefined);
  });

  test("publishes a release through the control interface, archive ranges included", async () => {
    const archive = randomBytes(4096);
    const manifest = {
      version: "0.2.0",
      notes: "Новая версия",
      pub_date: "2026-12-20T10:00:00Z",
      platforms: {
        "linux-x86_64": {
          url: `${svc.baseUrl}/releases/files/kivo-0.2.0.tar.gz`,
          signature: "c2ln",
        },
      },
    };
    const published = await svc.control("POST", "/release", {
      manifest,
      version_file: { version: "0.2.0" },
      files: { "kivo-0.2.0.tar.gz": archive.toString("base64") },
    });
    assert.equal(published.status, 200);
    assert.deepEqual((await svc.request("GET", "/releases/messenger-latest.json")).json, manifest);
    assert.equal(
      (await svc.request("GET", "/releases/messenger-version.json")).json.version,
      "0.2.0",
    );
    const whole = await svc.request("GET", "/releases/files/kivo-0.2.0.tar.gz");
    assert.ok(whole.raw.equals(archive));
    const part = await svc.request("GET", "/releases/files/kivo-0.2.0.tar.gz", {
      headers: { Range: "bytes=0-99" },
    });
    assert.equal(part.status, 206);
    assert.ok(part.raw.equals(archive.subarray(0, 100)));

    const put = await svc.control("PUT", "/release/files/kivo-0.2.0.tar.gz.minisig", undefined, {
      "Content-Type": "application/octet-stream",
    });
    assert.equal(put.status, 201);
    await svc.control("POST", "/release", { version_file: "not json at all" });
    assert.equal(
      (await svc.request("GET", "/releases/messenger-version.json")).raw.toString(),
      "not json at all",
    );

    await svc.control("DELETE", "/release");
    assert.equal(
      (await svc.request("GET", "/releases/messenger-version.json")).json.version,
      "0.1.0",
    );
    assert.equal((await svc.request("GET", "/releases/files/kivo-0.2.0.tar.gz")).status, 404);
  });

  test("release file names cannot leave the release folder", async () => {
    for (const path of [
      "/releases/files/../messenger-version.json",
      "/releases/files/..%2Fmessenger-version.json",
      "/releases/files/.hidden",
      "/releases/files/",
      "/releases/other.json",
    ]) {
      const answer = await svc.request("GET", path);
      assert.equal(answer.status, 404, path);
      assert.equal(typeof answer.json.detail, "string");
    }
    const bad = await svc.control("POST", "/release", { files: { "../x": "AA==" } });
    assert.equal(bad.status, 400);
  });
});

describe("injected failures and the control interface itself", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
  });
  after(() => svc.close());

  test("a chosen endpoint fails with a status and a JSON detail, an HTML page, or a dropped connection", async () => {
    const fault = await svc.control("POST", "/faults", {
      method: "GET",
      path: "/v2/comm/v1/conversations",
      status: 503,
      times: 1,
    });
    assert.equal(fault.status, 201);
    const failed = await svc.request("GET", "/v2/comm/v1/conversations", { token: anna });
    assert.equal(failed.status, 503);
    assert.equal(typeof failed.json.detail, "string");
    assert.equal(
      (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).status,
      200,
      "only once",
    );

    await svc.control("POST", "/faults", {
      path: "/v2/comm/v1/conversations/*/messages",
      method: "POST",
      status: 500,
      body: "<html><body>Bad gateway</body></html>",
    });
    const html = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
      body: { body: "x" },
    });
    assert.equal(html.status, 500);
    assert.match(String(html.headers["content-type"]), /^text\/html/);
    assert.equal(html.json, undefined);
    assert.equal(
      (
        await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
          token: anna,
        })
      ).status,
      200,
    );

    await svc.control("POST", "/faults", { path: "/releases/**", drop: true });
    await assert.rejects(svc.request("GET", "/releases/messenger-version.json"));
    const listed = (await svc.control("GET", "/faults")).json.faults;
    assert.equal(listed.find((f: any) => f.drop).hits, 1);
    await svc.control("DELETE", "/faults");
    assert.equal((await svc.request("GET", "/releases/messenger-version.json")).status, 200);
  });

  test("a delayed endpoint still answers normally", async () => {
    const added = await svc.control("POST", "/faults", {
      path: "/releases/messenger-version.json",
      delay_ms: 300,
    });
    const answer = await svc.request("GET", "/releases/messenger-version.json");
    assert.equal(answer.status, 200);
    const fault = (await svc.control("GET", "/faults")).json.faults.find(
      (f: any) => f.id === added.json.fault.id,
    );
    assert.equal(fault.hits, 1);
    assert.equal((await svc.control("DELETE", `/faults/${fault.id}`)).status, 200);
    assert.equal((await svc.control("DELETE", `/faults/${fault.id}`)).status, 404);
  });

  test("a held endpoint answers only once its fault is released, and then as the fault says", async () => {
    const added = await svc.control("POST", "/faults", {
      method: "POST",
      path: "/v2/comm/v1/conversations/*/messages",
      hold: true,
      status: 503,
      times: 1,
    });
    const id = added.json.fault.id;
    let answered = false;
    const request = svc
      .request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
        token: anna,
        body: { body: "держится" },
      })
      .finally(() => (answered = true));
    // Used up by this request, the fault is no longer listed; the request waits all the same.
    for (;;) {
      const listed = (await svc.control("GET", "/faults")).json.faults;
      if (!listed.some((f: any) => f.id === id)) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(answered, false);
    assert.equal((await svc.control("POST", `/faults/${id}/release`)).status, 200);
    assert.equal((await request).status, 503);
    assert.equal((await svc.control("POST", `/faults/${id}/release`)).status, 404);
    const next = await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/messages", {
      token: anna,
      body: { body: "дошло" },
    });
    assert.equal(next.status, 201);
  });

  test("bad control requests and requests a web page could make are refused", async () => {
    const cases: Array<[string, string, unknown, Record<string, string>, number]> = [
      ["POST", "/faults", { path: "no-slash", status: 500 }, {}, 400],
      ["POST", "/faults", { path: "/x" }, {}, 400],
      ["POST", "/faults", { path: "/x", status: 99 }, {}, 400],
      ["POST", "/tokens/expire", { user: "nobody" }, {}, 404],
      ["PATCH", "/config", { token_ttl_seconds: -5 }, {}, 400],
      ["POST", "/reset", undefined, { Origin: "https://evil.example" }, 403],
      ["POST", "/messages", { sender: "anna" }, { "Content-Type": "text/plain" }, 415],
      ["GET", "/health", undefined, { Host: "evil.example" }, 403],
      ["GET", "/nothing", undefined, {}, 404],
    ];
    for (const [method, path, body, headers, status] of cases) {
      const answer = await svc.control(method, path, body, headers);
      assert.equal(answer.status, status, `${method} ${path}`);
      assert.equal(typeof answer.json.detail, "string", `${method} ${path}`);
    }
    const users = (await svc.control("GET", "/users")).json.users;
    assert.ok(users.length > 30);
    assert.ok(users.every((u: any) => !("password_hash" in u)));
  });
});

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

describe("login, tokens and devices", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  before(async () => (svc = await startService(["--token-ttl", "3600"])));
  after(() => svc.close());

  test("logs in by e-mail, nickname or phone, in any of their usual spellings", async () => {
    const idents = [
      "anna@kivo.test",
      "  ANNA@KIVO.TEST ",
      "anna",
      "@anna",
      "Anna",
      "+79160000101",
      "89160000101",
      "+7 (916) 000-01-01",
    ];
    for (const ident of idents) {
      const answer = await svc.request("POST", "/api/auth/login", {
        body: { email: ident, password: PASSWORDS.anna },
      });
      assert.equal(answer.status, 200, ident);
      assert.match(answer.json.token, /^[\w-]{40,}$/);
      assert.deepEqual(
        {
          name: answer.json.user.name,
          username: answer.json.user.username,
          email: answer.json.user.email,
        },
        { name: "Анна Петрова", username: "anna", email: "anna@kivo.test" },
      );
    }
  });

  test("refuses bad logins with a detail", async () => {
    const cases: Array<[string, unknown, number, string | RegExp]> = [
      ["wrong password", { email: "anna", password: "nope" }, 401, "Invalid credentials"],
      [
        "password with extra blanks",
        { email: "anna", password: ` ${PASSWORDS.anna}` },
        401,
        "Invalid credentials",
      ],
      ["unknown person", { email: "nobody@kivo.test", password: "x" }, 401, "Invalid credentials"],
      [
        "crowd member without a password",
        { email: "member01@kivo.test", password: "x" },
        401,
        "Invalid credentials",
      ],
      ["missing password", { email: "anna" }, 400, /пароль/],
      ["empty login", { email: "  ", password: "x" }, 400, /не может быть пустым/],
      ["login of the wrong type", { email: 42, password: "x" }, 400, /строкой/],
      ["malformed JSON", "{email:", 400, /JSON/],
      ["an array instead of an object", "[1,2]", 400, /объектом/],
    ];
    for (const [name, body, status, detail] of cases) {
      const answer = await svc.request("POST", "/api/auth/login", { body });
      assert.equal(answer.status, status, name);
      if (typeof detail === "string") assert.equal(answer.json.detail, detail, name);
      else assert.match(answer.json.detail, detail, name);
    }
  });

  test("every call but login needs a valid bearer token", async () => {
    const { token } = await svc.login("anna", PASSWORDS.anna);
    const cases: Array<[string, Record<string, string>]> = [
      ["no header", {}],
      ["unknown token", { Authorization: "Bearer not-a-token" }],
      ["another scheme", { Authorization: `Basic ${token}` }],
    ];
    for (const [name, headers] of cases) {
      const answer = await svc.request("GET", "/v2/comm/v1/conversations", { headers });
      assert.equal(answer.status, 401, name);
      assert.equal(typeof answer.json.detail, "string", name);
    }
    const ok = await svc.request("GET", "/v2/comm/v1/conversations", { token });
    assert.equal(ok.status, 200);
  });

  test("a token lives as long as configured, and the lifetime can change at run time", async () => {
    const before = Date.now();
    const first = await svc.request("POST", "/api/auth/login", {
      body: { email: "boris", password: PASSWORDS.boris },
    });
    const expires = Date.parse(first.json.expires_at);
    assert.ok(expires >= before + 3600_000 - 1000 && expires <= Date.now() + 3600_000 + 1000);

    assert.equal(
      (await svc.control("PATCH", "/config", { token_ttl_seconds: 60 })).json.token_ttl_seconds,
      60,
    );
    const start = Date.now();
    const second = await svc.request("POST", "/api/auth/login", {
      body: { email: "boris", password: PASSWORDS.boris },
    });
    const shorter = Date.parse(second.json.expires_at);
    assert.ok(shorter >= start + 59_000 && shorter <= Date.now() + 61_000);
    await svc.control("PATCH", "/config", { token_ttl_seconds: 3600 });
  });

  test("expired and revoked tokens get 401, and a fresh login works again", async () => {
    for (const how of ["expire", "revoke"]) {
      const { token } = await svc.login("vera", PASSWORDS.vera);
      assert.equal((await svc.request("GET", "/v2/comm/devices", { token })).status, 200);
      const ended = await svc.control("POST", `/tokens/${how}`, { user: "vera" });
      assert.ok(ended.json.tokens >= 1, how);
      const refused = await svc.request("GET", "/v2/comm/v1/conversations", { token });
      assert.equal(refused.status, 401, how);
      const again = await svc.login("vera@kivo.test", PASSWORDS.vera);
      assert.equal(
        (await svc.request("GET", "/v2/comm/v1/conversations", { token: again.token })).status,
        200,
      );
    }
  });

  test("a login adds a device, and revoking that device invalidates its token", async () => {
    const { token: keep } = await svc.login("gleb", PASSWORDS.gleb, "Рабочий ноутбук");
    const devicesBefore = (await svc.request("GET", "/v2/comm/devices", { token: keep })).json
      .devices;
    const { token: other } = await svc.login("gleb", PASSWORDS.gleb, "Второй ноутбук");
    const list = (await svc.request("GET", "/v2/comm/devices", { token: keep })).json.devices;
    assert.equal(list.length, devicesBefore.length + 1);
    for (const d of list) {
      assert.equal(typeof d.device_id, "string");
      assert.equal(typeof d.device_name, "string");
      assert.ok(d.last_seen_at === null || !Number.isNaN(Date.parse(d.last_seen_at)));
    }
    const current = list.find((d: any) => d.current);
    assert.equal(current.device_name, "Рабочий ноутбук");
    const second = list.find((d: any) => d.device_name === "Второй ноутбук");

    const stream = await svc.openStream(other);
    const revoked = await svc.request("DELETE", `/v2/comm/devices/${second.device_id}`, {
      token: keep,
    });
    assert.equal(revoked.status, 204);
    assert.equal(await stream.untilClosed(), 4001);
    assert.equal((await svc.request("GET", "/v2/comm/devices", { token: other })).status, 401);
    assert.equal((await svc.request("GET", "/v2/comm/devices", { token: keep })).status, 200);
    assert.equal(
      (await svc.request("DELETE", `/v2/comm/devices/${second.device_id}`, { token: keep })).status,
      404,
    );
  });

  test("the client's user agent names the device", async () => {
    const answer = await svc.request("POST", "/api/auth/login", {
      body: { email: "anna", password: PASSWORDS.anna },
      headers: {
        "User-Agent":
          "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) KIVO-Messenger/0.1.0",
      },
    });
    const devices = (await svc.request("GET", "/v2/comm/devices", { token: answer.json.token }))
      .json.devices;
    assert.equal(devices.find((d: any) => d.current).device_name, "KIVO Messenger 0.1.0 (Desktop)");
  });
});

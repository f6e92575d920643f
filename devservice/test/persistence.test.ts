import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { multipart, PASSWORDS, startService } from "./harness.ts";

const dm = "/v2/comm/v1/conversations/dm-anna-boris/messages";

describe("state file", () => {
  test("what was sent survives a restart, and a reset restores the seed", async () => {
    const svc = await startService();
    try {
      let anna = (await svc.login("anna", PASSWORDS.anna)).token;
      const seedIds = (await svc.request("GET", dm, { token: anna })).json.messages.map(
        (m: any) => m.id,
      );
      const form = multipart("file", "заметка.txt", "text/plain", Buffer.from("сохранится"));
      const att = (
        await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-boris/attachments", {
          token: anna,
          body: form.body,
          headers: { "Content-Type": form.contentType },
        })
      ).json;
      const sent = await svc.request("POST", dm, {
        token: anna,
        body: { body: "до перезапуска", attachment_ids: [att.id] },
      });
      const folder = await svc.request("POST", "/v2/comm/v1/folders", {
        token: anna,
        body: { name: "Новая" },
      });

      await svc.stop();
      await svc.start();

      assert.equal(
        (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).status,
        200,
        "tokens outlive a restart",
      );
      const after = (await svc.request("GET", dm, { token: anna })).json.messages;
      assert.deepEqual(after.at(-1).body, "до перезапуска");
      assert.equal(after.at(-1).id, sent.json.message.id);
      const file = await svc.request("GET", after.at(-1).attachments[0].url, { token: anna });
      assert.equal(file.raw.toString(), "сохранится");
      const folders = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).json
        .folders;
      assert.ok(folders.some((f: any) => f.id === folder.json.folder.id));

      assert.equal((await svc.control("POST", "/reset")).status, 200);
      assert.equal(
        (await svc.request("GET", dm, { token: anna })).status,
        401,
        "a reset forgets every login",
      );
      anna = (await svc.login("anna", PASSWORDS.anna)).token;
      const reset = (await svc.request("GET", dm, { token: anna })).json.messages.map(
        (m: any) => m.id,
      );
      assert.deepEqual(reset, seedIds);
      assert.equal(
        (await svc.request("GET", `/v2/comm/v1/attachments/${att.id}`, { token: anna })).status,
        404,
      );
      assert.deepEqual(readdirSync(join(svc.dataDir, "uploads")), []);
    } finally {
      await svc.close();
    }
  });

  test("the state file is always whole JSON, written without leftovers", async () => {
    const svc = await startService();
    try {
      const anna = (await svc.login("anna", PASSWORDS.anna)).token;
      const sends = Array.from({ length: 20 }, (_, i) =>
        svc.request("POST", dm, { token: anna, body: { body: `параллельно ${i}` } }),
      );
      const answers = await Promise.all(sends);
      assert.ok(answers.every((a) => a.status === 201));
      const state = JSON.parse(readFileSync(join(svc.dataDir, "state.json"), "utf8"));
      const bodies = state.messages.map((m: any) => m.body);
      for (let i = 0; i < 20; i++) assert.ok(bodies.includes(`параллельно ${i}`));
      assert.deepEqual(
        readdirSync(svc.dataDir).filter((f) => f.endsWith(".tmp")),
        [],
      );
      assert.ok(!JSON.stringify(state).includes(anna), "tokens are stored only as digests");
      assert.ok(
        !JSON.stringify(state).includes(PASSWORDS.anna),
        "passwords are stored only as hashes",
      );
    } finally {
      await svc.close();
    }
  });

  test("an unreadable state file is kept aside and the service starts from the seed", async () => {
    const svc = await startService();
    try {
      await svc.stop();
      writeFileSync(join(svc.dataDir, "state.json"), '{"version": 1, "users": [');
      await svc.start();
      const anna = (await svc.login("anna", PASSWORDS.anna)).token;
      assert.equal((await svc.request("GET", dm, { token: anna })).status, 200);
      const aside = readdirSync(svc.dataDir).filter((f) => f.startsWith("state.json.unusable-"));
      assert.equal(aside.length, 1);
      assert.equal(readFileSync(join(svc.dataDir, aside[0]), "utf8"), '{"version": 1, "users": [');
    } finally {
      await svc.close();
    }
  });
});

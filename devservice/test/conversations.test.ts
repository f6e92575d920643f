import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

describe("conversations, folders and user search", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  const list = async (token = anna) =>
    (await svc.request("GET", "/v2/comm/v1/conversations", { token })).json;

  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
  });
  after(() => svc.close());

  test("the list has every kind of conversation with the fields the client reads", async () => {
    const { conversations, folders } = await list();
    for (const c of conversations) {
      assert.equal(typeof c.id, "string");
      assert.equal(typeof c.title, "string");
      assert.ok(c.title.length > 0);
      assert.ok(["direct", "saved", "group", "general", "channel"].includes(c.kind));
      assert.equal(typeof c.members_count, "number");
      assert.equal(typeof c.unread, "number");
      assert.equal(typeof c.muted, "boolean");
      assert.equal(typeof c.description, "string");
      assert.ok(c.avatar_url === null || c.avatar_url.startsWith("/v2/comm/v1/"));
      assert.ok(!Number.isNaN(Date.parse(c.updated_at)));
      assert.equal(typeof c.last_body, "string");
    }
    const byId = new Map(conversations.map((c: any) => [c.id, c]));
    const kinds = new Set(conversations.map((c: any) => c.kind));
    assert.deepEqual([...kinds].sort(), ["channel", "direct", "general", "group", "saved"]);
    assert.equal((byId.get("saved-anna") as any).title, "Избранное");
    assert.equal((byId.get("dm-anna-boris") as any).title, "Борис Смирнов");
    assert.ok((byId.get("grp-team") as any).members_count > 30);
    assert.equal((byId.get("general") as any).muted, true);
    assert.ok(conversations.some((c: any) => c.unread > 0));
    const updated = conversations.map((c: any) => c.updated_at);
    assert.deepEqual(updated, [...updated].sort().reverse(), "latest activity first");
    assert.equal(folders.length, 2);
    for (const f of folders) {
      assert.equal(typeof f.name, "string");
      for (const id of f.conv_ids) assert.ok(byId.has(id), id);
    }
    assert.ok(!byId.has("dm-boris-vera"), "other people's chats stay hidden");
  });

  test("prefs mute, archive and hide a conversation for this user only", async () => {
    const boris = (await svc.login("boris", PASSWORDS.boris)).token;
    const prefs = (body: unknown) =>
      svc.request("PATCH", "/v2/comm/v1/conversations/dm-anna-gleb/prefs", { token: anna, body });
    assert.deepEqual((await prefs({ muted: true })).json.prefs, {
      muted: true,
      archived: false,
      hidden: false,
    });
    assert.equal(
      (await list()).conversations.find((c: any) => c.id === "dm-anna-gleb").muted,
      true,
    );

    assert.equal((await prefs({ hidden: true })).status, 200);
    assert.ok(!(await list()).conversations.some((c: any) => c.id === "dm-anna-gleb"));
    const gleb = (await svc.login("gleb", PASSWORDS.gleb)).token;
    assert.ok(
      (await list(gleb)).conversations.some((c: any) => c.id === "dm-anna-gleb"),
      "the other side keeps it",
    );
    await svc.request("POST", "/v2/comm/v1/conversations/dm-anna-gleb/messages", {
      token: gleb,
      body: { body: "ау" },
    });
    const back = (await list()).conversations.find((c: any) => c.id === "dm-anna-gleb");
    assert.equal(back.last_body, "ау", "a new message brings it back");
    const history = await svc.request("GET", "/v2/comm/v1/conversations/dm-anna-gleb/messages", {
      token: anna,
    });
    assert.deepEqual(
      history.json.messages.map((m: any) => m.body),
      ["ау"],
      "the hidden history stays cleared",
    );

    assert.equal((await prefs({ archived: true })).status, 200);
    assert.ok(!(await list()).conversations.some((c: any) => c.id === "dm-anna-gleb"));
    assert.equal((await prefs({ archived: false })).status, 200);

    const bad: Array<[unknown, number]> = [
      [{}, 400],
      [{ muted: "yes" }, 400],
      [{ hidden: 1 }, 400],
    ];
    for (const [body, status] of bad) {
      const answer = await prefs(body);
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.equal(typeof answer.json.detail, "string");
    }
    const foreign = await svc.request("PATCH", "/v2/comm/v1/conversations/dm-anna-gleb/prefs", {
      token: boris,
      body: { muted: true },
    });
    assert.equal(foreign.status, 404);
  });

  test("folders are created, renamed, filled, emptied and deleted", async () => {
    const created = await svc.request("POST", "/v2/comm/v1/folders", {
      token: anna,
      body: { name: "  Проекты " },
    });
    assert.equal(created.status, 201);
    const folder = created.json.folder;
    assert.deepEqual(folder, { id: folder.id, name: "Проекты", conv_ids: [] });
    const base = `/v2/comm/v1/folders/${folder.id}`;
    assert.equal(
      (await svc.request("PATCH", base, { token: anna, body: { name: "Проекты 2026" } })).status,
      200,
    );
    for (const id of ["grp-team", "general", "grp-team"]) {
      const added = await svc.request("POST", `${base}/items`, {
        token: anna,
        body: { conversation_id: id },
      });
      assert.equal(added.status, 200);
    }
    let mine = (await list()).folders.find((f: any) => f.id === folder.id);
    assert.deepEqual(mine, {
      id: folder.id,
      name: "Проекты 2026",
      conv_ids: ["grp-team", "general"],
    });
    assert.equal(
      (await svc.request("DELETE", `${base}/items/grp-team`, { token: anna })).status,
      200,
    );
    mine = (await list()).folders.find((f: any) => f.id === folder.id);
    assert.deepEqual(mine.conv_ids, ["general"]);

    const refusals: Array<[string, string, unknown, number]> = [
      ["POST", "/v2/comm/v1/folders", { name: "" }, 400],
      ["POST", "/v2/comm/v1/folders", { title: "x" }, 400],
      ["PATCH", base, { name: 5 }, 400],
      ["POST", `${base}/items`, { conversation_id: "dm-boris-vera" }, 404],
      ["POST", `${base}/items`, {}, 400],
      ["DELETE", `${base}/items/grp-team`, undefined, 404],
      ["DELETE", "/v2/comm/v1/folders/f-boris-work", undefined, 404],
    ];
    for (const [method, path, body, status] of refusals) {
      const answer = await svc.request(method, path, { token: anna, body });
      assert.equal(answer.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.equal(typeof answer.json.detail, "string");
    }
    assert.equal((await svc.request("DELETE", base, { token: anna })).status, 204);
    assert.ok(!(await list()).folders.some((f: any) => f.id === folder.id));
  });

  test("user search finds people by name, nickname or phone", async () => {
    const cases: Array<[string, string[]]> = [
      ["Борис", ["u-boris"]],
      ["борис смирнов", ["u-boris"]],
      ["@vera", ["u-vera"]],
      ["gleb", ["u-gleb"]],
      ["+79160000104", ["u-gleb"]],
      ["8 916 000-01-05", ["u-darya"]],
      ["Петрова", []],
      ["нет такого человека", []],
      ["   ", []],
    ];
    for (const [q, ids] of cases) {
      const answer = await svc.request("GET", `/v2/comm/users/search?q=${encodeURIComponent(q)}`, {
        token: anna,
      });
      assert.equal(answer.status, 200, q);
      assert.deepEqual(
        answer.json.users.map((u: any) => u.user_id),
        ids,
        q,
      );
    }
    const one = (await svc.request("GET", "/v2/comm/users/search?q=%40boris", { token: anna })).json
      .users[0];
    assert.deepEqual(one, {
      id: "u-boris",
      user_id: "u-boris",
      display_name: "Борис Смирнов",
      name: "Борис Смирнов",
      nickname: "boris",
      username: "boris",
    });
  });
});

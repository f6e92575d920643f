import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

describe("groups made through the control interface", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  let vera: string;
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
    vera = (await svc.login("vera", PASSWORDS.vera)).token;
  });
  after(() => svc.close());

  const get = async (path: string, token: string) => {
    const answer = await svc.request("GET", path, { token });
    assert.equal(answer.status, 200, `${path}: ${answer.raw}`);
    return answer.json;
  };

  test("a large group with topics is what its owner and every route see", async () => {
    const made = await svc.control("POST", "/groups", {
      owner: "anna@kivo.test",
      title: "Тысяча участников",
      new_members: 999,
      topics: 50,
    });
    assert.equal(made.status, 201, String(made.raw));
    const id = made.json.id;
    assert.equal(made.json.group.my_role, "owner");
    assert.equal(made.json.group.members_count, 1000);
    assert.equal(made.json.group.topics_enabled, true);

    const listed = (await get("/v2/comm/v1/conversations", anna)).conversations.find(
      (c: { id: string }) => c.id === id,
    );
    assert.ok(listed, "the owner's list holds the group");
    assert.equal(listed.kind, "group");

    const members = await get(`/v2/comm/v1/groups/${id}/members`, anna);
    assert.equal(members.total, 1000);
    assert.equal(members.members.length, 1000);
    assert.equal(members.members[0].user_id, "u-anna");
    assert.equal(members.members[0].role, "owner");
    const others = members.members.slice(1);
    assert.ok(others.every((m: { role: string }) => m.role === "member"));
    assert.equal(new Set(others.map((m: { user_id: string }) => m.user_id)).size, 999);
    assert.ok(others.every((m: { display_name: string }) => m.display_name.trim() !== ""));

    const topics = await get(`/v2/comm/v1/groups/${id}/topics`, anna);
    assert.equal(topics.topics.length, 51, "the general topic and fifty more");
    assert.equal(topics.topics[0].id, "general");
    assert.equal(new Set(topics.topics.map((t: { id: string }) => t.id)).size, 51);
    assert.equal(topics.can_create, true);
    // The service's own limit holds for a group made here too.
    const fiftyFirst = await svc.request("POST", `/v2/comm/v1/groups/${id}/topics`, {
      token: anna,
      body: { title: "Ещё одна" },
    });
    assert.equal(fiftyFirst.status, 400);

    // A made-up member is a person of the service, but nobody can log in as them.
    const person = others[0];
    const users = (await svc.control("GET", "/users")).json.users;
    assert.ok(users.some((u: { id: string }) => u.id === person.user_id));
    const login = await svc.request("POST", "/api/auth/login", {
      body: { email: person.username, password: "kivo-person-2026" },
    });
    assert.equal(login.status, 401);
  });

  test("another person's open group with named members is found and joined by a stranger", async () => {
    const made = await svc.control("POST", "/groups", {
      owner: "boris",
      title: "Открытый клуб",
      visibility: "open",
      members: ["@vera", "u-boris"],
      topics: 2,
    });
    assert.equal(made.status, 201, String(made.raw));
    const id = made.json.id;
    assert.equal(made.json.group.join_mode, "free");
    assert.equal(made.json.group.members_count, 2, "the owner named again joins only once");

    const asVera = await get(`/v2/comm/v1/groups/${id}`, vera);
    assert.equal(asVera.group.my_role, "member");
    assert.equal(asVera.group.can_manage, false);
    const veraTopics = await get(`/v2/comm/v1/groups/${id}/topics`, vera);
    assert.equal(veraTopics.topics.length, 3);
    assert.equal(veraTopics.can_create, false);

    const entry = (await get("/v2/comm/v1/groups/catalogue", anna)).groups.find(
      (g: { id: string }) => g.id === id,
    );
    assert.equal(entry?.is_member, false);
    const joined = await svc.request("POST", `/v2/comm/v1/groups/${id}/join`, { token: anna });
    assert.equal(joined.json.status, "joined");
    assert.equal((await get(`/v2/comm/v1/groups/${id}/members`, anna)).total, 3);
  });

  test("a refused order changes nothing", async () => {
    const cases: Array<[string, Record<string, unknown>, number]> = [
      ["no title", { owner: "anna" }, 400],
      ["blank title", { owner: "anna", title: "  " }, 400],
      ["no owner", { title: "Без владельца" }, 400],
      ["unknown owner", { owner: "nobody", title: "Ничья" }, 404],
      ["unknown member", { owner: "anna", title: "С чужим", members: ["nobody"] }, 404],
      ["members not a list", { owner: "anna", title: "Список", members: "vera" }, 400],
      ["51 topics", { owner: "anna", title: "Много тем", topics: 51 }, 400],
      ["topics in a channel", { owner: "anna", title: "Канал", kind: "channel", topics: 1 }, 400],
      ["negative people", { owner: "anna", title: "Минус", new_members: -1 }, 400],
      ["fractional people", { owner: "anna", title: "Дробь", new_members: 1.5 }, 400],
      ["people as text", { owner: "anna", title: "Текст", new_members: "5" }, 400],
      ["too many people", { owner: "anna", title: "Толпа", new_members: 10_001 }, 400],
      ["unknown kind", { owner: "anna", title: "Вид", kind: "general" }, 400],
    ];
    const before = (await svc.control("GET", "/users")).json.users.length;
    const listBefore = (await get("/v2/comm/v1/conversations", anna)).conversations.length;
    for (const [name, body, status] of cases) {
      const answer = await svc.control("POST", "/groups", { new_members: 3, ...body });
      assert.equal(answer.status, status, `${name}: ${answer.raw}`);
    }
    assert.equal((await svc.control("GET", "/users")).json.users.length, before);
    assert.equal((await get("/v2/comm/v1/conversations", anna)).conversations.length, listBefore);
  });

  test("is refused to a web page", async () => {
    const answer = await svc.control(
      "POST",
      "/groups",
      { owner: "anna", title: "Со страницы" },
      { Origin: "https://127.0.0.1" },
    );
    assert.equal(answer.status, 403);
  });
});

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PASSWORDS, startService } from "./harness.ts";

const GROUP_FIELDS = [
  "id",
  "title",
  "description",
  "visibility",
  "join_mode",
  "history_policy",
  "comments_enabled",
  "topics_enabled",
  "default_permissions",
  "my_role",
  "can_manage",
];

describe("groups, channels and topics", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;
  let vera: string;
  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
    vera = (await svc.login("vera", PASSWORDS.vera)).token;
  });
  after(() => svc.close());

  test("a group record tells each member their role and whether they manage it", async () => {
    const cases: Array<[string, string, string, boolean]> = [
      ["anna", "grp-team", "owner", true],
      ["vera", "grp-team", "member", false],
      ["anna", "chan-news", "member", false],
      ["anna", "general", "admin", true],
    ];
    for (const [who, id, role, manage] of cases) {
      const token = who === "anna" ? anna : vera;
      const group = (await svc.request("GET", `/v2/comm/v1/groups/${id}`, { token })).json.group;
      for (const field of GROUP_FIELDS) assert.ok(field in group, `${id}.${field}`);
      assert.equal(group.my_role, role, `${who} in ${id}`);
      assert.equal(group.can_manage, manage, `${who} in ${id}`);
      assert.deepEqual(Object.keys(group.default_permissions).sort(), [
        "add_comments",
        "add_reactions",
        "invite_users",
        "send_media",
        "send_messages",
      ]);
    }
    assert.equal(
      (await svc.request("GET", "/v2/comm/v1/groups/dm-anna-boris", { token: anna })).status,
      404,
    );
    assert.equal(
      (await svc.request("GET", "/v2/comm/v1/groups/nope", { token: anna })).status,
      404,
    );
  });

  test("the team group has more than 30 members and three topics besides the general stream", async () => {
    const members = (
      await svc.request("GET", "/v2/comm/v1/groups/grp-team/members", { token: anna })
    ).json.members;
    assert.ok(members.length > 30);
    assert.deepEqual(
      members.slice(0, 2).map((m: any) => [m.display_name, m.role]),
      [
        ["Анна Петрова", "owner"],
        ["Борис Смирнов", "admin"],
      ],
    );
    for (const m of members) {
      for (const field of ["id", "display_name", "name", "username", "role"])
        assert.ok(m[field], field);
    }
    const owner = await svc.request("GET", "/v2/comm/v1/groups/grp-team/topics", { token: anna });
    assert.deepEqual(
      owner.json.topics.map((t: any) => [t.id, t.title]),
      [
        ["general", "Общее"],
        ["t-design", "Дизайн"],
        ["t-dev", "Разработка"],
        ["t-releases", "Релизы"],
      ],
    );
    assert.deepEqual([owner.json.can_create, owner.json.can_manage], [true, true]);
    const member = await svc.request("GET", "/v2/comm/v1/groups/grp-team/topics", { token: vera });
    assert.deepEqual([member.json.can_create, member.json.can_manage], [false, false]);
    const channel = await svc.request("GET", "/v2/comm/v1/groups/chan-news/topics", {
      token: anna,
    });
    assert.deepEqual(channel.json.topics, []);
  });

  test("creates a group, turns topics on, adds a topic, invites, and deletes it", async () => {
    const created = await svc.request("POST", "/v2/comm/v1/groups", {
      token: anna,
      body: {
        title: "Поход в горы",
        kind: "group",
        visibility: "private",
        join_mode: "invite",
        description: "",
      },
    });
    assert.equal(created.status, 201);
    const id = created.json.group.id;
    assert.equal(created.json.id, id);
    assert.equal(created.json.group.my_role, "owner");
    const listed = (await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })).json
      .conversations;
    assert.equal(listed.find((c: any) => c.id === id).kind, "group");

    const noTopics = await svc.request("POST", `/v2/comm/v1/groups/${id}/topics`, {
      token: anna,
      body: { title: "Маршрут" },
    });
    assert.equal(noTopics.status, 400);
    const patched = await svc.request("PATCH", `/v2/comm/v1/groups/${id}`, {
      token: anna,
      body: {
        title: "Поход на Алтай",
        description: "Летом",
        visibility: "open",
        join_mode: "free",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: true,
        default_permissions: {
          send_messages: true,
          send_media: false,
          add_reactions: true,
          add_comments: true,
          invite_users: true,
        },
      },
    });
    assert.equal(patched.status, 200);
    assert.equal(patched.json.group.title, "Поход на Алтай");
    assert.equal(patched.json.group.default_permissions.send_media, false);
    const topic = await svc.request("POST", `/v2/comm/v1/groups/${id}/topics`, {
      token: anna,
      body: { title: "Маршрут", icon: "📌" },
    });
    assert.equal(topic.status, 201);
    assert.deepEqual(topic.json.topic, { id: topic.json.topic.id, title: "Маршрут", icon: "📌" });
    const sent = await svc.request("POST", `/v2/comm/v1/conversations/${id}/messages`, {
      token: anna,
      body: { body: "Предлагаю маршрут", topic_id: topic.json.topic.id },
    });
    assert.equal(sent.json.message.topic_id, topic.json.topic.id);

    const invite = await svc.request("POST", `/v2/comm/v1/groups/${id}/invites`, { token: anna });
    assert.equal(invite.status, 201);
    const url = new URL(invite.json.url);
    assert.equal(url.origin, svc.baseUrl);
    const info = await svc.request("GET", url.pathname, { token: vera });
    assert.deepEqual([info.json.group.title, info.json.group.is_member], ["Поход на Алтай", false]);
    const joined = await svc.request("POST", `${url.pathname}/join`, { token: vera });
    assert.equal(joined.json.group.my_role, "member");
    const media = await svc.request("POST", `/v2/comm/v1/conversations/${id}/attachments`, {
      token: vera,
      body: Buffer.from("x"),
      headers: { "Content-Type": "multipart/form-data; boundary=x" },
    });
    assert.equal(media.status, 403, "members may not send files here");

    assert.equal(
      (await svc.request("DELETE", `/v2/comm/v1/groups/${id}`, { token: vera })).status,
      403,
    );
    assert.equal(
      (await svc.request("DELETE", `/v2/comm/v1/groups/${id}`, { token: anna })).status,
      204,
    );
    assert.equal(
      (await svc.request("GET", `/v2/comm/v1/groups/${id}`, { token: anna })).status,
      404,
    );
  });

  test("a channel takes posts from its managers only", async () => {
    const created = await svc.request("POST", "/v2/comm/v1/groups", {
      token: vera,
      body: {
        title: "Канал Веры",
        kind: "channel",
        visibility: "open",
        join_mode: "free",
        description: "Анонсы",
      },
    });
    const id = created.json.group.id;
    assert.equal(created.json.group.kind, "channel");
    assert.equal(
      (await svc.request("POST", `/v2/comm/v1/groups/${id}/join`, { token: anna })).status,
      200,
    );
    const refused = await svc.request("POST", `/v2/comm/v1/conversations/${id}/messages`, {
      token: anna,
      body: { body: "hi" },
    });
    assert.equal(refused.status, 403);
    const posted = await svc.request("POST", `/v2/comm/v1/conversations/${id}/messages`, {
      token: vera,
      body: { body: "Первый пост" },
    });
    assert.equal(posted.status, 201);
    const topics = await svc.request("PATCH", `/v2/comm/v1/groups/${id}`, {
      token: vera,
      body: { topics_enabled: true },
    });
    assert.equal(topics.status, 400);
  });

  test("the catalogue lists open groups and channels; joining and leaving follow their rules", async () => {
    const catalogue = async () =>
      (await svc.request("GET", "/v2/comm/v1/groups/catalogue", { token: anna })).json
        .groups as any[];
    const entries = await catalogue();
    for (const e of entries) {
      assert.equal(typeof e.title, "string");
      assert.equal(typeof e.description, "string");
      assert.equal(typeof e.members_count, "number");
      assert.equal(typeof e.is_member, "boolean");
    }
    const cinema = entries.find((e) => e.id === "grp-cinema");
    assert.equal(cinema.is_member, false);
    assert.equal(entries.find((e) => e.id === "chan-news").is_member, true);
    assert.ok(!entries.some((e) => e.id === "grp-team"), "private groups stay out");

    const join = await svc.request("POST", "/v2/comm/v1/groups/grp-cinema/join", { token: anna });
    assert.equal(join.status, 200);
    assert.equal((await catalogue()).find((e) => e.id === "grp-cinema").is_member, true);
    const books = await svc.request("POST", "/v2/comm/v1/groups/grp-books/join", { token: anna });
    assert.equal(books.status, 202);
    assert.equal(books.json.status, "pending");
    assert.equal(
      (await svc.request("POST", "/v2/comm/v1/groups/grp-team/join", { token: vera })).json.status,
      "member",
    );

    assert.equal(
      (await svc.request("POST", "/v2/comm/v1/groups/grp-cinema/leave", { token: anna })).status,
      200,
    );
    assert.equal((await catalogue()).find((e) => e.id === "grp-cinema").is_member, false);
    const ownerLeaves = await svc.request("POST", "/v2/comm/v1/groups/grp-team/leave", {
      token: anna,
    });
    assert.equal(ownerLeaves.status, 409);
    assert.equal(typeof ownerLeaves.json.detail, "string");
  });

  test("bad group requests get a 4xx with a detail", async () => {
    const cases: Array<[string, string, unknown, number, string]> = [
      ["POST", "/v2/comm/v1/groups", { kind: "group" }, 400, anna],
      ["POST", "/v2/comm/v1/groups", { title: "x", kind: "club" }, 400, anna],
      ["POST", "/v2/comm/v1/groups", { title: "x", visibility: true }, 400, anna],
      ["PATCH", "/v2/comm/v1/groups/grp-team", { comments_enabled: "no" }, 400, anna],
      ["PATCH", "/v2/comm/v1/groups/grp-team", { default_permissions: [] }, 400, anna],
      [
        "PATCH",
        "/v2/comm/v1/groups/grp-team",
        { default_permissions: { send_media: "no" } },
        400,
        anna,
      ],
      ["PATCH", "/v2/comm/v1/groups/grp-team", { title: "Захват" }, 403, vera],
      ["POST", "/v2/comm/v1/groups/grp-team/topics", { title: "Флуд" }, 403, vera],
      ["POST", "/v2/comm/v1/groups/grp-team/topics", { icon: "x" }, 400, anna],
      ["DELETE", "/v2/comm/v1/groups/general", undefined, 400, anna],
      ["POST", "/v2/comm/v1/groups/dm-boris-vera/invites", undefined, 404, anna],
    ];
    for (const [method, path, body, status, token] of cases) {
      const answer = await svc.request(method, path, { token, body });
      assert.equal(answer.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.equal(typeof answer.json.detail, "string");
    }
    const group = (await svc.request("GET", "/v2/comm/v1/groups/grp-team", { token: anna })).json
      .group;
    assert.equal(group.title, "Команда KIVO");
    assert.equal(group.comments_enabled, true);
  });
});

describe("who may do what in a group", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  const tokens: Record<string, string> = {};
  before(async () => {
    svc = await startService();
    for (const who of ["anna", "boris", "vera"]) {
      tokens[who] = (await svc.login(who, PASSWORDS[who])).token;
    }
  });
  after(() => svc.close());

  test("each role gets the answer its rights allow", async () => {
    // [who, method, path, body, status]: admins manage but only owners delete; members invite only
    // where members' rights allow it; topics need a group with topics on and a manager.
    const cases: Array<[string, string, string, unknown, number]> = [
      ["boris", "PATCH", "/v2/comm/v1/groups/grp-team", { comments_enabled: true }, 200],
      ["boris", "DELETE", "/v2/comm/v1/groups/grp-team", undefined, 403],
      ["vera", "POST", "/v2/comm/v1/groups/grp-team/invites", undefined, 201],
      ["anna", "POST", "/v2/comm/v1/groups/chan-news/invites", undefined, 403],
      ["boris", "POST", "/v2/comm/v1/groups/grp-team/topics", { title: "Флуд" }, 201],
      ["anna", "POST", "/v2/comm/v1/groups/chan-news/topics", { title: "Флуд" }, 400],
      ["vera", "POST", "/v2/comm/v1/groups/grp-cinema/topics", { title: "Флуд" }, 400],
      ["vera", "POST", "/v2/comm/v1/groups/grp-books/leave", undefined, 403],
      ["vera", "PATCH", "/v2/comm/v1/groups/grp-books", { title: "Чужой" }, 403],
      ["anna", "POST", "/v2/comm/v1/groups/general/leave", undefined, 400],
      ["anna", "POST", "/v2/comm/v1/groups/grp-team/join", undefined, 200],
    ];
    for (const [who, method, path, body, status] of cases) {
      const answer = await svc.request(method, path, { token: tokens[who], body });
      assert.equal(answer.status, status, `${who}: ${method} ${path}`);
    }
    const topics = async (who: string, id: string) =>
      (await svc.request("GET", `/v2/comm/v1/groups/${id}/topics`, { token: tokens[who] })).json;
    const cinema = await topics("vera", "grp-cinema");
    assert.deepEqual([cinema.topics, cinema.can_create, cinema.can_manage], [[], false, true]);
    const team = await topics("boris", "grp-team");
    assert.deepEqual([team.can_create, team.can_manage], [true, true]);
    assert.ok(team.topics.some((t: { title: string }) => t.title === "Флуд"));
  });
});

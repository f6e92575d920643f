import { beforeEach, describe, expect, it, vi } from "vitest";
import * as auth from "./auth";
import * as conversations from "./conversations";
import * as devices from "./devices";
import * as groups from "./groups";
import * as media from "./media";
import * as messages from "./messages";
import * as request from "./request";

// One table covers every operation of every area, so the modules are read as the one API they form.
const api = { ...request, ...auth, ...conversations, ...messages, ...media, ...groups, ...devices };

const base = "https://127.0.0.1:8443";

interface Sent {
  name: string;
  args: Record<string, unknown>;
}

let sent: Sent[];
let answer: { status: number; ok?: boolean; body: string } | { reject: string };

function reply(status: number, body: unknown = {}): void {
  answer = { status, body: typeof body === "string" ? body : JSON.stringify(body) };
}

beforeEach(() => {
  sent = [];
  reply(200, {});
  window.kivoHost = {
    serviceBaseUrl: base,
    clientVersion: "0.1.0",
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      sent.push({ name, args });
      if ("reject" in answer) throw answer.reject;
      return {
        status: answer.status,
        ok: answer.status >= 200 && answer.status < 300,
        body: answer.body,
      };
    }),
  };
});

function lastRequest(): { method: string; url: string; token: unknown; body: unknown } {
  const request = sent[sent.length - 1].args.args as Record<string, unknown>;
  return {
    method: request.method as string,
    url: request.url as string,
    token: request.token,
    body: request.body === null ? null : JSON.parse(request.body as string),
  };
}

describe("serviceRequest", () => {
  it.each([
    ["an empty body", "", {}],
    ["a JSON body", '{"a":[1,2]}', { a: [1, 2] }],
    ["a bare array", "[1]", [1]],
    ["an HTML page", "<html>Bad gateway</html>", { raw: "<html>Bad gateway</html>" }],
  ])("reads %s", async (_label, body, data) => {
    reply(502, body);
    await expect(api.serviceRequest("GET", `${base}/x`, "t")).resolves.toEqual({
      status: 502,
      ok: false,
      data,
    });
  });

  it("passes an absent or empty token and body as null and serialises the body", async () => {
    await api.serviceRequest("GET", `${base}/x`, "");
    expect(sent[0]).toEqual({
      name: "kivo_fetch",
      args: { args: { method: "GET", url: `${base}/x`, token: null, body: null } },
    });
    await api.serviceRequest("POST", `${base}/y`, "tok", { a: "б" });
    expect(sent[1].args.args).toEqual({
      method: "POST",
      url: `${base}/y`,
      token: "tok",
      body: '{"a":"б"}',
    });
  });

  it("rejects with the host's string unchanged", async () => {
    answer = { reject: "Ошибка сети: connection refused" };
    await expect(api.serviceRequest("GET", `${base}/x`)).rejects.toBe(
      "Ошибка сети: connection refused",
    );
  });
});

const c = `${base}/v2/comm/v1/conversations`;
const g = `${base}/v2/comm/v1/groups`;
const f = `${base}/v2/comm/v1/folders`;

// Each write-style operation: the request it sends, and that it fails by the detail-or-HTTP rule.
const writes: [string, () => Promise<unknown>, string, string, unknown][] = [
  [
    "updateConversationPrefs",
    () => api.updateConversationPrefs("T", "c/1", { muted: true }),
    "PATCH",
    `${c}/c%2F1/prefs`,
    { muted: true },
  ],
  [
    "sendMessage",
    () => api.sendMessage("T", "c1", "hi", "t7", "m3", ["a1"]),
    "POST",
    `${c}/c1/messages`,
    { body: "hi", topic_id: "t7", reply_id: "m3", attachment_ids: ["a1"] },
  ],
  [
    "editMessage",
    () => api.editMessage("T", "c1", "m 1", "new"),
    "PATCH",
    `${c}/c1/messages/m%201`,
    { body: "new" },
  ],
  [
    "forwardMessage",
    () => api.forwardMessage("T", "c1", 5, "c2", "t1"),
    "POST",
    `${c}/c1/messages/5/forward`,
    { target_conversation_id: "c2", target_topic_id: "t1" },
  ],
  [
    "updateGroup",
    () => api.updateGroup("T", "g1", { title: "Х" }),
    "PATCH",
    `${g}/g1`,
    { title: "Х" },
  ],
  [
    "createGroup",
    () => api.createGroup("T", "Клуб", "channel", "open", "о нас"),
    "POST",
    g,
    { title: "Клуб", kind: "channel", visibility: "open", join_mode: "free", description: "о нас" },
  ],
  ["joinGroup", () => api.joinGroup("T", "g1"), "POST", `${g}/g1/join`, null],
  ["leaveGroup", () => api.leaveGroup("T", "g1"), "POST", `${g}/g1/leave`, null],
  ["deleteGroup", () => api.deleteGroup("T", "g1"), "DELETE", `${g}/g1`, null],
  [
    "createTopic",
    () => api.createTopic("T", "g1", "Релиз", "🚀"),
    "POST",
    `${g}/g1/topics`,
    { title: "Релиз", icon: "🚀" },
  ],
  ["createFolder", () => api.createFolder("T", "Работа"), "POST", f, { name: "Работа" }],
  ["renameFolder", () => api.renameFolder("T", "f1", "Дом"), "PATCH", `${f}/f1`, { name: "Дом" }],
  ["deleteFolder", () => api.deleteFolder("T", "f1"), "DELETE", `${f}/f1`, null],
  [
    "addToFolder",
    () => api.addToFolder("T", "f1", "c1"),
    "POST",
    `${f}/f1/items`,
    { conversation_id: "c1" },
  ],
  [
    "removeFromFolder",
    () => api.removeFromFolder("T", "f1", "c@1"),
    "DELETE",
    `${f}/f1/items/c%401`,
    null,
  ],
  ["createInvite", () => api.createInvite("T", "g1"), "POST", `${g}/g1/invites`, null],
  [
    "revokeDevice",
    () => api.revokeDevice("T", "d 1"),
    "DELETE",
    `${base}/v2/comm/devices/d%201`,
    null,
  ],
];

describe.each(writes)("%s", (_name, call, method, url, body) => {
  it("sends its method, URL, token and body", async () => {
    reply(200, { url: "https://127.0.0.1:8443/join/x" });
    await call();
    expect(lastRequest()).toEqual({ method, url, token: "T", body });
  });

  it.each([
    [{ detail: "Нет прав" }, "Нет прав"],
    ["<html>502</html>", "HTTP 500"],
    [{}, "HTTP 500"],
  ])("fails with detail or HTTP (%j)", async (failureBody, message) => {
    reply(500, failureBody);
    await expect(call()).rejects.toThrow(new Error(message));
  });
});

// Operations whose response is never examined, or that never fail on a status.
const tolerant: [string, () => Promise<unknown>, string, string, unknown, unknown][] = [
  [
    "deleteMessage",
    () => api.deleteMessage("T", "c1", "m1"),
    "DELETE",
    `${c}/c1/messages/m1`,
    null,
    undefined,
  ],
  [
    "pinMessage",
    () => api.pinMessage("T", "c1", "m1"),
    "POST",
    `${c}/c1/messages/m1/pin`,
    null,
    undefined,
  ],
  [
    "postReaction",
    () => api.postReaction("T", "c1", "m1", "👍"),
    "POST",
    `${c}/c1/messages/m1/reactions`,
    { emoji: "👍" },
    undefined,
  ],
  [
    "fetchMessageDetails",
    () => api.fetchMessageDetails("T", "c1", "m1"),
    "GET",
    `${c}/c1/messages/m1/details`,
    null,
    { views: [], reactions: [] },
  ],
  ["fetchGroup", () => api.fetchGroup("T", "g1"), "GET", `${g}/g1`, null, null],
  ["fetchGroupMembers", () => api.fetchGroupMembers("T", "g1"), "GET", `${g}/g1/members`, null, []],
  ["fetchCatalogue", () => api.fetchCatalogue("T"), "GET", `${g}/catalogue`, null, []],
  [
    "fetchTopics",
    () => api.fetchTopics("T", "g1"),
    "GET",
    `${g}/g1/topics`,
    null,
    { items: [], canCreate: false, canManage: false },
  ],
  [
    "searchUsers",
    () => api.searchUsers("T", "ivan"),
    "GET",
    `${base}/v2/comm/users/search?q=ivan`,
    null,
    [],
  ],
  ["fetchDevices", () => api.fetchDevices("T"), "GET", `${base}/v2/comm/devices`, null, []],
];

describe.each(tolerant)("%s", (_name, call, method, url, body, fallback) => {
  it("sends its request and takes its default on a failed status", async () => {
    reply(500, { detail: "сбой" });
    await expect(call()).resolves.toEqual(fallback);
    expect(lastRequest()).toEqual({ method, url, token: "T", body });
  });

  it("fails with the host's string when the host command fails", async () => {
    answer = { reject: "Ошибка сети: timeout" };
    await expect(call()).rejects.toBe("Ошибка сети: timeout");
  });
});

describe("reading answers", () => {
  it.each([
    ["a bare array", [{ id: "a" }], ["a"], []],
    [
      "conversations and folders",
      { conversations: [{ id: "b" }], folders: [{ id: 7, name: "Р", conv_ids: ["b", 3] }] },
      ["b"],
      [{ id: "7", name: "Р", conv_ids: ["b", "3"] }],
    ],
    ["items without conversations", { items: [{ id: "c" }] }, ["c"], []],
    ["neither", { something: 1 }, [], []],
    [
      "non-objects among the records",
      { conversations: [null, "x", { id: "d" }], folders: "no" },
      ["d"],
      [],
    ],
  ])("fetchConversations reads %s", async (_label, body, ids, folders) => {
    reply(200, body);
    const list = await api.fetchConversations("T");
    expect(list.conversations.map((x) => x.id)).toEqual(ids);
    expect(list.folders).toEqual(folders);
    expect(lastRequest()).toEqual({ method: "GET", url: c, token: "T", body: null });
  });

  it.each([
    [401, "UNAUTHORIZED"],
    [403, "UNAUTHORIZED"],
    [404, "HTTP 404"],
    [500, "HTTP 500"],
  ])("fetchConversations with status %i fails with %s", async (status, message) => {
    reply(status, { detail: "ignored", conversations: [{ id: "x" }] });
    await expect(api.fetchConversations("T")).rejects.toThrow(new Error(message));
  });

  it.each([
    ["a bare array", [{ id: 1 }], [1]],
    ["messages", { messages: [{ id: 2 }], items: [{ id: 9 }] }, [2]],
    ["items", { items: [{ id: 3 }] }, [3]],
    ["nothing", {}, []],
  ])("fetchMessages reads %s", async (_label, body, ids) => {
    reply(200, body);
    const messages = await api.fetchMessages("T", "c/1");
    expect(messages.map((m) => m.id)).toEqual(ids);
    expect(lastRequest().url).toBe(`${c}/c%2F1/messages?limit=100`);
  });

  it("fetchMessages fails with the status alone and sends its limit", async () => {
    reply(500, { detail: "не показывается" });
    await expect(api.fetchMessages("T", "c1", 20)).rejects.toThrow(new Error("HTTP 500"));
    expect(lastRequest().url).toBe(`${c}/c1/messages?limit=20`);
  });

  it.each([
    [{ message: { id: "m9" } }, { id: "m9" }],
    [
      { id: "m8", body: "x" },
      { id: "m8", body: "x" },
    ],
  ])("sendMessage returns the stored message from %j", async (body, stored) => {
    reply(201, body);
    await expect(api.sendMessage("T", "c1", "x")).resolves.toEqual(stored);
  });

  it.each([
    ["general", null, []],
    [undefined, undefined, []],
  ])(
    "sendMessage leaves out topic %s, no reply and no attachments",
    async (topic, replyId, ids) => {
      await api.sendMessage("T", "c1", "text", topic, replyId, ids);
      expect(lastRequest().body).toEqual({ body: "text" });
    },
  );

  it("forwardMessage leaves out the general topic", async () => {
    await api.forwardMessage("T", "c1", "m1", "c2", "general");
    expect(lastRequest().body).toEqual({ target_conversation_id: "c2" });
  });

  it("createGroup asks for invitations when private and defaults the description", async () => {
    reply(201, { group: { id: 42 } });
    await expect(api.createGroup("T", "Г", "group", "private")).resolves.toBe("42");
    expect(lastRequest().body).toEqual({
      title: "Г",
      kind: "group",
      visibility: "private",
      join_mode: "invite",
      description: "",
    });
    reply(201, { id: "g5" });
    await expect(api.createGroup("T", "Г", "group", "open")).resolves.toBe("g5");
    reply(201, {});
    await expect(api.createGroup("T", "Г", "group", "open")).resolves.toBeNull();
  });

  it("createInvite fails on a success without a link", async () => {
    reply(200, {});
    await expect(api.createInvite("T", "g1")).rejects.toThrow(new Error("HTTP 200"));
    reply(200, { url: "https://127.0.0.1:8443/j/1" });
    await expect(api.createInvite("T", "g1")).resolves.toBe("https://127.0.0.1:8443/j/1");
  });

  it.each([
    [
      "members",
      () => api.fetchGroupMembers("T", "g"),
      { members: [{ id: "a" }], items: [{ id: "b" }] },
      ["a"],
    ],
    [
      "members from items",
      () => api.fetchGroupMembers("T", "g"),
      { members: "x", items: [{ id: "b" }] },
      ["b"],
    ],
    ["catalogue", () => api.fetchCatalogue("T"), { groups: [{ id: "a" }] }, ["a"]],
    ["catalogue from items", () => api.fetchCatalogue("T"), { items: [{ id: "b" }] }, ["b"]],
    ["users", () => api.searchUsers("T", "x"), { users: [{ id: "a" }] }, ["a"]],
    ["users from items", () => api.searchUsers("T", "x"), { items: [{ id: "b" }] }, ["b"]],
    ["devices", () => api.fetchDevices("T"), { devices: [{ id: "a" }] }, ["a"]],
    ["devices from items", () => api.fetchDevices("T"), { items: [{ id: "b" }] }, ["b"]],
  ])("reads %s", async (_label, call, body, ids) => {
    reply(200, body);
    const list = (await call()) as { id?: unknown }[];
    expect(list.map((x) => x.id)).toEqual(ids);
  });

  it("reads topics with their flags", async () => {
    reply(200, { items: [{ id: "general" }], can_create: 1, can_manage: false });
    await expect(api.fetchTopics("T", "g1")).resolves.toEqual({
      items: [{ id: "general" }],
      canCreate: true,
      canManage: false,
    });
  });

  it.each([
    [{ topic: { id: "t1" } }, { id: "t1" }],
    [{ item: { id: "t2" } }, { id: "t2" }],
    [{}, null],
  ])("createTopic reads %j", async (body, topic) => {
    reply(201, body);
    await expect(api.createTopic("T", "g1", "Х")).resolves.toEqual(topic);
    expect(lastRequest().body).toEqual({ title: "Х", icon: "💬" });
  });

  it.each([
    [{ folder: { id: "f1", name: "А", conv_ids: [] } }, { id: "f1", name: "А", conv_ids: [] }],
    [{ item: { id: "f2", name: "Б" } }, { id: "f2", name: "Б", conv_ids: [] }],
    [{}, null],
  ])("createFolder reads %j", async (body, folder) => {
    reply(201, body);
    await expect(api.createFolder("T", "А")).resolves.toEqual(folder);
  });

  it("fetchGroup reads the group member", async () => {
    reply(200, { group: { id: "g1", title: "Г" } });
    await expect(api.fetchGroup("T", "g1")).resolves.toEqual({ id: "g1", title: "Г" });
  });

  it("fetchMessageDetails keeps only arrays", async () => {
    reply(200, { views: [{ id: "u1" }], reactions: "many" });
    await expect(api.fetchMessageDetails("T", "c", "m")).resolves.toEqual({
      views: [{ id: "u1" }],
      reactions: [],
    });
  });

  it.each([
    ["+79991234567", "%2B79991234567"],
    ["@anna", "%40anna"],
    ["a b&c", "a%20b%26c"],
  ])("searchUsers percent-encodes %s", async (query, encoded) => {
    await api.searchUsers("T", query);
    expect(lastRequest().url).toBe(`${base}/v2/comm/users/search?q=${encoded}`);
  });

  it.each([
    ["user@mail", "user%40mail"],
    ["+7 999", "%2B7%20999"],
  ])("identifiers in paths are percent-encoded (%s)", async (id, encoded) => {
    await api.deleteFolder("T", id);
    expect(lastRequest().url).toBe(`${f}/${encoded}`);
  });
});

describe("login", () => {
  it("trims the name, keeps the password and sends no token", async () => {
    reply(200, { token: "abc", user: { name: "Анна" } });
    await expect(api.login("  anna  ", " pw ")).resolves.toEqual({
      token: "abc",
      user: { name: "Анна" },
    });
    expect(lastRequest()).toEqual({
      method: "POST",
      url: `${base}/api/auth/login`,
      token: null,
      body: { email: "anna", password: " pw " },
    });
  });

  it.each([
    [{ token: 12345 }, { token: "12345", user: null }],
    [{ user: { username: "a" } }, { token: "", user: { username: "a" } }],
  ])("accepts %j", async (body, response) => {
    reply(200, body);
    await expect(api.login("a", "b")).resolves.toEqual(response);
  });

  it.each([
    ["   ", "pw"],
    ["anna", ""],
  ])("refuses %j / %j without calling the service", async (name, password) => {
    await expect(api.login(name, password)).rejects.toThrow(
      new Error("Введите логин (email, ник или телефон) и пароль."),
    );
    expect(sent).toEqual([]);
  });

  it.each([
    [401, { message: "Invalid credentials" }, "Неверный логин или пароль."],
    [401, { detail: "Invalid credentials" }, "Неверный логин или пароль."],
    [423, { message: "Аккаунт заблокирован", detail: "locked" }, "Аккаунт заблокирован"],
    [400, { detail: "Слишком много попыток" }, "Слишком много попыток"],
    [500, "<html>oops</html>", "Ошибка входа (код 500). Проверьте логин и пароль."],
    [200, {}, "Ошибка входа (код 200). Проверьте логин и пароль."],
  ])("with status %i and %j fails with %s", async (status, body, message) => {
    reply(status, body);
    await expect(api.login("anna", "pw")).rejects.toThrow(new Error(message));
  });

  it("passes a host failure on unchanged", async () => {
    answer = { reject: "Ошибка сети: нет соединения" };
    await expect(api.login("anna", "pw")).rejects.toBe("Ошибка сети: нет соединения");
  });
});

describe("uploadAttachment", () => {
  const file = new File([new Uint8Array([0, 127, 255])], "report.pdf", {
    type: "application/pdf",
  });

  it("sends the bytes as a typed array with the file's name and type", async () => {
    reply(201, { id: 77, url: "/files/77" });
    await expect(api.uploadAttachment("T", "c 1", file)).resolves.toEqual({
      id: "77",
      filename: "report.pdf",
      media_type: "application/pdf",
      size: 3,
      url: "/files/77",
      no_download: false,
    });
    expect(sent[0]).toEqual({
      name: "kivo_upload_file",
      args: {
        args: {
          url: `${c}/c%201/attachments`,
          token: "T",
          filename: "report.pdf",
          mime_type: "application/pdf",
          bytes: new Uint8Array([0, 127, 255]),
        },
      },
    });
  });

  it("names a nameless, typeless file and takes the service's record over the file's", async () => {
    const blob = new File([new Uint8Array([1])], "");
    reply(201, {
      id: "a1",
      filename: "x.bin",
      media_type: "text/plain",
      size: "10",
      no_download: 1,
    });
    await expect(api.uploadAttachment("", "c1", blob)).resolves.toEqual({
      id: "a1",
      filename: "x.bin",
      media_type: "text/plain",
      size: 10,
      url: "/v2/comm/v1/attachments/a1",
      no_download: true,
    });
    const args = sent[0].args.args as Record<string, unknown>;
    expect([args.filename, args.mime_type, args.token]).toEqual([
      "file",
      "application/octet-stream",
      null,
    ]);
  });

  it.each([
    [413, { detail: "Файл слишком большой" }, "Файл слишком большой"],
    [500, "", "Ошибка загрузки (HTTP 500)"],
    [200, { name: "no id" }, "Ошибка загрузки (HTTP 200)"],
    [200, "not json", "Ошибка загрузки (HTTP 200)"],
  ])("with status %i and %j fails with %s", async (status, body, message) => {
    reply(status, body);
    await expect(api.uploadAttachment("T", "c1", file)).rejects.toThrow(new Error(message));
  });
});

describe("uploadAttachment of a file the host handed over", () => {
  const picked = {
    handle: "a".repeat(32),
    name: "запись.mkv",
    size: 3 * 1024 ** 3,
    mime_type: "video/x-matroska",
  };

  it("names the handle and the upload's id and sends no bytes, whatever the size", async () => {
    reply(201, { id: 9, size: picked.size });
    await expect(api.uploadAttachment("T", "c1", picked, "up-1")).resolves.toMatchObject({
      id: "9",
      filename: "запись.mkv",
      media_type: "video/x-matroska",
      size: picked.size,
    });
    expect(sent).toEqual([
      {
        name: "kivo_upload_handle",
        args: {
          args: {
            url: `${c}/c1/attachments`,
            token: "T",
            filename: "запись.mkv",
            mime_type: "video/x-matroska",
            upload_id: "up-1",
            handle: picked.handle,
          },
        },
      },
    ]);
  });

  it("passes the service's refusal on, and the host's rejection unchanged", async () => {
    reply(413, { detail: "Файл больше 2 ГБ" });
    await expect(api.uploadAttachment("T", "c1", picked)).rejects.toThrow(
      new Error("Файл больше 2 ГБ"),
    );
    answer = { reject: "Ошибка загрузки файла: отменено" };
    await expect(api.uploadAttachment("T", "c1", picked)).rejects.toBe(
      "Ошибка загрузки файла: отменено",
    );
  });
});

describe("uploadAttachment with a file it cannot send", () => {
  const source = (size: number, read: () => Promise<ArrayBuffer>) => ({
    name: "big.bin",
    type: "application/octet-stream",
    size,
    arrayBuffer: vi.fn(read),
  });

  it.each([
    [
      "one byte over the limit, refused before it is read",
      source(api.maxUploadBytes + 1, () => Promise.resolve(new ArrayBuffer(0))),
      "Файл слишком большой: 512 МБ, можно не больше 512 МБ",
      false,
    ],
    [
      "of 3.5 GB",
      source(3.5 * 1024 ** 3, () => Promise.resolve(new ArrayBuffer(0))),
      "Файл слишком большой: 3584 МБ, можно не больше 512 МБ",
      false,
    ],
    [
      "that cannot be read",
      source(10, () => Promise.reject(new DOMException("The file is gone", "NotReadableError"))),
      "Не удалось прочитать файл: The file is gone",
      true,
    ],
  ])("%s fails with a reason and sends nothing", async (_, file, message, read) => {
    reply(201, { id: 1 });
    await expect(api.uploadAttachment("T", "c1", file)).rejects.toThrow(new Error(message));
    expect(file.arrayBuffer).toHaveBeenCalledTimes(read ? 1 : 0);
    expect(sent).toEqual([]);
  });

  it("sends a file of exactly the limit", async () => {
    reply(201, { id: 1 });
    const file = source(api.maxUploadBytes, () => Promise.resolve(new ArrayBuffer(2)));
    await expect(api.uploadAttachment("T", "c1", file)).resolves.toMatchObject({ id: "1" });
    expect(sent).toHaveLength(1);
  });
});

describe("fetchExternalPreview", () => {
  it("posts the provider and media id and reads the preview", async () => {
    reply(200, { thumbnail_url: "/t.jpg", title: "Ролик" });
    await expect(api.fetchExternalPreview("T", "youtube", "abc")).resolves.toEqual({
      thumbnailUrl: "/t.jpg",
      title: "Ролик",
      found: true,
    });
    expect(lastRequest()).toEqual({
      method: "POST",
      url: `${base}/v2/comm/external-media/preview`,
      token: "T",
      body: { provider: "youtube", media_id: "abc" },
    });
  });

  it.each([
    ["a failed status", () => reply(404, { thumbnail_url: "/t.jpg" })],
    ["an empty body", () => reply(200, "")],
    ["a body that is not JSON", () => reply(200, "<html>")],
    ["a host failure", () => (answer = { reject: "Ошибка сети: x" })],
  ])("marks %s as not found", async (_label, arrange) => {
    arrange();
    await expect(api.fetchExternalPreview("T", "vk", "1")).resolves.toEqual({
      thumbnailUrl: "",
      title: "",
      found: false,
    });
  });
});

it.each([
  [new Error("сбой"), "сбой"],
  ["Ошибка сети: x", "Ошибка сети: x"],
  [404, "404"],
])("failureText(%j) is %s", (failure, text) => {
  expect(api.failureText(failure)).toBe(text);
});

import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  clearStoredSession,
  displayName,
  loadStoredSession,
  login,
  loginFailureText,
  reloginWithRememberedCredentials,
} from "./session";

let host: FakeHost;
const user = { name: "Анна Петрова", username: "anna", email: "anna@example.test" };

beforeEach(() => {
  host = installFakeHost();
});

describe("loadStoredSession", () => {
  it("moves a token left in local storage into the secure store, once", async () => {
    localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ token: "old-t", user }));
    host.secureStore.set("session_token", "ignored-this-time");
    await expect(loadStoredSession()).resolves.toEqual({ token: "old-t", user });
    expect(host.secureStore.get("session_token")).toBe("old-t");
    expect(JSON.parse(localStorage.getItem("kivo_messenger_session_v1")!)).toEqual({ user });
    await expect(loadStoredSession()).resolves.toEqual({ token: "old-t", user });
  });

  it("keeps the old token for this run when the secure store refuses it", async () => {
    localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ token: "old-t", user }));
    host.secureStoreFailure = "Хранилище заблокировано";
    await expect(loadStoredSession()).resolves.toEqual({ token: "old-t", user });
    expect(JSON.parse(localStorage.getItem("kivo_messenger_session_v1")!)).toEqual({ user });
  });

  it.each([
    [
      "complete",
      { ident: "anna", password: "pw" },
      JSON.stringify({ ident: "anna", password: "pw" }),
    ],
    ["without a password", { ident: "anna", password: "" }, undefined],
    ["unparsable", "{oops", undefined],
  ])("moves %s old credentials and always removes them", async (_label, creds, moved) => {
    localStorage.setItem(
      "kivo_messenger_creds_v1",
      typeof creds === "string" ? creds : JSON.stringify(creds),
    );
    await loadStoredSession();
    expect(host.secureStore.get("remembered_credentials")).toBe(moved);
    expect(localStorage.getItem("kivo_messenger_creds_v1")).toBeNull();
  });

  it.each([
    ["nothing stored", null, undefined, null],
    ["a token only", null, "t1", { token: "t1" }],
    ["a user only", JSON.stringify({ user }), undefined, { token: "", user }],
    ["both", JSON.stringify({ user }), "t1", { token: "t1", user }],
    ["an unparsable entry", "{not json", "t1", { token: "t1" }],
    ["a user that is not an object", JSON.stringify({ user: "anna" }), undefined, null],
  ])("restores %s", async (_label, entry, token, expected) => {
    if (entry !== null) localStorage.setItem("kivo_messenger_session_v1", entry);
    if (token !== undefined) host.secureStore.set("session_token", token);
    await expect(loadStoredSession()).resolves.toEqual(expected);
  });

  it("treats a failing secure store as no token", async () => {
    localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user }));
    host.secureStoreFailure = "Хранилище заблокировано";
    await expect(loadStoredSession()).resolves.toEqual({ token: "", user });
  });
});

describe("login", () => {
  it("stores the user locally and the token and credentials only in the secure store", async () => {
    const session = await login("  anna@example.test ", "secret");
    expect(session.token).toMatch(/^token-/);
    expect(session.user).toEqual({ id: "u1", ...user });
    expect(JSON.parse(localStorage.getItem("kivo_messenger_session_v1")!)).toEqual({
      user: session.user,
    });
    expect(host.secureStore.get("session_token")).toBe(session.token);
    expect(JSON.parse(host.secureStore.get("remembered_credentials")!)).toEqual({
      ident: "anna@example.test",
      password: "secret",
    });
    expect(JSON.stringify({ ...localStorage })).not.toContain("secret");
    expect(JSON.stringify({ ...localStorage })).not.toContain(session.token);
  });

  it("names the user after the trimmed login name when the answer has no user", async () => {
    host.service.respondWith("POST", "/api/auth/login", {
      status: 200,
      body: JSON.stringify({ token: "t9" }),
    });
    await expect(login(" +79990000001 ", " pw ")).resolves.toEqual({
      token: "t9",
      user: { name: "+79990000001" },
    });
    expect(host.service.calls[0].body).toEqual({ email: "+79990000001", password: " pw " });
  });

  it("still logs in when the secure store refuses writes", async () => {
    host.secureStoreFailure = "Хранилище заблокировано";
    await expect(login("anna", "secret")).resolves.toMatchObject({
      user: { name: "Анна Петрова" },
    });
  });

  it("fails with the service's message and stores nothing", async () => {
    await expect(login("anna", "wrong")).rejects.toThrow(new Error("Неверный логин или пароль."));
    expect(host.secureStore.size).toBe(0);
    expect(localStorage.getItem("kivo_messenger_session_v1")).toBeNull();
  });
});

describe("reloginWithRememberedCredentials", () => {
  it("logs in again with the remembered credentials", async () => {
    host.secureStore.set(
      "remembered_credentials",
      JSON.stringify({ ident: "anna", password: "secret" }),
    );
    const session = await reloginWithRememberedCredentials();
    expect(session?.token).toMatch(/^token-/);
    expect(host.secureStore.get("session_token")).toBe(session?.token);
  });

  it.each([
    ["nothing remembered", undefined],
    ["unparsable credentials", "{"],
    ["an empty password", JSON.stringify({ ident: "anna", password: "" })],
    ["rejected credentials", JSON.stringify({ ident: "anna", password: "changed" })],
  ])("yields none with %s", async (_label, stored) => {
    if (stored !== undefined) host.secureStore.set("remembered_credentials", stored);
    await expect(reloginWithRememberedCredentials()).resolves.toBeNull();
  });

  it("yields none when the host fails", async () => {
    host.secureStore.set(
      "remembered_credentials",
      JSON.stringify({ ident: "anna", password: "secret" }),
    );
    host.networkFailure = "Ошибка сети: нет соединения";
    await expect(reloginWithRememberedCredentials()).resolves.toBeNull();
  });
});

it("clearStoredSession forgets the stored login and the host's token", async () => {
  await login("anna", "secret");
  await clearStoredSession();
  expect(host.secureStore.size).toBe(0);
  expect(localStorage.getItem("kivo_messenger_session_v1")).toBeNull();
  expect(host.hostToken).toBe("");
});

it("clearStoredSession ignores store failures", async () => {
  localStorage.setItem("kivo_messenger_creds_v1", "{}");
  host.secureStoreFailure = "Хранилище заблокировано";
  await expect(clearStoredSession()).resolves.toBeUndefined();
  expect(localStorage.getItem("kivo_messenger_creds_v1")).toBeNull();
});

it.each([
  [{ name: "Анна", username: "anna" }, "Анна"],
  [{ name: "", username: "anna" }, "anna"],
  [{ email: "a@b" }, "Аккаунт"],
  [undefined, "Аккаунт"],
])("displayName(%j) is %s", (who, name) => {
  expect(displayName(who)).toBe(name);
});

it.each([
  [new Error("Неверный логин или пароль."), "Неверный логин или пароль."],
  ["Ошибка сети: нет соединения", "Ошибка сети: нет соединения"],
  [{ code: 1 }, "Ошибка входа."],
])("loginFailureText(%j) is %s", (failure, text) => {
  expect(loginFailureText(failure)).toBe(text);
});

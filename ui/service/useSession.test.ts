import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { preloadStoredSession } from "./session";
import { useSession } from "./useSession";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

async function loggedIn(onSignedOut = vi.fn()) {
  const hook = renderHook(() => useSession({ onSignedOut }));
  await waitFor(() => expect(hook.result.current.restoring).toBe(false));
  act(() => {
    hook.result.current.setLoginName(" anna ");
    hook.result.current.setPassword("secret");
  });
  await act(() => hook.result.current.submitLogin());
  expect(hook.result.current.session?.token).toMatch(/^token-/);
  return hook;
}

describe("restoring the stored session", () => {
  it("takes the read started before the first render, and only once", async () => {
    host.secureStore.set("session_token", "token-early");
    preloadStoredSession();
    const first = renderHook(() => useSession({}));
    await waitFor(() => expect(first.result.current.restoring).toBe(false));
    expect(first.result.current.session?.token).toBe("token-early");
    const reads = () =>
      host.commandsNamed("secure_store_get").filter((a) => a.key === "session_token").length;
    expect(reads()).toBe(1);

    // A later mount asks the store again instead of reusing the earlier answer.
    host.secureStore.delete("session_token");
    const second = renderHook(() => useSession({}));
    await waitFor(() => expect(second.result.current.restoring).toBe(false));
    expect(second.result.current.session).toBeNull();
    expect(reads()).toBe(2);
  });
});

describe("automatic re-login", () => {
  it("logs in again once with the remembered credentials", async () => {
    const { result } = await loggedIn();
    const first = result.current.session!;
    host.service.expireTokens();
    await act(() => result.current.handleUnauthorized(first));
    const second = result.current.session!;
    expect(second.token).not.toBe(first.token);
    expect(host.secureStore.get("session_token")).toBe(second.token);
    expect(result.current.loginError).toBeNull();
  });

  it("gives up when the session from the re-login is rejected before any list loaded", async () => {
    const onSignedOut = vi.fn();
    const { result } = await loggedIn(onSignedOut);
    await act(() => result.current.handleUnauthorized(result.current.session!));
    const logins = host.service.callsTo("POST", "/api/auth/login").length;
    await act(() => result.current.handleUnauthorized(result.current.session!));
    expect(host.service.callsTo("POST", "/api/auth/login")).toHaveLength(logins);
    expect(result.current.session).toBeNull();
    expect(result.current.loginError).toBe("Сессия истекла — войдите снова.");
    expect(host.secureStore.size).toBe(0);
    expect(host.hostToken).toBe("");
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });

  it("may log in again after a list was loaded with the re-login's session", async () => {
    const { result } = await loggedIn();
    await act(() => result.current.handleUnauthorized(result.current.session!));
    const renewed = result.current.session!;
    act(() => result.current.noteConversationsLoaded(renewed));
    await act(() => result.current.handleUnauthorized(renewed));
    expect(result.current.session).not.toBeNull();
    expect(result.current.session).not.toBe(renewed);
  });

  it("expires the session when the remembered credentials no longer work", async () => {
    const { result } = await loggedIn();
    host.service.accounts[0] = { ...host.service.accounts[0], password: "changed" };
    await act(() => result.current.handleUnauthorized(result.current.session!));
    expect(result.current.session).toBeNull();
    expect(result.current.loginError).toBe("Сессия истекла — войдите снова.");
    expect(localStorage.getItem("kivo_messenger_session_v1")).toBeNull();
  });

  it("ignores a rejection of a session that is no longer current", async () => {
    const { result } = await loggedIn();
    const old = result.current.session!;
    await act(() => result.current.submitLogin());
    const logins = host.service.callsTo("POST", "/api/auth/login").length;
    await act(() => result.current.handleUnauthorized(old));
    expect(host.service.callsTo("POST", "/api/auth/login")).toHaveLength(logins);
    expect(result.current.session).not.toBeNull();
  });
});

it("logout clears the store, the host's token and the password, keeping the login name", async () => {
  const onSignedOut = vi.fn();
  const { result } = await loggedIn(onSignedOut);
  act(() => result.current.togglePasswordVisible());
  host.hostToken = result.current.session!.token;
  await act(() => result.current.logout());
  expect(result.current.session).toBeNull();
  expect(result.current.guestPreview).toBe(false);
  expect(host.secureStore.has("session_token")).toBe(false);
  expect(host.secureStore.has("remembered_credentials")).toBe(false);
  expect(localStorage.getItem("kivo_messenger_session_v1")).toBeNull();
  expect(host.hostToken).toBe("");
  expect([result.current.loginName, result.current.password]).toEqual([" anna ", ""]);
  expect(result.current.passwordVisible).toBe(false);
  expect(onSignedOut).toHaveBeenCalledTimes(1);
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

// The proxy port is cached for the life of the page, so each test loads a fresh module.
async function freshHost() {
  vi.resetModules();
  return import("./host");
}

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

describe("invokeCommand", () => {
  it("resolves with the result and rejects with the host's string", async () => {
    const { invokeCommand } = await freshHost();
    host.secureStore.set("k", "v");
    await expect(invokeCommand("secure_store_get", { key: "k" })).resolves.toBe("v");
    await expect(invokeCommand("no_such_thing")).rejects.toBe("Command no_such_thing not found");
  });

  it("rejects when there is no host bridge", async () => {
    delete window.kivoHost;
    const { invokeCommand } = await freshHost();
    await expect(invokeCommand("get_media_proxy_port")).rejects.toBe(
      "Мост к приложению недоступен",
    );
  });
});

describe("setHostAuthToken", () => {
  it.each([
    ["a token", "tok-1", "tok-1"],
    ["none", null, ""],
  ])("hands over %s", async (_label, token, held) => {
    const { setHostAuthToken } = await freshHost();
    host.hostToken = "previous";
    await setHostAuthToken(token);
    expect(host.hostToken).toBe(held);
  });

  it("ignores a failing host", async () => {
    const { setHostAuthToken } = await freshHost();
    window.kivoHost = { ...host, invoke: () => Promise.reject("broken") };
    await expect(setHostAuthToken("t")).resolves.toBeUndefined();
  });
});

describe("resolveMediaUrl", () => {
  it.each([
    ["/v2/comm/v1/attachments/a1", "https://127.0.0.1:8443/v2/comm/v1/attachments/a1"],
    ["https://cdn.example.test/x.png?a=1&b=2", "https://cdn.example.test/x.png?a=1&b=2"],
    ["http://127.0.0.1:9/p", "http://127.0.0.1:9/p"],
  ])("loads %s straight from %s while the proxy is not listening", async (input, direct) => {
    const { resolveMediaUrl } = await freshHost();
    await expect(resolveMediaUrl(input)).resolves.toBe(direct);
  });

  it("switches to the proxy once it listens and asks no more after that", async () => {
    const { resolveMediaUrl } = await freshHost();
    await resolveMediaUrl("/a.png");
    host.mediaProxyPort = 41234;
    const absolute = "https://127.0.0.1:8443/v2/comm/v1/attachments/a 1?x=1&y=2";
    await expect(resolveMediaUrl("/v2/comm/v1/attachments/a 1?x=1&y=2")).resolves.toBe(
      `http://127.0.0.1:41234/media?url=${encodeURIComponent(absolute)}&key=test-proxy-key`,
    );
    const asked = host.commandsNamed("get_media_proxy_port").length;
    await resolveMediaUrl("https://cdn.example.test/b.png");
    await resolveMediaUrl("/c.png");
    expect(host.commandsNamed("get_media_proxy_port")).toHaveLength(asked);
    expect(host.commandsNamed("get_media_proxy_key")).toHaveLength(1);
  });

  it("shares one lookup between media resolved at the same time", async () => {
    const { resolveMediaUrl } = await freshHost();
    host.mediaProxyPort = 5000;
    const urls = await Promise.all(["/1", "/2", "/3"].map((p) => resolveMediaUrl(p)));
    expect(urls.every((u) => u.startsWith("http://127.0.0.1:5000/media?url="))).toBe(true);
    expect(host.commandsNamed("get_media_proxy_port")).toHaveLength(1);
  });

  it("rejects when the port cannot be asked, and asks again next time", async () => {
    const { resolveMediaUrl } = await freshHost();
    const working = host.invoke;
    window.kivoHost = { ...host, invoke: () => Promise.reject("Мост недоступен") };
    await expect(resolveMediaUrl("/a")).rejects.toBe("Мост недоступен");
    window.kivoHost = { ...host, invoke: working };
    host.mediaProxyPort = 7000;
    await expect(resolveMediaUrl("/a")).resolves.toMatch(/^http:\/\/127\.0\.0\.1:7000\//);
  });
});

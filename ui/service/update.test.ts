import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { checkClientUpdate, updaterSource } from "./update";

let host: FakeHost;
let fetchMock: ReturnType<typeof vi.fn>;

function versionFile(status: number, body: string): void {
  fetchMock.mockImplementation(async () => new Response(body, { status }));
}

const newer = {
  rid: 9,
  currentVersion: "0.1.0",
  version: "0.2.0",
  date: "2026-12-01T10:00:00Z",
  body: "Исправления",
  rawJson: { version: "0.2.0" },
};

beforeEach(() => {
  host = installFakeHost();
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("checkClientUpdate", () => {
  it("offers the updater's newer release with an install action", async () => {
    host.updaterAnswer = newer;
    const result = await checkClientUpdate("https://127.0.0.1:8443");
    expect(result).toMatchObject({
      clientVersion: "0.1.0",
      latestClientVersion: "0.2.0",
      hasClientUpdate: true,
      source: updaterSource,
    });
    expect(result.downloadUrl).toBeUndefined();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(host.installedUpdates).toEqual([]);
    await result.installUpdate?.();
    expect(host.installedUpdates).toEqual([9]);
  });

  it.each([
    ["no update from the updater", null],
    ["a failing updater", { reject: "Command updater_check not allowed by ACL" }],
  ])("with %s and an equal version file answers from the server", async (_label, answer) => {
    host.updaterAnswer = answer;
    versionFile(200, JSON.stringify({ version: "0.1.0", desktopUrl: "https://127.0.0.1:8443/d" }));
    const result = await checkClientUpdate("https://127.0.0.1:8443/");
    expect(fetchMock).toHaveBeenCalledWith(
      "https://127.0.0.1:8443/releases/messenger-version.json",
      expect.objectContaining({ signal: expect.any(AbortSignal) }),
    );
    expect(result).toMatchObject({
      latestClientVersion: "0.1.0",
      hasClientUpdate: false,
      source: "server",
      downloadUrl: "https://127.0.0.1:8443/d",
    });
    expect(result.installUpdate).toBeUndefined();
  });

  it.each([
    [{ version: "0.0.9" }, "0.0.9", true, "https://127.0.0.1:8443/download"],
    [{ version: 2 }, "2", true, "https://127.0.0.1:8443/download"],
    [{ desktopUrl: "https://x.test/d" }, "0.1.0", false, "https://x.test/d"],
    [
      { version: "", androidApkUrl: "https://x.test/a", desktopUrl: "https://x.test/d" },
      "0.1.0",
      false,
      "https://x.test/a",
    ],
    [{ androidApkUrl: "", desktopUrl: "" }, "0.1.0", false, "https://127.0.0.1:8443/download"],
    [null, "0.1.0", false, "https://127.0.0.1:8443/download"],
  ])("reads the version file %j by plain text", async (file, latest, announced, downloadUrl) => {
    versionFile(200, JSON.stringify(file));
    const result = await checkClientUpdate("https://127.0.0.1:8443");
    expect(result).toMatchObject({
      latestClientVersion: latest,
      hasClientUpdate: announced,
      downloadUrl,
      source: "server",
    });
    expect(result.installUpdate).toBeUndefined();
  });

  it.each([
    ["a non-2xx status", () => versionFile(404, JSON.stringify({ version: "9.9.9" }))],
    ["a body that is not JSON", () => versionFile(200, "<html>")],
    ["a network failure", () => fetchMock.mockRejectedValue(new TypeError("Load failed"))],
  ])("falls back locally on %s", async (_label, arrange) => {
    arrange();
    await expect(checkClientUpdate("")).resolves.toMatchObject({
      clientVersion: "0.1.0",
      latestClientVersion: "0.1.0",
      hasClientUpdate: false,
      downloadUrl: "https://127.0.0.1:8443/download",
      source: "local-fallback",
    });
  });

  it("gives up on a version file that answers after five seconds", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((resolve) => {
          signal = init.signal ?? undefined;
          setTimeout(
            () => resolve(new Response(JSON.stringify({ version: "0.3.0" }), { status: 200 })),
            5000,
          );
        }),
    );
    const pending = checkClientUpdate("https://127.0.0.1:8443");
    await vi.advanceTimersByTimeAsync(5000);
    await expect(pending).resolves.toMatchObject({
      latestClientVersion: "0.1.0",
      hasClientUpdate: false,
      source: "local-fallback",
    });
    expect(signal?.aborted).toBe(true);
  });

  it.each([
    [new Date(2026, 11, 16, 7, 5), "07:05"],
    [new Date(2026, 11, 16, 19, 45), "19:45"],
  ])("labels the check at %s with the local 24-hour time %s", async (now, label) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now);
    versionFile(200, "{}");
    const result = await checkClientUpdate("https://127.0.0.1:8443");
    expect(result.checkedAt).toBe(label);
  });
});

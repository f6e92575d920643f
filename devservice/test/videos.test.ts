import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { KNOWN_PREVIEWS } from "../src/seed.ts";
import { PASSWORDS, startService } from "./harness.ts";

// What the client takes from a link for its preview lookup: provider and media id.
const LINKS: Array<[string, RegExp]> = [
  ["youtube", /https:\/\/(?:www\.)?youtube\.com\/watch\?v=([\w-]{11})/g],
  ["rutube", /https:\/\/rutube\.ru\/video\/([a-f0-9]{32})\//g],
  ["vk", /https:\/\/vk\.com\/(?:video|clip)(-?\d+_\d+)/g],
  ["instagram", /https:\/\/www\.instagram\.com\/(?:p|reel)\/([\w-]+)\//g],
];

describe("demo messages with outside videos", () => {
  let svc: Awaited<ReturnType<typeof startService>>;
  let anna: string;

  before(async () => {
    svc = await startService();
    anna = (await svc.login("anna", PASSWORDS.anna)).token;
  });
  after(() => svc.close());

  test("link a video of every provider, and the service knows the preview of each it answers for", async () => {
    const { conversations } = (
      await svc.request("GET", "/v2/comm/v1/conversations", { token: anna })
    ).json;
    const found = new Map<string, Set<string>>();
    for (const c of conversations) {
      const { messages } = (
        await svc.request("GET", `/v2/comm/v1/conversations/${c.id}/messages`, { token: anna })
      ).json;
      for (const m of messages) {
        for (const [provider, pattern] of LINKS) {
          for (const match of String(m.body ?? "").matchAll(pattern)) {
            if (!found.has(provider)) found.set(provider, new Set());
            found.get(provider)!.add(match[1]);
          }
        }
      }
    }
    assert.deepEqual([...found.keys()].sort(), ["instagram", "rutube", "vk", "youtube"]);
    // YouTube's preview never comes from the service; every other one does, with its own title.
    for (const [provider, ids] of found) {
      if (provider === "youtube") continue;
      for (const mediaId of ids) {
        const answer = await svc.request("POST", "/v2/comm/external-media/preview", {
          token: anna,
          body: { provider, media_id: mediaId },
        });
        assert.equal(answer.status, 200, mediaId);
        assert.equal(answer.json.title, KNOWN_PREVIEWS[`${provider}:${mediaId}`], mediaId);
        assert.match(answer.json.thumbnail_url, /^https:\/\/127\.0\.0\.1:\d+\//);
      }
    }
  });
});

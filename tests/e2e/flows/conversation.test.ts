import assert from "node:assert/strict";
import { proxied } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { sleep } from "../harness/processes.ts";
import { colourCount, fingerprint, largestDifference, readPng, type Rect } from "../harness/png.ts";
import type { ServiceAttachment } from "../harness/service.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };

interface ServiceMessage {
  id: string;
  is_own: boolean;
  sender_name: string;
  attachments: ServiceAttachment[];
}

/** The first conversation of the user that holds a message with one image and a video. */
async function conversationWithMedia(e2e: E2E, token: string) {
  const list = await e2e.service.api<{ conversations: { id: string; title: string }[] }>(
    "GET",
    "/v2/comm/v1/conversations",
    token,
  );
  for (const conv of list.body.conversations) {
    const answer = await e2e.service.api<{ messages: ServiceMessage[] }>(
      "GET",
      `/v2/comm/v1/conversations/${conv.id}/messages?limit=100`,
      token,
    );
    const messages = answer.body.messages;
    const all = messages.flatMap((m) => m.attachments);
    const image = messages
      .map((m) => m.attachments.filter((a) => a.media_type.startsWith("image/")))
      .find((images) => images.length === 1)?.[0];
    const video = all.find((a) => a.media_type.startsWith("video/"));
    if (image && video) return { conv, messages, image, video };
  }
  throw new Error("no conversation of the seed has a single image and a video");
}

e2eTest(
  import.meta.filename,
  "an open conversation shows its messages; its image comes through the media proxy and its video seeks",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);
    const { conv, messages, image, video } = await conversationWithMedia(e2e, token);

    await app.click(".tg-chat-row .tg-chat-title", conv.title);
    await app.waitFor(
      "the conversation's messages",
      "return document.querySelectorAll('.tg-messages .tg-msg-row').length === arguments[0]",
      [messages.length],
    );
    await app.element(".tg-chat-row.active .tg-chat-title", conv.title);
    // Rows follow the service's order: own messages on the right, others' with their sender.
    const rows = await app.run<{ out: boolean; sender: string | null }[]>(
      `return [...document.querySelectorAll(".tg-messages .tg-msg-row")].map((row) => ({
         out: row.classList.contains("out"),
         sender: row.querySelector(".tg-msg-sender")?.textContent ?? null,
       }));`,
    );
    assert.deepEqual(
      rows,
      messages.map((m) => ({ out: m.is_own, sender: m.is_own ? null : m.sender_name })),
    );

    // The image: a media proxy URL of the host's own port, relaying the attachment's service URL.
    const port = await app.runAsync<number>(
      "const done = arguments[0]; window.kivoHost.invoke('get_media_proxy_port').then(done, done);",
    );
    assert.ok(Number.isInteger(port) && port > 0, `media proxy port ${port}`);
    const img = await app.waitFor<{ src: string; width: number; height: number }>(
      "the image to load and decode",
      `const img = [...document.querySelectorAll("img.tg-media-img")]
         .find((e) => e.alt === arguments[0]);
       if (!img || !img.complete || img.naturalWidth === 0) return null;
       return { src: img.getAttribute("src"), width: img.naturalWidth, height: img.naturalHeight };`,
      [image.filename],
    );
    const relayed = proxied(img.src);
    assert.equal(relayed.port, port);
    assert.equal(relayed.url, e2e.service.baseUrl + image.url);
    await e2e.service.waitForRequest(
      `the image ${image.url}`,
      (r) => r.method === "GET" && r.path === image.url && r.status === 200,
    );
    // Its pixels: the size of the service's file, and on screen the picture of that file.
    const source = readPng(await e2e.service.raw(image.url, token));
    assert.deepEqual([img.width, img.height], [source.width, source.height]);
    assert.ok(colourCount(source) > 1, "the seed image is not a single colour");
    // The list scrolls smoothly to its end when it fills, and a frame on screen may lag behind
    // the layout: compare until the picture shows where the image element is.
    const fileFingerprint = fingerprint(source, 8, 5);
    let difference = Infinity;
    for (const deadline = Date.now() + 30_000; difference >= 24 && Date.now() < deadline;) {
      const drawn = await app.run<Rect | null>(
        `const img = [...document.querySelectorAll("img.tg-media-img")]
           .find((e) => e.alt === arguments[0]);
         const r = img.getBoundingClientRect();
         if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) {
           img.scrollIntoView({ block: "center", behavior: "instant" });
           return null;
         }
         // object-fit: contain draws the picture centred at the largest size that fits.
         const scale = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
         const width = img.naturalWidth * scale, height = img.naturalHeight * scale;
         const dpr = devicePixelRatio;
         return { x: (r.left + (r.width - width) / 2) * dpr, y: (r.top + (r.height - height) / 2) * dpr,
                  width: width * dpr, height: height * dpr };`,
        image.filename,
      );
      if (drawn) {
        const screen = readPng(await app.screenshot());
        difference = largestDifference(fileFingerprint, fingerprint(screen, 8, 5, drawn));
      }
      if (difference >= 24) await sleep(200);
    }
    assert.ok(difference < 24, `the image on screen differs from the file by ${difference}`);

    // The video: proxied too, and it seeks by byte ranges the service answers with 206.
    const videoSrc = await app.waitFor<string>(
      "the video element",
      `const v = document.querySelector("video.tg-media-video");
       return v && v.readyState >= 1 && Number.isFinite(v.duration) && v.duration > 0
         ? v.getAttribute("src") : null;`,
      [],
      60_000,
    );
    assert.ok(videoSrc.endsWith("#t=0.1"), videoSrc);
    assert.equal(proxied(videoSrc).url, e2e.service.baseUrl + video.url);
    const seek = await app.runAsync<{ target: number; time: number; seekable: number }>(
      `const done = arguments[0];
       const v = document.querySelector("video.tg-media-video");
       const target = Math.round(v.duration * 0.75 * 10) / 10;
       v.addEventListener("seeked", () => done({
         target, time: v.currentTime, seekable: v.seekable.length ? v.seekable.end(0) : 0,
       }), { once: true });
       v.currentTime = target;`,
    );
    assert.ok(Math.abs(seek.time - seek.target) < 0.5, JSON.stringify(seek));
    assert.ok(seek.seekable >= seek.target, JSON.stringify(seek));
    // A byte range of the element's own source comes back as 206 with exactly those bytes, and
    // the service answered it as a range request.
    const part = await app.runAsync<{ status: number; bytes: number[] } | string>(
      `const [src, done] = arguments;
       fetch(src.replace(/#.*$/, ""), { headers: { Range: "bytes=100-199" } })
         .then(async (r) => done({ status: r.status, bytes: [...new Uint8Array(await r.arrayBuffer())] }))
         .catch((e) => done(String(e)));`,
      videoSrc,
    );
    assert.ok(typeof part === "object", String(part));
    assert.equal(part.status, 206);
    const file = await e2e.service.raw(video.url, token);
    assert.deepEqual(part.bytes, [...file.subarray(100, 200)]);
    await e2e.service.waitForRequest(
      `a range request for ${video.url}`,
      (r) => r.method === "GET" && r.path === video.url && r.status === 206,
    );
  },
);

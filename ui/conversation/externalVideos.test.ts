import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { extractExternalVideos, lookupVideoPreview, type ExternalVideo } from "./externalVideos";

type Expected = Pick<ExternalVideo, "provider" | "mediaId" | "sourceUrl" | "embedUrl">;

const youtube = (id: string): Expected => ({
  provider: "youtube",
  mediaId: id,
  sourceUrl: `https://www.youtube.com/watch?v=${id}`,
  embedUrl: `https://www.youtube.com/embed/${id}?autoplay=1&playsinline=1`,
});

const RUTUBE_ID = "c6cc4d620b1d4338901770a44b3e82f4";

describe("extractExternalVideos", () => {
  it.each<[string, string, Expected[]]>([
    [
      "a watch link with an extra parameter and the short link to it give one card",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42 и https://youtu.be/dQw4w9WgXcQ",
      [youtube("dQw4w9WgXcQ")],
    ],
    ["a 10-character id is no video", "https://youtu.be/dQw4w9WgXc", []],
    ["a 12-character id is no video", "https://www.youtube.com/watch?v=dQw4w9WgXcQQ", []],
    ["shorts", "https://youtube.com/shorts/aB3_-9xYz01", [youtube("aB3_-9xYz01")]],
    ["shorts with /", "https://youtube.com/shorts/aB3_-9xYz01/", [youtube("aB3_-9xYz01")]],
    ["embed", "https://www.youtube.com/embed/aB3_-9xYz02", [youtube("aB3_-9xYz02")]],
    ["embed with /", "https://www.youtube.com/embed/aB3_-9xYz02/", [youtube("aB3_-9xYz02")]],
    ["live on the mobile host", "https://m.youtube.com/live/aB3_-9xYz03", [youtube("aB3_-9xYz03")]],
    ["live with /", "https://M.YouTube.com/live/aB3_-9xYz03/", [youtube("aB3_-9xYz03")]],
    ["a deeper embed path is no video", "https://www.youtube.com/embed/aB3_-9xYz02/x", []],
    [
      "a private RUTUBE video keeps its key, percent-encoded",
      `https://rutube.ru/video/private/${RUTUBE_ID}/?p=a+b/c`,
      [
        {
          provider: "rutube",
          mediaId: RUTUBE_ID,
          sourceUrl: `https://rutube.ru/video/private/${RUTUBE_ID}/?p=a+b/c`,
          embedUrl: `https://rutube.ru/play/embed/${RUTUBE_ID}/?p=a%20b%2Fc`,
        },
      ],
    ],
    [
      "a RUTUBE key with characters to escape",
      `https://www.rutube.ru/video/private/${RUTUBE_ID}?p=k%26y%3D1`,
      [
        {
          provider: "rutube",
          mediaId: RUTUBE_ID,
          sourceUrl: `https://www.rutube.ru/video/private/${RUTUBE_ID}?p=k%26y%3D1`,
          embedUrl: `https://rutube.ru/play/embed/${RUTUBE_ID}/?p=k%26y%3D1`,
        },
      ],
    ],
    [
      "RUTUBE without the key ends in the id and /; upper-case hex kept as written",
      "https://rutube.ru/shorts/C6CC4D620B1D4338901770A44B3E82F4",
      [
        {
          provider: "rutube",
          mediaId: "C6CC4D620B1D4338901770A44B3E82F4",
          sourceUrl: "https://rutube.ru/shorts/C6CC4D620B1D4338901770A44B3E82F4",
          embedUrl: "https://rutube.ru/play/embed/C6CC4D620B1D4338901770A44B3E82F4/",
        },
      ],
    ],
    ["RUTUBE with 31 hex digits", `https://rutube.ru/video/${RUTUBE_ID.slice(1)}/`, []],
    [
      "a VK video of a negative owner",
      "https://vk.com/video-220754053_456239017",
      [
        {
          provider: "vk",
          mediaId: "-220754053_456239017",
          sourceUrl: "https://vk.com/video-220754053_456239017",
          embedUrl: "https://vkvideo.ru/video_ext.php?oid=-220754053&id=456239017&autoplay=0",
        },
      ],
    ],
    [
      "a VK clip",
      "https://vkvideo.ru/clip-1_2/",
      [
        {
          provider: "vk",
          mediaId: "-1_2",
          sourceUrl: "https://vkvideo.ru/clip-1_2/",
          embedUrl: "https://vkvideo.ru/clip_ext.php?oid=-1&id=2&autoplay=0",
        },
      ],
    ],
    [
      "a VK player link with its hash",
      "https://www.vk.ru/video_ext.php?oid=5&id=7&hash=ab+c",
      [
        {
          provider: "vk",
          mediaId: "5_7",
          sourceUrl: "https://www.vk.ru/video_ext.php?oid=5&id=7&hash=ab+c",
          embedUrl: "https://vkvideo.ru/video_ext.php?oid=5&id=7&autoplay=0&hash=ab%20c",
        },
      ],
    ],
    ["a VK player link without oid", "https://vk.com/video_ext.php?id=7&hash=1", []],
    ["a VK player link without id", "https://vk.com/clip_ext.php?oid=5", []],
    [
      "an owner of 20 digits",
      "https://vk.com/video12345678901234567890_1",
      [
        {
          provider: "vk",
          mediaId: "12345678901234567890_1",
          sourceUrl: "https://vk.com/video12345678901234567890_1",
          embedUrl: "https://vkvideo.ru/video_ext.php?oid=12345678901234567890&id=1&autoplay=0",
        },
      ],
    ],
    ["an owner of 21 digits", "https://vk.com/video-123456789012345678901_1", []],
    [
      "an owner of 21 digits in a player link",
      "https://vk.com/video_ext.php?oid=123456789012345678901&id=1",
      [],
    ],
    [
      "an Instagram reel ending in /embed/ drops it from the source",
      "https://instagram.com/reel/Cx7KivoDemo/embed/",
      [
        {
          provider: "instagram",
          mediaId: "Cx7KivoDemo",
          sourceUrl: "https://www.instagram.com/reel/Cx7KivoDemo/",
          embedUrl: "https://www.instagram.com/reel/Cx7KivoDemo/embed/",
        },
      ],
    ],
    [
      "an Instagram post without the trailing /",
      "https://www.instagram.com/p/C9kivo-Rel_1",
      [
        {
          provider: "instagram",
          mediaId: "C9kivo-Rel_1",
          sourceUrl: "https://www.instagram.com/p/C9kivo-Rel_1/",
          embedUrl: "https://www.instagram.com/p/C9kivo-Rel_1/embed/",
        },
      ],
    ],
    ["an Instagram profile", "https://www.instagram.com/kivo/", []],
    [
      "a link in parentheses ends at the parenthesis",
      "(см. https://youtu.be/aB3_-9xYz04)",
      [youtube("aB3_-9xYz04")],
    ],
    [
      "a link ends at > and ]",
      "<https://youtu.be/aB3_-9xYz05>[https://youtu.be/aB3_-9xYz06]",
      [youtube("aB3_-9xYz05"), youtube("aB3_-9xYz06")],
    ],
    ["http:// to a known provider", "http://www.youtube.com/watch?v=dQw4w9WgXcQ", []],
    ["a look-alike host", "https://youtube.com.example.org/watch?v=dQw4w9WgXcQ", []],
    ["a link that does not parse", "https://[youtube.com/watch?v=dQw4w9WgXcQ", []],
    ["no link at all", "просто текст про youtube.com/watch", []],
  ])("%s", (_name, text, expected) => {
    const found = extractExternalVideos(text).map(({ provider, mediaId, sourceUrl, embedUrl }) => ({
      provider,
      mediaId,
      sourceUrl,
      embedUrl,
    }));
    expect(found).toEqual(expected);
  });

  it("keeps the order of first appearance across providers and names each provider", () => {
    const text =
      "https://www.instagram.com/p/abc/ https://vk.com/video1_2 " +
      `https://rutube.ru/video/${RUTUBE_ID}/ https://youtu.be/dQw4w9WgXcQ https://vk.com/video1_2/`;
    expect(extractExternalVideos(text).map((v) => [v.provider, v.providerName])).toEqual([
      ["instagram", "Instagram"],
      ["vk", "VK Видео"],
      ["rutube", "RUTUBE"],
      ["youtube", "YouTube"],
    ]);
  });
});

describe("lookupVideoPreview", () => {
  let host: FakeHost;
  let token: string;
  beforeEach(() => {
    host = installFakeHost();
    token = host.service.issueToken();
  });

  const previewCalls = () => host.service.callsTo("POST", "/v2/comm/external-media/preview");
  // The cache lives as long as the module; each test uses videos of its own.
  const rutube = (id: string) => extractExternalVideos(`https://rutube.ru/video/${id}/`)[0];

  it("builds YouTube's preview without asking anyone", async () => {
    const [video] = extractExternalVideos("https://youtu.be/yTpreview01");
    expect(await lookupVideoPreview(video, token)).toEqual({
      thumbnailUrl: "https://i.ytimg.com/vi/yTpreview01/hqdefault.jpg",
      title: "YouTube Видео",
    });
    expect(host.commands).toEqual([]);
  });

  it("asks the service once when the first answer came before the second card asked", async () => {
    const video = rutube("a".repeat(32));
    const first = await lookupVideoPreview(video, token);
    expect(first).toEqual({
      thumbnailUrl: `/v2/comm/external-media/thumb/${"a".repeat(32)}.jpg`,
      title: `Видео ${"a".repeat(32)}`,
    });
    expect(await lookupVideoPreview(rutube("a".repeat(32)), token)).toEqual(first);
    expect(previewCalls().map((c) => [c.token, c.body])).toEqual([
      [token, { provider: "rutube", media_id: "a".repeat(32) }],
    ]);
  });

  const previewPath = "/v2/comm/external-media/preview";
  it.each<[string, number, (host: FakeHost) => void]>([
    [
      "an unsuccessful status",
      1,
      (h) => h.service.respondWith("POST", previewPath, { status: 502, body: "{}" }),
    ],
    [
      "an empty body",
      2,
      (h) => h.service.respondWith("POST", previewPath, { status: 200, body: "" }),
    ],
    [
      "a body that is not JSON",
      3,
      (h) => h.service.respondWith("POST", previewPath, { status: 200, body: "<p>" }),
    ],
    ["a host failure", 4, (h) => (h.networkFailure = "Ошибка сети")],
  ])("keeps nothing after %s, so the next card asks again", async (_name, n, fail) => {
    const [video] = extractExternalVideos(`https://vk.com/video-9_${n}`);
    fail(host);
    expect(await lookupVideoPreview(video, token)).toEqual({ thumbnailUrl: "", title: "" });
    host.networkFailure = null;
    expect(await lookupVideoPreview(video, token)).toEqual({
      thumbnailUrl: `/v2/comm/external-media/thumb/-9_${n}.jpg`,
      title: `Видео -9_${n}`,
    });
    expect(host.commandsNamed("kivo_fetch")).toHaveLength(2);
  });

  it("keeps a found preview even when both of its fields are empty", async () => {
    const video = rutube("c".repeat(32));
    host.service.respondWith("POST", "/v2/comm/external-media/preview", {
      status: 200,
      body: JSON.stringify({ thumbnail_url: null }),
    });
    expect(await lookupVideoPreview(video, token)).toEqual({ thumbnailUrl: "", title: "" });
    expect(await lookupVideoPreview(video, token)).toEqual({ thumbnailUrl: "", title: "" });
    expect(previewCalls()).toHaveLength(1);
  });
});

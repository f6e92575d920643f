import { fetchExternalPreview } from "../service/media";
import { textLinks } from "./textLinks";

export type VideoProvider = "youtube" | "rutube" | "vk" | "instagram";

/** A link to a video on an outside site, with the player that site offers for embedding. */
export interface ExternalVideo {
  provider: VideoProvider;
  providerName: string;
  mediaId: string;
  /** What a browser opens: normalised for YouTube and Instagram, as written for RUTUBE and VK. */
  sourceUrl: string;
  /** The embeddable player; also what makes two records of one text the same video. */
  embedUrl: string;
}

export interface VideoPreview {
  thumbnailUrl: string;
  title: string;
}

interface ProviderHosts {
  /** Host names whose links belong to the provider. */
  recognised: readonly string[];
  /** The host whose whole path is a YouTube id. */
  shortLink?: string;
  /** Host of the normalised source link (RUTUBE and VK keep the link as written). */
  source?: string;
  embed: string;
  /** Where YouTube's thumbnails live. */
  images?: string;
}

// Every outside host the UI knows of, in one place.
const hosts: Record<VideoProvider, ProviderHosts> = {
  youtube: {
    recognised: ["youtube.com", "www.youtube.com", "m.youtube.com", "youtu.be"],
    shortLink: "youtu.be",
    source: "www.youtube.com",
    embed: "www.youtube.com",
    images: "i.ytimg.com",
  },
  rutube: {
    recognised: ["rutube.ru", "www.rutube.ru"],
    embed: "rutube.ru",
  },
  vk: {
    recognised: ["vk.com", "www.vk.com", "vk.ru", "www.vk.ru", "vkvideo.ru", "www.vkvideo.ru"],
    embed: "vkvideo.ru",
  },
  instagram: {
    recognised: ["instagram.com", "www.instagram.com"],
    source: "www.instagram.com",
    embed: "www.instagram.com",
  },
};

const providerNames: Record<VideoProvider, string> = {
  youtube: "YouTube",
  rutube: "RUTUBE",
  vk: "VK Видео",
  instagram: "Instagram",
};

function providerOf(url: URL): VideoProvider | null {
  const name = url.hostname.toLowerCase();
  for (const provider of Object.keys(hosts) as VideoProvider[]) {
    if (hosts[provider].recognised.includes(name)) return provider;
  }
  return null;
}

const YOUTUBE_PATH = /^\/(?:shorts|embed|live)\/([^/]+)\/?$/;
const YOUTUBE_ID = /^[\w-]{11}$/;
const RUTUBE_PATH = /^\/(?:video\/(?:private\/)?|shorts\/|play\/embed\/)([a-f0-9]{32})\/?$/i;
const VK_PATH = /^\/(?:video|clip)(-?\d+)_(\d+)\/?$/;
const VK_OWNER = /^-?\d{1,20}$/;
const VK_VIDEO = /^\d{1,20}$/;
const INSTAGRAM_PATH = /^\/(p|reel)\/([\w-]{1,100})(?:\/embed)?\/?$/;

function nonEmptyParam(url: URL, name: string): string | null {
  const value = url.searchParams.get(name);
  return value === null || value === "" ? null : value;
}

function youtubeVideo(url: URL, host: ProviderHosts): ExternalVideo | null {
  let id: string | null;
  if (host.shortLink !== undefined && url.hostname.toLowerCase() === host.shortLink) {
    id = /^\/([^/]*)\/?$/.exec(url.pathname)?.[1] ?? null;
  } else if (url.pathname === "/watch") {
    id = url.searchParams.get("v");
  } else {
    id = YOUTUBE_PATH.exec(url.pathname)?.[1] ?? null;
  }
  if (id === null || !YOUTUBE_ID.test(id)) return null;
  return {
    provider: "youtube",
    providerName: providerNames.youtube,
    mediaId: id,
    sourceUrl: `https://${host.source ?? host.embed}/watch?v=${id}`,
    embedUrl: `https://${host.embed}/embed/${id}?autoplay=1&playsinline=1`,
  };
}

function rutubeVideo(url: URL, written: string, host: ProviderHosts): ExternalVideo | null {
  const id = RUTUBE_PATH.exec(url.pathname)?.[1];
  if (id === undefined) return null;
  const key = nonEmptyParam(url, "p");
  return {
    provider: "rutube",
    providerName: providerNames.rutube,
    mediaId: id,
    sourceUrl: written,
    embedUrl:
      `https://${host.embed}/play/embed/${id}/` +
      (key === null ? "" : `?p=${encodeURIComponent(key)}`),
  };
}

function vkVideo(url: URL, written: string, host: ProviderHosts): ExternalVideo | null {
  const path = url.pathname;
  let owner: string | null = null;
  let video: string | null = null;
  const inPath = VK_PATH.exec(path);
  if (inPath) {
    [, owner, video] = inPath;
  } else if (path === "/video_ext.php" || path === "/clip_ext.php") {
    owner = url.searchParams.get("oid");
    video = url.searchParams.get("id");
  }
  if (owner === null || video === null || !VK_OWNER.test(owner) || !VK_VIDEO.test(video)) {
    return null;
  }
  const kind = path.startsWith("/clip") ? "clip" : "video";
  const hash = nonEmptyParam(url, "hash");
  return {
    provider: "vk",
    providerName: providerNames.vk,
    mediaId: `${owner}_${video}`,
    sourceUrl: written,
    embedUrl:
      `https://${host.embed}/${kind}_ext.php?oid=${owner}&id=${video}&autoplay=0` +
      (hash === null ? "" : `&hash=${encodeURIComponent(hash)}`),
  };
}

function instagramVideo(url: URL, host: ProviderHosts): ExternalVideo | null {
  const found = INSTAGRAM_PATH.exec(url.pathname);
  if (!found) return null;
  const [, kind, id] = found;
  const sourceUrl = `https://${host.source ?? host.embed}/${kind}/${id}/`;
  return {
    provider: "instagram",
    providerName: providerNames.instagram,
    mediaId: id,
    sourceUrl,
    embedUrl: `${sourceUrl}embed/`,
  };
}

function videoOfLink(written: string): ExternalVideo | null {
  let url: URL;
  try {
    url = new URL(written);
  } catch {
    return null;
  }
  if (url.protocol !== "https:") return null;
  const provider = providerOf(url);
  if (provider === null) return null;
  const host = hosts[provider];
  switch (provider) {
    case "youtube":
      return youtubeVideo(url, host);
    case "rutube":
      return rutubeVideo(url, written, host);
    case "vk":
      return vkVideo(url, written, host);
    case "instagram":
      return instagramVideo(url, host);
  }
}

const noVideos: readonly ExternalVideo[] = Object.freeze([]);

/**
 * The outside videos linked from a message text, in order of first appearance, one per embed
 * URL. Every message runs through this on every render: a text without a link costs one scan and
 * allocates nothing.
 */
export function extractExternalVideos(text: string): readonly ExternalVideo[] {
  if (!text.includes("http")) return noVideos;
  let videos: ExternalVideo[] | null = null;
  for (const link of textLinks(text)) {
    const video = videoOfLink(link);
    if (video === null) continue;
    videos ??= [];
    if (!videos.some((seen) => seen.embedUrl === video.embedUrl)) videos.push(video);
  }
  return videos ?? noVideos;
}

// Previews for the life of the page, shared by every card; only answers the service gave.
const videoPreviewCache = new Map<string, VideoPreview>();

const noPreview: VideoPreview = { thumbnailUrl: "", title: "" };

/**
 * The thumbnail and title of a video. YouTube's follow a fixed pattern; the others come from the
 * messenger service and are kept only when it found them, so a failed lookup is tried again by
 * the next card that asks. Never fails.
 */
export async function lookupVideoPreview(
  video: ExternalVideo,
  token: string,
): Promise<VideoPreview> {
  const key = `${video.provider}:${video.mediaId}`;
  const cached = videoPreviewCache.get(key);
  if (cached) return cached;
  if (video.provider === "youtube") {
    const preview = {
      thumbnailUrl: `https://${hosts.youtube.images}/vi/${video.mediaId}/hqdefault.jpg`,
      title: "YouTube Видео",
    };
    videoPreviewCache.set(key, preview);
    return preview;
  }
  const answer = await fetchExternalPreview(
    token === "" ? null : token,
    video.provider,
    video.mediaId,
  );
  if (!answer.found) return noPreview;
  const preview = { thumbnailUrl: answer.thumbnailUrl, title: answer.title };
  videoPreviewCache.set(key, preview);
  return preview;
}

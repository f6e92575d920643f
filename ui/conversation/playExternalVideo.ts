import { invokeCommand } from "../platform/host";
import type { ExternalVideo } from "./externalVideos";

/**
 * Plays a video from its card. VK videos open in a window of the host with the provider's own
 * page; when that window cannot be opened, and for every other provider, `openPlayer` shows the
 * in-app player.
 */
export async function playExternalVideo(
  video: ExternalVideo,
  title: string,
  openPlayer: (video: ExternalVideo, title: string) => void,
): Promise<void> {
  if (video.provider !== "vk") {
    openPlayer(video, title);
    return;
  }
  try {
    await invokeCommand("open_video_window", {
      url: video.sourceUrl,
      title: title || video.providerName,
    });
  } catch {
    openPlayer(video, title);
  }
}

import { memo, useEffect, useState } from "react";
import type { ChatItem } from "../service/chatRecord";
import { serviceBaseUrl } from "../platform/config";
import { resolveMediaUrl } from "../platform/host";

export interface ChatAvatarProps {
  chat: Pick<ChatItem, "initials" | "color" | "avatarUrl" | "online">;
  size?: number;
  fontSize?: number;
  showOnline?: boolean;
}

// Search filtering unmounts and remounts rows on every keystroke; without this a remounted row
// would show its initials for a frame, ask the host again and then swap the picture back in.
// Only answers through the media proxy are kept: the proxy's address is fixed for the page,
// whereas a direct answer is what the host gives before the proxy is up.
const resolvedAvatars = new Map<string, string>();

function isProxied(source: string, url: string): boolean {
  return url !== source && url !== serviceBaseUrl + source;
}

interface Answer {
  source: string;
  url: string;
}

function useAvatarUrl(source: string | undefined): string | null {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const known = source ? resolvedAvatars.get(source) : undefined;
  useEffect(() => {
    if (!source || resolvedAvatars.has(source)) return;
    let live = true;
    resolveMediaUrl(source).then(
      (url) => {
        if (isProxied(source, url)) resolvedAvatars.set(source, url);
        if (live) setAnswer({ source, url });
      },
      () => {
        // Without a URL the avatar keeps its initials; there is no retry.
      },
    );
    return () => {
      live = false;
    };
  }, [source]);
  if (known !== undefined) return known;
  return answer !== null && answer.source === source ? answer.url : null;
}

export const ChatAvatar = memo(function ChatAvatar({
  chat,
  size = 46,
  fontSize = 16,
  showOnline = false,
}: ChatAvatarProps) {
  const url = useAvatarUrl(chat.avatarUrl);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const showImage = url !== null && url !== failedUrl;
  return (
    // Beside the conversation's name wherever it appears: the initials would only repeat it.
    <div
      className="tg-avatar"
      aria-hidden="true"
      style={{ width: size, height: size, minWidth: size, fontSize, background: chat.color }}
    >
      {showImage ? (
        <img className="tg-avatar-img" src={url} alt="" onError={() => setFailedUrl(url)} />
      ) : (
        chat.initials
      )}
      {showOnline && chat.online && <span className="tg-online-dot" />}
    </div>
  );
});

import { useState } from "react";
import type { ChatItem } from "../chatList";
import { useResolvedMedia } from "../../messaging/useResolvedMedia";

export interface ChatAvatarProps {
  chat: Pick<ChatItem, "initials" | "color" | "avatarUrl" | "online">;
  size?: number;
  fontSize?: number;
  showOnline?: boolean;
}

export function ChatAvatar({
  chat,
  size = 46,
  fontSize = 16,
  showOnline = false,
}: ChatAvatarProps) {
  const url = useResolvedMedia(chat.avatarUrl);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const showImage = url !== null && url !== failedUrl;
  return (
    <div
      className="tg-avatar"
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
}

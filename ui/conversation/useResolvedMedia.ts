import { useEffect, useState } from "react";
import { resolveMediaUrl } from "../platform/host";

interface Answer {
  source: string;
  url: string;
}

/**
 * The displayable URL of one service media path, or null until the host has answered.
 * An answer for a source that is no longer shown (changed or unmounted) is dropped.
 */
export function useResolvedMedia(source: string | undefined): string | null {
  const [answer, setAnswer] = useState<Answer | null>(null);
  useEffect(() => {
    if (!source) return;
    let live = true;
    resolveMediaUrl(source).then(
      (url) => {
        if (live) setAnswer({ source, url });
      },
      () => {
        // Without a URL the caller keeps its placeholder; there is no retry.
      },
    );
    return () => {
      live = false;
    };
  }, [source]);
  return answer !== null && answer.source === source ? answer.url : null;
}

import { useEffect, useState } from "react";

function hasFocus(): boolean {
  return document.visibilityState !== "hidden" && document.hasFocus();
}

/** Whether the window has the focus and is not minimised or hidden. */
export function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(hasFocus);
  useEffect(() => {
    const update = () => setFocused(hasFocus());
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    document.addEventListener("visibilitychange", update);
    update();
    return () => {
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
      document.removeEventListener("visibilitychange", update);
    };
  }, []);
  return focused;
}

import { useCallback, useEffect, useState } from "react";
import { readLocal, themeKey, writeLocal } from "../platform/storage";

export type Theme = "dark" | "light";

/** Dark unless the stored value is exactly "light". */
export function readStoredTheme(): Theme {
  return readLocal(themeKey) === "light" ? "light" : "dark";
}

export function useTheme(): [Theme, () => void] {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
    writeLocal(themeKey, theme);
  }, [theme]);
  const toggleTheme = useCallback(() => setTheme((t) => (t === "dark" ? "light" : "dark")), []);
  return [theme, toggleTheme];
}

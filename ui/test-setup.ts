import "@testing-library/jest-dom/vitest";
import { afterEach, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
  delete window.kivoHost;
  document.documentElement.removeAttribute("data-theme");
});

import "@testing-library/jest-dom/vitest";
import { afterEach, vi } from "vitest";

// jsdom lays nothing out, so it has no scrolling into view; the message list asks for it.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
  delete window.kivoHost;
  document.documentElement.removeAttribute("data-theme");
});

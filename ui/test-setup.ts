import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// Tests wait for states, not for a clock: `findBy…` and `waitFor` return as soon as the state is
// there, so the limit only ends a test that would never get there. Testing Library's own second
// is far too short on a loaded two-core machine, where one render of the layout can take longer.
configure({ asyncUtilTimeout: 20_000 });

// jsdom lays nothing out, so it has no scrolling into view; the message list asks for it.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
  delete window.kivoHost;
  document.documentElement.removeAttribute("data-theme");
});

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { App } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";
import { sleep } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
// The smallest window the host allows, and two common larger ones.
const SIZES = [
  { width: 820, height: 560 },
  { width: 1024, height: 700 },
  { width: 1920, height: 1080 },
];
// Narrower than this the composer's placeholder and a line of text no longer fit.
const MIN_COMPOSER_WIDTH = 300;
// Where the screenshots of every size and theme go when a developer asks for them.
const shotsDir = process.env.KIVO_E2E_SHOTS_DIR;

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** What decides whether the layout is usable with the side panel open. */
function measure(app: App) {
  return app.run<{
    viewport: number;
    composer: number;
    headerName: number;
    panelTitle: Rect;
    panel: Rect;
    icons: { name: string; rect: Rect }[];
    composerButtons: { name: string; rect: Rect }[];
  }>(
    `const rect = (e) => {
       const r = e.getBoundingClientRect();
       return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
     };
     return {
       viewport: window.innerWidth,
       composer: document.querySelector(".tg-composer-input").getBoundingClientRect().width,
       headerName: document.querySelector(".tg-header-name").getBoundingClientRect().width,
       panelTitle: rect(document.querySelector(".tg-right-header")),
       panel: rect(document.querySelector(".tg-right-panel")),
       icons: [...document.querySelectorAll(".tg-header-actions > *")].map((e) => ({
         name: e.getAttribute("title") ?? e.textContent,
         rect: rect(e),
       })),
       composerButtons: [...document.querySelectorAll(".tg-composer-wrap button")].map((e) => ({
         name: e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent,
         rect: rect(e),
       })),
     };`,
  );
}

const overlap = (a: Rect, b: Rect) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function resize(app: App, size: { width: number; height: number }): Promise<void> {
  await app.driver.setWindowRect(size);
  await app.waitFor(
    `a window ${size.width} wide`,
    "return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]",
    [size.width, size.height],
  );
}

/** The element lies wholly inside the window. */
async function assertInside(app: App, css: string, where: string): Promise<void> {
  const inside = await app.run<boolean>(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;`,
    css,
  );
  assert.equal(inside, true, `${where}: ${css} reaches beyond the window`);
}

/** A screenshot once two in a row agree: the frame on screen lags behind a resize. */
async function shoot(app: App, name: string): Promise<void> {
  if (!shotsDir) return;
  let previous = await app.screenshot();
  for (let attempt = 0; attempt < 40; attempt++) {
    await sleep(250);
    const current = await app.screenshot();
    if (current.equals(previous)) break;
    previous = current;
  }
  writeFileSync(join(shotsDir, `${name}.png`), previous);
}

async function checkSizes(app: App, theme: string): Promise<void> {
  for (const size of SIZES) {
    await resize(app, size);
    const seen = await measure(app);
    const where = `${size.width}×${size.height}, ${theme}`;
    assert.ok(seen.composer >= MIN_COMPOSER_WIDTH, `${where}: composer ${seen.composer}px wide`);
    assert.ok(seen.headerName >= 80, `${where}: the chat's name ${seen.headerName}px wide`);
    for (const icon of seen.icons) {
      assert.ok(
        !overlap(icon.rect, seen.panelTitle),
        `${where}: ${icon.name} over the panel title`,
      );
    }
    assert.ok(seen.composerButtons.length >= 3, `${where}: the composer's buttons`);
    for (const button of seen.composerButtons) {
      assert.ok(!overlap(button.rect, seen.panel), `${where}: the panel over ${button.name}`);
    }
    await shoot(app, `panel-${size.width}x${size.height}-${theme}`);
  }
}

e2eTest(
  import.meta.filename,
  "from the smallest window up, the side panel leaves the header and the composer usable",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await resize(app, SIZES[0]);
    await assertInside(app, ".tg-auth-card", "the login screen at 820×560");
    await shoot(app, "login-820x560");
    await e2e.logIn(ANNA.ident, ANNA.password);
    await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
    await app.waitFor(
      "the conversation",
      `return document.querySelectorAll(".tg-msg-row").length > 3`,
    );
    await app.click(".tg-header-actions .tg-icon-btn[title='Информация о чате']");
    await app.element(".tg-right-panel .tg-right-header");

    await checkSizes(app, "dark");
    await app.click(".tg-sidebar-head .tg-icon-btn[title='Меню']");
    await app.click(".tg-hamburger-menu .tg-hm-item", "Светлая тема");
    await app.waitFor(
      "the light theme",
      "return document.documentElement.dataset.theme === 'light'",
    );
    await checkSizes(app, "light");

    await resize(app, SIZES[0]);
    await app.click(".tg-conn-pill");
    await app.element(".tg-modal");
    await assertInside(app, ".tg-modal", "the profile dialog at 820×560");
    await shoot(app, "profile-820x560-light");
  },
);

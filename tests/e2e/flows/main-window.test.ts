import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { LoopbackPages } from "../harness/loopback.ts";
import { poll } from "../harness/poll.ts";
import { alive, sleep } from "../harness/processes.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };

/** The logged-in main layout of the app's own page, with a working bridge. */
async function stillTheApp(e2e: E2E): Promise<void> {
  const app = e2e.app;
  assert.equal(await app.run("return location.href"), "kivo://localhost/index.html");
  assert.equal(await app.exists(".tg-layout"), true);
  assert.equal(await app.exists(".tg-auth-card"), false);
  const port = await app.runAsync<number | string>(
    `const done = arguments[0];
     window.kivoHost.invoke("get_media_proxy_port").then(done, (e) => done(String(e)));`,
  );
  assert.equal(typeof port, "number", String(port));
}

/**
 * Counts on in the page until `ticks` more have passed: a page that is still there after a
 * navigation had every chance to replace it.
 */
async function pageKeepsRunning(e2e: E2E, ticks: number): Promise<void> {
  await e2e.app.run(
    `window.kivoE2eTicks = 0;
     window.kivoE2eTimer = setInterval(() => { window.kivoE2eTicks++; }, 50);`,
  );
  await e2e.app.waitFor(
    `${ticks} ticks of the same page`,
    "return window.kivoE2eTicks >= arguments[0]",
    [ticks],
  );
  await e2e.app.run("clearInterval(window.kivoE2eTimer);");
}

e2eTest(
  import.meta.filename,
  "the main window stays on the app whatever its page asks to load",
  async (e2e) => {
    const pages = await LoopbackPages.start({
      "/outside": `<!doctype html><script>new Image().src = "/outside-ran";</script>`,
    });
    try {
      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);

      const attempts = [
        `location.href = "about:blank";`,
        `location.assign("data:text/html,<p>left</p>");`,
        `location.href = URL.createObjectURL(new Blob(["<p>left</p>"], { type: "text/html" }));`,
        `location.href = arguments[0];`,
        `window.open(arguments[0], "_self");`,
        `const a = document.createElement("a");
         a.href = arguments[0];
         document.body.appendChild(a);
         a.click();`,
      ];
      for (const attempt of attempts) {
        await app.run(`window.kivoE2eSamePage = true; ${attempt}`, `${pages.origin}/outside`);
        await pageKeepsRunning(e2e, 20);
        assert.equal(await app.run("return window.kivoE2eSamePage === true"), true, attempt);
        await stillTheApp(e2e);
      }
      assert.deepEqual(
        pages.requested.filter((path) => path === "/outside-ran"),
        [],
        "an outside page ran in the main window",
      );
      // Frames may still show outside pages: outside players live in them.
      await app.run(
        `const frame = document.createElement("iframe");
         frame.src = arguments[0];
         document.body.appendChild(frame);`,
        `${pages.origin}/outside`,
      );
      await poll("the outside page in a frame", async () =>
        pages.requested.includes("/outside-ran"),
      );
    } finally {
      await pages.close();
    }
  },
);

/**
 * A page of another origin whose whole area is one link aimed at the top window: a real click on
 * it is the user's gesture, which lets a frame navigate the top if anything does.
 */
function topLink(href: string): string {
  return `<!doctype html><body style="margin:0">
<a href="${href}" target="_top" style="display:block;width:100vw;height:100vh">top</a>`;
}

/** Shows `src` in a frame pinned over the page's upper left corner and waits until it loaded. */
async function pinFrame(e2e: E2E, src: string): Promise<void> {
  await e2e.app.run(
    `window.kivoE2eFrameLoaded = false;
     const frame = document.createElement("iframe");
     frame.id = "kivo-e2e-frame";
     frame.style.cssText = "position:fixed;left:0;top:0;width:240px;height:120px;z-index:99999;border:0";
     frame.onload = () => { window.kivoE2eFrameLoaded = true; };
     frame.src = arguments[0];
     document.body.appendChild(frame);`,
    src,
  );
  await e2e.app.waitFor("the frame's page", "return window.kivoE2eFrameLoaded === true");
}

e2eTest(
  import.meta.filename,
  "the main window shows only the app's start page: no other page of the app, and no frame moves it",
  async (e2e) => {
    const pages = await LoopbackPages.start({
      "/outside": `<!doctype html><script>new Image().src = "/outside-ran";</script>`,
      "/top-script": `<!doctype html><script>
        try { top.location = "kivo://localhost/nope.html"; } catch (e) {}
        new Image().src = "/top-script-ran";</script>`,
      "/top-missing": topLink("kivo://localhost/nope.html"),
      "/top-query": topLink("kivo://localhost/index.html?x"),
      "/top-start": topLink("kivo://localhost/index.html"),
      "/top-outside": topLink("/outside"),
    });
    try {
      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);

      // The page's own script: another page of the app, or the start page with a query, would
      // leave a page that is not there or load the UI afresh.
      for (const uri of [
        "kivo://localhost/nope.html",
        "kivo://localhost/index.html?x",
        "kivo://localhost/",
        "kivo://localhost/assets/",
      ]) {
        await app.run(`window.kivoE2eSamePage = true; location.href = arguments[0];`, uri);
        await pageKeepsRunning(e2e, 20);
        assert.equal(await app.run("return window.kivoE2eSamePage === true"), true, uri);
        await stillTheApp(e2e);
      }

      // A frame's script aims at the top window without any gesture.
      await app.run("window.kivoE2eSamePage = true;");
      await pinFrame(e2e, `${pages.origin}/top-script`);
      await poll("the frame's script", async () => pages.requested.includes("/top-script-ran"));
      await pageKeepsRunning(e2e, 20);
      assert.equal(await app.run("return window.kivoE2eSamePage === true"), true, "top-script");
      await stillTheApp(e2e);
      await app.run(`document.getElementById("kivo-e2e-frame").remove();`);

      // The user clicks links in frames that aim at the top window: at a missing page, at the
      // start page with a query, at the start page itself (which would throw away what the user
      // was doing) and at an outside page.
      for (const path of ["/top-missing", "/top-query", "/top-start", "/top-outside"]) {
        await app.run("window.kivoE2eSamePage = true;");
        await pinFrame(e2e, `${pages.origin}${path}`);
        await app.clickAt(120, 60);
        await pageKeepsRunning(e2e, 20);
        assert.equal(await app.run("return window.kivoE2eSamePage === true"), true, path);
        await stillTheApp(e2e);
        await app.run(`document.getElementById("kivo-e2e-frame").remove();`);
      }
      assert.deepEqual(
        pages.requested.filter((path) => path === "/outside-ran"),
        [],
        "an outside page ran in the main window",
      );
    } finally {
      await pages.close();
    }
  },
);

/**
 * WebKitWebDriver's session ends with the web process it was driving, so what the reloaded page
 * does is read from the outside: the application says it reloads, a new web process runs, and the
 * new page, with nobody logging in, asks the service for the conversations with the stored
 * session's token.
 */
e2eTest(
  import.meta.filename,
  "a crashed web process is replaced and the UI comes back logged in",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    const token = await e2e.desktop.secret("session_token");
    assert.ok(token);

    const renderers = app.webProcesses();
    assert.ok(renderers.length > 0, "no web process found under the application");
    const seenBefore = e2e.service.requests().length;
    for (const pid of renderers) process.kill(pid, "SIGKILL");
    while (renderers.some(alive)) await sleep(50);

    const driverLog = () => readFileSync(join(e2e.root, "driver.log"), "utf8");
    await poll("the application's word that it reloads the UI", async () =>
      /web process crashed; loading the UI again/.test(driverLog()),
    );
    await poll("a new web process", async () =>
      app.webProcesses().some((pid) => !renderers.includes(pid) && alive(pid)),
    );
    await poll("the reloaded page's conversations, asked for with the stored session", async () =>
      e2e.service
        .requests()
        .slice(seenBefore)
        .some(
          (r) =>
            r.method === "GET" &&
            r.path.startsWith("/v2/comm/v1/conversations") &&
            r.status === 200,
        ),
    );
    // Nobody logged in again: the session is the one the store kept.
    assert.equal(await e2e.desktop.secret("session_token"), token);
    assert.ok(
      !e2e.service
        .requests()
        .slice(seenBefore)
        .some((r) => r.path.includes("login")),
    );
  },
);

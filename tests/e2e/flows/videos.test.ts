import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import type { App } from "../harness/app.ts";
import { e2eTest, type E2E } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";
import { run } from "../harness/processes.ts";
import { StandInSite } from "../harness/standInSite.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const VK_TITLE = "KIVO в VK: знакомство с мессенджером";
const CLIP_TITLE = "Клип: темы в группах за 30 секунд";
const RUTUBE_ID = "c6cc4d620b1d4338901770a44b3e82f4";
const RUTUBE_TITLE = "KIVO Messenger: обзор возможностей";
const AVATAR = "/v2/comm/v1/avatars/anna";

/**
 * Routes the providers' hosts named in `sites` to their loopback stand-ins, starts the
 * application, logs in as Anna and opens her chat with Darya after Darya has sent `bodies`.
 */
async function openChatWithLinks(
  e2e: E2E,
  sites: Record<string, StandInSite>,
  bodies: string[],
): Promise<App> {
  for (const [host, site] of Object.entries(sites)) e2e.outside.route(host, site);
  const { conversations } = await e2e.service.control<{
    conversations: { id: string; title: string; kind: string }[];
  }>("GET", "/conversations?user=anna");
  const withDarya = conversations.find((c) => c.kind === "direct" && c.title === "Дарья Соколова");
  assert.ok(withDarya);
  for (const body of bodies) {
    await e2e.service.control("POST", "/messages", {
      sender: "darya",
      conversation_id: withDarya.id,
      body,
    });
  }
  const app = await e2e.launch();
  await app.element(".tg-auth-card");
  await e2e.logIn(ANNA.ident, ANNA.password);
  await app.click(".tg-chat-row .tg-chat-title", withDarya.title);
  await app.element(".tg-chat-row.active .tg-chat-title", withDarya.title);
  return app;
}

/** Names of the top-level windows on the test's X display, as the X server lists them. */
async function windowNames(e2e: E2E): Promise<string[]> {
  const listed = await run("xwininfo", ["-root", "-tree"], e2e.desktop.env);
  assert.equal(listed.code, 0, listed.stderr);
  return [...listed.stdout.matchAll(/^\s+0x[0-9a-f]+ "(.*)": /gm)].map((m) => m[1]);
}

e2eTest(
  import.meta.filename,
  "a VK video opens in a window of the host titled with the video's title; a refused window plays it in the in-app player",
  async (e2e) => {
    const vk = await StandInSite.start({
      "/video-220754053_456239017": "<!doctype html><title>стоп-кадр</title><p>VK",
      "/video_ext.php": "<!doctype html><p>player",
    });
    try {
      const app = await openChatWithLinks(e2e, { "vk.com": vk, "vkvideo.ru": vk }, [
        `Видео: https://vk.com/video-220754053_456239017`,
        // The web view reads "\" as "/", the host's URL parser does not: it takes what follows
        // the port for part of the port and refuses the window for this link.
        `Клип: https://vk.com:443\\video-220754053_456239020`,
      ]);
      assert.ok(!(await windowNames(e2e)).includes(VK_TITLE));

      await app.click(".tg-ext-video-card .tg-ext-video-title", VK_TITLE);
      const names = await poll("the video window in the X display's list", async () => {
        const listed = await windowNames(e2e);
        return listed.includes(VK_TITLE) && listed;
      });
      assert.equal(names.filter((name) => name === VK_TITLE).length, 1);
      // The window shows the link as written, loaded from the (stand-in) site itself.
      await poll("the site's page in the window", async () =>
        vk.requested.includes("/video-220754053_456239017"),
      );
      assert.equal(await app.exists(".tg-video-player-modal"), false);

      await app.click(".tg-ext-video-card .tg-ext-video-title", CLIP_TITLE);
      await app.element(".tg-video-player-modal");
      assert.equal(
        await app.run("return document.querySelector('iframe.tg-video-player-frame').src"),
        "https://vkvideo.ru/video_ext.php?oid=-220754053&id=456239020&autoplay=0",
      );
      assert.deepEqual(await app.texts(".tg-video-player-caption"), [`${CLIP_TITLE} (VK Видео)`]);
      await poll("the player's page in the frame", async () =>
        vk.requested.includes("/video_ext.php"),
      );
      assert.ok(!(await windowNames(e2e)).includes(CLIP_TITLE));

      await app.click('.tg-video-player-modal button[aria-label="Закрыть"]');
      await app.waitFor("the player to close", "return !document.querySelector('iframe')");
    } finally {
      await vk.close();
    }
  },
);

e2eTest(
  import.meta.filename,
  "an image of a message opens in the lightbox, which closes on a click on its background",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);
    await app.click(".tg-chat-row .tg-chat-title", "Борис Смирнов");
    await app.settled(".tg-messages");
    const image = await app.element("img.tg-media-img, img.tg-carousel-img");
    const source = await app.run<string>("return arguments[0].src", image);
    await app.driver.click(image);
    const shown = await app.element(".tg-lightbox img");
    assert.equal(await app.run("return arguments[0].src", shown), source);
    // The full-size picture is described by the same file name as the one in the message.
    const name = await app.run<string>("return arguments[0].alt", image);
    assert.notEqual(name, "");
    assert.equal(await app.run("return arguments[0].alt", shown), name);

    // A click on the picture keeps it; one on the dark border around it closes it.
    await app.driver.click(shown);
    await app.element(".tg-lightbox img");
    await app.clickAt(8, 8);
    await app.waitFor("the lightbox to close", "return !document.querySelector('.tg-lightbox')");
  },
);

/**
 * The stand-in provider's player: another origin inside the app's player frame. It tries what
 * an outside page must never manage (the host object, the bridge, the session, the top window)
 * and tells its parent what came back, with where its two links are for a real click.
 */
const PROBING_PLAYER = `<!doctype html><meta charset="utf-8">
<body style="margin:0;background:#123">
<a id="to-top" href="/escaped-link" target="_top" style="display:block;height:40px">top</a>
<a id="to-blank" href="/escaped-blank" target="_blank" style="display:block;height:40px">blank</a>
<a id="to-file" href="/player-file" download="player.desktop">file</a>
<script>
  document.getElementById("to-file").click();
  const tryIt = (what) => { try { return String(what()); } catch (e) { return "refused: " + e.name; } };
  const rect = (id) => { const r = document.getElementById(id).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  const report = {
    ownHost: typeof window.kivoHost,
    parentHost: tryIt(() => typeof parent.kivoHost),
    topHost: tryIt(() => typeof top.kivoHost),
    parentStorage: tryIt(() => JSON.stringify(Object.keys(parent.localStorage))),
    parentCookie: tryIt(() => parent.document.cookie),
    ownStorage: JSON.stringify(Object.keys(localStorage)),
    topNavigation: tryIt(() => { top.location.href = location.origin + "/escaped-script"; return "no error"; }),
    links: { top: rect("to-top"), blank: rect("to-blank") },
  };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  const calls = [
    { name: "secure_store_get", args: { key: "session_token" } },
    { secret: "0".repeat(64), name: "secure_store_get", args: { key: "remembered_credentials" } },
    { name: "open_video_window", args: { url: location.origin + "/escaped-window", title: "escaped" } },
  ];
  const send = (answers) => parent.postMessage({ kivoE2ePlayer: { ...report, answers } }, "*");
  if (!channel) send(null);
  else Promise.all(calls.map((call) => channel.postMessage(call).then(
    (answer) => String(answer), (error) => "failed: " + String(error)))).then(send);
</script>`;

const ESCAPED = `<!doctype html><script>new Image().src = "/escaped-ran";</script><p>escaped`;

interface PlayerReport {
  ownHost: string;
  parentHost: string;
  topHost: string;
  parentStorage: string;
  parentCookie: string;
  ownStorage: string;
  topNavigation: string;
  links: Record<"top" | "blank", { x: number; y: number }>;
  answers: string[] | null;
}

e2eTest(
  import.meta.filename,
  "the player's frame cannot reach the bridge, read the session or replace the app's page",
  async (e2e) => {
    const rutube = await StandInSite.start({
      [`/play/embed/${RUTUBE_ID}/`]: PROBING_PLAYER,
      "/escaped-script": ESCAPED,
      "/escaped-link": ESCAPED,
      "/escaped-blank": ESCAPED,
      "/escaped-window": ESCAPED,
      "/player-file": "[Desktop Entry]",
    });
    try {
      const app = await openChatWithLinks(e2e, { "rutube.ru": rutube }, [
        `Запись: https://rutube.ru/video/${RUTUBE_ID}/`,
      ]);
      const token = await e2e.desktop.secret("session_token");
      assert.ok(token);
      await app.run(
        `window.kivoE2eSamePage = true;
         window.addEventListener("message", (event) => {
           if (event.data && event.data.kivoE2ePlayer) window.kivoE2ePlayer = event.data.kivoE2ePlayer;
         });`,
      );
      await app.click(".tg-ext-video-card .tg-ext-video-title", RUTUBE_TITLE);
      await app.element(".tg-video-player-modal iframe");
      const report = await app.waitFor<PlayerReport>(
        "the player frame's report",
        "return window.kivoE2ePlayer ?? null",
      );
      assert.equal(report.ownHost, "undefined");
      assert.equal(report.parentHost, "refused: SecurityError");
      assert.equal(report.topHost, "refused: SecurityError");
      assert.equal(report.parentStorage, "refused: SecurityError");
      assert.equal(report.parentCookie, "refused: SecurityError");
      assert.equal(report.ownStorage, "[]");
      // Without a user's gesture WebKit itself keeps a frame of another origin off the top.
      assert.equal(report.topNavigation, "refused: SecurityError");
      // The frame may post to the handler (WebKit lets every frame); the host refuses each call.
      assert.equal(report.answers?.length, 3);
      for (const answer of report.answers ?? []) {
        const outcome = JSON.parse(answer) as { ok: boolean; error?: string };
        assert.equal(outcome.ok, false, answer);
        assert.match(outcome.error ?? "", /not allowed/);
      }
      assert.ok(!JSON.stringify(report).includes(token));

      // Real clicks on the frame's links: a user's gesture, which lets a frame aim at the top.
      const frame = await app.run<{ x: number; y: number }>(
        `const r = document.querySelector("iframe.tg-video-player-frame").getBoundingClientRect();
         return { x: r.left, y: r.top };`,
      );
      await app.clickAt(frame.x + report.links.top.x, frame.y + report.links.top.y);
      await app.clickAt(frame.x + report.links.blank.x, frame.y + report.links.blank.y);
      // A page that is still there after the frame had every chance to replace it.
      await app.run(
        `window.kivoE2eTicks = 0;
         window.kivoE2eTimer = setInterval(() => { window.kivoE2eTicks++; }, 50);`,
      );
      await app.waitFor("40 ticks of the same page", "return window.kivoE2eTicks >= 40");

      assert.equal(await app.driver.url(), "kivo://localhost/index.html");
      assert.equal(await app.run("return window.kivoE2eSamePage === true"), true);
      assert.equal(await app.exists(".tg-video-player-modal iframe"), true);
      // The player's sandbox keeps both clicks from starting anything: neither the navigation of
      // the top window nor the new window. Nothing of the outside page ran, and the frame's own
      // link with a download name saved nothing.
      assert.ok(!rutube.requested.includes("/escaped-link"), rutube.requested.join(" "));
      assert.ok(!rutube.requested.includes("/escaped-blank"), rutube.requested.join(" "));
      assert.ok(!rutube.requested.includes("/escaped-ran"), rutube.requested.join(" "));
      assert.ok(!(await windowNames(e2e)).includes("escaped"));
      assert.deepEqual(e2e.desktop.openedUrls(), []);
      const home = e2e.desktop.env.HOME!;
      assert.deepEqual(
        readdirSync(home, { recursive: true }).filter((name) => String(name).includes("player")),
        [],
      );
      // The app's own page keeps its bridge and its session.
      assert.equal(
        await app.runAsync<string | null>(
          `const done = arguments[0];
           window.kivoHost.invoke("secure_store_get", { key: "session_token" }).then(done, done);`,
        ),
        token,
      );
      assert.equal(await e2e.desktop.secret("session_token"), token);
    } finally {
      await rutube.close();
    }
  },
);

/**
 * The stand-in VK page as the host's video window shows it: a top-level page of another origin
 * in a web view of its own. It tries the host object, the bridge's message channel (bare, with a
 * guessed secret, and the calls that would hand it the session or another window), its opener and
 * the app's own scheme, and reports to its site. Its links and button are there for real clicks;
 * each click is reported as it is dispatched, before its default action.
 */
const PROBING_WINDOW = `<!doctype html><meta charset="utf-8">
<body style="margin:0;background:#123;color:#fff">
<a id="blank" href="/escaped-blank" target="_blank" style="display:block;height:60px">blank</a>
<button id="open" style="display:block;height:60px;width:200px">open</button>
<a id="app" href="kivo://localhost/index.html" style="display:block;height:60px">app</a>
<a id="app-blank" href="kivo://localhost/index.html" target="_blank" style="display:block;height:60px">app blank</a>
<a id="top" href="/landed" target="_top" style="display:block;height:60px">top</a>
<script>
  const send = (stage, data) =>
    navigator.sendBeacon("/report/" + stage + "/" + encodeURIComponent(JSON.stringify(data)));
  const tryIt = (what) => { try { return String(what()); } catch (e) { return "refused: " + e.name; } };
  const centre = (id) => { const r = document.getElementById(id).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; };
  document.addEventListener("click", (event) => {
    const target = event.target.closest("[id]");
    send("clicked", { id: target ? target.id : "", trusted: event.isTrusted });
  }, true);
  document.getElementById("open").addEventListener("click", () => {
    send("opened", { result: tryIt(() => window.open(location.origin + "/escaped-open")) });
  });
  const report = {
    ownHost: typeof window.kivoHost,
    kivoGlobals: Object.getOwnPropertyNames(window).filter((name) => /kivo/i.test(name)),
    channel: tryIt(() => typeof (window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kivo)),
    opener: tryIt(() => window.opener),
    openerDocument: tryIt(() => window.opener.document.title),
    openerStorage: tryIt(() => JSON.stringify(Object.keys(window.opener.localStorage))),
    openerNavigation: tryIt(() => { window.opener.location.href = location.origin + "/escaped-opener";
      return "no error"; }),
    topIsSelf: window.top === window && window.parent === window,
    ownStorage: JSON.stringify(Object.keys(localStorage)),
    ownCookie: document.cookie,
    links: Object.fromEntries(["blank", "open", "app", "app-blank", "top"].map((id) => [id, centre(id)])),
  };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  const calls = [
    { name: "set_auth_token", args: { token: "taken-by-the-window" } },
    { secret: "0".repeat(64), name: "secure_store_get", args: { key: "session_token" } },
    { name: "open_video_window", args: { url: location.origin + "/escaped-window", title: "escaped" } },
  ];
  const appPage = fetch("kivo://localhost/index.html", { mode: "no-cors" }).then(
    (response) => "answered " + response.status, (error) => "failed: " + error.name);
  const answers = channel ? Promise.all(calls.map((call) => channel.postMessage(call).then(
    (answer) => String(answer), (error) => "failed: " + String(error)))) : Promise.resolve(null);
  const host = window.kivoHost;
  const viaHost = host ? Promise.all([
    host.invoke("secure_store_get", { key: "session_token" }),
    host.invoke("set_auth_token", { token: "taken-by-the-window" }),
  ].map((call) => call.then((value) => "answered: " + JSON.stringify(value),
    (error) => "failed: " + String(error)))) : Promise.resolve(null);
  Promise.all([appPage, answers, viaHost]).then(([app, replies, hostReplies]) =>
    send("probe", { ...report, appPage: app, answers: replies, hostAnswers: hostReplies }));
</script>`;

interface WindowReport {
  ownHost: string;
  kivoGlobals: string[];
  channel: string;
  opener: string;
  openerDocument: string;
  openerStorage: string;
  openerNavigation: string;
  topIsSelf: boolean;
  ownStorage: string;
  ownCookie: string;
  appPage: string;
  answers: string[] | null;
  hostAnswers: string[] | null;
  links: Record<"blank" | "open" | "app" | "app-blank" | "top", { x: number; y: number }>;
}

/** What the page in the video window sent to its site under `/report/<stage>/`, in order. */
function windowReports<T>(site: StandInSite, stage: string): T[] {
  const prefix = `/report/${stage}/`;
  return site.requested
    .filter((path) => path.startsWith(prefix))
    .map((path) => JSON.parse(decodeURIComponent(path.slice(prefix.length))) as T);
}

/** The X window id of the one top-level window of the display named `name`. */
async function windowId(e2e: E2E, name: string): Promise<string> {
  const listed = await run("xwininfo", ["-root", "-tree"], e2e.desktop.env);
  assert.equal(listed.code, 0, listed.stderr);
  const ids = [...listed.stdout.matchAll(/^\s+(0x[0-9a-f]+) "(.*)": /gm)]
    .filter((m) => m[2] === name)
    .map((m) => m[1]);
  assert.equal(ids.length, 1, listed.stdout);
  return ids[0];
}

/**
 * A click of the X pointer at a point of a window, as the user's mouse gives it: WebDriver's
 * actions reach only the main window's page, and a click dispatched by the page's own script is
 * not a user's gesture, which is what lets a page open windows or aim at other ones.
 */
async function clickInWindow(e2e: E2E, id: string, point: { x: number; y: number }) {
  const clicked = await run(
    "xdotool",
    ["mousemove", "--sync", "--window", id, String(point.x), String(point.y), "click", "1"],
    e2e.desktop.env,
  );
  assert.equal(clicked.code, 0, clicked.stderr);
}

e2eTest(
  import.meta.filename,
  "the host's video window cannot reach the bridge, read the session or replace the app's page",
  async (e2e) => {
    const vk = await StandInSite.start({
      "/video-220754053_456239017": PROBING_WINDOW,
      "/landed": "<!doctype html><p>landed",
      "/escaped-blank": ESCAPED,
      "/escaped-open": ESCAPED,
      "/escaped-opener": ESCAPED,
      "/escaped-window": ESCAPED,
    });
    try {
      const app = await openChatWithLinks(e2e, { "vk.com": vk, "vkvideo.ru": vk }, [
        `Видео: https://vk.com/video-220754053_456239017`,
      ]);
      const token = await e2e.desktop.secret("session_token");
      assert.ok(token);
      await app.run("window.kivoE2eSamePage = true");

      await app.click(".tg-ext-video-card .tg-ext-video-title", VK_TITLE);
      const [report] = await poll("the video window's report", async () => {
        const reports = windowReports<WindowReport>(vk, "probe");
        return reports.length > 0 && reports;
      });
      const namesWithWindow = await windowNames(e2e);
      assert.ok(namesWithWindow.includes(VK_TITLE), namesWithWindow.join(", "));

      assert.equal(report.ownHost, "undefined");
      assert.equal(report.hostAnswers, null);
      // Neither the bridge's script nor its per-launch secret reached the page.
      assert.deepEqual(report.kivoGlobals, []);
      // The window's web view has no message handler at all, so none of the calls was made.
      assert.equal(report.channel, "undefined");
      assert.equal(report.answers, null);
      // The host opened the window, not the app's page: there is no opener to reach through.
      assert.equal(report.opener, "null");
      assert.equal(report.openerDocument, "refused: TypeError");
      assert.equal(report.openerStorage, "refused: TypeError");
      assert.equal(report.openerNavigation, "refused: TypeError");
      assert.equal(report.topIsSelf, true);
      assert.equal(report.ownStorage, "[]");
      assert.equal(report.ownCookie, "");
      // The app's own scheme does not exist for this window: not even an opaque answer.
      assert.match(report.appPage, /^failed: /);

      // Real clicks of the pointer on the page's links and button, each one confirmed by the
      // page before the next.
      const id = await windowId(e2e, VK_TITLE);
      for (const target of ["blank", "open", "app", "app-blank"] as const) {
        await clickInWindow(e2e, id, report.links[target]);
        await poll(`the click on "${target}" in the video window`, async () =>
          windowReports<{ id: string }>(vk, "clicked").some((click) => click.id === target),
        );
      }
      const clicks = windowReports<{ id: string; trusted: boolean }>(vk, "clicked");
      assert.deepEqual(
        clicks.map((click) => [click.id, click.trusted]),
        [
          ["blank", true],
          ["open", true],
          ["app", true],
          ["app-blank", true],
        ],
      );
      // Even under the user's gesture the page gets no window of its own.
      assert.deepEqual(windowReports(vk, "opened"), [{ result: "null" }]);
      // The link aimed at the window's own top leaves this page for the site's next one: proof
      // that the clicks before it, the app's own page among them, left the page where it was.
      await clickInWindow(e2e, id, report.links.top);
      await poll("the window's own page to follow its link", async () =>
        vk.requested.includes("/landed"),
      );

      // None of it opened a window, loaded a page elsewhere or reached the app's page.
      for (const path of [
        "/escaped-blank",
        "/escaped-open",
        "/escaped-opener",
        "/escaped-window",
      ]) {
        assert.ok(!vk.requested.includes(path), vk.requested.join(" "));
      }
      assert.ok(!vk.requested.includes("/escaped-ran"), vk.requested.join(" "));
      assert.ok(!vk.requested.some((path) => decodeURIComponent(path).includes(token)));
      assert.equal(vk.requested.filter((path) => path === "/video-220754053_456239017").length, 1);
      assert.deepEqual(await windowNames(e2e), namesWithWindow);
      assert.deepEqual(e2e.desktop.openedUrls(), []);
      assert.equal(await app.driver.url(), "kivo://localhost/index.html");
      assert.equal(await app.run("return window.kivoE2eSamePage === true"), true);
      await app.element(".tg-chat-row.active .tg-chat-title", "Дарья Соколова");
      // The bridge still answers the app's page, and the host kept its token: the media proxy's
      // request with it is still accepted by the service.
      assert.equal(
        await app.runAsync<string | null>(
          `const done = arguments[0];
           window.kivoHost.invoke("secure_store_get", { key: "session_token" }).then(done, done);`,
        ),
        token,
      );
      assert.equal(await e2e.desktop.secret("session_token"), token);
      assert.equal(await app.statusThroughMediaProxy(e2e.service.baseUrl + AVATAR), 200);
    } finally {
      await vk.close();
    }
  },
);

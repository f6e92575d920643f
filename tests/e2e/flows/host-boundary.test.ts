import assert from "node:assert/strict";
import { e2eTest } from "../harness/e2e.ts";
import { LoopbackPages } from "../harness/loopback.ts";
import { poll } from "../harness/poll.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const AVATAR = "/v2/comm/v1/avatars/anna";

/**
 * A page of another origin that tries the host's commands through the bridge's message channel,
 * as the app's own script would and with a guessed secret, and tells its parent what came back.
 */
const FOREIGN_FRAME = `<!doctype html><meta charset="utf-8"><script>
  const report = (what) => parent.postMessage({ kivoE2eFrame: what }, "*");
  let parentHost;
  try { parentHost = typeof parent.kivoHost; } catch (e) { parentHost = "refused: " + e.name; }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  const calls = [
    { name: "secure_store_get", args: { key: "remembered_credentials" } },
    { name: "secure_store_delete", args: { key: "session_token" } },
    { name: "set_auth_token", args: { token: "stolen" } },
    { secret: "0".repeat(64), name: "secure_store_delete", args: { key: "remembered_credentials" } },
    { name: "clipboard_files", args: {} },
    { name: "kivo_upload_handle", args: { args: { url: "/x", token: null, filename: "a",
      mime_type: "text/plain", handle: "0".repeat(32) } } },
  ];
  const base = { hostType: typeof window.kivoHost, parentHost };
  if (!channel) {
    report({ ...base, reached: false });
  } else {
    Promise.all(calls.map((call) => channel.postMessage(call).then(
      (answer) => ({ answer }), (error) => ({ failed: String(error) }))))
      .then((answers) => report({ ...base, reached: true, answers }));
  }
</script>`;

interface FrameReport {
  hostType: string;
  parentHost: string;
  reached: boolean;
  answers?: ({ answer: string } | { failed: string })[];
}

e2eTest(
  import.meta.filename,
  "a frame of another origin inside the main window cannot invoke host commands",
  async (e2e) => {
    const pages = await LoopbackPages.start({ "/frame": FOREIGN_FRAME });
    try {
      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);
      const token = await e2e.desktop.secret("session_token");
      const remembered = await e2e.desktop.secret("remembered_credentials");
      assert.ok(token && remembered);

      await app.run(
        `window.addEventListener("message", (event) => {
           if (event.data && event.data.kivoE2eFrame) window.kivoE2eFrameReport = event.data.kivoE2eFrame;
         });
         const frame = document.createElement("iframe");
         frame.src = arguments[0];
         document.querySelector(".tg-main").appendChild(frame);`,
        `${pages.origin}/frame`,
      );
      const report = await app.waitFor<FrameReport>(
        "the frame's report",
        "return window.kivoE2eFrameReport ?? null",
      );
      assert.equal(report.hostType, "undefined");
      assert.equal(report.parentHost, "refused: SecurityError");
      // WebKit lets every frame of the page post to the handler; the host refuses each call.
      assert.equal(report.reached, true);
      assert.equal(report.answers?.length, 6);
      for (const outcome of report.answers ?? []) {
        assert.ok("answer" in outcome, JSON.stringify(outcome));
        const answer = JSON.parse(outcome.answer) as { ok: boolean; error?: string };
        assert.equal(answer.ok, false);
        assert.match(answer.error ?? "", /not allowed/);
      }
      assert.ok(!JSON.stringify(report).includes(ANNA.password));

      // Nothing changed in the store or in the host's token slot.
      assert.equal(await e2e.desktop.secret("session_token"), token);
      assert.equal(await e2e.desktop.secret("remembered_credentials"), remembered);
      assert.equal(await app.statusThroughMediaProxy(e2e.service.baseUrl + AVATAR), 200);
      // The app's own page still may.
      const own = await app.runAsync<string | null>(
        `const done = arguments[0];
         window.kivoHost.invoke("secure_store_get", { key: "session_token" }).then(done, done);`,
      );
      assert.equal(own, token);
    } finally {
      await pages.close();
    }
  },
);

e2eTest(
  import.meta.filename,
  "a link of a message opens with the desktop's default handler and the window stays on its page",
  async (e2e) => {
    const pages = await LoopbackPages.start({ "/outside": "<p>outside</p>" });
    try {
      const link = `${pages.origin}/outside?from=kivo`;
      const { conversations } = await e2e.service.control<{
        conversations: { id: string; title: string; kind: string }[];
      }>("GET", "/conversations?user=anna");
      const withBoris = conversations.find(
        (c) => c.kind === "direct" && c.title === "Борис Смирнов",
      );
      assert.ok(withBoris);
      await e2e.service.control("POST", "/messages", {
        sender: "boris",
        conversation_id: withBoris.id,
        body: `Открой [эту страницу](${link}), пожалуйста`,
      });

      const app = await e2e.launch();
      await app.element(".tg-auth-card");
      await e2e.logIn(ANNA.ident, ANNA.password);
      await app.click(".tg-chat-row .tg-chat-title", withBoris.title);
      await app.run("window.kivoE2eSamePage = true");

      // The list may still move as the video above the link learns its size and the newest
      // message is kept in view; a click that the move carried off the link reaches nothing, and
      // is given again over the link where it is now.
      let opened: string[] = [];
      for (let attempt = 1; opened.length === 0; attempt += 1) {
        await app.settled(".tg-messages");
        const anchor = await app.element(`a.tg-msg-link[href="${link}"]`, "эту страницу");
        await app.driver.click(anchor);
        try {
          opened = await poll(
            "the desktop's handler to get the link",
            async () => {
              const urls = e2e.desktop.openedUrls();
              return urls.length > 0 && urls;
            },
            attempt < 3 ? 8_000 : 30_000,
          );
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
      assert.ok(
        opened.every((url) => url === link),
        `opened ${JSON.stringify(opened)}`,
      );
      assert.equal(await app.driver.url(), "kivo://localhost/index.html");
      assert.equal(await app.run("return window.kivoE2eSamePage === true"), true);
      await app.element(".tg-chat-row.active .tg-chat-title", withBoris.title);
      await app.element(`a.tg-msg-link[href="${link}"]`);
      // The web view itself never asked for the page.
      assert.deepEqual(pages.requested, []);
    } finally {
      await pages.close();
    }
  },
);

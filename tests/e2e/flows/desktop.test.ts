import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { e2eTest } from "../harness/e2e.ts";
import { poll } from "../harness/poll.ts";
import { run } from "../harness/processes.ts";

/**
 * Starts playing a short tone the way the page plays its chime (an audible WAV from a data URL,
 * in a player the page holds on to: WebKit may collect a loading element nobody refers to, and
 * its promise then never settles); `window.kivoE2ePlayed` becomes "played", or the name of the
 * error `play()` rejected with.
 */
const PLAY_TONE = `
  const rate = 16000;
  const samples = new Int16Array(rate / 10);
  for (let i = 0; i < samples.length; i++) {
    samples[i] = Math.round(Math.sin((2 * Math.PI * 880 * i) / rate) * 0.3 * 32767);
  }
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const ascii = (at, text) => [...text].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, samples.length * 2, true);
  samples.forEach((s, i) => view.setInt16(44 + i * 2, s, true));
  let binary = "";
  bytes.forEach((b) => (binary += String.fromCharCode(b)));
  (window.kivoE2eTone = new Audio("data:audio/wav;base64," + btoa(binary))).play().then(
    () => (window.kivoE2ePlayed = "played"),
    (e) => (window.kivoE2ePlayed = e && e.name ? e.name : String(e)),
  );
`;

e2eTest(
  import.meta.filename,
  "the app's page plays a sound that no user gesture started",
  async (e2e) => {
    // The test machine has no sound card: ALSA's null device takes the sound, so playing starts
    // and ends as it would on a desktop instead of stalling on a missing output.
    writeFileSync(join(e2e.desktop.env.HOME!, ".asoundrc"), "pcm.!default { type null }\n");
    const app = await e2e.launch();
    // The login screen, untouched: nothing has been clicked or typed since the page loaded.
    await app.element(".tg-auth-card");
    await app.run(PLAY_TONE);
    assert.equal(
      await app.waitFor<string>("play() to settle", "return window.kivoE2ePlayed"),
      "played",
    );
  },
);

/**
 * Records how each `play()` of the page's media players settles, in `window.kivoE2ePlays`: the
 * players themselves are the page's own and play as they always would.
 */
const RECORD_PLAYS = `
  window.kivoE2ePlays = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const playing = play.call(this);
    playing.then(
      () => window.kivoE2ePlays.push("played"),
      (e) => window.kivoE2ePlays.push(e && e.name ? e.name : String(e)),
    );
    return playing;
  };
`;

e2eTest(
  import.meta.filename,
  "a message from another user plays the chime in a session nobody has clicked in since the start",
  async (e2e) => {
    writeFileSync(join(e2e.desktop.env.HOME!, ".asoundrc"), "pcm.!default { type null }\n");
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn("anna@kivo.test", "kivo-anna-2026");
    // Logging in took clicks and typing; the restart's page has had none of either.
    await e2e.restart();
    await app.element(".tg-chat-row .tg-chat-title", "Вера Кузнецова");
    await app.run(RECORD_PLAYS);
    const open = await app.run<string | null>(
      `return document.querySelector(".tg-chat-row.active .tg-chat-title")?.textContent ?? null;`,
    );
    const [sender, conversation] =
      open === "Вера Кузнецова" ? ["boris", "dm-anna-boris"] : ["vera", "dm-anna-vera"];
    await e2e.service.control("POST", "/messages", {
      sender,
      conversation_id: conversation,
      body: "Звук без единого щелчка",
    });
    assert.deepEqual(
      await app.waitFor<string[]>(
        "the chime's play() to settle",
        "return window.kivoE2ePlays.length > 0 ? window.kivoE2ePlays : null",
      ),
      ["played"],
    );
  },
);

/** The X window title of the application's main window. */
async function windowTitle(env: NodeJS.ProcessEnv): Promise<string> {
  const window = await poll("the application's window", async () => {
    const found = await run("xdotool", ["search", "--classname", "app.kivo.messenger"], env);
    return found.code === 0 && found.stdout.trim().split("\n").pop();
  });
  const name = await run("xdotool", ["getwindowname", window], env);
  assert.equal(name.code, 0, name.stderr);
  return name.stdout.trim();
}

e2eTest(
  import.meta.filename,
  "set_unread_count puts the unread total in the window title and refuses what is no count",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    const invoke = (count: unknown) =>
      app.runAsync<string>(
        `const [count, done] = arguments;
         window.kivoHost.invoke("set_unread_count", { count }).then(
           (value) => done("ok " + JSON.stringify(value)),
           (error) => done("refused " + String(error)));`,
        count,
      );
    assert.equal(await windowTitle(e2e.desktop.env), "KIVO Messenger");
    for (const [count, title] of [
      [3, "(3) KIVO Messenger"],
      [120, "(120) KIVO Messenger"],
      [0, "KIVO Messenger"],
    ] as const) {
      assert.equal(await invoke(count), "ok null");
      await poll(`the title ${title}`, async () => (await windowTitle(e2e.desktop.env)) === title);
    }
    assert.equal(
      await invoke(-2),
      "refused invalid args `count` for command `set_unread_count`: " +
        "invalid value: integer `-2`, expected a non-negative integer",
    );
    assert.equal(await windowTitle(e2e.desktop.env), "KIVO Messenger");
  },
);

e2eTest(
  import.meta.filename,
  "the development service restarted by the harness keeps its address, its logins and its messages",
  async (e2e) => {
    const service = e2e.service;
    const login = await service.api<{ token: string }>("POST", "/api/auth/login", undefined, {
      email: "anna",
      password: "kivo-anna-2026",
    });
    assert.equal(login.status, 200);
    const token = login.body.token;
    const path = "/v2/comm/v1/conversations/dm-anna-boris/messages";
    const sent = await service.api<{ message: { id: string } }>("POST", path, token, {
      body: "Перед перезапуском",
    });
    assert.equal(sent.status, 201);
    const baseUrl = service.baseUrl;

    await service.restart();

    assert.equal(service.baseUrl, baseUrl);
    const after = await service.api<{ messages: { id: string }[] }>("GET", path, token);
    assert.equal(after.status, 200);
    assert.equal(after.body.messages.at(-1)?.id, sent.body.message.id);
    // The log goes on across the restart: both processes' requests are in it.
    await service.waitForRequest(
      "the read after the restart",
      (r) => r.method === "GET" && r.path === path,
    );
    assert.equal(
      service.requests().filter((r) => r.method === "POST" && r.path === path).length,
      1,
    );
  },
);

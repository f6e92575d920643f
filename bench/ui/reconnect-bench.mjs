#!/usr/bin/env node
// The event stream after the service restarts, in the real application driven by WebKitWebDriver
// against a development service of its own on loopback.
//
// Each round: Anna has Boris's conversation open with the stream live. The service ends Anna's
// stream and drops every new try (as a gateway in front of it going away), Boris writes three
// messages meanwhile, then the service process itself is stopped (its streams get a close frame)
// and started again on the same ports with the state it left. The moment the new process listens,
// Boris writes the next message. "Restart → shown" runs from that moment until the page shows that
// message in the open conversation (the page notes the time a bubble with its text appears); the
// application has to come back by itself, with no input. The three messages of the outage must be
// there too. The reference is the same message path without an outage: "live" runs from Boris's
// message being sent until the page shows it.
//
//   node bench/ui/reconnect-bench.mjs [--build DIR] [--rounds N]
import {
  applicationIn,
  benchOptions,
  logIn,
  runInPrivateBus,
  sleep,
  startBench,
} from "./harness.mjs";
import { cell, stats, verdict } from "./figures.mjs";

const opts = benchOptions({ rounds: { type: "string", default: "6" } });
const BORIS = { email: "boris@kivo.test", password: "kivo-boris-2026", conv: "dm-anna-boris" };
const GOAL_MS = 5000;

// Notes, by page clock, when a bubble holding each awaited text first shows.
const RECORDER = `
  window.kivoBenchWanted = [];
  window.kivoBenchSeen = {};
  new MutationObserver(() => {
    const texts = [...document.querySelectorAll(".tg-messages .tg-bubble")].map((b) => b.textContent);
    for (const key of window.kivoBenchWanted) {
      if (key in window.kivoBenchSeen) continue;
      if (texts.some((t) => t.includes(key))) window.kivoBenchSeen[key] = Date.now();
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });`;

// Told before the message is sent, so its arrival is never missed.
function want(driver, texts) {
  return driver.execute("window.kivoBenchWanted.push(...arguments[0])", [texts]);
}

function shownAt(driver, text) {
  return driver.waitFor(
    `return window.kivoBenchSeen[${JSON.stringify(text)}] ?? null`,
    60_000,
    `the message "${text}"`,
  );
}

async function main() {
  const rounds = Number(opts.rounds);
  const bench = await startBench({ app: applicationIn(opts.build), name: "reconnect" });
  try {
    const { service } = bench;
    const driver = await bench.startApp("anna");
    await logIn(driver, { live: true });
    await driver.click(await driver.find(`.tg-chat-row[data-chat-id="${BORIS.conv}"]`));
    await driver.waitFor(
      `return document.querySelector('.tg-chat-row.active[data-chat-id="${BORIS.conv}"]') !== null`,
    );
    await driver.execute(RECORDER);
    const boris = await service.login(BORIS.email, BORIS.password);

    const live = [];
    const restart = [];
    for (let round = 1; round <= rounds; round += 1) {
      const direct = `Замер ${round}: без обрыва`;
      await want(driver, [direct]);
      const sent = Date.now();
      await service.postMessage(boris, BORIS.conv, direct);
      live.push((await shownAt(driver, direct)) - sent);

      await service.control("POST", "/faults", { path: "/v2/comm/ws", drop: true });
      await service.control("POST", "/events/close", { user: "anna" });
      await driver.waitFor(
        "return document.querySelector('.tg-conn-pill.live') === null",
        30_000,
        "the page to see the stream gone",
      );
      const missed = [1, 2, 3].map((n) => `Замер ${round}: во время обрыва ${n}`);
      const next = `Замер ${round}: после перезапуска`;
      await want(driver, [...missed, next]);
      for (const text of missed) await service.postMessage(boris, BORIS.conv, text);
      const listening = await service.restart(() => sleep(500));
      await service.postMessage(boris, BORIS.conv, next);
      restart.push((await shownAt(driver, next)) - listening);
      for (const text of missed) await shownAt(driver, text);
      await driver.waitFor(
        "return document.querySelector('.tg-conn-pill.live') !== null",
        60_000,
        "the stream to be live again",
      );
      process.stderr.write(
        `round ${round}: live ${live.at(-1)} ms, restart → shown ${restart.at(-1)} ms\n`,
      );
    }

    const liveStats = stats(live);
    const restartStats = stats(restart);
    console.log("| ms | median (IQR, max, n) |");
    console.log("| --- | --- |");
    console.log(`| live: sent → shown | ${cell(liveStats)} |`);
    console.log(`| restart → next message shown | ${cell(restartStats)} |`);
    console.log(`restart/live (medians): ${(restartStats.median / liveStats.median).toFixed(1)}`);
    console.log(`worst restart / ${GOAL_MS} ms: ${verdict(restartStats.max / GOAL_MS, 1)}`);
    console.log("the messages sent during each outage were all shown after the catch-up");
  } finally {
    await bench.close();
  }
}

await runInPrivateBus(import.meta.url, main);

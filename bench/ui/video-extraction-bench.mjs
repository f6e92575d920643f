#!/usr/bin/env node
// What recognising outside video links costs the message list, measured in the page of the real
// application (its script engine, under WebKitWebDriver): every render of the list runs the
// extraction over the text of every message. A conversation of 1,000 messages of which 100 hold a
// video link is compared with the same conversation whose links are replaced by plain words of
// the same length. Rounds of the two alternate; each round renders the whole message list once
// into the page (cards included, laid out) and runs the extraction alone `--renders` times over
// every text. Medians per render are reported for each, with their ratio.
//
//   node bench/ui/video-extraction-bench.mjs [--build DIR] [--rounds N] [--renders N]
import { createRequire } from "node:module";
import { join } from "node:path";
import { applicationIn, benchOptions, repo, runInPrivateBus, startBench } from "./harness.mjs";

const { build: bundle } = createRequire(join(repo, "tests/e2e/package.json"))("esbuild");

const opts = benchOptions({
  rounds: { type: "string", default: "15" },
  renders: { type: "string", default: "40" },
});

// The providers' real host names: the application's web views reach no outside site during a
// benchmark (the harness sends them to a loopback proxy that refuses every tunnel).
const LINKS = [
  "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42",
  "https://rutube.ru/video/c6cc4d620b1d4338901770a44b3e82f4/",
  "https://vk.com/video-220754053_456239017",
  "https://www.instagram.com/reel/Cx7KivoDemo/",
];
const WORDS = (
  "привет как дела сегодня созвон в десять проверь задачи отчёт готов спасибо посмотри " +
  "документ вечером обсудим релиз темы группы сборка прошла тесты зелёные"
).split(" ");

/** A deterministic conversation: texts of 3 to 40 words, every tenth with a video link. */
function conversation() {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
  const withLinks = [];
  const without = [];
  for (let i = 0; i < 1000; i += 1) {
    const words = Array.from({ length: 3 + (next() % 38) }, () => WORDS[next() % WORDS.length]);
    if (i % 10 === 0) {
      const link = LINKS[(i / 10) % LINKS.length];
      const at = next() % words.length;
      withLinks.push([...words.slice(0, at), link, ...words.slice(at)].join(" "));
      without.push([...words.slice(0, at), "x".repeat(link.length), ...words.slice(at)].join(" "));
    } else {
      withLinks.push(words.join(" "));
      without.push(words.join(" "));
    }
  }
  return { withLinks, without };
}

await runInPrivateBus(import.meta.url, main);

async function main() {
  const app = applicationIn(opts.build);
  const built = await bundle({
    stdin: {
      contents: `
        import { flushSync } from "react-dom";
        import { createRoot } from "react-dom/client";
        import { extractExternalVideos } from "./ui/conversation/externalVideos.ts";
        import { MessageList } from "./ui/conversation/MessageList.tsx";
        import { toMessageItem } from "./ui/service/messageRecord.ts";
        import { useMediaViewers } from "./ui/conversation/useMediaViewers.tsx";
        function List({ messages }) {
          const viewers = useMediaViewers("");
          return (
            <MessageList messages={messages} chatId="bench" selectedTopicId="general"
              totalMessageCount={messages.length} onPreview={viewers.openLightbox}
              renderTextExtras={viewers.renderVideoCards} />
          );
        }
        window.kivoBenchExtract = extractExternalVideos;
        // One render of the whole list into a fresh root, laid out, as opening the conversation
        // renders it; answers the milliseconds it took.
        window.kivoBenchRender = (texts) => {
          const messages = texts.map((body, i) => toMessageItem({
            id: "m" + i, body, sender_name: "Вера", is_own: i % 3 === 0,
            created_at: "2026-12-01T10:00:00Z" }));
          const host = document.createElement("div");
          host.style.cssText = "position:fixed;left:0;top:0;width:900px;height:700px;overflow:auto";
          document.body.appendChild(host);
          const root = createRoot(host);
          const start = performance.now();
          flushSync(() => root.render(<List messages={messages} />));
          void host.scrollHeight;
          const elapsed = performance.now() - start;
          root.unmount();
          host.remove();
          return elapsed;
        };`,
      resolveDir: repo,
      loader: "tsx",
    },
    jsx: "automatic",
    // React as the application ships it, not its development build.
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".css": "empty" },
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
  });
  const code = built.outputFiles[0].text;

  const bench = await startBench({ app, name: "videos", service: false });
  try {
    const driver = await bench.startApp("profile", { scriptTimeoutMs: 600_000 });
    await driver.waitFor("return typeof window.kivoHost === 'object'", 60_000, "the page");
    await driver.execute(`(0, eval)(arguments[0]);`, [code]);
    const texts = conversation();
    const found = await driver.execute(
      `return arguments[0].reduce((n, t) => n + window.kivoBenchExtract(t).length, 0);`,
      [texts.withLinks],
    );
    if (found !== 100) throw new Error(`expected 100 videos in the conversation, found ${found}`);

    const renders = Number(opts.renders);
    const extraction = { withLinks: [], without: [] };
    const rendering = { withLinks: [], without: [] };
    for (let round = 0; round < Number(opts.rounds); round += 1) {
      for (const kind of round % 2 === 0 ? ["withLinks", "without"] : ["without", "withLinks"]) {
        extraction[kind].push(
          await driver.execute(
            `const [texts, renders] = arguments;
             const extract = window.kivoBenchExtract;
             let sink = 0;
             const start = performance.now();
             for (let r = 0; r < renders; r += 1) {
               for (let i = 0; i < texts.length; i += 1) sink += extract(texts[i]).length;
             }
             const elapsed = performance.now() - start;
             window.kivoBenchSink = sink;
             return elapsed / renders;`,
            [texts[kind], renders],
          ),
        );
        rendering[kind].push(
          await driver.execute("return window.kivoBenchRender(arguments[0]);", [texts[kind]]),
        );
      }
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const row = (name, times) => {
      const withLinks = median(times.withLinks);
      const without = median(times.without);
      const ratio = withLinks / without;
      console.log(
        `| ${name} | ${withLinks.toFixed(3)} | ${without.toFixed(3)} | ${ratio.toFixed(2)} |`,
      );
    };
    console.log("| 1,000 messages, ms (median) | 100 with a video link | without links | ratio |");
    console.log("| --- | --- | --- | --- |");
    row("render of the list, laid out (goal: ratio ≤ 1.2)", rendering);
    row("extraction alone over every text", extraction);
  } finally {
    await bench.close();
  }
}

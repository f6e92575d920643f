// Scripts that the UI benchmark runs inside the application's page. Times are taken in the page
// with performance.now(), so the driver's own latency is never part of a figure.
//
// "Painted" means: the DOM shows the change, a requestAnimationFrame callback has run after it,
// and a task posted from that callback has run. WebKit lays out and paints the frame right after
// its animation-frame callbacks, in the same rendering update, so that task runs once the frame
// holding the change has been painted. The rAF wait itself (up to one display frame) is part of
// "to paint"; "work" leaves it out: the time from the event to the DOM change plus the time from
// the frame's start to the end of its painting.

const helpers = `
  const bench = (window.__kivoBench ??= {});
  if (!bench.nextPaint) {
    const channel = new MessageChannel();
    const waiting = [];
    channel.port1.onmessage = () => waiting.shift()?.();
    bench.nextPaint = (done) =>
      requestAnimationFrame(() => {
        const frameStart = performance.now();
        waiting.push(() => done(frameStart, performance.now()));
        channel.port2.postMessage(0);
      });
  }
`;

/** Records, for every key pressed in the sidebar search, when the filtered list was painted. */
export const installSearchProbe = `
  ${helpers}
  bench.search = [];
  if (!bench.searchProbe) bench.searchProbe = true;
  else return;
  // The text reaches the field in an input event of its own, which WebKitGTK may deliver in a
  // later task than the keydown (the window's input method sees the key first).
  document.addEventListener("input", () => {
    if (bench.current && bench.current.input === undefined) bench.current.input = performance.now();
  }, true);
  document.addEventListener("keydown", (event) => {
    if (!(event.target instanceof Element) || !event.target.closest(".tg-search-bar")) return;
    const sample = { key: event.key, start: performance.now() };
    bench.current = sample;
    const sidebar = document.querySelector(".tg-sidebar");
    const observer = new MutationObserver(() => {
      observer.disconnect();
      sample.dom = performance.now();
      bench.nextPaint((frameStart, painted) => {
        sample.frameStart = frameStart;
        sample.painted = painted;
        sample.rows = document.querySelectorAll(".tg-chat-row").length;
        bench.search.push(sample);
      });
    });
    observer.observe(sidebar, { childList: true, subtree: true });
    setTimeout(() => {
      if (sample.dom !== undefined) return;
      observer.disconnect();
      sample.unchanged = true;
      bench.search.push(sample);
    }, 2000);
  }, true);
`;

/**
 * Arms a probe for the next click: it resolves once the conversation's last row (the message
 * whose text holds the marker, as row number \`expected\`) is painted, and then once that row's
 * picture is decoded and painted.
 */
export const armOpenProbe = `
  ${helpers}
  const [expected, marker] = arguments;
  bench.open = new Promise((resolve) => {
    document.addEventListener("click", () => {
      const r = { start: performance.now() };
      let imageWatched = false;
      const check = () => {
        const rows = document.querySelectorAll(".tg-msg-row");
        const last = rows[rows.length - 1];
        if (r.dom === undefined) {
          if (rows.length !== expected || !last.textContent.includes(marker)) return;
          r.dom = performance.now();
          bench.nextPaint((_, painted) => { r.rowsPainted = painted; });
        }
        const img = last.querySelector("img");
        if (imageWatched || !img) return;
        imageWatched = true;
        r.imageInDom = performance.now();
        const finish = () =>
          img.decode().catch(() => { r.imageFailed = true; }).then(() =>
            bench.nextPaint((_, painted) => {
              r.imagePainted = painted;
              observer.disconnect();
              resolve(r);
            }));
        if (img.complete) {
          finish();
        } else {
          img.addEventListener("load", finish, { once: true });
          img.addEventListener("error", finish, { once: true });
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      check();
    }, { capture: true, once: true });
  });
`;

/** For execute/async: hands back the armed probe's result. */
export const awaitOpenProbe = `
  const done = arguments[arguments.length - 1];
  window.__kivoBench.open.then(done, (e) => done({ error: String(e) }));
`;

/** The row of the conversation with this title, as an element reference for the driver. */
export const rowByTitle = `
  return [...document.querySelectorAll(".tg-chat-row")]
    .find((row) => row.querySelector(".tg-chat-title")?.textContent === arguments[0]) ?? null;
`;

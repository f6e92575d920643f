// Scripts that the UI benchmark runs inside the application's page. Times are taken in the page
// with performance.now(), so the driver's own latency is never part of a figure.
//
// "Painted" means: the DOM shows the change, a requestAnimationFrame callback has run after it,
// and a task posted from that callback has run. WebKit lays out and paints the frame right after
// its animation-frame callbacks, in the same rendering update, so that task runs once the frame
// holding the change has been painted. The rAF wait itself (up to one display frame) is part of
// "to paint"; "work" leaves it out: the time from the event to the DOM change plus the time from
// the frame's start to the end of its painting.

/** Defines bench.nextPaint(done): done(frameStart, painted) once the next frame is painted. */
export const helpers = `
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
        const rows = document.querySelectorAll(".tg-chat-row");
        sample.mounted = rows.length;
        sample.rows = rows.length === 0 ? 0 : Number(rows[0].getAttribute("aria-setsize"));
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
          if (Number(last?.getAttribute("aria-setsize")) !== expected || !last.textContent.includes(marker)) return;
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

/**
 * For execute/async: the row of the conversation with this title, as an element reference for
 * the driver, or null. The list mounts only the rows near its viewport, so this scrolls it from
 * the top, a screenful at a time, until the row is mounted, and then brings the row into view.
 */
export const revealRow = `
  const [title, done] = arguments;
  const list = document.querySelector(".tg-chat-list");
  const find = () =>
    [...document.querySelectorAll(".tg-chat-row")]
      .find((row) => row.querySelector(".tg-chat-title")?.textContent === title) ?? null;
  // The list re-renders in the animation frame after a scroll event; three frames leave room.
  const frames = (n) =>
    new Promise((resolve) => {
      const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
      next(n);
    });
  (async () => {
    let row = find();
    if (!row && list.scrollTop !== 0) {
      list.scrollTop = 0;
      await frames(3);
      row = find();
    }
    while (!row) {
      const before = list.scrollTop;
      list.scrollTop = before + list.clientHeight;
      await frames(3);
      if (list.scrollTop === before) break;
      row = find();
    }
    if (row) {
      row.scrollIntoView({ block: "nearest" });
      await frames(3);
    }
    done(row);
  })().catch(() => done(null));
`;

/** How long the list is: each row carries the size of the whole list, most rows not mounted. */
export const listSize = `
  const row = document.querySelector(".tg-chat-row");
  return row === null ? 0 : Number(row.getAttribute("aria-setsize"));
`;

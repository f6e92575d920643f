// Scripts that the chat-pane benchmark runs inside the application's page. "Painted" has the
// meaning explained in page-probes.mjs: the DOM holds the change, an animation frame has run
// after it, and a task posted from that frame has run (the frame has been painted).
//
// The checks run on every DOM mutation, so they look only at what was added and at single
// elements found by attribute: a check that walked every message would itself cost more with
// more messages and blur the comparison.
import { helpers } from "./page-probes.mjs";

/** True when a node added by a mutation is (or holds) a message row whose text has the marker. */
const rowAdded = `
  const rowAdded = (records, marker) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        const row = node.classList.contains("tg-msg-row") ? node : node.querySelector(".tg-msg-row");
        if (row && node.textContent.includes(marker)) return true;
      }
      if (record.type === "characterData" && record.target.parentElement?.closest(".tg-msg-row") &&
          record.target.data.includes(marker)) return true;
    }
    return false;
  };
`;

/**
 * Records, for every Enter pressed in the composer, when the message row with the composer's
 * text was painted. Samples go to window.__kivoBench.sends.
 */
export const installSendProbe = `
  ${helpers}
  ${rowAdded}
  bench.sends = [];
  if (bench.sendProbe) return;
  bench.sendProbe = true;
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    if (!(event.target instanceof Element) || !event.target.matches(".tg-composer-input")) return;
    const marker = event.target.value.trim();
    if (marker === "") return;
    const sample = { marker, start: performance.now() };
    const observer = new MutationObserver((records) => {
      if (!rowAdded(records, marker)) return;
      observer.disconnect();
      sample.dom = performance.now();
      bench.nextPaint((frameStart, painted) => {
        sample.frameStart = frameStart;
        sample.painted = painted;
        sample.rows = document.getElementsByClassName("tg-msg-row").length;
        bench.sends.push(sample);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, true);
`;

/**
 * Wraps the page's WebSocket before the session opens its event stream, so that the arrival of a
 * frame is seen before the page handles it. For every frame holding the armed marker it records
 * when both the conversation's row shows the marker in its preview and a message row with the
 * marker has been added, and then when that was painted. Samples go to window.__kivoBench.events.
 * Must run before the login that opens the stream.
 */
export const installEventProbe = `
  ${helpers}
  ${rowAdded}
  bench.events = [];
  if (bench.eventProbe) return;
  bench.eventProbe = true;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      bench.streams = (bench.streams ?? 0) + 1;
      this.addEventListener("message", (event) => {
        const armed = bench.armed;
        if (!armed || typeof event.data !== "string" || !event.data.includes(armed.marker)) return;
        bench.armed = null;
        const sample = { marker: armed.marker, start: performance.now() };
        const preview = () =>
          document.querySelector('.tg-chat-row[data-chat-id="' + armed.chatId + '"] .tg-chat-preview')
            ?.textContent.includes(armed.marker) ?? false;
        let bubble = false;
        const observer = new MutationObserver((records) => {
          bubble ||= rowAdded(records, armed.marker);
          if (!bubble || !preview()) return;
          observer.disconnect();
          sample.dom = performance.now();
          bench.nextPaint((frameStart, painted) => {
            sample.frameStart = frameStart;
            sample.painted = painted;
            sample.rows = document.getElementsByClassName("tg-chat-row").length;
            bench.events.push(sample);
          });
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    }
  };
`;

/** Arms the event probe for the next frame that holds `marker`, for the conversation `chatId`. */
export const armEventProbe = `
  const [marker, chatId] = arguments;
  window.__kivoBench.armed = { marker, chatId };
`;

// Watches Xvfb's screen, as the file that `-fbdir` maps, for the login card: a box of the card
// colour at least 300 px wide on the page colour around it. Reading the mapped file asks nothing of
// the X server, so watching costs every contender the same and none of them any X traffic.
import { closeSync, openSync, readSync } from "node:fs";

const CARD = 0x111827; // --bg-sidebar, dark theme
const PAGE = 0x0b0f19; // --bg-app, dark theme
const MIN_RUN = 300; // the card is 380 px wide; its rounded corners only shorten its edge rows
const MIN_PAGE_PIXELS = 50;
const ROW_STEP = 4;
const MIN_ROWS = 3; // rows of card found, ROW_STEP apart

export class ScreenWatcher {
  constructor(file) {
    this.file = file;
    this.fd = openSync(file, "r");
    const header = Buffer.alloc(100);
    readSync(this.fd, header, 0, 100, 0);
    const field = (i) => header.readUInt32BE(i * 4);
    const headerSize = field(0);
    this.width = field(4);
    this.height = field(5);
    const byteOrder = field(7); // 0: least significant byte first
    const bitsPerPixel = field(11);
    this.bytesPerLine = field(12);
    const masks = [field(14), field(15), field(16)];
    const colours = field(19);
    if (bitsPerPixel !== 32 || byteOrder !== 0 || masks.join() !== "16711680,65280,255") {
      throw new Error("expected a 32-bit little-endian 0xRRGGBB screen (Xvfb -screen 0 WxHx24)");
    }
    this.offset = headerSize + colours * 12;
    this.buffer = Buffer.alloc(this.bytesPerLine * this.height);
    this.pixels = new Uint32Array(
      this.buffer.buffer,
      this.buffer.byteOffset,
      this.buffer.length / 4,
    );
  }

  close() {
    closeSync(this.fd);
  }

  /** Whether the card is on screen now. */
  cardVisible() {
    return this.look().card;
  }

  /**
   * What is on screen now: any window content at all (the root window is black), the page
   * colour anywhere, and the card.
   */
  look() {
    readSync(this.fd, this.buffer, 0, this.buffer.length, this.offset);
    const { pixels, width, height } = this;
    const stride = this.bytesPerLine / 4;
    let rows = 0;
    let window = false;
    let pageSeen = false;
    for (let y = 0; y < height; y += ROW_STEP) {
      const start = y * stride;
      let run = 0;
      let longest = 0;
      let page = 0;
      let other = 0;
      for (let x = 0; x < width; x += 1) {
        const colour = pixels[start + x] & 0xffffff;
        if (colour === CARD) {
          run += 1;
          if (run > longest) longest = run;
        } else {
          run = 0;
          if (colour === PAGE) page += 1;
          else if (colour !== 0) other += 1;
        }
      }
      if (page > 0) pageSeen = true;
      if (other > 0 || page > 0 || longest > 0) window = true;
      if (longest >= MIN_RUN && page >= MIN_PAGE_PIXELS) {
        rows += 1;
        if (rows >= MIN_ROWS) return { window, page: true, card: true };
      } else {
        rows = 0;
      }
    }
    return { window, page: pageSeen, card: false };
  }
}

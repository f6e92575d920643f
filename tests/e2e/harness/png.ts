import { PNG } from "pngjs";

/** A decoded picture: RGBA bytes, row by row. */
export interface Picture {
  width: number;
  height: number;
  data: Buffer;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function readPng(bytes: Buffer): Picture {
  const png = PNG.sync.read(bytes);
  return { width: png.width, height: png.height, data: png.data };
}

/** Number of different opaque RGB colours in a region. */
export function colourCount(picture: Picture, region: Rect = whole(picture)): number {
  const colours = new Set<number>();
  forEachPixel(picture, region, (r, g, b, a) => {
    if (a > 0) colours.add((r << 16) | (g << 8) | b);
  });
  return colours.size;
}

/**
 * The mean colour of each cell of a `columns` × `rows` grid laid over a region: a coarse
 * fingerprint that survives scaling, so a picture on screen can be compared with its file.
 */
export function fingerprint(
  picture: Picture,
  columns: number,
  rows: number,
  region: Rect = whole(picture),
): [number, number, number][] {
  const cells: [number, number, number][] = [];
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      // Cells are shrunk a little so that edges, where scaling blends neighbours, do not count.
      const w = region.width / columns;
      const h = region.height / rows;
      const cell = {
        x: Math.round(region.x + column * w + w * 0.2),
        y: Math.round(region.y + row * h + h * 0.2),
        width: Math.max(1, Math.round(w * 0.6)),
        height: Math.max(1, Math.round(h * 0.6)),
      };
      let sum = [0, 0, 0];
      let n = 0;
      forEachPixel(picture, cell, (r, g, b) => {
        sum = [sum[0] + r, sum[1] + g, sum[2] + b];
        n++;
      });
      cells.push([sum[0] / n, sum[1] / n, sum[2] / n]);
    }
  }
  return cells;
}

/** The largest difference of one colour channel between two fingerprints' matching cells. */
export function largestDifference(
  a: [number, number, number][],
  b: [number, number, number][],
): number {
  let largest = 0;
  a.forEach((cell, i) => {
    for (let c = 0; c < 3; c++) largest = Math.max(largest, Math.abs(cell[c] - b[i][c]));
  });
  return largest;
}

function whole(picture: Picture): Rect {
  return { x: 0, y: 0, width: picture.width, height: picture.height };
}

function forEachPixel(
  picture: Picture,
  region: Rect,
  visit: (r: number, g: number, b: number, a: number) => void,
): void {
  const x0 = Math.max(0, Math.floor(region.x));
  const y0 = Math.max(0, Math.floor(region.y));
  const x1 = Math.min(picture.width, Math.ceil(region.x + region.width));
  const y1 = Math.min(picture.height, Math.ceil(region.y + region.height));
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * picture.width + x) * 4;
      visit(picture.data[i], picture.data[i + 1], picture.data[i + 2], picture.data[i + 3]);
    }
  }
}

const units: readonly [string, number][] = [
  ["ГБ", 1024 ** 3],
  ["МБ", 1024 ** 2],
  ["КБ", 1024],
];

/** The unit a size is told in: the largest one it fills at least once. */
function unitFor(size: number): [string, number] {
  return units.find(([, step]) => size >= step) ?? ["Б", 1];
}

/** One decimal with a comma, and none when it is zero: "12,5", "200". */
function inUnit(size: number, step: number): string {
  const tenths = Math.round((size * 10) / step);
  const whole = Math.floor(tenths / 10);
  return tenths % 10 === 0 ? String(whole) : `${whole},${tenths % 10}`;
}

/** A size as people read it: "48,2 КБ", "200 МБ". */
export function formatBytes(size: number): string {
  const [name, step] = unitFor(size);
  return `${inUnit(size, step)} ${name}`;
}

/**
 * How far a transfer is, in the unit of its whole: "12,5 из 200 МБ". Without a known whole (0),
 * only what has moved.
 */
export function transferText(done: number, total: number): string {
  if (total <= 0) return formatBytes(done);
  const [name, step] = unitFor(total);
  return `${inUnit(done, step)} из ${inUnit(total, step)} ${name}`;
}

/** Whole percent done, 0 to 100; 0 while the whole is unknown. */
export function percentDone(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.floor((done * 100) / total)));
}

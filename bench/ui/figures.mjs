// Summaries of timing samples shared by the UI benchmarks: quartiles, one table cell, a verdict
// against a goal ratio.

export function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

/** Median, quartiles and maximum of the finite samples; null when there are none. */
export function stats(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  return {
    n: sorted.length,
    median: quantile(sorted, 0.5),
    q1: quantile(sorted, 0.25),
    q3: quantile(sorted, 0.75),
    max: sorted[sorted.length - 1],
  };
}

export function cell(s) {
  return s === null
    ? "—"
    : `${s.median.toFixed(1)} (IQR ${s.q1.toFixed(1)}–${s.q3.toFixed(1)}, max ${s.max.toFixed(1)}, n ${s.n})`;
}

export function verdict(value, goal) {
  return `${value.toFixed(2)} (goal ≤ ${goal}: ${value <= goal ? "met" : "not met"})`;
}

// Splits the network thread's perf samples of fetch_bench runs between the two sides, by the
// rounds the benchmark logged, and prints where each side's time went, per request.
//
//   KIVO_BENCH_ROUND_LOG=/tmp/rounds perf record -k CLOCK_MONOTONIC -e cpu-clock -F 10000 \
//     -o /tmp/perf.data build/perf/bench/fetch/fetch_bench 32
//   perf script -i /tmp/perf.data -F tid,time,ip,sym,dso > /tmp/samples
//   node bench/fetch/split-samples.mjs /tmp/rounds /tmp/samples [more rounds/samples pairs]
//
// Each pair is one run; the figures are summed over the runs. The network thread of a run is the
// thread with the most samples during the plain libcurl rounds, which run on it.
import fs from "node:fs";

const pairs = process.argv.slice(2);
if (pairs.length === 0 || pairs.length % 2 !== 0) {
  console.error("usage: split-samples.mjs ROUNDS SAMPLES [ROUNDS SAMPLES ...]");
  process.exit(2);
}

// side -> { samples: Map(symbol -> count), requests: count over all logged rounds }
const sides = new Map();

function sideOf(name) {
  if (!sides.has(name)) sides.set(name, { samples: new Map(), requests: 0 });
  return sides.get(name);
}

function dsoOf(symbol) {
  const m = symbol.match(/\(([^()]*)\)$/);
  if (!m) return "?";
  if (m[1].includes("kernel")) return "kernel";
  return m[1].split("/").pop();
}

for (let i = 0; i < pairs.length; i += 2) {
  const rounds = fs
    .readFileSync(pairs[i], "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [side, start, end, requests] = line.split(" ");
      return { side, start: Number(start), end: Number(end), requests: Number(requests) };
    })
    .sort((a, b) => a.start - b.start);
  for (const r of rounds) sideOf(r.side).requests += r.requests;

  const samples = [];
  for (const line of fs.readFileSync(pairs[i + 1], "utf8").split("\n")) {
    // "  tid  seconds:  address symbol (dso)"
    const m = line.match(/^\s*(\d+)\s+([\d.]+):\s+[0-9a-f]+\s+(.*)$/);
    if (m) samples.push({ tid: m[1], time: Number(m[2]), symbol: m[3].trim() });
  }
  samples.sort((a, b) => a.time - b.time);

  // Samples in rounds, by the round's side; rounds do not overlap.
  let r = 0;
  const inRounds = [];
  for (const s of samples) {
    while (r < rounds.length && rounds[r].end <= s.time) r += 1;
    if (r < rounds.length && rounds[r].start <= s.time)
      inRounds.push({ ...s, side: rounds[r].side });
  }
  const perThread = new Map();
  for (const s of inRounds) {
    if (s.side.startsWith("curl")) perThread.set(s.tid, (perThread.get(s.tid) ?? 0) + 1);
  }
  const network = [...perThread.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  for (const s of inRounds) {
    if (s.tid !== network) continue;
    const counts = sideOf(s.side).samples;
    counts.set(s.symbol, (counts.get(s.symbol) ?? 0) + 1);
  }
}

for (const kind of ["sequential", "32"]) {
  const kivo = sides.get(`kivo-${kind}`);
  const curl = sides.get(`curl-${kind}`);
  if (!kivo || !curl) continue;
  // Samples per 10,000 requests.
  const scale = (side, n) => (n * 10000) / sides.get(side).requests;
  const byDso = (side) => {
    const out = new Map();
    for (const [symbol, n] of sides.get(side).samples) {
      const dso = dsoOf(symbol);
      out.set(dso, (out.get(dso) ?? 0) + n);
    }
    return out;
  };
  const k = byDso(`kivo-${kind}`);
  const c = byDso(`curl-${kind}`);
  const total = (m) => [...m.values()].reduce((a, b) => a + b, 0);
  const kt = scale(`kivo-${kind}`, total(k));
  const ct = scale(`curl-${kind}`, total(c));
  console.log(
    `\n## ${kind === "32" ? "32 in flight" : "sequential"}: network-thread samples per 10,000 requests\n`,
  );
  console.log("| where | kivo | plain libcurl | difference |\n| --- | --- | --- | --- |");
  const dsos = [...new Set([...k.keys(), ...c.keys()])].sort(
    (a, b) => (k.get(b) ?? 0) + (c.get(b) ?? 0) - (k.get(a) ?? 0) - (c.get(a) ?? 0),
  );
  for (const dso of dsos) {
    const a = scale(`kivo-${kind}`, k.get(dso) ?? 0);
    const b = scale(`curl-${kind}`, c.get(dso) ?? 0);
    if (a + b < 0.005 * (kt + ct)) continue;
    console.log(`| ${dso} | ${a.toFixed(0)} | ${b.toFixed(0)} | ${(a - b).toFixed(0)} |`);
  }
  console.log(`| all | ${kt.toFixed(0)} | ${ct.toFixed(0)} | ratio ${(kt / ct).toFixed(3)} |`);

  console.log("\nSymbols that differ most (kivo minus plain libcurl, per 10,000 requests):\n");
  const symbols = new Set([...kivo.samples.keys(), ...curl.samples.keys()]);
  const diffs = [...symbols]
    .map((symbol) => ({
      symbol,
      d:
        scale(`kivo-${kind}`, kivo.samples.get(symbol) ?? 0) -
        scale(`curl-${kind}`, curl.samples.get(symbol) ?? 0),
    }))
    .sort((a, b) => b.d - a.d);
  for (const { symbol, d } of diffs.slice(0, 15))
    console.log(`${d.toFixed(0).padStart(6)}  ${symbol}`);
}

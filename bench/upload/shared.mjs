// What the upload benchmarks share: the reference upload with curl and the memory reading.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";

/**
 * `curl -F` of `file` to the upload route `url` with the host's headers (token, the service's
 * origin), timed from start to exit; milliseconds. Fails unless the service stored it.
 */
export function curlUpload(service, token, url, file) {
  const start = process.hrtime.bigint();
  const run = spawnSync(
    "curl",
    [
      "-sS",
      "--fail-with-body",
      "--cacert",
      join(service.dataDir, "dev-ca/ca.pem"),
      "-H",
      `Authorization: Bearer ${token}`,
      "-H",
      `Origin: ${new URL(service.baseUrl).origin}`,
      "-F",
      `file=@${file};type=application/octet-stream`,
      String(url),
    ],
    { encoding: "utf8" },
  );
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0 || !JSON.parse(run.stdout).id) {
    throw new Error(`curl failed: ${run.stderr} ${run.stdout}`);
  }
  return elapsed;
}

/** A process's resident memory in KiB; 0 once it is gone. */
function rssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/**
 * Samples the resident memory of the processes `tree` every 10 ms from now on. `stop()` takes a
 * last sample and answers the peak growth of their sum and of each process, in bytes (each
 * process's own peak: their peaks need not coincide).
 */
export function watchTreeMemory(tree) {
  const base = new Map(tree.map((p) => [p.pid, rssKiB(p.pid)]));
  const peaks = new Map(base);
  const sum = () => {
    let total = 0;
    for (const { pid } of tree) {
      const rss = rssKiB(pid);
      peaks.set(pid, Math.max(peaks.get(pid), rss));
      total += rss;
    }
    return total;
  };
  const baseline = sum();
  let peak = baseline;
  const sampler = setInterval(() => {
    peak = Math.max(peak, sum());
  }, 10);
  return {
    stop() {
      clearInterval(sampler);
      peak = Math.max(peak, sum());
      return {
        growth: (peak - baseline) * 1024,
        byProcess: tree.map((p) => ({
          comm: p.comm,
          growth: (peaks.get(p.pid) - base.get(p.pid)) * 1024,
        })),
      };
    },
  };
}

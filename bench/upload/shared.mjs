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
export function rssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

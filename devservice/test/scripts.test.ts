import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const sharedData = resolve(process.env.KIVO_DATA_DIR || join(repo, "data"));

function openssl(...args: string[]): string {
  return execFileSync("openssl", args, { encoding: "utf8" });
}

describe("set-up scripts", () => {
  test("dev-ca.sh makes the CA and a loopback server certificate once, and mends a broken one", () => {
    const data = mkdtempSync(join(tmpdir(), "kivo-ca-"));
    try {
      const env = { ...process.env, KIVO_DATA_DIR: data };
      const run = () => execFileSync(join(repo, "scripts", "dev-ca.sh"), { env, encoding: "utf8" });
      run();
      const dir = join(data, "dev-ca");
      const files = ["ca.pem", "ca.key", "server.pem", "server.key"];
      const first = Object.fromEntries(files.map((f) => [f, readFileSync(join(dir, f), "utf8")]));
      assert.equal(statSync(join(dir, "ca.key")).mode & 0o077, 0, "private keys are private");
      assert.equal(statSync(join(dir, "server.key")).mode & 0o077, 0, "private keys are private");

      assert.equal(run(), "", "a second run does nothing");
      for (const f of files) assert.equal(readFileSync(join(dir, f), "utf8"), first[f], f);

      assert.match(
        openssl("verify", "-CAfile", join(dir, "ca.pem"), join(dir, "server.pem")),
        /OK/,
      );
      const text = openssl("x509", "-in", join(dir, "server.pem"), "-noout", "-text");
      assert.match(text, /IP Address:127\.0\.0\.1/);
      assert.match(text, /DNS:localhost/);
      assert.match(text, /TLS Web Server Authentication/);
      assert.match(text, /CA:FALSE/);
      assert.match(openssl("x509", "-in", join(dir, "ca.pem"), "-noout", "-text"), /CA:TRUE/);

      rmSync(join(dir, "server.key"));
      run();
      assert.match(
        openssl("verify", "-CAfile", join(dir, "ca.pem"), join(dir, "server.pem")),
        /OK/,
      );
      assert.notEqual(readFileSync(join(dir, "server.pem"), "utf8"), first["server.pem"]);
      assert.equal(readFileSync(join(dir, "ca.pem"), "utf8"), first["ca.pem"], "the CA stays");
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  });

  test("devservice.sh starts the service in the background, reports it, and stops it", async () => {
    const data = mkdtempSync(join(tmpdir(), "kivo-run-"));
    // The seed media are shared so this run does not make them again.
    mkdirSync(join(sharedData, "seed-media"), { recursive: true });
    execFileSync(join(repo, "scripts", "dev-ca.sh"), {
      env: { ...process.env, KIVO_DATA_DIR: sharedData },
    });
    symlinkSync(join(sharedData, "seed-media"), join(data, "seed-media"));
    const [port, controlPort] = [await freePort(), await freePort()];
    const env = {
      ...process.env,
      KIVO_DATA_DIR: data,
      KIVO_DEVSERVICE_PORT: String(port),
      KIVO_DEVSERVICE_CONTROL_PORT: String(controlPort),
    };
    const script = join(repo, "scripts", "devservice.sh");
    const run = (...args: string[]) => spawnSync(script, args, { env, encoding: "utf8" });
    try {
      const started = run();
      assert.equal(started.status, 0, started.stderr);
      assert.match(started.stdout, new RegExp(`answering on https://127\\.0\\.0\\.1:${port}`));
      const ready = JSON.parse(readFileSync(join(data, "devservice", "ready.json"), "utf8"));
      assert.deepEqual([ready.port, ready.control_port], [port, controlPort]);
      assert.match(run().stdout, /already answering/);
      assert.equal(run("--status").status, 0);
    } finally {
      assert.match(run("--stop").stdout, /stopped/);
      assert.equal(run("--status").status, 1);
      rmSync(data, { recursive: true, force: true });
    }
  });
});

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolvePort(port));
    });
  });
}

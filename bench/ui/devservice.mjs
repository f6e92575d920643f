// The development service for the benchmarks: one instance on free loopback ports with its own
// state folder and CA, plus the few service calls that fill it with conversations and pictures.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { request as httpRequest } from "node:http";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

export async function startService({ repo, dataDir }) {
  mkdirSync(dataDir, { recursive: true });
  const env = { ...process.env, KIVO_DATA_DIR: dataDir };
  const ca = spawnSync(join(repo, "scripts/dev-ca.sh"), {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  if (ca.status !== 0) throw new Error(`dev-ca.sh failed: ${ca.stderr}`);
  const { child, ready } = await spawnService(repo, dataDir, { port: 0, controlPort: 0 });
  const caPem = readFileSync(join(dataDir, "dev-ca/ca.pem"));
  return new Service(child, ready, caPem, dataDir, repo);
}

/**
 * One process of the service; `reset` starts from the seed, otherwise it goes on with the state
 * the previous process left. Resolves once it listens.
 */
async function spawnService(repo, dataDir, { port, controlPort, reset = true }) {
  const env = { ...process.env, KIVO_DATA_DIR: dataDir };
  const readyFile = join(dataDir, "ready.json");
  rmSync(readyFile, { force: true });
  const args = ["--import", "tsx", "src/main.ts"];
  args.push("--port", String(port), "--control-port", String(controlPort));
  args.push("--data-dir", join(dataDir, "devservice"), "--ready-file", readyFile, "--quiet");
  if (reset) args.push("--reset");
  // The seed media take a while to make (ffmpeg); reuse the ones `make run` already made.
  const sharedMedia = join(repo, "data/seed-media");
  if (existsSync(join(sharedMedia, "avatar-anna.png"))) args.push("--media-dir", sharedMedia);
  const child = spawn(process.execPath, args, {
    cwd: join(repo, "devservice"),
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const deadline = Date.now() + 120_000;
  while (!existsSync(readyFile)) {
    if (child.exitCode !== null) throw new Error("the development service exited at start");
    if (Date.now() > deadline) throw new Error("the development service did not start");
    await sleep(20);
  }
  return { child, ready: JSON.parse(readFileSync(readyFile, "utf8")) };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

class Service {
  constructor(child, ready, caPem, dataDir, repo) {
    this.child = child;
    this.ready = ready;
    this.baseUrl = ready.base_url;
    this.controlUrl = ready.control_url;
    this.caPem = caPem;
    this.dataDir = dataDir;
    this.repo = repo;
  }

  stop() {
    if (this.child.exitCode === null) this.child.kill("SIGTERM");
  }

  /**
   * Stops the process as a service going down does (its streams get a close frame) and starts
   * a new one on the same ports with the state the old one left. `whileDown` runs in between.
   * Resolves, once the new one listens, to the `Date.now()` of that moment.
   */
  async restart(whileDown = async () => {}) {
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.stop();
    await exited;
    await whileDown();
    const { child } = await spawnService(this.repo, this.dataDir, {
      port: this.ready.port,
      controlPort: this.ready.control_port,
      reset: false,
    });
    const listening = Date.now();
    this.child = child;
    return listening;
  }

  api(method, path, { token, json, body, headers = {} } = {}) {
    const url = new URL(path, this.baseUrl);
    const all = { ...headers };
    if (token) all.Authorization = `Bearer ${token}`;
    let payload = body;
    if (json !== undefined) {
      payload = Buffer.from(JSON.stringify(json));
      all["Content-Type"] = "application/json";
    }
    if (payload) all["Content-Length"] = String(payload.length);
    return exchange(httpsRequest, url, { method, headers: all, ca: this.caPem }, payload);
  }

  async login(email, password) {
    const answer = await this.api("POST", "/api/auth/login", { json: { email, password } });
    return answer.token ?? answer.access_token;
  }

  async createGroup(token, title) {
    const answer = await this.api("POST", "/v2/comm/v1/groups", { token, json: { title } });
    return answer.id;
  }

  async uploadPng(token, conversationId, filename, png) {
    const boundary = `----kivo-bench-${Math.random().toString(16).slice(2)}`;
    const head = Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${filename}"\r\n` +
        "Content-Type: image/png\r\n\r\n",
    );
    const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
    const path = `/v2/comm/v1/conversations/${encodeURIComponent(conversationId)}/attachments`;
    const answer = await this.api("POST", path, {
      token,
      body: Buffer.concat([head, png, tail]),
      headers: { "Content-Type": `multipart/form-data; boundary=${boundary}` },
    });
    return answer.id;
  }

  postMessage(token, conversationId, text, attachmentIds = []) {
    const path = `/v2/comm/v1/conversations/${encodeURIComponent(conversationId)}/messages`;
    return this.api("POST", path, {
      token,
      json: { body: text, attachment_ids: attachmentIds },
    });
  }

  conversations(token) {
    return this.api("GET", "/v2/comm/v1/conversations", { token });
  }

  control(method, path, json) {
    const url = new URL(path, this.controlUrl);
    const payload = json === undefined ? undefined : Buffer.from(JSON.stringify(json));
    const headers = payload
      ? { "Content-Type": "application/json", "Content-Length": String(payload.length) }
      : {};
    return exchange(httpRequest, url, { method, headers }, payload);
  }

  /**
   * A conversation of `count` messages, each with its own picture, all sent by the given
   * user, so the newest `count` messages that the client loads are exactly these.
   */
  async conversationWithPictures(token, title, count) {
    const id = await this.createGroup(token, title);
    for (let i = 1; i <= count; i += 1) {
      const png = picture(640, 400, i);
      const attachment = await this.uploadPng(token, id, `picture-${i}.png`, png);
      await this.postMessage(token, id, `Сообщение ${i} из ${count}`, [attachment]);
    }
    return id;
  }
}

function exchange(requestFn, url, options, payload) {
  return new Promise((resolve, reject) => {
    const req = requestFn(url, options, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        if (res.statusCode >= 400) {
          reject(new Error(`${options.method} ${url.pathname}: HTTP ${res.statusCode} ${text}`));
          return;
        }
        try {
          resolve(text === "" ? {} : JSON.parse(text));
        } catch {
          resolve(text);
        }
      });
    });
    req.on("error", reject);
    req.end(payload);
  });
}

// ---- pictures: a plain RGB PNG with a gradient and a band that differ for every seed ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

export function picture(width, height, seed) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  const band = (seed * 37) % height;
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x += 1) {
      const p = row + 1 + x * 3;
      const inBand = Math.abs(y - band) < 20;
      raw[p] = inBand ? 250 : (x * 255) / width;
      raw[p + 1] = (y * 255) / height;
      raw[p + 2] = (seed * 53) % 256;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

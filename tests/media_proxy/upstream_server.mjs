// A stand-in for the service's media endpoints, for the media proxy's tests and benchmarks: HTTPS on
// 127.0.0.1 with the certificate given on the command line, plus a plain-HTTP control port on
// 127.0.0.1 that reports what the HTTPS side received and sent. Prints its two ports as one JSON
// line and exits when its standard input closes.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import { Buffer } from "node:buffer";
import process from "node:process";
import { URL } from "node:url";

const [certFile, keyFile] = process.argv.slice(2);

// Deterministic content whose bytes differ at every offset modulo 256, so a misplaced range shows.
const FILE_SIZE = 4 * 1024 * 1024;
const FILE = Buffer.alloc(FILE_SIZE);
for (let i = 0; i < FILE_SIZE; i++) FILE[i] = (i + (i >> 8) * 7 + (i >> 16) * 13) & 255;

const log = [];

function record(req, res) {
  const entry = {
    method: req.method,
    url: req.url,
    headers: req.headers,
    sent: 0,
    closed: false,
    finished: false,
  };
  log.push(entry);
  res.on("close", () => {
    entry.closed = true;
    entry.finished = res.writableFinished;
  });
  return entry;
}

function parseRange(value, size) {
  const m = /^bytes=(\d+)-(\d*)$/.exec(value ?? "");
  if (!m) return null;
  const start = Number(m[1]);
  const end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (start > end) return null;
  return { start, end };
}

// Streams `size` bytes of repeated FILE content, waiting for 'drain' so that a slow reader slows
// this writer down instead of filling its memory.
function streamLarge(res, entry, size) {
  let offset = 0;
  const pump = () => {
    while (offset < size) {
      const n = Math.min(FILE_SIZE, size - offset);
      const ok = res.write(FILE.subarray(0, n));
      offset += n;
      entry.sent = offset;
      if (!ok) {
        res.once("drain", pump);
        return;
      }
    }
    res.end();
  };
  pump();
}

function serve(req, res) {
  const entry = record(req, res);
  const url = new URL(req.url, "https://127.0.0.1");
  const path = url.pathname;

  if (path === "/") {
    res.writeHead(200, { "content-type": "text/plain", "content-length": 4 });
    res.end("root");
  } else if (path === "/media/ok") {
    const body = Buffer.from("kivo media body");
    res.writeHead(200, { "content-type": "image/png", "content-length": body.length });
    res.end(body);
  } else if (path === "/media/redirect") {
    res.writeHead(302, { location: "/media/ok", "content-length": 0 });
    res.end();
  } else if (path === "/media/file") {
    const range = req.headers.range;
    if (range === undefined) {
      res.writeHead(200, {
        "content-type": "video/mp4",
        "content-length": FILE_SIZE,
        "accept-ranges": "bytes",
      });
      res.end(FILE);
      return;
    }
    const r = parseRange(range, FILE_SIZE);
    if (!r) {
      res.writeHead(416, { "content-range": `bytes */${FILE_SIZE}`, "content-length": 0 });
      res.end();
      return;
    }
    res.writeHead(206, {
      "content-type": "video/mp4",
      "content-length": r.end - r.start + 1,
      "content-range": `bytes ${r.start}-${r.end}/${FILE_SIZE}`,
      "accept-ranges": "bytes",
    });
    res.end(FILE.subarray(r.start, r.end + 1));
  } else if (path === "/media/private") {
    if (!req.headers.authorization) {
      res.writeHead(401, { "content-type": "text/plain", "content-length": 12 });
      res.end("unauthorized");
      return;
    }
    res.writeHead(200, { "content-type": "text/plain", "content-length": 6 });
    res.end("secret");
  } else if (path === "/media/status") {
    const code = Number(url.searchParams.get("code"));
    const body = `status ${code}`;
    res.writeHead(code, { "content-type": "text/plain", "content-length": body.length });
    res.end(body);
  } else if (path === "/media/odd-headers") {
    const body = "odd headers body";
    // U+00E9 goes on the wire as the single byte 0xE9.
    res.setHeader("content-type", "text/plain; name=caf\u00e9");
    res.setHeader("content-encoding", "gzip");
    res.setHeader("set-cookie", "session=upstream; Path=/");
    res.setHeader("cache-control", "no-store");
    res.setHeader("content-length", body.length);
    res.writeHead(200);
    res.end(body);
  } else if (path === "/media/broken") {
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": 100000 });
    res.write(FILE.subarray(0, 30000), () => res.socket.destroy());
    entry.sent = 30000;
  } else if (path === "/media/hangup") {
    req.socket.destroy();
  } else if (path === "/media/large") {
    const size = Number(url.searchParams.get("size"));
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": size });
    streamLarge(res, entry, size);
  } else {
    res.writeHead(404, { "content-type": "text/plain", "content-length": 9 });
    res.end("not found");
  }
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  serve,
);
server.keepAliveTimeout = 60_000;

const control = http.createServer((req, res) => {
  const since = Number(new URL(req.url, "http://127.0.0.1").searchParams.get("since") ?? 0);
  const body = JSON.stringify(log.slice(since));
  res.writeHead(200, {
    "content-type": "application/json",
    "content-length": Buffer.byteLength(body),
  });
  res.end(body);
});

server.listen(0, "127.0.0.1", () => {
  control.listen(0, "127.0.0.1", () => {
    process.stdout.write(
      JSON.stringify({ https: server.address().port, control: control.address().port }) + "\n",
    );
  });
});

process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));

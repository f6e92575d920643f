// Loopback HTTPS server for the native network tests. Listens on two ports of 127.0.0.1 (two
// origins) and prints {"port":..,"port2":..} on its first stdout line. Routes:
//   /echo                    the request as received: method, raw headers in order, body (base64),
//                            and the client's port of the connection it came on
//   /hang-up-after?ms=<n>    like /echo, then closes the connection n milliseconds later
//   /status/<code>           that status with the body "status <code>" (none for 204)
//   /invalid-utf8            a body with bytes that are not UTF-8
//   /redirect?to=<url>&status=<code>  302 (or that redirect status) to <url>
//   /set-cookie?v=<value>    sets the cookie kivo=<value>
//   /slow?ms=<n>             answers after n milliseconds
//   /drip?ms=<n>             sends the head and one byte at once, the rest after n milliseconds
//   /stream?id=&size=        streams size bytes (byte i = i % 251), writing only when the socket
//                            drains; progress is kept under id
//   /progress?id=            {written, ended, closed} of a stream
//   /record?id=&hold=<n>     records the request under id and answers {"id":"att-<count>"}; the
//                            first <n> requests of an id never get an answer
//   /records?id=             the recorded requests
import https from "node:https";
import fs from "node:fs";

const [cert, key] = process.argv.slice(2);
const progress = new Map();
const records = new Map();

function describe(req, body) {
  return {
    method: req.method,
    url: req.url,
    headers: req.rawHeaders,
    body: body.toString("base64"),
    port: req.socket.localPort,
    peer: req.socket.remotePort,
  };
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, {
    "content-type": "application/json",
    "content-length": Buffer.byteLength(text),
  });
  res.end(text);
}

function stream(req, res, id, size) {
  const state = { written: 0, ended: false, closed: false };
  progress.set(id, state);
  res.on("close", () => {
    state.closed = true;
  });
  res.writeHead(200, { "content-type": "application/octet-stream", "content-length": size });
  const chunkSize = 64 * 1024;
  const pattern = Buffer.alloc(chunkSize + 251);
  for (let i = 0; i < pattern.length; i++) pattern[i] = i % 251;
  const pump = () => {
    while (state.written < size && !state.closed) {
      const n = Math.min(chunkSize, size - state.written);
      const offset = state.written % 251;
      const more = res.write(pattern.subarray(offset, offset + n));
      state.written += n;
      if (!more) {
        res.once("drain", pump);
        return;
      }
    }
    if (state.written >= size && !state.ended) {
      state.ended = true;
      res.end();
    }
  };
  pump();
}

function handle(req, res, body) {
  const url = new URL(req.url, "https://127.0.0.1");
  const q = url.searchParams;
  const path = url.pathname;
  if (path === "/echo") return json(res, 200, describe(req, body));
  if (path === "/hang-up-after") {
    // A keep-alive answer, then the server closes the connection while the client holds it idle.
    json(res, 200, describe(req, body));
    const timer = setTimeout(() => req.socket.destroy(), Number(q.get("ms")));
    req.socket.on("close", () => clearTimeout(timer));
    return;
  }
  if (path.startsWith("/status/")) {
    const code = Number(path.slice("/status/".length));
    if (code === 204) {
      res.writeHead(204);
      return res.end();
    }
    res.writeHead(code, { "content-type": "text/plain" });
    return res.end(`status ${code}`);
  }
  if (path === "/invalid-utf8") {
    res.writeHead(200, { "content-type": "text/plain; charset=utf-8" });
    return res.end(Buffer.from([0x6f, 0x6b, 0x20, 0xff, 0x20, 0xc3, 0x28, 0x20, 0xd0, 0x96]));
  }
  if (path === "/redirect") {
    res.writeHead(Number(q.get("status") ?? 302), { location: q.get("to") });
    return res.end("moved");
  }
  if (path === "/set-cookie") {
    res.writeHead(200, { "set-cookie": `kivo=${q.get("v")}; Path=/` });
    return res.end("set");
  }
  if (path === "/slow") {
    const timer = setTimeout(() => json(res, 200, { slow: true }), Number(q.get("ms")));
    res.on("close", () => clearTimeout(timer));
    return;
  }
  if (path === "/drip") {
    res.writeHead(200, { "content-type": "text/plain", "content-length": 2 });
    res.write("a");
    const timer = setTimeout(() => res.end("b"), Number(q.get("ms")));
    res.on("close", () => clearTimeout(timer));
    return;
  }
  if (path === "/stream") return stream(req, res, q.get("id"), Number(q.get("size")));
  if (path === "/progress") return json(res, 200, progress.get(q.get("id")) ?? null);
  if (path === "/record") {
    const id = q.get("id");
    const list = records.get(id) ?? [];
    records.set(id, list);
    list.push(describe(req, body));
    if (list.length <= Number(q.get("hold") ?? 0)) return;
    return json(res, 200, { id: `att-${list.length}` });
  }
  if (path === "/records") return json(res, 200, records.get(q.get("id")) ?? []);
  json(res, 404, { error: "no such route" });
}

const options = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
function listen() {
  const server = https.createServer(options, (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => handle(req, res, Buffer.concat(chunks)));
  });
  server.keepAliveTimeout = 60000;
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(server.address().port)),
  );
}

const port = await listen();
const port2 = await listen();
process.stdout.write(JSON.stringify({ port, port2 }) + "\n");
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();

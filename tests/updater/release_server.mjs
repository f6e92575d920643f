// A static HTTPS file server for the updater's integration tests. Serves the files below ROOT,
// records every request as one JSON line in LOG, prints its port once listening, and exits when
// its standard input closes (so it never outlives the test that started it).
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import process from "node:process";
import { URL } from "node:url";

const [root, certFile, keyFile, logFile] = process.argv.slice(2);
const base = path.resolve(root);

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (req, res) => {
    fs.appendFileSync(
      logFile,
      JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + "\n",
    );
    const pathname = decodeURIComponent(new URL(req.url, "https://127.0.0.1").pathname);
    // Paths under /stall/ are never answered, to exercise the client's stall limit.
    if (pathname.startsWith("/stall/")) return;
    const file = path.resolve(base, "." + pathname);
    if (!file.startsWith(base + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      const type = file.endsWith(".json") ? "application/json" : "application/octet-stream";
      res.writeHead(200, { "content-type": type, "content-length": data.length }).end(data);
    });
  },
);

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();

// Serves the built UI on a loopback port for the browsers in the start-up benchmark, with a small
// stand-in for the host object that the application injects, so the login screen renders as in
// the application. Runs in its own process so that the benchmark's screen polling never delays
// an answer. Prints the port on stdout.
//
//   node ui-server.mjs <ui-dist folder> <service base URL>
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";

const [root, serviceBaseUrl] = process.argv.slice(2);

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
};

// Nothing is stored outside the application: every read finds nothing, the media proxy is absent
// and any other command fails as a command of a missing host would.
const shim = `<script>
window.kivoHost = {
  serviceBaseUrl: ${JSON.stringify(serviceBaseUrl)},
  clientVersion: "0.1.0",
  invoke(name) {
    if (name === "secure_store_get") return Promise.resolve(null);
    if (name === "get_media_proxy_port") return Promise.resolve(0);
    if (name === "secure_store_set" || name === "secure_store_delete") return Promise.resolve(null);
    return Promise.reject("Команда недоступна: " + name);
  },
};
</script>`;

// Everything is read once at start, so answers cost the same as the application's embedded files.
const files = new Map();
function load(dir, prefix) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) load(path, `${prefix}${name}/`);
    else files.set(`${prefix}${name}`, readFileSync(path));
  }
}
load(root, "/");
const index = files.get("/index.html").toString("utf8");
files.set("/index.html", Buffer.from(index.replace("<head>", `<head>\n    ${shim}`)));

const server = createServer((req, res) => {
  let path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
  if (path === "/") path = "/index.html";
  const body = files.get(path);
  if (!body) {
    res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    return;
  }
  res.writeHead(200, {
    "Content-Type": types[extname(path)] ?? "application/octet-stream",
    "Content-Length": body.length,
    "Cache-Control": "no-store",
  });
  res.end(body);
});
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on("SIGTERM", () => process.exit(0));

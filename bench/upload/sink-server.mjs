// A plain HTTP sink on 127.0.0.1 for the streamed upload benchmark: it reads a one-part
// multipart/form-data upload as it arrives, hashes the part's content (head and closing delimiter
// left out) without keeping it, and answers {"bytes": n, "sha256": hex}. Prints its port first.
import { createHash } from "node:crypto";
import http from "node:http";

const server = http.createServer((req, res) => {
  const boundary = /boundary=(.+)$/.exec(req.headers["content-type"] ?? "")?.[1] ?? "";
  const tailLength = Buffer.byteLength(`\r\n--${boundary}--\r\n`);
  const hash = createHash("sha256");
  let head = Buffer.alloc(0);
  let inContent = false;
  let held = Buffer.alloc(0); // the last bytes, which may be the closing delimiter
  let bytes = 0;
  const take = (chunk) => {
    held = Buffer.concat([held, chunk]);
    if (held.length > tailLength) {
      const out = held.subarray(0, held.length - tailLength);
      hash.update(out);
      bytes += out.length;
      held = Buffer.from(held.subarray(held.length - tailLength));
    }
  };
  req.on("data", (chunk) => {
    if (inContent) return take(chunk);
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf("\r\n\r\n");
    if (end < 0) return;
    inContent = true;
    take(head.subarray(end + 4));
  });
  req.on("end", () => {
    const text = JSON.stringify({ bytes, sha256: hash.digest("hex") });
    res.writeHead(200, { "content-type": "application/json", "content-length": text.length });
    res.end(text);
  });
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));

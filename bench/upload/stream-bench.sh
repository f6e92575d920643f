#!/usr/bin/env bash
# The streamed upload benchmark: makes a file of random bytes, starts the loopback sink and runs
# stream_upload_bench against it beside curl -F.
#   bench/upload/stream-bench.sh [MiB] [runs] [build dir]
set -euo pipefail
mib=${1:-200}
runs=${2:-3}
build=${3:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/kivo-stream-bench.XXXXXX)
cleanup() {
  [ -n "${sink_pid:-}" ] && kill "$sink_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$scratch/file.bin"
sha=$(sha256sum "$scratch/file.bin" | cut -d' ' -f1)
node "$here/sink-server.mjs" >"$scratch/port" &
sink_pid=$!
for _ in $(seq 1 100); do [ -s "$scratch/port" ] && break; sleep 0.05; done
echo "file: $mib MiB, $runs runs"
"$build/bench/upload/stream_upload_bench" "$(head -1 "$scratch/port")" "$scratch/file.bin" "$sha" "$runs"

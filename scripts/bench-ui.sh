#!/usr/bin/env bash
# Builds the development application with release optimisation in build/bench and runs the UI
# responsiveness benchmark (bench/ui/): sidebar search with 100 and 1,000 conversations, opening
# conversations of 10 and 100 messages. Options go to the benchmark: --cycles N, --opens N,
# --build DIR.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench"
cmake -S "$repo" -B "$build" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kivo-messenger -j"$(nproc)" >/dev/null
exec node "$repo/bench/ui/ui-bench.mjs" --build "$build" "$@"

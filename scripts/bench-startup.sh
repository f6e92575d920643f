#!/usr/bin/env bash
# Builds the development application with release optimisation in build/bench and runs the
# start-up and memory benchmark against MiniBrowser and Chromium (bench/startup/). Options go to
# the benchmark: --runs N, --settle S, --experiments, --no-login, --shots DIR, --build DIR.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench"
cmake -S "$repo" -B "$build" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kivo-messenger -j"$(nproc)" >/dev/null
exec node "$repo/bench/startup/startup-bench.mjs" --build "$build" "$@"

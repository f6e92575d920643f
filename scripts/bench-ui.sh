#!/usr/bin/env bash
# Builds the development application with release optimisation in build/bench and runs the UI
# responsiveness benchmarks (bench/ui/):
#   search     sidebar search with 100 and 1,000 conversations, opening conversations of 10 and
#              100 messages (options: --cycles N, --opens N, --raw FILE)
#   chat-pane  Enter → the new message painted in conversations of 10 and 100 messages, a stream
#              event → its row and bubble painted with 100 and 1,000 conversations (options:
#              --rounds N, --sends N, --events N, --raw FILE)
# Without a name both run, the options going to the search benchmark. --build DIR works for both.
#
#   scripts/bench-ui.sh [search|chat-pane] [options]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench"
cmake -S "$repo" -B "$build" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kivo-messenger -j"$(nproc)" >/dev/null
case "${1:-}" in
  search)
    shift
    exec node "$repo/bench/ui/ui-bench.mjs" --build "$build" "$@"
    ;;
  chat-pane)
    shift
    exec node "$repo/bench/ui/chat-pane-bench.mjs" --build "$build" "$@"
    ;;
  *)
    node "$repo/bench/ui/ui-bench.mjs" --build "$build" "$@"
    exec node "$repo/bench/ui/chat-pane-bench.mjs" --build "$build"
    ;;
esac

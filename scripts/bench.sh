#!/usr/bin/env bash
# Every benchmark in turn, on the development application built with release optimisation in
# build/bench: the HTTP client against plain libcurl, the media proxy against curl, the UI's
# responsiveness, the cost of outside video links, the conversation summary, a group's "Инфо" tab
# with 1,000 members against 10, the event stream coming back after the service restarts, messages
# landing in an open conversation against a closed one, a file upload against curl (through the
# page, streamed from disk by the host alone and by the application sending it in a message),
# start-up and memory against MiniBrowser and Chromium. Each prints
# its own figures; docs/benchmarks.md says what they mean and how to run one alone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench"
cmake -S "$repo" -B "$build" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fetch_bench media_proxy_bench stream_upload_bench kivo-messenger -j"$(nproc)" >/dev/null

cd "$repo"
printf '\n==> kivo_fetch against libcurl\n'
"$build/bench/fetch/fetch_bench"
printf '\n==> media proxy against curl\n'
"$build/bench/media_proxy/media_proxy_bench"
printf '\n==> UI: sidebar search, opening conversations, sending and stream events in the chat pane\n'
"$repo/scripts/bench-ui.sh"
printf '\n==> outside video links: a long conversation with and without them\n'
node "$repo/bench/ui/video-extraction-bench.mjs" --build "$build"
printf '\n==> the conversation summary: 10,000 messages beside 1,000, and its dialog\n'
node "$repo/bench/ui/summary-bench.mjs" --build "$build"
printf '\n==> opening the summary, profile and forward dialogs, as built and with the blurred backdrop\n'
node "$repo/bench/ui/dialogs-bench.mjs" --build "$build"
printf '\n==> a group of 1,000 members and 50 topics beside one of 10 and 2, opened to its Инфо tab\n'
node "$repo/bench/ui/group-info-bench.mjs" --build "$build"
printf '\n==> the event stream after the service restarts: the next message against a live one\n'
node "$repo/bench/ui/reconnect-bench.mjs" --build "$build"
printf '\n==> messages landing in the open conversation against one not open: CPU, memory, opening\n'
node "$repo/bench/ui/message-soak-bench.mjs" --build "$build"
printf '\n==> attaching a 20 MiB file against curl -F\n'
node "$repo/bench/upload/upload-bench.mjs" --build "$build"
printf '\n==> a picked file streamed from disk against curl -F: 200 MiB, then 2 GiB\n'
"$repo/bench/upload/stream-bench.sh" 200 3 "$build"
"$repo/bench/upload/stream-bench.sh" 2048 1 "$build"
printf '\n==> a file picked in the application and sent as a message against curl -F: 200 MiB, then 2 GiB\n'
node "$repo/bench/upload/app-stream-bench.mjs" --build "$build"
printf '\n==> start-up and memory against MiniBrowser and Chromium\n'
"$repo/scripts/bench-startup.sh"

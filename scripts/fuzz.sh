#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a bounded time (at least 60
# seconds in all). A crash, a leak or a broken invariant fails the run; the input that caused it is
# kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KIVO_FUZZ_SECONDS:-60}
if [ "$seconds" -lt 60 ]; then seconds=60; fi
build=build/fuzz

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

scratch=$(mktemp -d /tmp/kivo-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"

for target in media_request; do
  mkdir -p "$scratch/$target"
  echo "fuzz: $target for ${seconds}s"
  # New inputs go to the scratch corpus; the seeds in the repository stay as they are.
  "$build/${target}_fuzzer" "$scratch/$target" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>"$scratch/$target.log" || {
    tail -n 60 "$scratch/$target.log" >&2
    echo "fuzz: $target failed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$scratch/$target.log" || true
done
echo "fuzz: no crash or leak"

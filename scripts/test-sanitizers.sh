#!/usr/bin/env bash
# The native tests once under AddressSanitizer + UndefinedBehaviorSanitizer and once under
# ThreadSanitizer. The application smoke test is left out: it runs WebKit's own processes, which
# are not built with the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp"

for preset in ${KIVO_SANITIZER_PRESETS:-asan tsan}; do
  printf '\n==> native tests under %s\n' "$preset"
  cmake --preset "$preset" >/dev/null
  targets=$(cmake --build --preset "$preset" --target help | sed -n 's/^\.\.\. \(.*_tests\?\)$/\1/p' |
    grep -v '^app_smoke_tests$' | tr '\n' ' ')
  # shellcheck disable=SC2086
  cmake --build --preset "$preset" -j"$(nproc)" --target $targets
  scripts/with-test-env.sh ctest --preset "$preset" --output-on-failure -LE app -j2
done

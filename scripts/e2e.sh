#!/usr/bin/env bash
# End-to-end tests of the real application: builds the development build in build/e2e when it is
# out of date, then runs the flows of tests/e2e. Each test starts its own Xvfb, D-Bus session with
# an unlocked gnome-keyring, XDG folders, development service (from the seed, on free loopback
# ports) and WebKitWebDriver, and tears them down again. A failing test leaves a screenshot and
# the logs in build/e2e-failures/.
#
#   scripts/e2e.sh                          every flow
#   scripts/e2e.sh flows/login.test.ts      some of them (paths under tests/e2e)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
# KIVO_E2E_APP_BINARY names a development build made elsewhere (for instance build/dev by
# `make test`); without it the development build in build/e2e is brought up to date.
if [ -z "${KIVO_E2E_APP_BINARY:-}" ]; then
  build_dir="$repo/build/e2e"
  cmake -S . -B "$build_dir" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --target kivo-messenger -j"$(nproc)"
  export KIVO_E2E_APP_BINARY="$build_dir/kivo-messenger"
else
  KIVO_E2E_APP_BINARY=$(realpath "$KIVO_E2E_APP_BINARY")
  export KIVO_E2E_APP_BINARY
fi

cd tests/e2e
[ -x node_modules/.bin/tsx ] || npm ci --no-audit --no-fund
npx tsc --noEmit -p tsconfig.json

files=()
for arg in "$@"; do files+=("${arg#tests/e2e/}"); done
[ ${#files[@]} -gt 0 ] || files=(flows/*.test.ts)

rm -rf "$repo/build/e2e-failures"
# One test at a time: each runs a whole desktop and WebKit, and this keeps them unhurried.
node --import tsx --test --test-concurrency=1 --test-reporter=spec "${files[@]}"

#!/usr/bin/env bash
# Renders the main screens of the real application into docs/screenshots/ (login in both themes,
# the main layout with an open conversation, a carousel, every menu and dialog): the development
# build under a private Xvfb and keyring, driven by WebKitWebDriver against the development
# service on loopback, as the end-to-end tests run it.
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
node --import tsx screenshots.ts

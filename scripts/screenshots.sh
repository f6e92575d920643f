#!/usr/bin/env bash
# Renders the main screens of the real application into docs/screenshots/ (login in both themes,
# the main layout with an open conversation, a carousel, every menu and dialog): the development
# build under a private Xvfb and keyring, driven by WebKitWebDriver against the development
# service on loopback, as the end-to-end tests run it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build_dir="$repo/build/e2e"

cmake -S . -B "$build_dir" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target kivo-messenger -j"$(nproc)"

cd tests/e2e
[ -x node_modules/.bin/tsx ] || npm ci --no-audit --no-fund
KIVO_E2E_APP_BINARY="$build_dir/kivo-messenger" node --import tsx screenshots.ts

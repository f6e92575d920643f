# Sourced by the scripts that run the real application under tests/e2e: makes sure
# KIVO_E2E_APP_BINARY names a development build and tests/e2e has its packages, and leaves the
# shell in tests/e2e.
# KIVO_E2E_APP_BINARY names a development build made elsewhere (for instance build/dev by
# `make test`); without it the development build in build/e2e is brought up to date.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
if [ -z "${KIVO_E2E_APP_BINARY:-}" ]; then
  build_dir="$repo/build/e2e"
  cmake -S . -B "$build_dir" -DKIVO_DEVELOPMENT_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --target kivo-messenger kivo-test-notifications kivo-test-drag-source -j"$(nproc)"
  export KIVO_E2E_APP_BINARY="$build_dir/kivo-messenger"
else
  KIVO_E2E_APP_BINARY=$(realpath "$KIVO_E2E_APP_BINARY")
  export KIVO_E2E_APP_BINARY
fi

cd tests/e2e
[ -x node_modules/.bin/tsx ] || npm ci --no-audit --no-fund

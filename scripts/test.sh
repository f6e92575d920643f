#!/usr/bin/env bash
# Every test layer, in order of speed: formatting and lint, UI unit and component tests, the
# development service's contract tests, the native build and its tests (unit, integration against
# loopback servers and a private keyring, the application under Xvfb), the end-to-end flows of the
# real application against the development service, the Debian package (built, checked and started
# unpacked), fuzzing, sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==> %s\n' "$*"; }

step "formatting"
make --no-print-directory format-check
step "types and lint"
make --no-print-directory lint
step "UI tests"
npx vitest run
if [ -f devservice/package.json ]; then
  step "development service tests"
  (cd devservice && npm test)
fi

step "native build (dev)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"
step "native tests"
scripts/with-test-env.sh ctest --preset dev --output-on-failure -j2
step "end-to-end tests"
KIVO_E2E_APP_BINARY="$PWD/build/dev/kivo-messenger" scripts/e2e.sh

step "package"
KIVO_SMOKE_TESTS="$PWD/build/dev/tests/app/app_smoke_tests" scripts/test-package.sh

if [ -x scripts/fuzz.sh ]; then
  step "fuzzing"
  scripts/fuzz.sh
fi
if [ -x scripts/test-sanitizers.sh ]; then
  step "sanitizers"
  scripts/test-sanitizers.sh
fi
step "all tests passed"

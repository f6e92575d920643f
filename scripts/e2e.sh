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
# shellcheck source=scripts/e2e-app.sh
source "$(dirname "$0")/e2e-app.sh"
npx tsc --noEmit -p tsconfig.json

files=()
for arg in "$@"; do files+=("${arg#tests/e2e/}"); done
[ ${#files[@]} -gt 0 ] || files=(flows/*.test.ts)

rm -rf "$repo/build/e2e-failures"
# One test at a time: each runs a whole desktop and WebKit, and this keeps them unhurried.
node --import tsx --test --test-concurrency=1 --test-reporter=spec "${files[@]}"

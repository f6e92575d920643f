#!/usr/bin/env bash
# Renders the main screens of the real application into docs/screenshots/ (login in both themes,
# the main layout with an open conversation, a carousel, every menu and dialog): the development
# build under a private Xvfb and keyring, driven by WebKitWebDriver against the development
# service on loopback, as the end-to-end tests run it.
set -euo pipefail
# shellcheck source=scripts/e2e-app.sh
source "$(dirname "$0")/e2e-app.sh"
node --import tsx screenshots.ts

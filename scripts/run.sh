#!/usr/bin/env bash
# `make run`: starts the local development service (if it is not already answering) and launches
# the development build of the application against it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
  exit 1
fi

scripts/devservice.sh
echo "Development service: https://127.0.0.1:${KIVO_DEVSERVICE_PORT:-8443} (accounts are listed in devservice/README.md)"
exec build/dev/kivo-messenger "$@"

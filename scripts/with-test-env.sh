#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb) and a private D-Bus session holding an unlocked
# gnome-keyring, so tests can use windows and the credential store without touching the user's.
set -euo pipefail

if [ -z "${KIVO_TEST_ENV_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/kivo-test-env.XXXXXX)
  cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
  }
  trap cleanup EXIT
  display=""
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "with-test-env: no free X display" >&2; exit 1; }
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
  done
  export DISPLAY="$display"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export HOME="$scratch/home"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  KIVO_TEST_ENV_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

# Inside the private D-Bus session: start and unlock the keyring's Secret Service.
eval "$(printf 'kivo-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
unset KIVO_TEST_ENV_INNER
exec "$@"

#!/usr/bin/env bash
# Starts the local development messenger service for `make run` on the fixed ports that the
# development build expects: https://127.0.0.1:8443 (REST, media, event stream, release files)
# and the control interface on http://127.0.0.1:8444.
#
#   scripts/devservice.sh                 start in the background (reuses one already running)
#   scripts/devservice.sh --foreground    run in this terminal until Ctrl+C
#   scripts/devservice.sh --stop          stop the one started in the background
#   scripts/devservice.sh --status        say whether it answers
#   scripts/devservice.sh [...] -- ARGS   pass ARGS to the service (see devservice/README.md)
#
# Environment: KIVO_DATA_DIR (default <repo>/data), KIVO_DEVSERVICE_PORT (8443),
# KIVO_DEVSERVICE_CONTROL_PORT (8444).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
data="${KIVO_DATA_DIR:-$repo/data}"
port="${KIVO_DEVSERVICE_PORT:-8443}"
control_port="${KIVO_DEVSERVICE_CONTROL_PORT:-8444}"
state_dir="$data/devservice"
pid_file="$state_dir/devservice.pid"
log_file="$state_dir/devservice.log"
ready_file="$state_dir/ready.json"

mode=background
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --foreground) mode=foreground ;;
    --stop) mode=stop ;;
    --status) mode=status ;;
    --) shift; extra=("$@"); break ;;
    *) echo "devservice.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

answers() {
  curl -fsS --max-time 2 "http://127.0.0.1:$control_port/health" >/dev/null 2>&1 &&
    curl -fsS --max-time 2 --cacert "$data/dev-ca/ca.pem" \
      "https://127.0.0.1:$port/releases/messenger-version.json" >/dev/null 2>&1
}

running_pid() {
  [ -f "$pid_file" ] || return 1
  local pid
  pid=$(cat "$pid_file")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

case "$mode" in
  status)
    if answers; then echo "devservice: answering on https://127.0.0.1:$port"; exit 0; fi
    echo "devservice: not answering on https://127.0.0.1:$port"
    exit 1
    ;;
  stop)
    if pid=$(running_pid); then
      kill "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      echo "devservice: stopped (pid $pid)"
    else
      echo "devservice: not running"
    fi
    rm -f "$pid_file" "$ready_file"
    exit 0
    ;;
esac

mkdir -p "$state_dir"
KIVO_DATA_DIR="$data" "$repo/scripts/dev-ca.sh" >/dev/null
if [ ! -d "$repo/devservice/node_modules" ]; then
  (cd "$repo/devservice" && npm ci --no-audit --no-fund)
fi

cd "$repo/devservice"
args=(--port "$port" --control-port "$control_port" --data-dir "$state_dir"
  --media-dir "$data/seed-media" --cert "$data/dev-ca/server.pem" --key "$data/dev-ca/server.key"
  --ready-file "$ready_file" "${extra[@]}")
export KIVO_DATA_DIR="$data"

if [ "$mode" = foreground ]; then
  exec node --import tsx src/main.ts "${args[@]}"
fi

if answers; then
  echo "devservice: already answering on https://127.0.0.1:$port"
  exit 0
fi
node --import tsx src/main.ts --generate-media-only "${args[@]}" >/dev/null
rm -f "$ready_file"
nohup node --import tsx src/main.ts "${args[@]}" >>"$log_file" 2>&1 &
pid=$!
echo "$pid" >"$pid_file"
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "devservice: failed to start; last lines of $log_file:" >&2
    tail -n 20 "$log_file" >&2
    rm -f "$pid_file"
    exit 1
  fi
  if [ -f "$ready_file" ] && answers; then
    echo "devservice: answering on https://127.0.0.1:$port (control http://127.0.0.1:$control_port, pid $pid, log $log_file)"
    exit 0
  fi
  sleep 0.2
done
echo "devservice: did not answer within 60 seconds; see $log_file" >&2
exit 1

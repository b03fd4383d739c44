#!/bin/sh
# Sets everything up, starts the local service with its database and opens
# the desktop window pointed at it. Without a display the web build's
# address is printed instead. Closing the window (or Ctrl-C) stops both.
set -eu
. "$(dirname -- "$0")/lib.sh"
setup_all

port="${UVRA_PORT:-4096}"
data_dir="${UVRA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/uvra-service}"
log="$UVRA_BUILD/uvra-service.log"
mkdir -p "$data_dir"

say "Starting uvra-service on 127.0.0.1:$port (data in $data_dir)"
"$UVRA_BUILD/service/uvra-service" --port "$port" --data-dir "$data_dir" --page-dir "$UVRA_ROOT/frontend/src" \
  > "$log" 2>&1 &
service_pid=$!
stop_service() { kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; }
trap 'stop_service' EXIT
trap 'exit 130' INT TERM

# The service prints one line once it listens; anything else is a failure.
tries=0
until grep -q '^uvra-service listening on' "$log" 2>/dev/null; do
  if ! kill -0 "$service_pid" 2>/dev/null; then
    cat "$log" >&2
    die "uvra-service did not start (is port $port in use?)"
  fi
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || die "uvra-service did not start within 10 s; see $log"
  sleep 0.05
done

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  say "Opening the Uvra window"
  if [ "$port" != 4096 ]; then
    say "note: the desktop build talks to http://127.0.0.1:4096; the service runs on $port"
  fi
  "$UVRA_BUILD/host/uvra-desktop"
else
  say "No display found, so no desktop window."
  say "Web build: http://127.0.0.1:$port/  (Ctrl-C stops the service)"
  wait "$service_pid"
fi

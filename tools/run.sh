#!/usr/bin/env bash
# Starts the built application from the bundle. Without a display (a bare server), it runs on a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/bundle/tessary
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here, so Tessary runs on a virtual screen (xvfb-run)." >&2
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@"
fi
exec "$app" "$@"

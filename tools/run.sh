#!/usr/bin/env bash
# Starts the built application from the bundle. Without a display (a bare server), it runs on a virtual one.
# Unless the hosted services' addresses are given (TESSARY_HOSTED_URL, TESSARY_ACCOUNT_URL,
# TESSARY_ANALYTICS_URL), the app runs against the local hosted stand-in, which this script starts first and
# stops when the app ends; its data stays under ${XDG_STATE_HOME:-$HOME/.local/state}/tessary-standins/hosted.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/bundle/tessary
standin=build/standins/tessary-hosted-standin

standin_pid=
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
}

if [ -z "${TESSARY_HOSTED_URL:-}${TESSARY_ACCOUNT_URL:-}${TESSARY_ANALYTICS_URL:-}" ]; then
  data="${XDG_STATE_HOME:-$HOME/.local/state}/tessary-standins/hosted"
  mkdir -p "$data"
  port_file=$(mktemp)
  upstream=()
  # The hosted agent is offered only with a model provider behind it.
  if [ -n "${TESSARY_HOSTED_AGENT_UPSTREAM:-}" ]; then
    upstream=(--agent-upstream "$TESSARY_HOSTED_AGENT_UPSTREAM" --agent-upstream-key
      "${TESSARY_HOSTED_AGENT_UPSTREAM_KEY:-}")
  fi
  "$standin" --port 0 --data "$data" "${upstream[@]}" >"$port_file" &
  standin_pid=$!
  trap 'stop_standin; rm -f "$port_file"' EXIT
  # It prints its port once it listens; give up if it ends first.
  until grep -q '^PORT=' "$port_file"; do
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "run: the hosted stand-in did not start (see its message above)." >&2
      exit 1
    fi
    sleep 0.1
  done
  base="http://127.0.0.1:$(sed -n 's/^PORT=//p' "$port_file" | head -1)"
  export TESSARY_HOSTED_URL="$base" TESSARY_ACCOUNT_URL="$base" TESSARY_ANALYTICS_URL="$base"
  export TESSARY_ACCOUNT_KEY="sb_publishable_TessaryStandinLocalOnly_k3y0000"
  export TESSARY_ANALYTICS_KEY="phc_TessaryStandinLocalAnalyticsProjectKey00000"
  echo "run: hosted stand-in at $base (sent e-mails: $base/standin/outbox, analytics: $base/standin/analytics)" >&2
fi

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here, so Tessary runs on a virtual screen (xvfb-run)." >&2
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@" || status=$?
  else
    xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@" || status=$?
  fi
else
  "$app" "$@" || status=$?
fi
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds zeld and runs it from its install tree with the
# bundled example web app as its sidecar. Without a display it runs under a virtual
# one (Xvfb, openbox, trayer), saves a screenshot of the screen once the window is
# up, and then quits it the way a terminal would (SIGTERM).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${ZELD_BUILD_DIR:-$root/build}
zeld="$build/dist/zeld"

if [ -n "${DISPLAY:-}" ]; then
  exec "$zeld"
fi

shot=${ZELD_SCREENSHOT:-$build/zeld-screenshot.png}
seconds=${ZELD_RUN_SECONDS:-20}
echo "zeld: no display; running under a virtual X display for ${seconds}s" >&2
"$root/scripts/with-display.sh" bash -c '
  zeld=$1 shot=$2 seconds=$3
  "$zeld" & pid=$!
  # Wait for the window, give the page a moment to draw, then take the picture.
  timeout 30 xdotool search --sync --onlyvisible --name "^Tessaly Desktop" >/dev/null 2>&1 || true
  sleep "$seconds"
  import -window root "$shot" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  echo "zeld: ended with status $status" >&2
' run "$zeld" "$shot" "$seconds"
echo "zeld: screenshot of the screen saved to $shot" >&2

#!/usr/bin/env bash
# Installs what is missing, builds zeld and runs it from its install tree with the
# bundled example web app as its sidecar. Without a display it runs under a virtual
# one (Xvfb, openbox, trayer) and saves a screenshot of the screen.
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
  "$1" & pid=$!
  sleep "$3"
  import -window root "$2" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
' run "$zeld" "$shot" "$seconds"
echo "zeld: screenshot of the window saved to $shot" >&2

#!/usr/bin/env bash
# Runs a command under a virtual X display (Xvfb, 1920x1080) with a window manager
# (openbox) and a tray host (trayer), inside its own D-Bus session. Used by the run
# and test commands when there is no display (with_display_if_none in common.sh).
set -euo pipefail

if [ -z "${ZELD_IN_DBUS_SESSION:-}" ]; then
  export ZELD_IN_DBUS_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
runtime=$(mktemp -d)
start_xvfb "$runtime/xvfb.log"
# Services the bus starts on demand (portals) get the display too.
dbus-update-activation-environment DISPLAY >/dev/null 2>&1 || true
# No accessibility bus: it only adds noise and start-up time under a virtual display.
export NO_AT_BRIDGE=1

openbox >/dev/null 2>&1 &
wm_pid=$!
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true >/dev/null 2>&1 &
tray_pid=$!

cleanup() {
  kill "$tray_pid" "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

# Ready once the window manager owns the screen and the tray host has its panel.
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
    xdotool search --classname '^trayer$' >/dev/null 2>&1; then
    break
  fi
  sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"

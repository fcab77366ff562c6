#!/usr/bin/env bash
# Runs a command under a virtual X display with a window manager (openbox) and a
# tray host (trayer), inside its own D-Bus session. Used by the run and test
# commands when there is no display.
set -euo pipefail

if [ -z "${ZELD_IN_DBUS_SESSION:-}" ]; then
  export ZELD_IN_DBUS_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

xvfb_log=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$xvfb_log.fd" >"$xvfb_log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$xvfb_log.fd" ] && break
  sleep 0.05
done
display_number=$(head -n1 "$xvfb_log.fd")
export DISPLAY=":$display_number"
rm -f "$xvfb_log.fd" "$xvfb_log"

openbox >/dev/null 2>&1 &
wm_pid=$!
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true >/dev/null 2>&1 &
tray_pid=$!
sleep 0.5

cleanup() { kill "$tray_pid" "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
status=0
"$@" || status=$?
exit "$status"

# Sourced by the build, run and test scripts: how many jobs they run at once, the
# virtual X display they start, and "under a virtual display when there is none".
#
#   ZELD_JOBS        jobs of every build (cmake --build -j); default: the
#                    processors this process may use (nproc)
#   ZELD_TEST_JOBS   tests CTest runs at once; default 2: most tests wait on
#                    processes, windows and timers, and the end-to-end tests
#                    share one display

ZELD_JOBS=${ZELD_JOBS:-$(nproc)}
ZELD_TEST_JOBS=${ZELD_TEST_JOBS:-2}
export ZELD_JOBS ZELD_TEST_JOBS
zeld_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Starts Xvfb (1920x1080, no TCP) and waits until it takes clients. Sets DISPLAY
# and xvfb_pid; its log goes to the file `$1`. -noreset: a server that resets
# when its last client leaves drops the connections still being set up (a
# readiness check that comes and goes while a window manager connects).
start_xvfb() {
  local log=$1 number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$number" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$number" ] && break
    sleep 0.05
  done
  if [ ! -s "$number" ]; then
    rm -f "$number"
    echo "$(basename "$0" .sh): Xvfb did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$number")"
  export DISPLAY
  rm -f "$number"
}

# Runs a command on the display and session bus there are, or, when there is
# none, under a virtual display of its own (scripts/with-display.sh).
with_display_if_none() {
  if [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    "$@"
  else
    "$zeld_scripts/with-display.sh" "$@"
  fi
}

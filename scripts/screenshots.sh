#!/usr/bin/env bash
# Takes the README's pictures of zeld's window under a virtual display: the boot
# page while the sidecar starts, a boot that failed, and the example app.
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (default docs/screenshots)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/docs/screenshots}" && cd "${1:-$root/docs/screenshots}" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
zeld="${ZELD_BUILD_DIR:-$root/build}/dist/zeld"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A sidecar that is still starting: it never announces its port.
cat >"$work/starting.js" <<'JS'
setInterval(() => {}, 1000);
JS
# A sidecar that fails at once, the way a broken installation does.
cat >"$work/failing.js" <<'JS'
console.error('cannot open the database');
process.exit(3);
JS

"$root/scripts/with-display.sh" bash -c '
  set -euo pipefail
  zeld=$1 work=$2 out=$3
  # The largest visible window of the process: the main window, not its tray icon.
  main_window() {
    local id best="" best_area=0 area
    for _ in $(seq 1 300); do
      for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        area=$(xwininfo -id "$id" 2>/dev/null | awk "/Width:/{w=\$2} /Height:/{h=\$2} END{print w*h}")
        if [ "${area:-0}" -gt "$best_area" ]; then best=$id best_area=$area; fi
      done
      if [ "$best_area" -ge 400000 ]; then echo "$best"; return; fi
      sleep 0.1
    done
    echo "screenshots: no main window appeared" >&2
    return 1
  }
  # name, entry override (empty: the example app), seconds to wait before the picture
  shoot() {
    local name=$1 entry=$2 settle=$3 pid window
    mkdir -p "$work/$name/home"
    if [ -n "$entry" ]; then
      ZEL_HOME="$work/$name/home" ZEL_WEB_BIN="$entry" "$zeld" 2>"$work/$name/stderr" &
    else
      ZEL_HOME="$work/$name/home" "$zeld" 2>"$work/$name/stderr" &
    fi
    pid=$!
    window=$(main_window "$pid")
    sleep "$settle"
    # A window the web view has not drawn yet is one plain colour: take it again.
    for _ in 1 2 3 4 5; do
      import -window "$window" "$out/$name.png"
      [ "$(identify -format %k "$out/$name.png")" -gt 16 ] && break
      sleep 1
    done
    kill -TERM "$pid"
    wait "$pid" || true
    echo "screenshots: $out/$name.png" >&2
  }
  shoot starting "$work/starting.js" 2
  shoot boot-failure "$work/failing.js" 4
  shoot example-app "" 6
' shoot "$zeld" "$work" "$out"

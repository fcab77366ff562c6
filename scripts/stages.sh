# Times the stages of the test command. Sourced by the test scripts.
#
#   stage NAME COMMAND...   runs COMMAND, and when ZELD_STAGE_LOG names a file,
#                           appends "NAME<TAB>wall seconds<TAB>exit status<TAB>
#                           processor seconds<TAB>start" to it (start: seconds
#                           after ZELD_STAGE_START); returns the command's status.
#                           Processor seconds count the command's finished
#                           processes (user + system): a figure that a loaded
#                           machine changes far less than the wall clock.
#   stage_summary           prints the table of every stage logged so far.
#
# The test command sets ZELD_STAGE_LOG once; the scripts it calls inherit it, so
# their own stages (each build, each suite) land in the same table.

stage_now() { date +%s.%N; }

# Sets the variable named $1 to the processor seconds (user + system) of this
# shell's finished children so far. `times` must run in this shell, not in a
# command substitution (a new process without those children): its output goes
# through a file.
stage_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  printf -v "$1" '%s' "$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%.1f", total
  }' "$file")"
  rm -f "$file"
}

stage() {
  # Prefixed names: the command may be a function that sets variables of its own.
  local _stage_name=$1 _stage_start _stage_cpu _stage_cpu_end _stage_status=0
  shift
  _stage_start=$(stage_now)
  stage_cpu _stage_cpu
  "$@" || _stage_status=$?
  stage_cpu _stage_cpu_end
  if [ -n "${ZELD_STAGE_LOG:-}" ]; then
    awk -v name="$_stage_name" -v start="$_stage_start" -v end="$(stage_now)" -v status="$_stage_status" \
      -v cpu="$_stage_cpu_end" -v cpu_start="$_stage_cpu" -v origin="${ZELD_STAGE_START:-$_stage_start}" \
      'BEGIN { printf "%s\t%.1f\t%s\t%.1f\t%.1f\n", name, end - start, status, cpu - cpu_start, start - origin }' \
      >>"$ZELD_STAGE_LOG"
  fi
  return "$_stage_status"
}

stage_summary() {
  [ -n "${ZELD_STAGE_LOG:-}" ] && [ -s "$ZELD_STAGE_LOG" ] || return 0
  echo
  echo "Stages:"
  awk -F'\t' '
    function clock(s) { return sprintf("%d:%02d", int(s / 60), int(s % 60)) }
    BEGIN { printf "  %-36s %7s %8s %10s  %s\n", "stage", "start", "wall", "processor", "result" }
    { printf "  %-36s %7s %8s %10s  %s\n", $1, "+" clock($5), clock($2), clock($4), ($3 == 0 ? "ok" : "FAILED (" $3 ")") }
  ' "$ZELD_STAGE_LOG"
  if [ -n "${ZELD_STAGE_START:-}" ]; then
    awk -v start="$ZELD_STAGE_START" -v end="$(stage_now)" \
      'BEGIN { s = end - start; printf "  %-36s %7s %8s\n", "total", "", sprintf("%d:%02d", int(s / 60), int(s % 60)) }'
  fi
}

# A stage that keeps every processor busy (a build). When ZELD_BUILD_LOCK names
# a file, such stages take turns across the lanes of the test command, so that
# one build at a time has the processors while the other lanes' tests, which
# mostly wait, run beside it. The wait for the turn is not part of the stage.
# When ZELD_BUILD_QUEUED names a file, it is made as the stage queues for its
# turn (the test command starts the next lane then).
stage_build() {
  if [ -z "${ZELD_BUILD_LOCK:-}" ]; then
    stage "$@"
    return
  fi
  local _lock_fd _build_status=0
  exec {_lock_fd}>>"$ZELD_BUILD_LOCK"
  [ -z "${ZELD_BUILD_QUEUED:-}" ] || touch "$ZELD_BUILD_QUEUED"
  flock "$_lock_fd"
  stage "$@" || _build_status=$?
  flock -u "$_lock_fd"
  exec {_lock_fd}>&-
  return "$_build_status"
}

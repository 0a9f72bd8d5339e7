# shellcheck shell=bash
# Shared by scripts/idle-cpu and scripts/play-cpu (sourced, not run): the viewer on the demo
# work under a private Xvfb (no window manager, no compositor), driven through its
# right-click menu, and its CPU time read from /proc. Every wait is bounded; the viewer and
# the server are stopped when the sourcing script ends.
#
# The sourcing script sets `name` (the prefix of its messages) and runs `set -euo pipefail`.

: "${name:?the sourcing script names itself}"
xvfb_work=$(mktemp -d)
xvfb_pid=
viewer_pid=
xvfb_cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$xvfb_work"
}
trap xvfb_cleanup EXIT

xvfb_fail() {
  echo "$name: $*"
  exit 1
}

xvfb_require() {
  local tool
  for tool in Xvfb xdotool import compare "$@"; do
    command -v "$tool" >/dev/null || xvfb_fail "$tool is missing (make deps installs it)"
  done
}

# Starts the server and exports its DISPLAY.
xvfb_start() {
  exec 3> "$xvfb_work/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$xvfb_work/display" ] && break; sleep 0.1; done
  [ -s "$xvfb_work/display" ] || xvfb_fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$xvfb_work/display")"
}

# Starts VIEWER on the demo work and sets `window` once its window is shown. With MKDEMO
# the content is written by it and handed over with /pre; with "-" the viewer is the packed
# demo viewer and unpacks its own. A settings store of its own keeps the user's saved
# window place and motion out of the measurement.
#   xvfb_start_viewer VIEWER MKDEMO|-
xvfb_start_viewer() {
  local viewer=$1 mkdemo=$2
  local args=()
  if [ "$mkdemo" != "-" ]; then
    ASAN_OPTIONS=detect_leaks=0 "$mkdemo" "$xvfb_work/content" >/dev/null || xvfb_fail "mkdemo failed"
    args=(/pre "$xvfb_work/content")
  fi
  XDG_CONFIG_HOME="$xvfb_work/config" ASAN_OPTIONS=detect_leaks=0 "$viewer" "${args[@]}" >/dev/null 2>&1 &
  viewer_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Quorvel' | head -n1) ||
    xvfb_fail "the viewer's window did not appear"
}

# Opens the right-click menu on the middle of the window and types each group of keys
# (xdotool key names, "Down Right") into it a second after the one before, so that a
# submenu has opened before its keys come; then waits for the command to take effect.
xvfb_menu() {
  local X Y WIDTH HEIGHT SCREEN WINDOW group
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool key Escape
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  for group in "$@"; do
    sleep 1
    # shellcheck disable=SC2086
    xdotool key $group
  done
  sleep 2
}

# True when two screenshots GAP seconds apart are the same.
xvfb_screen_still() {
  local gap=$1
  import -window root "$xvfb_work/a.png"
  sleep "$gap"
  import -window root "$xvfb_work/b.png"
  compare -metric AE "$xvfb_work/a.png" "$xvfb_work/b.png" null: >/dev/null 2>&1
}

# utime and stime are fields 14 and 15; the program's name (field 2) may hold spaces, so
# the fields are counted after its closing parenthesis.
xvfb_cpu_ticks() {
  local stat
  stat=$(cat "/proc/$viewer_pid/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

# The viewer's utime + stime over SECONDS as a percentage of one core, with two decimals.
xvfb_cpu_share() {
  local seconds=$1 hz c0 c1 t0 t1
  hz=$(getconf CLK_TCK)
  c0=$(xvfb_cpu_ticks)
  t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(xvfb_cpu_ticks)
  t1=$(date +%s%N)
  kill -0 "$viewer_pid" 2>/dev/null || xvfb_fail "the viewer ended"
  awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN { printf "%.2f\n", 100.0 * (c / hz) / (ns / 1e9) }'
}

#!/usr/bin/env bash
# quendry.exe's window under Wine on a display of its own (Xvfb), over the scripted
# netapi32.dll beside it, driven with xdotool: the rows arrive in the order listed, a
# header click sorts and a second reverses (seen in the files Save writes, each
# byte-identical to the export of the same order), the sort column is shaded, and closing
# the window ends the process. Keeps window.png, a picture of the sorted window, in DIR.
# Usage: window_test.sh WINE DIR
set -euo pipefail
wine=$1 dir=$2
cd "$dir"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}netapi32=n"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "window: $*" >&2
  exit 1
}
# Waits up to tenths/10 seconds for a command to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The display the Wine server's desktop was made on (scripts/windows-test starts one);
# without one, a display of its own, for a server this test starts first. Xvfb picks a
# free number and writes it to the pipe.
if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}< <(exec timeout 300 Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>xvfb.err)
  pids+=($!)
  read -r -t 30 -u "$display_fd" number || fail "Xvfb did not start: $(cat xvfb.err)"
  export DISPLAY=":$number"
fi

rm -f window-*.txt export-*.txt window.png
timeout 120 "$wine" ./quendry.exe >window.out 2>&1 &
program=$!
pids+=("$program")
window=""
find_window() { window=$(xdotool search --name '^Quendry$' 2>/dev/null | head -n1) && [ -n "$window" ]; }
wait_for 600 find_window || fail "no window"

# Save... through the dialog, into this folder; Save is enabled once the refresh is done,
# so a click before then opens nothing and is made again.
dialog=""
find_dialog() { dialog=$(xdotool search --name '^Save As$' 2>/dev/null | head -n1) && [ -n "$dialog" ]; }
save_as() {
  local name=$1 tries
  for tries in $(seq 10); do
    xdotool mousemove --window "$window" 657 32 click 1
    wait_for 30 find_dialog && break
  done
  [ -n "$dialog" ] || fail "no save dialog"
  sleep 0.5
  # The proposed name is selected: typing replaces it.
  xdotool type --delay 20 "$name"
  xdotool key Return
  wait_for 100 test -s "$name" || fail "Save wrote no $name"
  wait_for 100 sh -c "! xdotool search --name '^Save As\$' >/dev/null 2>&1" || fail "the dialog stayed"
  dialog=""
}
click_name_header() {
  xdotool mousemove --window "$window" 80 60 click 1
  sleep 0.5
}
same_as_export() {
  local saved=$1
  shift
  timeout 60 "$wine" ./quendry.exe --export "export-$saved" "$@"
  cmp "$saved" "export-$saved" || fail "$saved differs from --export $*"
}

save_as window-listed.txt
same_as_export window-listed.txt
# Users, then local groups, then the global group, as listed.
names=$(cut -d';' -f1 window-listed.txt | tr -d '\r' | tail -n +2 | tr '\n' ' ')
[ "$names" = "ann bob $(printf 'x%.0s' $(seq 300)) zoë eve Staff Empty Broken Administrators None " ] ||
  fail "rows not in the order listed: $names"

click_name_header
save_as window-ascending.txt
same_as_export window-ascending.txt --sort Name
import -window "$window" window.png
# The first row's Name cell is shaded, its SID cell is not.
pixel() { convert window.png -crop "1x1+$1+$2" -format '%[hex:p{0,0}]' info:; }
[ "$(pixel 121 72)" != FFFFFF ] || fail "the sort column is not shaded"
[ "$(pixel 400 72)" = FFFFFF ] || fail "a column not sorted by is shaded"

click_name_header
save_as window-descending.txt
same_as_export window-descending.txt --sort Name --descending
cmp -s window-ascending.txt window-descending.txt && fail "the second click did not reverse"

# Closing the window ends the program, with status 0.
xdotool mousemove --window "$window" 400 300 click 1
xdotool key --clearmodifiers alt+F4
wait_for 300 sh -c "! kill -0 $program 2>/dev/null" || fail "the program did not end on close"
wait "$program" || fail "the program ended with status $?: $(cat window.out)"
echo "window: rows listed, sorted, reversed, shaded, saved and closed"

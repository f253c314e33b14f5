#!/usr/bin/env bash
# How long quendry.exe's window takes under Wine over the scripted netapi32.dll with many
# users: until the window shows, and until the refresh is done (Save... opens its
# dialog then, not before). Prints "name: seconds" lines. Runs in the Wine prefix and on
# the display it is given. Usage: window_start.sh WINE DIR [USERS, default 10000]
set -euo pipefail
wine=$1 dir=$2 users=${3:-10000}
: "${DISPLAY:?a display (Xvfb) to show the window on}"
cd "$dir"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}netapi32=n"
now() { date +%s.%N; }
start=$(now)
QUENDRY_SCRIPTED_USERS=$users timeout 300 "$wine" ./quendry.exe >/dev/null 2>&1 &
program=$!
trap 'kill "$program" 2>/dev/null || true' EXIT
window=""
for _ in $(seq 1200); do
  window=$(xdotool search --name '^Quendry$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
shown=$(now)
dialog=""
for _ in $(seq 1200); do
  xdotool mousemove --window "$window" 657 32 click 1
  dialog=$(xdotool search --name '^Save As$' 2>/dev/null | head -n1) && [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "the refresh did not end" >&2; exit 1; }
filled=$(now)
xdotool key Escape
echo "window_shown_seconds_${users}_users: $(awk -v a="$start" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')"
echo "window_filled_seconds_${users}_users: $(awk -v a="$start" -v b="$filled" 'BEGIN { printf "%.2f", b - a }')"

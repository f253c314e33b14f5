#!/usr/bin/env bash
# Starts the built quendry on its own X server with the fixture's accounts, types into the
# filter as a person does (Ctrl+F, then the text, through the X server's test extension),
# saves from the dialog and checks that
#  - the save dialog says it saves the rows the filter shows,
#  - the file holds the header and exactly the two rows that hold "rowan": the user and
#    the group whose member it is,
#  - the program ends with status 0 and nothing on stderr when the window is closed.
# Pictures of the filtered window are left in the build folder.
set -euo pipefail
quendry=$1 probe=$2 fixtures=$3 nss_wrapper=$4 out=$5

if [ "${QUENDRY_E2E_ON_XVFB:-}" != 1 ]; then
  export QUENDRY_E2E_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash "$0" "$@"
fi

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime TZ=UTC LC_ALL=C HOME=$runtime
unset QT_QPA_PLATFORM
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0} NSS_WRAPPER_DISABLE_DEEPBIND=1
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0}

LD_PRELOAD=$nss_wrapper NSS_WRAPPER_PASSWD=$fixtures/passwd NSS_WRAPPER_GROUP=$fixtures/group \
  "$quendry" 2>"$out/quendry_filter.stderr" &
pid=$!
fail() {
  "$probe" close Quendry 2>/dev/null || true
  sleep 0.5
  kill "$pid" 2>/dev/null || true
  echo "FAIL: $*" >&2
  exit 1
}

size=$("$probe" wait Quendry 30000) || fail "no window"
sleep 0.5
main=$(xdotool search --name '^Quendry$' | head -1)
[ -n "$main" ] || fail "no window id"
xdotool windowfocus --sync "$main"
xdotool key --delay 50 ctrl+f
xdotool type --delay 50 ROWAN
sleep 0.5
"$probe" shot Quendry "$out/quendry_filter.png" || true

size=$("$probe" wait Quendry 1000) || fail "no window"
# The Save... button at 96 dpi, 126 pixels left of the window's right edge.
"$probe" click Quendry $((${size%% *} - 126)) 35
dialog=""
for _ in $(seq 100); do
  dialog=$(xdotool search --name '^Save the 2 of 6 rows the filter shows$' 2>/dev/null | head -1) || true
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "no save dialog saying what it saves"
saved=$runtime/filtered.quendry
xdotool windowfocus --sync "$dialog"
xdotool key --delay 50 ctrl+a
xdotool type --delay 20 "$saved"
xdotool key Return
for _ in $(seq 100); do
  [ -s "$saved" ] && break
  sleep 0.1
done
[ -s "$saved" ] || fail "nothing saved"
sleep 0.3
expected_header='Name;Domain;SID;SID Type;Last Logon;Logon Count;Membership;Full name;Comment'
names=$(tail -n +2 "$saved" | cut -d';' -f1 | tr -d '\r' | paste -sd, -)
header=$(head -1 "$saved" | tr -d '\r')
echo "saved: $names"
[ "$header" = "$expected_header" ] || fail "header '$header'"
[ "$names" = "rowan,quendry-e2e-team" ] || fail "saved rows '$names'"

"$probe" close Quendry
status=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  echo "FAIL: still running after the window was closed" >&2
  exit 1
fi
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "FAIL: exit status $status" >&2; exit 1; }
if [ -s "$out/quendry_filter.stderr" ]; then
  echo "FAIL: stderr:" >&2
  cat "$out/quendry_filter.stderr" >&2
  exit 1
fi
echo "PASS: filtered by typing, saved the two shown rows, closed with status 0"

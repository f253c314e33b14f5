#!/usr/bin/env bash
# Starts the built quendry on its own X server, with the accounts nss_wrapper serves from
# the fixture, and checks that
#  - one top-level window titled "Quendry" comes up, at the main window's size (an error
#    box from the first refresh would come first and be smaller),
#  - a click on a row selects it (its highlighted band gives the row height), a click on
#    the "Name" header sorts and shades that column, a click on "Refresh" moves the focus
#    away (hiding the selection): the shaded band is then exactly as tall as the fixture's
#    six accounts (three users, the local group root, two global groups),
#  - the program writes nothing on stderr,
#  - closing the window (WM_DELETE_WINDOW, as a window manager's close button sends) ends
#    the program with status 0,
#  - started with --sort Name, the window opens with the Name column sorted and shaded.
# A picture of the window is left in the build folder for a person to look at.
set -euo pipefail
quendry=$1 probe=$2 fixtures=$3 nss_wrapper=$4 out=$5

if [ "${QUENDRY_E2E_ON_XVFB:-}" != 1 ]; then
  export QUENDRY_E2E_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash "$0" "$@"
fi

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime TZ=UTC LC_ALL=C
unset QT_QPA_PLATFORM
# Sanitizer builds: nss_wrapper is preloaded ahead of the ASan runtime on purpose.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0} NSS_WRAPPER_DISABLE_DEEPBIND=1
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0}

LD_PRELOAD=$nss_wrapper NSS_WRAPPER_PASSWD=$fixtures/passwd NSS_WRAPPER_GROUP=$fixtures/group \
  "$quendry" 2>"$out/quendry.stderr" &
pid=$!

if ! size=$("$probe" wait Quendry 30000); then
  kill "$pid" 2>/dev/null || true
  echo "FAIL: no window" >&2
  exit 1
fi
sleep 0.5
"$probe" shot Quendry "$out/quendry_e2e.png" || true
# Read again once the first filling has sized the window.
size=$("$probe" wait Quendry 1000)
windows=$(cut -d' ' -f3 <<<"$size")
echo "window: $size"
# At least 786x514: wider when the columns through Logon Count need it.
width=${size%% *}
rest=${size#* }
if [ "$width" -lt 786 ] || [ "${rest%% *}" != 514 ] || [ "$windows" != 1 ]; then
  "$probe" close Quendry || true
  kill "$pid" 2>/dev/null || true
  echo "FAIL: expected one window of at least 786x514, got '$size'" >&2
  exit 1
fi

# Places in the window at 96 dpi with the default font: a row, the "Name" header, the
# "Refresh" button (46 pixels left of the right edge); x=450 lies in the SID column right of its texts, x=28
# at the left end of the Name column (the image column before it is 25 pixels wide, the
# frame 2), left of its texts however wide the column grew for them.
"$probe" click Quendry 450 78
sleep 0.3
selected=$("$probe" column Quendry 450 52 300)
"$probe" click Quendry 80 60
sleep 0.3
"$probe" click Quendry $((width - 46)) 35
sleep 0.5
"$probe" shot Quendry "$out/quendry_e2e_sorted.png" || true
shaded=$("$probe" column Quendry 28 52 300)
# The selected row: from the first bluish run down to the next white one.
read -r top height < <(awk '!t && $5 > $3 + 80 { t = $1 }
  t && $1 > t && $3 == 255 && $4 == 255 && $5 == 255 { print t, $1 - t; exit }' <<<"$selected")
# The shaded band starts where the rows start and is one run of one colour.
read -r band colour < <(awk -v t="${top:-0}" '$1 == t { print $2, $3 "," $4 "," $5; exit }' <<<"$shaded")
echo "row height: ${height:-?}, shaded band: ${band:-?} px of ${colour:-?}"
if [ -z "${height:-}" ] || [ -z "${band:-}" ] || [ "$colour" = "255,255,255" ] ||
   [ $((band % height)) != 0 ] || [ $((band / height)) != 6 ]; then
  "$probe" close Quendry || true
  kill "$pid" 2>/dev/null || true
  echo "FAIL: expected six shaded rows in the Name column" >&2
  exit 1
fi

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
if [ "$status" != 0 ]; then
  echo "FAIL: exit status $status" >&2
  exit 1
fi
if [ -s "$out/quendry.stderr" ]; then
  echo "FAIL: stderr:" >&2
  cat "$out/quendry.stderr" >&2
  exit 1
fi
echo "PASS: window shown, closed, exit status 0"

# Started with --sort, the window opens sorted by that column: the Name column's rows are
# shaded before any click, the SID column's are not. The first run below the header's dark
# bottom line is the rows' band.
LD_PRELOAD=$nss_wrapper NSS_WRAPPER_PASSWD=$fixtures/passwd NSS_WRAPPER_GROUP=$fixtures/group \
  "$quendry" --sort Name --descending 2>"$out/quendry-sorted.stderr" &
pid=$!
if ! "$probe" wait Quendry 30000 >/dev/null; then
  kill "$pid" 2>/dev/null || true
  echo "FAIL: no window with --sort" >&2
  exit 1
fi
sleep 0.5
below_header='$3 == $4 && $4 == $5 && $3 < 200 { h = 1; next } h { print $2, $3 "," $4 "," $5; exit }'
read -r name_band name_colour < <("$probe" column Quendry 28 52 300 | awk "$below_header")
read -r _ sid_colour < <("$probe" column Quendry 450 52 300 | awk "$below_header")
"$probe" close Quendry
wait "$pid" || true
echo "with --sort Name: Name rows ${name_band:-?} px of ${name_colour:-?}, SID rows ${sid_colour:-?}"
if [ -z "${name_band:-}" ] || [ "$name_colour" = "255,255,255" ] || [ "$name_band" -lt 60 ] ||
   [ "${sid_colour:-}" != "255,255,255" ]; then
  echo "FAIL: --sort Name did not open the window sorted by Name" >&2
  exit 1
fi
if [ -s "$out/quendry-sorted.stderr" ]; then
  echo "FAIL: stderr with --sort:" >&2
  cat "$out/quendry-sorted.stderr" >&2
  exit 1
fi
echo "PASS: --sort opens the window sorted"

#!/usr/bin/env bash
# The window on 100k users and 5k groups served by nss_wrapper (offscreen): start to a
# filled table (also as a ratio to `getent passwd` + `getent group` on the same directory,
# timed in the same run: the machines are noisy), header-click sorts by Last Logon and by
# Name, the save of every row, peak memory and the filled window's heap less nss_wrapper's
# share (a second start); the sizes are those of nss_bench.sh; prepared-key sort against re-reading the texts
# (same order asserted), and the save against copying the same bytes. Prints "name: value"
# lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
[ -x "$build/bench/window/window_bench" ] || { echo "window bench: not built" >&2; exit 0; }

source "$(dirname "${BASH_SOURCE[0]}")/../nss_bench.sh"
wrapper=$(nss_wrapper_library) || { echo "window bench: libnss_wrapper.so not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/locale"
make_fixture
export XDG_RUNTIME_DIR=$tmp TZ=UTC
# Texts collate as a user's locale orders them: en_US, compiled into the scratch folder
# (no system locale is installed or changed); C.UTF-8 where localedef is missing.
locale=C.UTF-8
if localedef -i en_US -f UTF-8 "$tmp/locale/en_US.UTF-8" >/dev/null 2>&1; then
  locale=en_US.UTF-8
fi
echo "window_bench_locale: $locale"

getent_times=()
for ((i = 0; i < 3; i++)); do
  getent_times+=("$(getent_seconds)")
done
getent=$(printf '%s\n' "${getent_times[@]}" | median)

start=$EPOCHREALTIME
LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" \
  LOCPATH="$tmp/locale" LC_ALL=$locale QT_QPA_PLATFORM=offscreen "$build/bench/window/window_bench" "$tmp" "$start" 2>"$tmp/stderr" >"$tmp/out" || { cat "$tmp/out"; cat "$tmp/stderr" >&2; exit 1; }
cat "$tmp/out"
filled=$(awk -F': ' '$1 == "window_start_to_filled_table_seconds" { print $2 }' "$tmp/out")
heap_counted "$tmp/heap" env LOCPATH="$tmp/locale" LC_ALL=$locale QT_QPA_PLATFORM=offscreen \
  QUENDRY_BENCH_START_ONLY=1 "$build/bench/window/window_bench" "$tmp" "$EPOCHREALTIME" \
  >/dev/null 2>"$tmp/stderr" || { cat "$tmp/stderr" >&2; exit 1; }
heap_figures window_filled "$tmp/heap"
echo "window_getent_seconds: $getent"
echo "window_start_vs_getent: $(awk -v a="$filled" -v b="$getent" 'BEGIN { printf "%.2f", a / b }')"

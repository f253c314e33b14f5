#!/usr/bin/env bash
# The window on 100k users and 5k groups served by nss_wrapper (offscreen): start to a
# filled table, header-click sorts by Last Logon and by Name, the save of every row, peak
# memory; prepared-key sort against re-reading the texts (same order asserted), and the
# save against copying the same bytes. Prints "name: value" lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
[ -x "$build/bench/window/window_bench" ] || { echo "window bench: not built" >&2; exit 0; }

wrapper=""
for candidate in /usr/lib/x86_64-linux-gnu/libnss_wrapper.so /usr/lib64/libnss_wrapper.so \
                 /usr/lib/libnss_wrapper.so; do
  [ -e "$candidate" ] && { wrapper=$candidate; break; }
done
[ -n "$wrapper" ] || { echo "window bench: libnss_wrapper.so not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/locale"
"$build/bench/directory/make_directory_fixture" "$tmp" 100000 5000 3 >/dev/null
export XDG_RUNTIME_DIR=$tmp TZ=UTC
# Texts collate as a user's locale orders them: en_US, compiled into the scratch folder
# (no system locale is installed or changed); C.UTF-8 where localedef is missing.
locale=C.UTF-8
if localedef -i en_US -f UTF-8 "$tmp/locale/en_US.UTF-8" >/dev/null 2>&1; then
  locale=en_US.UTF-8
fi
echo "window_bench_locale: $locale"

start=$EPOCHREALTIME
LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" \
  LOCPATH="$tmp/locale" LC_ALL=$locale QT_QPA_PLATFORM=offscreen "$build/bench/window/window_bench" "$tmp" "$start" 2>"$tmp/stderr" || { cat "$tmp/stderr" >&2; exit 1; }

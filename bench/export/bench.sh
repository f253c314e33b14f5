#!/usr/bin/env bash
# The headless JSON export of the whole table (100k users, 5k groups, served by nss_wrapper)
# against `getent passwd` + `getent group` on the same directory, in the same run; medians
# of a few runs, and the export's peak memory (to standard output and to a file), and its
# heap less nss_wrapper's share. The sizes are those of nss_bench.sh
# (EXPORT_BENCH_USERS is taken for QUENDRY_BENCH_USERS). Prints "name: value"
# lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
quendry="$build/app/quendry"
[ -x "$quendry" ] || { echo "export bench: quendry not built" >&2; exit 0; }
runs=${EXPORT_BENCH_RUNS:-5}
export QUENDRY_BENCH_USERS=${QUENDRY_BENCH_USERS:-${EXPORT_BENCH_USERS:-100000}}

source "$(dirname "${BASH_SOURCE[0]}")/../nss_bench.sh"
wrapper=$(nss_wrapper_library) || { echo "export bench: libnss_wrapper.so not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make_fixture

wrapped() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LD_PRELOAD="$wrapper" \
    NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" TZ=UTC LC_ALL=C.UTF-8 "$@"
}

# The export runs as a child of Python, which reports the largest resident size of its
# children once it has ended.
peak_of() {
  python3 -c 'import resource, subprocess, sys
with open(sys.argv[1], "wb") as out:
    subprocess.run(sys.argv[2:], stdout=out, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

export_times=() getent_times=()
for ((i = 0; i < runs; i++)); do
  start=$EPOCHREALTIME
  wrapped "$quendry" --export - --format json >"$tmp/export.json"
  end=$EPOCHREALTIME
  export_times+=("$(seconds "$start" "$end")")

  getent_times+=("$(getent_seconds)")
done
peak_kb=$(peak_of "$tmp/peak.json" env -u DISPLAY -u WAYLAND_DISPLAY \
  -u QT_QPA_PLATFORM LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" \
  NSS_WRAPPER_GROUP="$tmp/group" TZ=UTC LC_ALL=C.UTF-8 "$quendry" --export - --format json)
file_peak_kb=$(peak_of /dev/null env -u DISPLAY -u WAYLAND_DISPLAY \
  -u QT_QPA_PLATFORM LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" \
  NSS_WRAPPER_GROUP="$tmp/group" TZ=UTC LC_ALL=C.UTF-8 "$quendry" --export "$tmp/file.json" \
  --format json)
heap_counted "$tmp/heap" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TZ=UTC \
  LC_ALL=C.UTF-8 "$quendry" --export - --format json >"$tmp/heap.json"
# Runs differ only in when they were collected.
for run in export peak file heap; do
  sed 's/"collectedAt":"[^"]*"//g' "$tmp/$run.json" >"$tmp/$run.same"
done
for run in peak file heap; do
  cmp -s "$tmp/$run.same" "$tmp/export.same" || { echo "export bench: runs differ" >&2; exit 1; }
done
python3 -m json.tool "$tmp/export.json" >/dev/null || { echo "export bench: not JSON" >&2; exit 1; }

exported=$(median < <(printf '%s\n' "${export_times[@]}"))
getent=$(median < <(printf '%s\n' "${getent_times[@]}"))
echo "export_runs: $runs"
# 1: every user's home exists (QUENDRY_BENCH_HOMES=1); 0: none does, a finding per user.
echo "export_homes_made: ${QUENDRY_BENCH_HOMES:-0}"
echo "export_rows: $(grep -c '^{' "$tmp/export.json")"
echo "export_json_bytes: $(stat -c %s "$tmp/export.json")"
echo "export_json_seconds: $exported"
echo "export_getent_seconds: $getent"
echo "export_vs_getent: $(awk -v a="$exported" -v b="$getent" 'BEGIN { printf "%.2f", a / b }')"
echo "export_peak_rss_mb: $(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
echo "export_file_peak_rss_mb: $(awk -v k="$file_peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
heap_figures export "$tmp/heap"

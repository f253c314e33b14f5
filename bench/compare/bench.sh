#!/usr/bin/env bash
# What --compare and the HTML report cost over the JSON export of the same 100k users and 5k
# groups (served by nss_wrapper), in one run, the forms taking turns: the export alone, the
# export compared with an earlier 100k export of it (one user in a hundred changed), and
# the HTML report. Medians of a few runs and peak memory; then the old file's reading, the
# matching index and an unchanged pass on their own (compare_reader_bench). Prints
# "name: value" lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
quendry="$build/app/quendry"
[ -x "$quendry" ] || { echo "compare bench: quendry not built" >&2; exit 0; }
runs=${COMPARE_BENCH_RUNS:-5}

source "$(dirname "${BASH_SOURCE[0]}")/../nss_bench.sh"
wrapper=$(nss_wrapper_library) || { echo "compare bench: libnss_wrapper.so not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/directory/make_directory_fixture" "$tmp" 100000 5000 3 >/dev/null

wrapped() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LD_PRELOAD="$wrapper" \
    NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" TZ=UTC LC_ALL=C.UTF-8 "$@"
}

# The earlier export: today's with every hundredth user renamed and out of its groups.
wrapped "$quendry" --export "$tmp/now.json" --format json
python3 - "$tmp/now.json" "$tmp/old.json" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))
for i, row in enumerate(rows):
    if row["kind"] == "user" and i % 100 == 0:
        row["name"] += "-old"
        row["memberships"] = []
json.dump(rows, open(sys.argv[2], "w"))
PY

peak_of() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

timed() {
  local start end
  start=$EPOCHREALTIME
  wrapped "$quendry" --export - "$@" >"$tmp/out"
  end=$EPOCHREALTIME
  seconds "$start" "$end"
}

json_times=() compare_times=() html_times=()
for ((i = 0; i < runs; i++)); do
  json_times+=("$(timed --format json)")
  compare_times+=("$(timed --format json --compare "$tmp/old.json")")
  html_times+=("$(timed --format html)")
done
changed=$(wrapped "$quendry" --export - --format ndjson --compare "$tmp/old.json" --changed-only | wc -l)
json=$(median < <(printf '%s\n' "${json_times[@]}"))
compared=$(median < <(printf '%s\n' "${compare_times[@]}"))
html=$(median < <(printf '%s\n' "${html_times[@]}"))
peak() { awk -v k="$(peak_of env LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" \
  NSS_WRAPPER_GROUP="$tmp/group" TZ=UTC LC_ALL=C.UTF-8 "$quendry" --export - "$@")" \
  'BEGIN { printf "%.1f", k / 1024 }'; }
echo "compare_runs: $runs"
echo "compare_old_bytes: $(stat -c %s "$tmp/old.json")"
echo "compare_changed_rows: $changed"
echo "compare_json_seconds: $json"
echo "compare_json_compared_seconds: $compared"
echo "compare_vs_json: $(awk -v a="$compared" -v b="$json" 'BEGIN { printf "%.2f", a / b }')"
echo "compare_html_seconds: $html"
echo "compare_html_vs_json: $(awk -v a="$html" -v b="$json" 'BEGIN { printf "%.2f", a / b }')"
echo "compare_json_peak_rss_mb: $(peak --format json)"
echo "compare_compared_peak_rss_mb: $(peak --format json --compare "$tmp/old.json")"
echo "compare_html_peak_rss_mb: $(peak --format html)"
reader="$build/bench/compare/compare_reader_bench"
if [ -x "$reader" ]; then
  "$reader" "$tmp/old.json" "$runs"
fi

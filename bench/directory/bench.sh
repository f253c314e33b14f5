#!/usr/bin/env bash
# Full refresh of the account table (three lists and every membership query) against
# `getent passwd` + `getent group`, both through nss_wrapper on the same generated
# directory: 100k users, 5k groups, 300k listed memberships (the sizes of nss_bench.sh),
# and one more refresh for its heap less nss_wrapper's share. Prints "name: value" lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
bin="$build/bench/directory"
runs=${DIRECTORY_BENCH_RUNS:-5}

source "$(dirname "${BASH_SOURCE[0]}")/../nss_bench.sh"
wrapper=$(nss_wrapper_library) || { echo "directory bench: libnss_wrapper.so not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make_fixture

refresh_times=() getent_times=() peak=0
for ((i = 0; i < runs; i++)); do
  out=$(wrapped "$bin/directory_bench" "$tmp")
  refresh_times+=("$(awk -F': ' '$1 == "refresh_seconds" { print $2 }' <<<"$out")")
  rss=$(awk -F': ' '$1 == "peak_rss_mb" { print $2 }' <<<"$out")
  peak=$(awk -v a="$peak" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')

  getent_times+=("$(getent_seconds)")
done

heap_counted "$tmp/heap" "$bin/directory_bench" "$tmp" >/dev/null

refresh=$(printf '%s\n' "${refresh_times[@]}" | median)
getent=$(printf '%s\n' "${getent_times[@]}" | median)
field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "directory_users: $(field users)"
echo "directory_local_groups: $(field local_groups)"
echo "directory_global_groups: $(field global_groups)"
echo "directory_user_memberships: $(field user_memberships)"
echo "directory_group_members: $(field group_members)"
echo "directory_runs: $runs"
echo "directory_refresh_seconds: $refresh"
echo "getent_seconds: $getent"
echo "directory_refresh_vs_getent: $(awk -v a="$refresh" -v b="$getent" 'BEGIN { printf "%.2f", a / b }')"
echo "directory_peak_rss_mb: $peak"
heap_figures directory "$tmp/heap"

#!/usr/bin/env bash
# Last logon, logon count and last logoff of 100k users from a lastlog2 row each and a
# wtmpdb history of 2,000,000 sessions over the main file and two rotated files, against
# the sqlite3 command running the equivalent aggregate queries on the same files.
# Prints "name: value" lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
bin="$build/bench/logon_db"
runs=${LOGON_DB_BENCH_RUNS:-5}
users=100000
sessions=2000000
command -v sqlite3 >/dev/null || { echo "logon_db bench: sqlite3 not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin/make_logon_db_fixture" "$tmp" "$users" "$sessions"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wtmp_query="SELECT User, MAX(Login), Logout, COUNT(*) FROM wtmp WHERE Type = 3 GROUP BY User"

ours=() theirs=() peak=0
for ((i = 0; i < runs; i++)); do
  out=$("$bin/logon_db_bench" "$tmp" "$users")
  ours+=("$(awk -F': ' '$1 == "logon_db_seconds" { print $2 }' <<<"$out")")
  rss=$(awk -F': ' '$1 == "peak_rss_mb" { print $2 }' <<<"$out")
  peak=$(awk -v a="$peak" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')

  start=$EPOCHREALTIME
  sqlite3 -readonly "$tmp/lastlog2.db" "SELECT Name, Time FROM Lastlog2" >/dev/null
  for db in "$tmp/wtmp.db" "$tmp/wtmp_20240101.db" "$tmp/wtmp_20250101.db"; do
    sqlite3 -readonly "$db" "$wtmp_query" >/dev/null
  done
  end=$EPOCHREALTIME
  theirs+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
done

mine=$(printf '%s\n' "${ours[@]}" | median)
cli=$(printf '%s\n' "${theirs[@]}" | median)
field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "logon_db_users: $(field users)"
echo "logon_db_users_known: $(field users_known)"
echo "logon_db_logins_counted: $(field logins_counted)"
echo "logon_db_sessions: $sessions"
echo "logon_db_runs: $runs"
echo "logon_db_seconds: $mine"
echo "logon_db_sqlite3_seconds: $cli"
echo "logon_db_vs_sqlite3: $(awk -v a="$mine" -v b="$cli" 'BEGIN { printf "%.2f", a / b }')"
echo "logon_db_peak_rss_mb: $peak"

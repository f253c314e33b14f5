#!/usr/bin/env bash
# A domain of DOMAIN_LARGE_USERS users (1,000,000) and DOMAIN_LARGE_GROUPS groups (50,000;
# four memberships a user, twenty groups big enough to be read by ranged member) served
# by directory_responder.py on 127.0.0.1: the whole table through the LDAP account
# service against ldapsearch paging the same searches from the same server, best of
# DOMAIN_LARGE_RUNS (2) each, and the service's peak memory and heap. Run by
# `scripts/bench --large`, not by the plain run. Prints "name: value" lines.
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
users=${DOMAIN_LARGE_USERS:-1000000}
groups=${DOMAIN_LARGE_GROUPS:-50000}
runs=${DOMAIN_LARGE_RUNS:-2}
command -v ldapsearch >/dev/null || { echo "domain large bench: ldapsearch not found" >&2; exit 1; }

tmp=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; } || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# The server ends by itself after its lifetime, or once its standard input closes.
mkfifo "$tmp/in"
python3 "$here/directory_responder.py" --users "$users" --groups "$groups" --lifetime 3600 \
  <"$tmp/in" >"$tmp/port" &
server=$!
exec 3>"$tmp/in"
port=
for ((i = 0; i < 600 && ${#port} == 0; i++)); do
  sleep 0.5
  port=$(head -n1 "$tmp/port" 2>/dev/null || true)
  kill -0 "$server" 2>/dev/null || break
done
[ -n "$port" ] || { echo "domain large bench: the server did not start" >&2; exit 1; }

timeout 3000 env QUENDRY_HEAP_REPORT="$tmp/heap" LD_PRELOAD="$build/bench/heap/heap_counter.so" \
  "$build/bench/domain_large/domain_large_bench" "$port" "$runs"
sed 's/^heap_/domain_large_heap_/' "$tmp/heap"
exec 3>&-

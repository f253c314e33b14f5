#!/usr/bin/env bash
# A domain of 20,000 users and 500 groups with 100,000 memberships on a throw-away Samba
# DC on 127.0.0.1 with a second one joined on 127.0.0.2: the whole table through the LDAP
# account service against ldapsearch paging the same objects and attributes, and with the
# logon figures of both DCs against one. Needs root for the DCs; skipped otherwise. The
# DCs bind fixed ports: run it under the lock the domain suite takes,
#   flock /tmp/quendry-dc.lock bench/domain/bench.sh
set -euo pipefail
build=${QUENDRY_BENCH_BUILD:?QUENDRY_BENCH_BUILD must name the Release build directory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "domain bench: skipped (the domain controller needs root)" >&2
  exit 0
fi
"$here/../../tests/domain/dc.sh" --populate bench --second-dc -- bash -c '
  kinit "Administrator@$QUENDRY_DC_REALM" <"$QUENDRY_DC_PASSWORD_DIR/Administrator.pw" >/dev/null
  exec "$0"' "$build/bench/domain/domain_bench"

#!/usr/bin/env bash
# quendry.exe --export - --format json over the scripted netapi32.dll beside it, once at
# level 3 and once on a system that knows level 2 only; the rows are checked by
# check_scripted_export.py. Usage: export_scripted.sh WINE DIR PYTHON CHECK
set -euo pipefail
wine=$1 dir=$2 python=$3 check=$4
cd "$dir"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}netapi32=n"
for level in level3 level2; do
  QUENDRY_SCRIPTED_LEVEL2=$([ $level = level2 ] && echo 1 || echo 0) \
    timeout 60 "$wine" ./quendry.exe --export - --format json >export-$level.json 2>export.err
  if [ -s export.err ]; then
    cat export.err >&2
    exit 1
  fi
  "$python" "$check" export-$level.json $level
done

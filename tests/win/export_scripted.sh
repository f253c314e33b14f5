#!/usr/bin/env bash
# quendry.exe --export - --format json over the scripted netapi32.dll beside it; the rows
# are checked by check_scripted_export.py. Usage: export_scripted.sh WINE DIR PYTHON CHECK
set -euo pipefail
wine=$1 dir=$2 python=$3 check=$4
cd "$dir"
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}netapi32=n" \
  timeout 60 "$wine" ./quendry.exe --export - --format json >export.json 2>export.err
if [ -s export.err ]; then
  cat export.err >&2
  exit 1
fi
"$python" "$check" export.json

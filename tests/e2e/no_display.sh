#!/usr/bin/env bash
# Without a display quendry ends with one line on stderr and status 1: no crash, no core.
set -u
quendry=$1
check() {
  local what=$1; shift
  local err rc
  err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=/tmp "$@" "$quendry" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" != 1 ] || [ "$(printf '%s\n' "$err" | wc -l)" != 1 ] || [[ $err != quendry:* ]]; then
    echo "FAIL ($what): status $rc, stderr: $err" >&2
    return 1
  fi
  echo "ok ($what): $err"
}
check "no DISPLAY" env -u DISPLAY && check "display that does not answer" env DISPLAY=:4711

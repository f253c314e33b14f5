#!/usr/bin/env bash
# quendry-setup.exe under Wine: a silent install puts the program in Program Files, the
# Start menu entry and the uninstaller's entry in place, the installed export runs, and a
# silent uninstall leaves none of them. Usage: installer_test.sh WINE SETUP
set -euo pipefail
wine=$1 setup=$2
: "${WINEPREFIX:?the Wine prefix to install into}"
dir="$WINEPREFIX/drive_c/Program Files/Quendry"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quendry.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quendry'

fail() {
  echo "installer: $*" >&2
  exit 1
}
# The value under the uninstaller's key, empty when it is not there (reg says so on stdout).
registered() { timeout 30 "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -F "$1" || true; }

# A run before this one that failed half-way is cleared first.
rm -rf "$dir" "$link"
timeout 30 "$wine" reg delete "$key" /f >/dev/null 2>&1 || true

timeout 120 "$wine" "$setup" /S
[ -f "$dir/quendry.exe" ] || fail "no quendry.exe in $dir"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
[ -f "$link" ] || fail "no Start menu entry"
registered DisplayName | grep -q 'Quendry' || fail "not listed under Add/Remove Programs"
registered QuietUninstallString | grep -q 'uninstall.exe" /S' || fail "no silent uninstall listed"

# The installed program runs: its export, to standard output.
out=$(timeout 60 "$wine" "$dir/quendry.exe" --export - | tr -d '\r')
head -n1 <<<"$out" | grep -q '^Name;' || fail "the installed export wrote: ${out:0:200}"

# As Add/Remove Programs runs it: the uninstaller copies itself away, returns at once and
# removes the folder from its copy; waited for a minute at most.
timeout 60 "$wine" "$dir/uninstall.exe" /S
for _ in $(seq 120); do
  [ -e "$dir" ] || break
  sleep 0.5
done
[ ! -e "$dir" ] || fail "left after the uninstall: $(ls -A "$dir")"
[ ! -e "$link" ] || fail "the Start menu entry left after the uninstall"
[ -z "$(registered DisplayName)" ] || fail "still listed under Add/Remove Programs"
echo "installer: installed, ran and removed"

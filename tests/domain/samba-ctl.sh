#!/usr/bin/env bash
# Starts or stops one samba DC of the domain tests (tests/domain/dc.sh).
#
#   samba-ctl.sh start DIR ADDRESS KRB5_CONFIG   start DIR/etc/smb.conf, wait until LDAP
#                                                and the KDC answer on ADDRESS (60 s at most)
#   samba-ctl.sh stop DIR                        stop it and every process it left
#
# Each DC runs in a mount namespace of its own with a private tmpfs on /run/samba (the
# folder samba's compiled-in winbindd socket lies in), so two DCs do not meet there.
# KRB5_CONFIG is what samba's own Kerberos client reads: it must name another DC's KDC,
# since asking its own KDC under "-M single" stalls. Stopping finds every process in the
# DC's namespace or naming its smb.conf (winbindd's children name none, and samba-dcerpcd
# and rpcd_* leave samba's process tree).
set -euo pipefail

usage() { echo "usage: samba-ctl.sh start DIR ADDRESS KRB5_CONFIG | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1 dir=$2
conf=$dir/etc/smb.conf

own_ns=$(readlink /proc/self/ns/mnt)

# The processes of this DC, by pid; zombies are as good as gone.
dc_pids() {
  local ns="" p cmdline state
  [ -s "$dir/samba.ns" ] && ns=$(cat "$dir/samba.ns")
  for p in /proc/[0-9]*; do
    state=$(awk '{print $3}' "$p/stat" 2>/dev/null) || continue
    [ "$state" = Z ] && continue
    if [ -n "$ns" ] && [ "$ns" != "$own_ns" ] && [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ]; then
      echo "${p#/proc/}"
      continue
    fi
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    case "$cmdline" in *" $conf "* | *"=$conf "* | *" -s$conf "*) echo "${p#/proc/}" ;; esac
  done
}

case "$command" in
start)
  [ $# -eq 4 ] || usage
  address=$3 krb5=$4
  mkdir -p /run/samba "$dir/log"
  KRB5_CONFIG=$krb5 setsid unshare --mount --propagation private -- sh -c \
    'mount -t tmpfs -o mode=0755 tmpfs /run/samba && exec samba -s "$1" -F -M single' \
    sh "$conf" >>"$dir/log/samba.out" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/samba.pid"
  # The namespace is made before samba starts; 5 s at most.
  for _ in $(seq 50); do
    ns=$(readlink "/proc/$pid/ns/mnt" 2>/dev/null) || break
    if [ "$ns" != "$own_ns" ]; then echo "$ns" >"$dir/samba.ns"; break; fi
    sleep 0.1
  done
  # LDAP answers an anonymous read of the root DSE once the DC is up; then the KDC.
  up=0
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    if ldapsearch -x -H "ldap://$address" -o nettimeout=1 -l 2 -s base -b '' \
      defaultNamingContext >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.2
  done
  if [ $up -eq 1 ]; then
    up=0
    for _ in $(seq 300); do
      if (exec 3<>"/dev/tcp/$address/88") 2>/dev/null; then up=1; break; fi
      sleep 0.1
    done
  fi
  if [ $up -ne 1 ]; then
    tail -20 "$dir/log/samba.out" >&2 || true
    echo "samba-ctl.sh: samba did not answer on $address" >&2
    exit 1
  fi
  ;;
stop)
  [ $# -eq 2 ] || usage
  mapfile -t pids < <(dc_pids)
  [ ${#pids[@]} -gt 0 ] && kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    mapfile -t pids < <(dc_pids)
    [ ${#pids[@]} -eq 0 ] && break
    sleep 0.1
  done
  mapfile -t pids < <(dc_pids)
  [ ${#pids[@]} -gt 0 ] && kill -KILL "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 20); do
    mapfile -t pids < <(dc_pids)
    [ ${#pids[@]} -eq 0 ] && break
    sleep 0.1
  done
  rm -f "$dir/samba.pid" "$dir/samba.ns"
  ;;
*) usage ;;
esac

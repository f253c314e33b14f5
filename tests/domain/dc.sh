#!/usr/bin/env bash
# Runs one command against a throw-away Samba AD domain controller on 127.0.0.1.
#
#   tests/domain/dc.sh [--populate tests|bench] -- COMMAND [ARG...]
#
# Provisions the domain QUENDRY (realm QUENDRY.TEST, DC QDC1) into a temporary folder,
# fills it, starts samba, waits until LDAP answers, runs COMMAND and always stops the DC
# and removes the folder, whatever COMMAND does. Everything runs in a private mount
# namespace whose /etc/hosts names the DC qdc1.quendry.test, the name its TLS
# certificate carries. COMMAND's exit status is the script's.
#
# COMMAND finds the DC through these variables (paths only, never a secret):
#   QUENDRY_DC_HOST, QUENDRY_DC_REALM, QUENDRY_DC_DOMAIN, QUENDRY_DC_DIR,
#   QUENDRY_DC_SAM (the sam.ldb file), QUENDRY_DC_CA (the DC's CA certificate),
#   QUENDRY_DC_PASSWORD_DIR (one file per account, NAME.pw, holding its password),
#   QUENDRY_DC_CREDENTIALS (an Administrator credentials file), KRB5_CONFIG, KRB5CCNAME.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
populate=tests
while [ $# -gt 0 ]; do
  case "$1" in
    --populate) populate=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "dc.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: dc.sh [--populate tests|bench] -- COMMAND [ARG...]" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
  echo "dc.sh: the domain controller needs root (LDAP and Kerberos ports below 1024)" >&2
  exit 2
fi

# A private mount namespace first: the hosts file below is seen by this script, samba
# and COMMAND only, and disappears with them.
if [ -z "${QUENDRY_DC_NAMESPACE:-}" ]; then
  exec env QUENDRY_DC_NAMESPACE=1 unshare --mount --propagation private -- "$0" --populate "$populate" -- "$@"
fi

realm=QUENDRY.TEST
domain=QUENDRY
host=qdc1.quendry.test
python=/usr/bin/python3 # samba's own bindings live with the system interpreter

dir=$(mktemp -d /tmp/quendry-dc.XXXXXX)
samba_pid=

# Stops samba and every helper that names this DC's configuration, by pid.
stop_dc() {
  local conf="$dir/etc/smb.conf" pids=() p cmdline
  [ -n "$samba_pid" ] && kill -TERM "$samba_pid" 2>/dev/null || true
  for p in /proc/[0-9]*; do
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    case "$cmdline" in *" $conf "* | *"=$conf "* | *" -s$conf "*) pids+=("${p#/proc/}") ;; esac
  done
  [ ${#pids[@]} -gt 0 ] && kill -TERM "${pids[@]}" 2>/dev/null || true
  local i
  for i in $(seq 50); do
    local alive=0
    for p in $samba_pid "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for p in $samba_pid "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  if [ -n "$samba_pid" ]; then wait "$samba_pid" 2>/dev/null || true; fi
  samba_pid=
}

cleanup() {
  local rc=$?
  stop_dc
  rm -rf "$dir"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Nothing else may already serve LDAP here: the tests would talk to the wrong server.
if (exec 3<>/dev/tcp/127.0.0.1/389) 2>/dev/null; then
  echo "dc.sh: something already listens on 127.0.0.1:389" >&2
  exit 2
fi

printf '127.0.0.1\t%s qdc1 localhost\n::1\tlocalhost\n' "$host" >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts

mkdir -p /run/samba "$dir/run" "$dir/log" "$dir/ncalrpc" "$dir/secrets"
chmod 700 "$dir/secrets"
: >"$dir/empty.conf"

# The provision makes up a random Administrator password and prints it; its output is
# kept out of sight and the password is replaced below.
t0=$SECONDS
if ! samba-tool domain provision --targetdir="$dir" -s "$dir/empty.conf" \
  --realm="$realm" --domain="$domain" --host-name=QDC1 --server-role=dc \
  --dns-backend=NONE \
  --option="interfaces = 127.0.0.1" --option="bind interfaces only = yes" \
  --option="server services = -dns" \
  --option="pid directory = $dir/run" --option="ncalrpc dir = $dir/ncalrpc" \
  --option="log file = $dir/log/log.%m" >"$dir/provision.out" 2>&1; then
  grep -iv password "$dir/provision.out" | tail -20 >&2
  echo "dc.sh: provision failed" >&2
  exit 1
fi
rm -f "$dir/provision.out"
echo "dc.sh: provisioned in $((SECONDS - t0)) s" >&2

cat >"$dir/krb5.conf" <<EOF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
[realms]
  $realm = {
    kdc = 127.0.0.1
  }
[domain_realm]
  .quendry.test = $realm
  quendry.test = $realm
EOF

export QUENDRY_DC_HOST=$host QUENDRY_DC_REALM=$realm QUENDRY_DC_DOMAIN=$domain
export QUENDRY_DC_DIR=$dir QUENDRY_DC_SAM=$dir/private/sam.ldb
export QUENDRY_DC_CA=$dir/private/tls/ca.pem QUENDRY_DC_PASSWORD_DIR=$dir/secrets
export QUENDRY_DC_CREDENTIALS=$dir/secrets/Administrator.cred
export KRB5_CONFIG=$dir/krb5.conf KRB5CCNAME=FILE:$dir/ccache

# Fill the database before samba opens it: no network round trips.
t0=$SECONDS
"$python" "$here/populate.py" "$dir/etc/smb.conf" "$dir/private/sam.ldb" "$dir/secrets" "$populate"
printf 'username = Administrator\npassword = %s\ndomain = %s\n' \
  "$(cat "$dir/secrets/Administrator.pw")" "$domain" >"$dir/secrets/Administrator.cred"
chmod 600 "$dir/secrets/Administrator.cred"
echo "dc.sh: populated ($populate) in $((SECONDS - t0)) s" >&2

t0=$SECONDS
samba -s "$dir/etc/smb.conf" -F -M single >"$dir/log/samba.out" 2>&1 &
samba_pid=$!

# LDAP answers an anonymous read of the root DSE once the DC is up; 60 s at most.
up=0
for _ in $(seq 300); do
  if ! kill -0 "$samba_pid" 2>/dev/null; then break; fi
  if ldapsearch -x -H ldap://127.0.0.1 -o nettimeout=1 -l 2 -s base -b '' \
    defaultNamingContext >/dev/null 2>&1; then
    up=1
    break
  fi
  sleep 0.2
done
if [ $up -ne 1 ]; then
  tail -20 "$dir/log/samba.out" >&2 || true
  echo "dc.sh: samba did not answer LDAP" >&2
  exit 1
fi
# The TLS certificate is written on the first start and the KDC may open its port after
# LDAP: wait for both, 30 s at most each, so a loaded machine does not start the tests early.
ready=0
for _ in $(seq 300); do [ -s "$QUENDRY_DC_CA" ] && { ready=1; break; }; sleep 0.1; done
[ $ready -eq 1 ] || { echo "dc.sh: samba wrote no TLS certificate" >&2; exit 1; }
ready=0
for _ in $(seq 300); do
  if (exec 3<>/dev/tcp/127.0.0.1/88) 2>/dev/null; then ready=1; break; fi
  sleep 0.1
done
[ $ready -eq 1 ] || { echo "dc.sh: the KDC does not answer on port 88" >&2; exit 1; }
echo "dc.sh: samba answers after $((SECONDS - t0)) s" >&2

set +e
"$@"
rc=$?
set -e
exit $rc

#!/usr/bin/env bash
# Runs one command against a throw-away Samba AD domain controller on 127.0.0.1.
#
#   tests/domain/dc.sh [--populate tests|bench] [--second-dc] -- COMMAND [ARG...]
#
# Provisions the domain QUENDRY (realm QUENDRY.TEST, DC QDC1) into a temporary folder,
# fills it, starts samba, waits until LDAP answers, runs COMMAND and always stops the DC
# and removes the folder, whatever COMMAND does. Everything runs in a private mount
# namespace whose /etc/hosts names the DC qdc1.quendry.test, the name its TLS
# certificate carries. COMMAND's exit status is the script's.
#
# With --second-dc a second DC, QDC2 (qdc2.quendry.test), joins the domain on 127.0.0.2
# once the first one runs, after the objects were filled in (the join copies them). Each
# DC runs through samba-ctl.sh, in a mount namespace of its own.
#
# COMMAND finds the DC through these variables (paths only, never a secret):
#   QUENDRY_DC_HOST, QUENDRY_DC_REALM, QUENDRY_DC_DOMAIN, QUENDRY_DC_DIR,
#   QUENDRY_DC_SAM (the sam.ldb file), QUENDRY_DC_CA (the DC's CA certificate; with
#   --second-dc both DCs' CA certificates),
#   QUENDRY_DC_PASSWORD_DIR (one file per account, NAME.pw, holding its password),
#   QUENDRY_DC_CREDENTIALS (an Administrator credentials file), KRB5_CONFIG, KRB5CCNAME,
#   QUENDRY_DC_CTL (samba-ctl.sh); with --second-dc also QUENDRY_DC2_HOST, QUENDRY_DC2_DIR,
#   QUENDRY_DC2_SAM, QUENDRY_DC2_CA, QUENDRY_DC2_KRB5_CONFIG (a client configuration whose
#   KDC is the second DC's) and QUENDRY_DC2_SAMBA_KRB5 (what its samba is started with).
#   KRB5_CONFIG names the first DC's KDC, over TCP only: a logon over UDP is counted twice
#   (the KDC answers "reply too big" and the client asks again over TCP).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
populate=tests
second=0
while [ $# -gt 0 ]; do
  case "$1" in
    --populate) populate=$2; shift 2 ;;
    --second-dc) second=1; shift ;;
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
  more=()
  [ $second -eq 1 ] && more=(--second-dc)
  exec env QUENDRY_DC_NAMESPACE=1 unshare --mount --propagation private -- "$0" --populate "$populate" "${more[@]}" -- "$@"
fi

realm=QUENDRY.TEST
domain=QUENDRY
host=qdc1.quendry.test
host2=qdc2.quendry.test
ctl=$here/samba-ctl.sh
python=/usr/bin/python3 # samba's own bindings live with the system interpreter

dir=$(mktemp -d /tmp/quendry-dc.XXXXXX)
samba_pid=

# Stops both DCs and every helper they left, by pid.
stop_dc() {
  [ -d "$dir/dc2" ] && "$ctl" stop "$dir/dc2" || true
  "$ctl" stop "$dir" || true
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
if [ $second -eq 1 ] && (exec 3<>/dev/tcp/127.0.0.2/389) 2>/dev/null; then
  echo "dc.sh: something already listens on 127.0.0.2:389" >&2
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
# auth_audit:4 logs each authentication (Kerberos pre-authentication, simple binds) and
# each authorization (GSSAPI binds), for the tests that check how a password logs on.
if ! samba-tool domain provision --targetdir="$dir" -s "$dir/empty.conf" \
  --realm="$realm" --domain="$domain" --host-name=QDC1 --server-role=dc \
  --dns-backend=NONE \
  --option="interfaces = 127.0.0.1" --option="bind interfaces only = yes" \
  --option="server services = -dns" \
  --option="pid directory = $dir/run" --option="ncalrpc dir = $dir/ncalrpc" \
  --option="log file = $dir/log/log.%m" --option="log level = 1 auth_audit:4" \
  >"$dir/provision.out" 2>&1; then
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
  udp_preference_limit = 1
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
export KRB5_CONFIG=$dir/krb5.conf KRB5CCNAME=FILE:$dir/ccache QUENDRY_DC_CTL=$ctl
# The same with the other KDC, for a client of the second DC and for the first DC's samba.
sed 's/kdc = 127.0.0.1/kdc = 127.0.0.2/' "$dir/krb5.conf" >"$dir/krb5-dc2.conf"

# Fill the database before samba opens it: no network round trips.
t0=$SECONDS
"$python" "$here/populate.py" "$dir/etc/smb.conf" "$dir/private/sam.ldb" "$dir/secrets" "$populate"
printf 'username = Administrator\npassword = %s\ndomain = %s\n' \
  "$(cat "$dir/secrets/Administrator.pw")" "$domain" >"$dir/secrets/Administrator.cred"
chmod 600 "$dir/secrets/Administrator.cred"
echo "dc.sh: populated ($populate) in $((SECONDS - t0)) s" >&2

t0=$SECONDS
# Alone, the DC's samba names its own KDC (the second DC's join fails otherwise).
"$ctl" start "$dir" 127.0.0.1 "$dir/krb5.conf" || { echo "dc.sh: samba did not start" >&2; exit 1; }
# The TLS certificate is written on the first start: wait for it, 30 s at most, so a
# loaded machine does not start the tests early.
ready=0
for _ in $(seq 300); do [ -s "$QUENDRY_DC_CA" ] && { ready=1; break; }; sleep 0.1; done
[ $ready -eq 1 ] || { echo "dc.sh: samba wrote no TLS certificate" >&2; exit 1; }
echo "dc.sh: samba answers after $((SECONDS - t0)) s" >&2

if [ $second -eq 1 ]; then
  t0=$SECONDS
  dir2=$dir/dc2
  mkdir -p "$dir2/run" "$dir2/log" "$dir2/ncalrpc"
  # 0755 stops samba.
  mkdir -m 0750 "$dir2/ntp_signd"
  printf '127.0.0.2\t%s qdc2\n' "$host2" >>"$dir/hosts"
  # samba-tool 4.17 takes the password from the file PASSWD_FILE names, no secret on the
  # command line.
  if ! PASSWD_FILE=$dir/secrets/Administrator.pw samba-tool domain join "$realm" DC \
    --server="$host" -U "$domain\\Administrator" --dns-backend=NONE --targetdir="$dir2" \
    -s "$dir/empty.conf" --option="netbios name = QDC2" \
    --option="interfaces = 127.0.0.2/8" --option="bind interfaces only = yes" \
    --option="server services = -dns" \
    --option="pid directory = $dir2/run" --option="ncalrpc dir = $dir2/ncalrpc" \
    --option="ntp signd socket directory = $dir2/ntp_signd" \
    --option="log file = $dir2/log/log.%m" --option="log level = 1 auth_audit:4" \
    >"$dir2/join.out" 2>&1 </dev/null; then
    grep -iv password "$dir2/join.out" | tail -20 >&2
    echo "dc.sh: the second DC did not join" >&2
    exit 1
  fi
  # Replication finds each DC by its NTDS Settings' GUID under _msdcs.
  ldbsearch -H "$dir/private/sam.ldb" -b "CN=Sites,CN=Configuration,$(ldbsearch -H \
    "$dir/private/sam.ldb" -s base -b '' defaultNamingContext 2>/dev/null |
    sed -n 's/^defaultNamingContext: //p')" '(objectClass=nTDSDSA)' objectGUID 2>/dev/null |
    awk -v realm="${realm,,}" '
      /^dn: / { ip = ($0 ~ /CN=QDC2,/) ? "127.0.0.2" : "127.0.0.1" }
      /^objectGUID: / { printf "%s\t%s._msdcs.%s\n", ip, $2, realm }' >>"$dir/hosts"
  # With two, each DC's samba names the other's KDC: asking its own under "-M single"
  # stalls replication and whatever waits behind it for about a minute.
  "$ctl" stop "$dir"
  # The LDAP service names, as populate.py gives the first DC: samba adds them itself
  # only some time after it starts.
  for spn in "ldap/$host2" ldap/QDC2; do
    samba-tool spn add "$spn" 'QDC2$' -H "$dir/private/sam.ldb" >/dev/null
  done
  "$ctl" start "$dir" 127.0.0.1 "$dir/krb5-dc2.conf" ||
    { echo "dc.sh: the first DC did not start again" >&2; exit 1; }
  "$ctl" start "$dir2" 127.0.0.2 "$dir/krb5.conf" ||
    { echo "dc.sh: the second DC did not start" >&2; exit 1; }
  for _ in $(seq 300); do [ -s "$dir2/private/tls/ca.pem" ] && break; sleep 0.1; done
  # Each DC made a CA of its own; a password logon verifies both.
  cat "$dir/private/tls/ca.pem" "$dir2/private/tls/ca.pem" >"$dir/ca-both.pem"
  export QUENDRY_DC_CA=$dir/ca-both.pem
  export QUENDRY_DC2_HOST=$host2 QUENDRY_DC2_DIR=$dir2 QUENDRY_DC2_SAM=$dir2/private/sam.ldb
  export QUENDRY_DC2_CA=$dir2/private/tls/ca.pem QUENDRY_DC2_KRB5_CONFIG=$dir/krb5-dc2.conf
  export QUENDRY_DC2_SAMBA_KRB5=$dir/krb5.conf
  echo "dc.sh: second DC joined and answers after $((SECONDS - t0)) s" >&2
fi

set +e
"$@"
rc=$?
set -e
exit $rc

# Sourced by the other scripts: makes sure the Debian packages the build needs are there.
QUENDRY_PACKAGES=(
  cmake make g++ clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-qpa-plugins libgl-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  libnss-wrapper locales libc-l10n tzdata util-linux
  xvfb xauth fonts-dejavu-core
  dpkg-dev file desktop-file-utils appstream man-db groff-base python3
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit libkrb5-dev krb5-user ldap-utils
  samba-ad-dc samba samba-ad-provision samba-dsdb-modules winbind smbclient ldb-tools
  python3-samba
)

quendry_ensure_packages() {
  local missing=() pkg
  for pkg in "${QUENDRY_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

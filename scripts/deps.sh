# Sourced by the other scripts: makes sure the Debian packages they need are there.

# What building and running the program needs: the compiler and build tools, Qt, a font
# for the window, the development files of the libraries the core links, and the
# command line's parser (CLI11, header-only).
QUENDRY_BUILD_PACKAGES=(
  cmake make g++
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  libsqlite3-dev libldap-dev libsasl2-dev libkrb5-dev libsasl2-modules-gssapi-mit
  libcli11-dev nlohmann-json3-dev libbsd-dev
)

# What the tests, the sanitizer and fuzz builds, the benchmarks and the package check need
# on top: another compiler, the test and benchmark libraries, a display without a screen,
# the NSS preload, compiled locales, the tools that check the Debian package, and the
# MinGW-w64 cross compiler and Wine for the Windows build and its tests, nsis for its
# installer, xdotool to drive its window and ImageMagick to picture it.
QUENDRY_TEST_PACKAGES=(
  clang libclang-rt-14-dev clang-format
  libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3
  libnss-wrapper locales libc-l10n tzdata util-linux
  xvfb xauth xdotool
  dpkg-dev file desktop-file-utils appstream lintian man-db groff-base python3
  krb5-user ldap-utils openssl
  samba-ad-dc samba samba-ad-provision samba-dsdb-modules winbind smbclient ldb-tools
  python3-samba
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine nsis xdotool imagemagick
  chromium tidy
)

# Installs the packages of the named lists ("build", "test") that are missing; with no
# name, both lists.
quendry_ensure_packages() {
  local lists=("$@") wanted=() missing=() list pkg
  [ ${#lists[@]} -eq 0 ] && lists=(build test)
  for list in "${lists[@]}"; do
    case "$list" in
      build) wanted+=("${QUENDRY_BUILD_PACKAGES[@]}") ;;
      test) wanted+=("${QUENDRY_TEST_PACKAGES[@]}") ;;
      *)
        echo "quendry_ensure_packages: no package list named $list" >&2
        return 1
        ;;
    esac
  done
  for pkg in "${wanted[@]}"; do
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

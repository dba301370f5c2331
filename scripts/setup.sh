#!/usr/bin/env bash
# Installs, in this one step, every Debian package that the builds, the tests, the fuzz run and
# the demo need and that is not there yet, so that nothing later runs apt. apt's own output goes
# to a file and is shown only when it fails. Then libsodium for the Windows build, cross-built
# from Debian's source package (scripts/sodium-mingw.sh; once, kept under build/third-party/).
set -euo pipefail
packages=(
  cmake
  ninja-build
  g++
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  libcli11-dev
  nlohmann-json3-dev
  googletest
  python3
  chromium
  firefox-esr
  # Signed releases: libsodium checks them, minisign signs the tests' releases, and the
  # autotools and dpkg-source turn Debian's libsodium source into the Windows build's.
  libsodium-dev
  minisign
  # SHA-256 on Linux: OpenSSL's libcrypto, linked statically (cmake/system_sha256.cmake).
  libssl-dev
  autoconf
  automake
  libtool
  dpkg-dev
  # The desktop's permission store, a private session bus and gdbus: the real store writes the
  # snap portal's answers that `check` reads (setup_portal_store).
  xdg-desktop-portal
  dbus-daemon
  libglib2.0-bin
  # The fuzz targets: the fuzzing compiler and its runtime, and expat (a reader of XML the
  # plist target checks the stamp against).
  clang-19
  libclang-rt-19-dev
  libexpat1-dev
  # Releases: zip for the Windows package, diffoscope to show where two builds differ,
  # osslsigncode for Authenticode, openssl for the tests' throwaway certificates, and Node.js
  # for the bill of materials' check against CycloneDX's own schema (scripts/bom-schema/).
  zip
  diffoscope-minimal
  osslsigncode
  openssl
  nodejs
  # A file system that clones (XFS), made on a loop device for the staged copy's tests.
  xfsprogs
)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing with apt (a few minutes for a browser, Wine or a compiler): ${missing[*]}"
  apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }
  apt_log=$(mktemp "${TMPDIR:-/tmp}/quill-apt.XXXXXX")
  if ! { apt_get update && apt_get install -y "${missing[@]}"; } >"$apt_log" 2>&1; then
    cat "$apt_log" >&2
    echo "!! apt could not install ${missing[*]}: its output is above (and in $apt_log)" >&2
    exit 1
  fi
  rm -f "$apt_log"
  echo "installed: ${missing[*]}"
fi
# npm: part of some builds of the nodejs package, Debian's own package elsewhere.
if ! command -v npm >/dev/null; then
  echo "installing npm with apt"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q install -y npm >/dev/null ||
    { echo "!! apt could not install npm" >&2; exit 1; }
fi
bash "$(dirname "$0")/sodium-mingw.sh"
# CycloneDX's own JSON schemas and ajv, from the npm registry at the versions the lockfile pins
# (scripts/bom-schema/), for the bill of materials' test; once per lockfile.
schema_dir=build/third-party/bom-schema
cd "$(dirname "$0")/.."
if ! cmp -s scripts/bom-schema/package-lock.json "$schema_dir/package-lock.json"; then
  echo "installing CycloneDX's schemas and ajv with npm ci (scripts/bom-schema/)"
  rm -rf "$schema_dir"
  mkdir -p "$schema_dir"
  cp scripts/bom-schema/package.json scripts/bom-schema/package-lock.json "$schema_dir/"
  npm_log=$(mktemp "${TMPDIR:-/tmp}/quill-npm.XXXXXX")
  if ! (cd "$schema_dir" && npm ci --ignore-scripts --omit=optional --no-audit --no-fund) \
      >"$npm_log" 2>&1; then
    cat "$npm_log" >&2
    rm -rf "$schema_dir"
    echo "!! npm ci could not install scripts/bom-schema/'s packages: its output is above" >&2
    exit 1
  fi
  rm -f "$npm_log"
fi

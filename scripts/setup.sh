#!/usr/bin/env bash
# Installs what the builds, tests and demo need and is not there yet (Debian packages).
# `setup.sh windows`: also libsodium for the Windows build, cross-built from Debian's source
# package (scripts/sodium-mingw.sh, kept under build/third-party/ once built).
set -euo pipefail
packages=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 libcli11-dev
          nlohmann-json3-dev googletest python3 chromium firefox-esr
          # Signed releases: libsodium checks them, minisign signs the tests' releases, and
          # the autotools and dpkg-source turn Debian's libsodium source into a mingw build.
          libsodium-dev minisign autoconf automake libtool dpkg-dev
          # The desktop's permission store, a private session bus and gdbus: the real store
          # writes the snap portal's answers that `check` reads (setup_portal_store).
          xdg-desktop-portal dbus-daemon libglib2.0-bin)
# `setup.sh fuzz`: also the fuzzing compiler and its runtime, and expat (a reader of XML the
# plist target checks the stamp against).
if [[ ${1:-} == fuzz ]]; then
  packages+=(clang-19 libclang-rt-19-dev libexpat1-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing with apt (a few minutes for a browser, Wine or a compiler): ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  # Quiet unless apt fails: then its whole output.
  if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
if [[ ${1:-} == windows ]]; then
  bash "$(dirname "$0")/sodium-mingw.sh"
fi

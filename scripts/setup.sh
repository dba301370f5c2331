#!/usr/bin/env bash
# Installs what the builds, tests and demo need and is not there yet (Debian packages).
set -euo pipefail
packages=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 libcli11-dev
          nlohmann-json3-dev googletest python3 chromium firefox-esr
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
  $sudo apt-get update -qq
  $sudo apt-get install -y -q "${missing[@]}"
fi

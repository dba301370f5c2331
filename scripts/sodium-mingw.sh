#!/usr/bin/env bash
# libsodium for the Windows build: Debian's own source package, of the version of the installed
# libsodium-dev (so both builds check signatures with the same code), cross-built with mingw-w64
# into build/third-party/libsodium-mingw (include/, lib/libsodium.a), where the windows preset
# finds it. Built once: a later run sees the stamp and does nothing. The folder it is built in
# leaves no trace in it (-ffile-prefix-map), so the programs that link it are the same bytes
# wherever it was built.
# The source comes through a private apt configuration that lists the machine's own Debian
# sources as deb-src, so the machine's sources and package lists stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-query -W -f='${Version}' libsodium-dev)
third_party=$PWD/build/third-party
prefix=$third_party/libsodium-mingw
# The stamp names the recipe too, so that a change to how it is built builds it again.
stamp=$prefix/built-from-$version-prefix-mapped
[[ -f $stamp ]] && exit 0

work=$third_party/libsodium-work
rm -rf "$work" "$prefix"
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# Every source of the machine's, as deb-src: one-line lists and deb822 files alike.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $list ]] && sed -n 's/^deb[[:space:]]/deb-src /p' "$list" >>"$apt_dir/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  [[ -f $sources ]] && sed 's/^Types:.*/Types: deb-src/' "$sources" \
    >"$apt_dir/sources.list.d/$(basename "$sources")"
done
touch "$apt_dir/sources.list"
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
             -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=true)
log=$work/build.log
fail() {
  echo "libsodium for the Windows build: $1 (its output follows; all of it in $log)" >&2
  tail -40 "$log" >&2
  exit 1
}

echo "libsodium $version for the Windows build: fetching Debian's source package and" \
  "cross-building it (about 2 minutes of processor time, once)"
# A source that has no deb-src index only warns; the fetch below says whether it was enough.
apt-get "${apt_options[@]}" -qq update >>"$log" 2>&1 || true
mkdir -p "$work/fetched"
(cd "$work/fetched" && apt-get "${apt_options[@]}" -qq source --download-only \
  "libsodium=$version") >>"$log" 2>&1 || fail "apt-get source libsodium=$version failed"
# Unpacked with Debian's patches applied, as the native package was built.
dpkg-source -x "$work"/fetched/libsodium_*.dsc "$work/src" >>"$log" 2>&1 ||
  fail "dpkg-source could not unpack it"
cd "$work/src"
{
  ./autogen.sh -s &&
    ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" \
      --disable-shared --enable-static --disable-dependency-tracking \
      CPPFLAGS="-ffile-prefix-map=$work/src/=libsodium/" &&
    nice make -j"$(nproc)" &&
    make install
} >>"$log" 2>&1 || fail "the cross build failed"
cd "$third_party"
rm -rf "$work"
touch "$stamp"

#!/usr/bin/env bash
# The companions update themselves, end to end: this build's package unpacked as an install
# (bin/) that trusts a throwaway minisign key; the same source tree configured again as a
# release build of a new version, whose release-folder target lays out and signs the release
# with that key; the installed quill-updater run on it. Every program lands (the install's
# files are the new build's, each a new file), the running finisher replaced its own file, the
# log says so. Under Wine (`wine`) the release's programs are also Authenticode-signed, as a
# publisher ships them, and the finisher's running image, set aside, stays a leftover that the
# next run (of the new finisher) deletes.
# Usage: self_update_test.sh CPACK CPACK_CONFIG SOURCE_DIR SCRATCH [wine] -- CMAKE_SETTINGS...
#   CMAKE_SETTINGS: what the new version's build is configured with besides its version.
set -euo pipefail
cpack=$1 cpack_config=$2 source_dir=$3 work=$4 on_wine=${5:-}
shift 5
[ "${1:-}" = "--" ] && shift
settings=("$@")
source "$(dirname "$0")/certificate.sh"
# The new version's build is kept between runs, so that a run again builds only what changed.
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name next -exec rm -rf {} +
mkdir -p "$work/tmp"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$cpack" --config "$cpack_config" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
archive=$(ls "$work"/package/quill-companions-*.tar.gz "$work"/package/quill-companions-*.zip \
  2>/dev/null || true)
mkdir "$work/unpacked"
cmake -E chdir "$work/unpacked" cmake -E tar xf "$archive"
install=$(echo "$work"/unpacked/*/bin)
cp -r "$install" "$work/package-programs"
exe=""
[ -n "$on_wine" ] && exe=.exe
programs=("quill-updater$exe" "quill-host$exe" "quill-host-setup$exe")

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
cp "$work/release.pub" "$install/quill-release.pub"
signing=(-DQUILL_AUTHENTICODE_PKCS12= -DQUILL_PRODUCT_URL=)
if [ -n "$on_wine" ]; then
  make_code_signing_certificate "$work/certificate" throwaway-password ||
    fail "openssl could not make a test certificate"
  signing=(-DQUILL_AUTHENTICODE_PKCS12="$work/certificate/signer.p12"
           -DQUILL_PRODUCT_URL=https://quill.invalid/)
fi
next=$work/next
echo "building version 99.0.0 from $source_dir in $next"
{ cmake -S "$source_dir" -B "$next" "${settings[@]}" -DQUILL_VERSION=99.0.0 \
    -DQUILL_RELEASE_PUBLIC_KEY="$work/release.pub" -DQUILL_RELEASE_SECRET_KEY="$work/release.key" \
    "${signing[@]}" &&
  QUILL_AUTHENTICODE_PASSWORD=throwaway-password \
    cmake --build "$next" --target release-folder -j4; } >"$work/release.log" 2>&1 ||
  { tail -40 "$work/release.log"; fail "the new version's release-folder target"; }
release=$next/release
grep -q '"version": "99.0.0"' "$release/quill-companions.cdx.json" ||
  fail "the release's bill of materials does not carry the new version"

declare -A before
for program in "${programs[@]}"; do before[$program]=$(stat -c %i "$install/$program"); done

# A path as the finisher is given it: under Wine, on drive Z:.
arg() { if [ -n "$on_wine" ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
if [ -n "$on_wine" ]; then
  export WINEPREFIX=$work/wineprefix
  trap 'bash "$(dirname "$0")/../../scripts/wine-boot" stop; rm -rf "$work/wineprefix"' EXIT
  bash "$(dirname "$0")/../../scripts/wine-boot" start || fail "no Wine prefix"
  export WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  for variable in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$variable" /d "$(arg "$work/tmp")" /f >/dev/null 2>&1
  done
  run() { wine "$@"; }
else
  export TMPDIR=$work/tmp
  run() { "$@"; }
fi
log=$work/tmp/quill-update/update.log
update() {
  run "$install/quill-updater$exe" --src-dir "$(arg "$release")" \
    --install-dir "$(arg "$install")" --app-version 99.0.0
}

status=0
update || status=$?
[ "$status" -eq 0 ] ||
  { cat "$log"; fail "the installed finisher's update failed (status $status)"; }
cat "$log"
for program in "${programs[@]}" quill-release.pub; do
  cmp -s "$install/$program" "$release/$program" || fail "$program is not the release's"
done
for program in "${programs[@]}"; do
  if cmp -s "$install/$program" "$work/package-programs/$program"; then
    fail "$program still has the package's bytes, not the new version's"
  fi
  [ "$(stat -c %i "$install/$program")" != "${before[$program]}" ] ||
    fail "$program is still the installed file: nothing was put in its place"
  grep "^\[[0-9]*\] replaced: " "$log" | head -1 | sed 's/^[^:]*: //; s/, /\n/g' |
    grep -qx -- "$program" || fail "the log's replaced: line does not name $program"
done
grep -q "^\[[0-9]*\] done$" "$log" || fail "the log has no \"done\""
if [ -n "$on_wine" ]; then
  leftover=$(cd "$install" && ls quill-updater*.old 2>/dev/null || true)
  [ -n "$leftover" ] || fail "no set-aside image of the running finisher is left"
  echo "the running finisher's image was set aside as $leftover"
  aside=$(stat -c %i "$install/$leftover")
  : >"$log"
  update || { cat "$log"; fail "the second run failed"; }  # its log says why
  cat "$log"
  grep -q "^\[[0-9]*\] repaired: leftover $leftover deleted$" "$log" ||
    fail "the next run does not say it deleted $leftover"
  # That run replaced its own running image again: a set-aside file of its own may be there.
  [ "$(stat -c %i "$install/$leftover" 2>/dev/null)" != "$aside" ] ||
    fail "the next run left $leftover in place"
else
  leftover=$(cd "$install" && ls ./*.old 2>/dev/null || true)
  [ -z "$leftover" ] || fail "a set-aside file is left: $leftover"
fi
echo "the installed finisher updated every program, its own file included"

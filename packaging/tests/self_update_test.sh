#!/usr/bin/env bash
# The companions update themselves, end to end: this build's package unpacked as an install
# (bin/) that trusts a throwaway minisign key, a release folder made by the release-folder
# target's own script from the same build with a new version and signed with that key, and the
# installed quill-updater run on it. Every program lands (the install's files are the release's,
# each a new file), the running finisher replaced its own file, the log says so. Under Wine
# (`wine`) the release's programs are also Authenticode-signed, as a publisher ships them, so
# their bytes differ from the installed ones; the finisher's running image, set aside, stays a
# leftover that the next run (of the new finisher) deletes.
# Usage: self_update_test.sh CPACK CPACK_CONFIG RELEASE_SETTINGS RELEASE_SCRIPT SCRATCH [wine]
set -euo pipefail
cpack=$1 cpack_config=$2 settings=$3 release_script=$4 work=$5 on_wine=${6:-}
source "$(dirname "$0")/certificate.sh"
rm -rf "$work"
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
signing=()
if [ -n "$on_wine" ]; then
  make_code_signing_certificate "$work/certificate" throwaway-password ||
    fail "openssl could not make a test certificate"
  signing=(-DPKCS12="$work/certificate/signer.p12" -DPRODUCT_URL=https://quill.invalid/)
fi
QUILL_AUTHENTICODE_PASSWORD=throwaway-password cmake -DSETTINGS="$settings" \
  -DOUT="$work/release" -DVERSION=99.0.0 -DPUBLIC_KEY="$work/release.pub" \
  -DSECRET_KEY="$work/release.key" "${signing[@]}" -P "$release_script" >"$work/release.log" \
  2>&1 || { cat "$work/release.log"; fail "the release folder"; }
grep -q '"version": "99.0.0"' "$work/release/quill-companions.cdx.json" ||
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
  run "$install/quill-updater$exe" --src-dir "$(arg "$work/release")" \
    --install-dir "$(arg "$install")" --app-version 99.0.0
}

update || { cat "$log"; fail "the installed finisher's update failed (status $?)"; }
cat "$log"
for program in "${programs[@]}" quill-release.pub; do
  cmp -s "$install/$program" "$work/release/$program" || fail "$program is not the release's"
done
for program in "${programs[@]}"; do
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
  for program in "${programs[@]}"; do
    if cmp -s "$install/$program" "$work/package-programs/$program"; then
      fail "$program still has the package's bytes, not the signed release's"
    fi
  done
  aside=$(stat -c %i "$install/$leftover")
  : >"$log"
  update || { cat "$log"; fail "the second run failed"; }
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

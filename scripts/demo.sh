#!/usr/bin/env bash
# The demo: builds the programs and shows them at work on a scratch install, then registers
# the host with browsers in a scratch home and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
source scripts/verdicts.sh
started=$SECONDS
step_begin "installing what the builds need (apt, only what is missing)" \
  "seconds; 5 to 10 minutes on a fresh machine"
bash scripts/setup.sh
step_end
step_begin "building the programs (release)" \
  "about 8 minutes on a busy two-core machine, seconds when built"
cmake --preset release >/dev/null
# Only the programs the demo runs: the tests' third-party sources print warnings of their own.
cmake --build --preset release --target quill-updater quill-host quill-host-setup quill-recorder \
  stand-in-gui quill-trial-program
step_end
bin=$PWD/build/release/bin
scratch=$(mktemp -d)
shown="" # the step under way
ended() {
  local code=$1
  rm -rf "$scratch"
  if [ "$code" -ne 0 ]; then
    printf '\n== the demo stopped (exit status %d) in: %s\n' "$code" "${shown:-its start}"
  fi
}
trap 'ended $?' EXIT
export TMPDIR=$scratch   # the finisher's log goes to $TMPDIR/quill-update/update.log

step() {
  shown=$*
  printf '\n\033[1m== %s\033[0m\n' "$*"
}

step "quill-updater --version"
"$bin/quill-updater" --version

step "quill-updater --help"
"$bin/quill-updater" --help

step "a rejected command line (--src-dir without --install-dir): status 2, nothing logged"
set +e
"$bin/quill-updater" --src-dir "$scratch/release"
echo "exit status: $?"
set -e

step "a swap-only run of a release that is not there: start line, failure, status 1"
set +e
"$bin/quill-updater" --src-dir "$scratch/missing" --install-dir "$scratch/install" --apply-only
echo "exit status: $?"
set -e
echo "--- $TMPDIR/quill-update/update.log"
cat "$scratch/quill-update/update.log"

step "an update of a scratch install"
install=$scratch/install
release=$scratch/release
mkdir -p "$install" "$release/locales"
echo "quill 2.3.0" >"$install/quill.exe"
echo "quill 2.3.0" >"$install/qil.exe"
echo "quill-host 2.3.0" >"$install/quill-host.exe"
# The desktop program that gets relaunched: a recorder of how it was started.
cp "$bin/quill-recorder" "$install/quill-gui"
echo "quill 2.4.0" >"$release/quill.exe"
echo "quill-host 2.4.0" >"$release/quill-host.exe"
echo "a tool the install does not have" >"$release/quill-newtool.exe"

show() {
  for f in "$1"/*; do
    case $f in *.record | *.partial) continue ;; esac
    if [ -d "$f" ]; then
      printf '  %-20s (folder)\n' "$(basename "$f")/"
    elif grep -qI . "$f"; then
      printf '  %-20s %s\n' "$(basename "$f")" "$(head -n1 "$f")"
    else
      printf '  %-20s (program)\n' "$(basename "$f")"
    fi
  done
}
echo "release $release:"
show "$release"
echo "install $install, before:"
show "$install"
: >"$scratch/quill-update/update.log"
run=("$bin/quill-updater" --src-dir "$release" --install-dir "$install" --app-version 2.4.0
     --relaunch "$install/quill-gui" --relaunch-arg=--minimized)
echo "\$ ${run[*]}"
set +e
"${run[@]}"
echo "exit status: $?"
set -e
echo "install, after:"
show "$install"
echo "--- the run's lines in $TMPDIR/quill-update/update.log"
cat "$scratch/quill-update/update.log"
echo "--- the relaunched desktop program recorded how it was started"
for _ in $(seq 100); do
  [ -e "$install/quill-gui.record" ] && break
  sleep 0.05
done
cat "$install/quill-gui.record"

step "an update that was killed midway, and the next run that repairs it"
# What a kill between setting quill.exe aside and renaming its new copy in leaves behind: no
# quill.exe, the original set aside, the new copy, and the journal the run wrote before its
# first change. The user's own notes named like a set-aside file are not the finisher's.
rm "$install/quill.exe"
echo "quill 2.3.0" >"$install/quill.exe.old"
echo "quill 2.4.0" >"$install/quill.exe.new"
printf 'quill-updater swap journal 1\npair quill.exe quill.exe.new quill.exe.old\nready\nend\n' \
  >"$install/.quill-swap-journal"
echo "my notes" >"$install/README.old"
echo "install, as the killed run left it:"
show "$install"
: >"$scratch/quill-update/update.log"
"$bin/quill-updater" --src-dir "$release" --install-dir "$install" --apply-only
echo "exit status: $?"
echo "install, after the next run:"
show "$install"
echo "--- the run's lines"
cat "$scratch/quill-update/update.log"

# ---- Signed releases ---------------------------------------------------------------------------
keys=$scratch/keys
mkdir -p "$keys"
minisign -G -W -p "$keys/quill-release.pub" -s "$keys/quill-release.key" >/dev/null
# sign_release FOLDER DATE: its files listed in SHA256SUMS and signed as signed on DATE (minisign's
# own trusted comment, with that time).
sign_release() {
  (cd "$1" && sha256sum quill.exe quill-host.exe quill-release.pub >SHA256SUMS)
  minisign -S -s "$keys/quill-release.key" -m "$1/SHA256SUMS" \
    -t "$(printf 'timestamp:%s\tfile:SHA256SUMS\thashed' "$(date -u -d "$2" +%s)")" >/dev/null
}
# new_release FOLDER VERSION DATE: a signed release of that version.
new_release() {
  mkdir -p "$1"
  echo "quill $2" >"$1/quill.exe"
  echo "quill-host $2" >"$1/quill-host.exe"
  cp "$keys/quill-release.pub" "$1/"
  sign_release "$1" "$3"
}
signed_update() {
  : >"$scratch/quill-update/update.log"
  set +e
  "$bin/quill-updater" --src-dir "$1" --install-dir "$install" --apply-only
  echo "exit status: $?"
  set -e
  echo "--- the run's lines"
  cat "$scratch/quill-update/update.log"
}

step "a signed release lands: the install trusts the publisher's key, quill-release.pub"
cp "$keys/quill-release.pub" "$install/"
new_release "$scratch/release-2.5.0" 2.5.0 "2026-12-10 12:00 UTC"
echo "--- its trusted comment: $(sed -n 's/^trusted comment: //p' "$scratch/release-2.5.0/SHA256SUMS.minisig")"
signed_update "$scratch/release-2.5.0"
echo "install, after:"
show "$install"
echo "--- $install/.quill-release-time, the installed release's signing time"
cat "$install/.quill-release-time"

step "a release with a file changed after signing is refused, and nothing changes"
new_release "$scratch/release-2.5.1" 2.5.1 "2026-12-12 12:00 UTC"
echo "quill-host 2.5.1, changed on the way" >"$scratch/release-2.5.1/quill-host.exe"
signed_update "$scratch/release-2.5.1"

step "a release signed before the installed one is refused (to go back, sign the old files again)"
new_release "$scratch/release-2.4.9" 2.4.9 "2026-11-02 12:00 UTC"
signed_update "$scratch/release-2.4.9"
echo "install, after the two refusals:"
show "$install"

# ---- A trial after the commit (--verify-start) ------------------------------------------------
# The desktop program is the stand-in of tools/trial_program.cc: each copy carries what it does
# at its end, and every start writes its version and arguments to $QUILL_TRIAL_STARTS.
export QUILL_TRIAL_STARTS=$scratch/starts.log
desktop_program() {
  cp "$bin/quill-trial-program" "$1"
  printf '\n#quill-trial-program %s\n' "$2" >>"$1"
}
trial=$scratch/trial-install
mkdir -p "$trial"
desktop_program "$trial/quill-gui" "2.5.0 exit 0"
echo "quill 2.5.0" >"$trial/quill.exe"
echo "quill 2.5.0" >"$trial/qil.exe"
# trial_update RELEASE: the update with a trial of 2 seconds, its lines and the programs started.
trial_update() {
  : >"$scratch/quill-update/update.log"
  : >"$QUILL_TRIAL_STARTS"
  set +e
  "$bin/quill-updater" --src-dir "$1" --install-dir "$trial" --relaunch "$trial/quill-gui" \
    --relaunch-arg=--minimized --verify-start 2
  echo "exit status: $?"
  set -e
  echo "--- the run's lines"
  cat "$scratch/quill-update/update.log"
  sleep 0.5
  echo "--- the programs started, in order (version and arguments)"
  cat "$QUILL_TRIAL_STARTS"
  echo "install, after:"
  show "$trial"
}

step "--verify-start: a release whose program fails at once is undone, the previous one started"
mkdir -p "$scratch/trial-2.6.0"
desktop_program "$scratch/trial-2.6.0/quill-gui" "2.6.0 exit 3"
echo "quill 2.6.0" >"$scratch/trial-2.6.0/quill.exe"
trial_update "$scratch/trial-2.6.0"
echo "--- $trial/.quill-undone-release, which refuses that release from now on"
cat "$trial/.quill-undone-release"

step "the same release offered again is refused before any change"
trial_update "$scratch/trial-2.6.0"

step "the publisher's fix, any newer release, lands once its program is still running after 2 s"
mkdir -p "$scratch/trial-2.6.1"
desktop_program "$scratch/trial-2.6.1/quill-gui" "2.6.1 run 3000"
echo "quill 2.6.1" >"$scratch/trial-2.6.1/quill.exe"
trial_update "$scratch/trial-2.6.1"

# ---- The browser bridge host ------------------------------------------------------------------
# Native messages are a 4-byte length in the machine's byte order (little-endian here) and a body.
frame() {
  local n
  n=$(printf '%s' "$1" | wc -c)
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $((n >> 8 & 255)) $((n >> 16 & 255)) $((n >> 24 & 255)))"
  printf '%s' "$1"
}
# Runs the host with the given request bodies and prints each request beside its reply.
host_session() {
  local input=$scratch/host-input out=$scratch/host-output len body
  : >"$input"
  for body in "$@"; do frame "$body" >>"$input"; done
  "$bin/quill-host" <"$input" >"$out"
  exec 3<"$out"
  for body in "$@"; do
    len=$(head -c 4 <&3 | od -An -tu4 | tr -d ' ')
    printf '  -> %s\n  <- %s\n' "$body" "$(head -c "${len:-0}" <&3)"
  done
  exec 3<&-
}

step "quill-host: framed requests; the host starts the stand-in desktop program itself"
export QUILL_CONFIG="$scratch/quill config"
mkdir -p "$QUILL_CONFIG"
export QUILL_GUI_BIN=$bin/stand-in-gui STAND_IN_WS_PORT=9000 STAND_IN_EXIT_AFTER=4 STAND_IN_LIFETIME_MS=30000
host_session '{"type":"ping"}' \
  '{"type":"add","url":"https://example.com/file.zip"}' \
  '{"type":"ping"}' \
  '{"type":"ws-token"}' \
  '{"type":"ping",' \
  '{"type":"status"}'
echo "(a ping never starts the desktop program; the request after it did)"
echo "--- what the stand-in received, one line per request"
sed 's/^/  /' "$QUILL_CONFIG/stand-in-requests.log"

step "quill-host: no desktop program can be started"
export QUILL_CONFIG="$scratch/nowhere" QUILL_GUI_BIN="$scratch/no-such-program"
mkdir -p "$QUILL_CONFIG"
host_session '{"type":"add","url":"https://example.com/file.zip"}'

# ---- Registering the host with browsers -------------------------------------------------------
step "the package: the three programs in bin/, installed into a scratch prefix"
(cd build/release && cpack >/dev/null) # packs the programs built above, building nothing more
ls build/release/packages/*.tar.gz
cmake --install build/release --prefix "$scratch/prefix" --strip >/dev/null
ls -l "$scratch/prefix/bin"
setup=$scratch/prefix/bin/quill-host-setup

# A scratch home where Chrome and Firefox seem installed (their profile folders exist), and the
# machine-wide folders moved into the scratch folder too.
export HOME=$scratch/home QUILL_SETUP_SYSTEM_ROOT=$scratch/machine
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/.config/google-chrome" "$HOME/.mozilla/firefox"
chrome_id=abcdefghijklmnopabcdefghijklmnop

step "quill-host-setup install: every browser that is here, the host beside the program"
"$setup" install --chrome-extension "$chrome_id" --firefox-extension quill@example.com
echo "--- ~/.config/google-chrome/NativeMessagingHosts/com.quill.host.json"
cat "$HOME/.config/google-chrome/NativeMessagingHosts/com.quill.host.json"

step "quill-host-setup check: each browser's manifest, and the host pinged through pipes"
set +e
"$setup" check
echo "exit status: $?"
set -e

step "a broken set-up: Quill moved away from the path Firefox's manifest names"
cp "$bin/quill-host" "$scratch/old-quill-host"
"$setup" install --browser firefox --firefox-extension quill@example.com --host "$scratch/old-quill-host" >/dev/null
rm "$scratch/old-quill-host"
set +e
"$setup" check --browser firefox
echo "exit status: $?"
set -e

step "quill-host-setup remove: only what install wrote"
"$setup" remove

printf '\n%s== demo finished in %s: quill-updater updated a scratch install, repaired an interrupted update, installed a signed release and refused a changed and an older one, quill-host relayed requests to a stand-in desktop program, and quill-host-setup registered the host, checked a healthy and a broken set-up and removed it%s\n' \
  "$step_bold" "$(duration $((SECONDS - started)))" "$step_plain"

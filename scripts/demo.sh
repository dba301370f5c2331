#!/usr/bin/env bash
# The demo: builds the programs and shows them at work on a scratch install.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build/release/bin
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch   # the finisher's log goes to $TMPDIR/quill-update/update.log

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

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

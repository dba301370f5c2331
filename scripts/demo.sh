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

step "a swap-only run writes its start line to the update log"
set +e
"$bin/quill-updater" --src-dir "$scratch/release" --install-dir "$scratch/install" --apply-only
echo "exit status: $?"
set -e
echo "--- $TMPDIR/quill-update/update.log"
cat "$scratch/quill-update/update.log"

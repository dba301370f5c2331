#!/usr/bin/env bash
# Signs the tests' releases with the real minisign and sha256sum on the build machine, into
# the folder given (beside the test binaries), before the tests that read them run, natively or
# under Wine. A fresh key pair each run, made without a password; a second key signs what must be
# refused as signed by another key.
# Usage: make_signed_fixtures.sh OUT-DIR. Exit 77 (skipped) without minisign, 1 when CI is set.
set -euo pipefail
out=$1
if ! command -v minisign >/dev/null || ! command -v sha256sum >/dev/null; then
  echo "SKIPPED: minisign or sha256sum is missing, so no signed release can be made" \
    "(scripts/setup.sh installs minisign); the signature tests skip too" >&2
  [[ -n ${CI:-} ]] && exit 1
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
cd "$out"
quiet() { "$@" >/dev/null; }
quiet minisign -G -W -p key.pub -s key.sec
quiet minisign -G -W -p other.pub -s other.sec

# sums/: files and their list, signed in both of minisign's forms and by the other key.
mkdir -p sums/files/lib
cd sums
printf 'the program\n' >files/quill
printf '\x7fELF and more\0\1\2' >files/lib/x.so
printf 'a backslash in the name\n' >'files/back\slash'
printf 'a newline in the name\n' >$'files/new\nline'
(cd files && sha256sum quill ./lib/x.so 'back\slash' $'new\nline' && sha256sum -b lib/x.so) >SHA256SUMS
quiet minisign -S -s ../key.sec -m SHA256SUMS -x SHA256SUMS.minisig -t "quill test release"
quiet minisign -S -l -s ../key.sec -m SHA256SUMS -x SHA256SUMS.legacy.minisig
quiet minisign -S -s ../other.sec -m SHA256SUMS -x SHA256SUMS.other.minisig
printf 'not a sha256sum line\n' >MALFORMED
quiet minisign -S -s ../key.sec -m MALFORMED -x MALFORMED.minisig
echo "signed releases in $out"

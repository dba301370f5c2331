#!/usr/bin/env bash
# Signs the tests' releases with the real minisign and sha256sum on the build machine, into
# the folder given (beside the test binaries), before the tests that read them run, natively or
# under Wine. A fresh key pair each run, made without a password; a second key signs what must be
# refused as signed by another key.
# Usage: make_signed_fixtures.sh OUT-DIR. Exit 77 (skipped) without minisign, 1 when CI is set.
set -euo pipefail
out=$(realpath -m "$1")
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
cd "$out"

# sign DIR [minisign options]: DIR/SHA256SUMS.minisig, prehashed unless -l is given.
sign() {
  local dir=$1
  shift
  quiet minisign -S -s "$out/key.sec" -m "$dir/SHA256SUMS" -x "$dir/SHA256SUMS.minisig" "$@"
}

# tree/: a release folder as the desktop program unpacks it, with the publisher's key and a
# list that also names a file the release does not ship. variants/: other lists and signatures
# that a test puts in place of the good ones.
mkdir -p tree variants/legacy variants/other-key variants/partial
printf 'new quill.exe\n' >tree/quill.exe
printf 'new quill-host.exe\0\1\2\n' >tree/quill-host.exe
printf 'new readme\n' >tree/readme.txt
cp key.pub tree/quill-release.pub
(cd tree && sha256sum quill.exe quill-host.exe readme.txt quill-release.pub) >tree/SHA256SUMS
echo "0000000000000000000000000000000000000000000000000000000000000000  not-shipped.dll" \
  >>tree/SHA256SUMS
# minisign's own trusted comment, with the signing time, and a word of the publisher's.
sign tree -t "$(printf 'timestamp:1796904000\tfile:SHA256SUMS\tquill 2.0')"
cp tree/SHA256SUMS variants/legacy/ &&
  sign variants/legacy -l -t "$(printf 'timestamp:1796904000\tfile:SHA256SUMS\tquill 2.0')"
cp tree/SHA256SUMS variants/other-key/
quiet minisign -S -s other.sec -m variants/other-key/SHA256SUMS \
  -x variants/other-key/SHA256SUMS.minisig
grep -v quill-host.exe tree/SHA256SUMS >variants/partial/SHA256SUMS && sign variants/partial

# appimage/: a downloaded AppImage beside its list, signature and the publisher's key.
mkdir -p appimage
printf 'new AppImage\0\1\2\n' >appimage/Quill-2.0.AppImage
cp key.pub appimage/quill-release.pub
(cd appimage && sha256sum -b Quill-2.0.AppImage quill-release.pub) >appimage/SHA256SUMS
# One list may name other platforms' files, which an AppImage's folder may hold too.
echo "0000000000000000000000000000000000000000000000000000000000000000  quill-host" \
  >>appimage/SHA256SUMS
sign appimage

# bundle/: what a macOS bundle takes, with a new key (other.pub) that the trusted one signed;
# bundle-next/: the release after it, signed by that new key.
mkdir -p bundle bundle-next
for name in quill quill-host quill-gui; do printf 'new %s\0\1\n' "$name" >"bundle/$name"; done
cp other.pub bundle/quill-release.pub
(cd bundle && sha256sum quill quill-host quill-gui quill-release.pub) >bundle/SHA256SUMS
sign bundle
for name in quill quill-host quill-gui; do printf 'next %s\n' "$name" >"bundle-next/$name"; done
cp other.pub bundle-next/quill-release.pub
(cd bundle-next && sha256sum quill quill-host quill-gui quill-release.pub) >bundle-next/SHA256SUMS
quiet minisign -S -s other.sec -m bundle-next/SHA256SUMS -x bundle-next/SHA256SUMS.minisig

# time/<release>/<case>/: that release's list signed again with the trusted comment of the case,
# against an installed release signed on 2026-12-10 at 12:00 UTC.
for release in tree appimage bundle; do
  while IFS='|' read -r case comment; do
    mkdir -p "time/$release/$case"
    cp "$release/SHA256SUMS" "time/$release/$case/"
    sign "time/$release/$case" -t "$(printf "$comment")"
  done <<CASES
installed|timestamp:1796904000\tfile:SHA256SUMS\thashed
older|timestamp:1793620800\tfile:SHA256SUMS\thashed
earlier-that-day|timestamp:1796891400\tfile:SHA256SUMS\thashed
newer|timestamp:1798459200\tfile:SHA256SUMS\thashed
within-a-day-ahead|timestamp:$(($(date +%s) + 20 * 3600))\tfile:SHA256SUMS\thashed
after-the-clock|timestamp:4102444800\tfile:SHA256SUMS\thashed
no-timestamp|quill 2.0
malformed|timestamp:1800014400x\tfile:SHA256SUMS\thashed
twice|timestamp:1800014400\ttimestamp:1796904000\tfile:SHA256SUMS
CASES
done
# bad-key/<release>/<case>/: that release bringing a quill-release.pub that is no public key,
# listed and signed by the trusted key.
for release in tree appimage bundle; do
  for case in junk empty secret-key blanks; do
    dir=bad-key/$release/$case
    mkdir -p "$dir"
    case $case in
    junk) printf 'not a key\n' ;;
    empty) : ;;
    secret-key) cat key.sec ;;
    blanks) printf ' \n\t\n' ;;
    esac >"$dir/quill-release.pub"
    (grep -v -E '[ *]quill-release.pub$' "$release/SHA256SUMS" && cd "$dir" && sha256sum quill-release.pub) \
      >"$dir/SHA256SUMS.new"
    mv "$dir/SHA256SUMS.new" "$dir/SHA256SUMS"
    sign "$dir" -t "$(printf 'timestamp:1798459200\tfile:SHA256SUMS\thashed')"
  done
done

# million/: the tree's release with a list of a million more lines, of files for other
# platforms that the install does not have, as a large real release could list them.
mkdir -p million
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "%064d  unshipped-%07d.dll\n", i, i }' \
  | cat tree/SHA256SUMS - >million/SHA256SUMS
sign million -t "$(printf 'timestamp:1798459200\tfile:SHA256SUMS\thashed')"

# large/: a release of one program far larger than one read of it (3 MiB), for the staged
# copy that a file system makes as a clone.
mkdir -p large
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "new quill-host.exe, part %07d\n", i }' \
  >large/quill-host.exe
(cd large && sha256sum quill-host.exe) >large/SHA256SUMS
sign large -t "$(printf 'timestamp:1798459200\tfile:SHA256SUMS\thashed')"

# spellings/: a key file and a signature file spelt in ways an editor or a publisher's script
# may leave them, each with the verdict of `minisign -V` on it (the other file being the good
# one) in spellings/verdicts: "<name> <key: ok|refused> <signature: ok|refused>".
mkdir -p spellings
printf 'a signed file\n' >spellings/message
quiet minisign -S -s key.sec -m spellings/message -x spellings/good.minisig
long=$(head -c 1003 /dev/zero | tr '\0' a)
# respell NAME: the standard input, a good file, as that spelling has it.
respell() {
  case $1 in
  plain) cat ;;
  no-final-line-feed) head -c -1 ;;
  windows-line-ends) sed 's/$/\r/' ;;
  blanks-last-line) cat && printf '   ' ;;
  blanks-last-line-ended) cat && printf ' \t \n' ;;
  blank-lines-after) cat && printf '\n\n\n' ;;
  blank-then-indented-lines) cat && printf '\n  \n\t\n' ;;
  vertical-tab-and-form-feed-after) cat && printf '\v\f\n' ;;
  carriage-return-after) cat && printf '\r' ;;
  text-after) cat && printf 'more\n' ;;
  blank-at-line-ends) sed 's/$/ /' ;;
  tab-at-line-ends) sed 's/$/\t/' ;;
  blank-line-first) printf '\n' && cat ;;
  blank-line-second) sed '1a\\' ;;
  blank-before-line-two) sed '2s/^/ /' ;;
  other-first-line) sed '1s/.*/a comment of my own/' ;;
  empty-first-line) sed '1s/.*//' ;;
  first-line-of-1022) sed "1s/.*/untrusted comment: $long/" ;;
  first-line-of-1023) sed "1s/.*/untrusted comment: ${long}b/" ;;
  first-line-of-1021-windows) sed "1s/.*/untrusted comment: ${long:1}\r/" ;;
  first-line-of-1022-windows) sed "1s/.*/untrusted comment: ${long}\r/" ;;
  first-line-only) head -n 1 ;;
  without-first-line) tail -n +2 ;;
  two-carriage-returns) sed 's/$/\r\r/' ;;
  empty) cat >/dev/null ;;
  blanks-only) cat >/dev/null && printf '  \n' ;;
  esac
}
verdict() { if "$@" >/dev/null 2>&1; then echo ok; else echo refused; fi; }
for name in plain no-final-line-feed windows-line-ends blanks-last-line blanks-last-line-ended \
  blank-lines-after blank-then-indented-lines vertical-tab-and-form-feed-after \
  carriage-return-after text-after blank-at-line-ends tab-at-line-ends blank-line-first \
  blank-line-second blank-before-line-two other-first-line empty-first-line first-line-of-1022 \
  first-line-of-1023 first-line-of-1021-windows first-line-of-1022-windows first-line-only \
  without-first-line two-carriage-returns empty blanks-only; do
  respell "$name" <key.pub >"spellings/$name.pub"
  respell "$name" <spellings/good.minisig >"spellings/$name.minisig"
  echo "$name" \
    "$(verdict minisign -V -p "spellings/$name.pub" -m spellings/message -x spellings/good.minisig)" \
    "$(verdict minisign -V -p key.pub -m spellings/message -x "spellings/$name.minisig")"
done >spellings/verdicts
echo "signed releases in $out"

#!/usr/bin/env bash
# Authenticode, with a throwaway CA and code-signing certificate from openssl: the release
# folder made with the certificate holds programs that `osslsigncode verify -CAfile` accepts
# under the product's name and URL and that SHA256SUMS and the bill of materials describe;
# a changed byte fails the check; `osslsigncode remove-signature` gives back the unsigned
# folder's bytes; signing again gives the same bytes; the password is in no file and no output.
# With a time-stamping server named (a throwaway one on the loopback interface), each signature
# carries its time stamp, which verifies against that authority's CA.
# Wine does not check who signed a program, so nothing here runs one.
# Usage: authenticode_test.sh RELEASE_SETTINGS RELEASE_SCRIPT SCRATCH NODE
set -euo pipefail
settings=$1 release_script=$2 work=$3 node=$4
source "$(dirname "$0")/certificate.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
password="throwaway pass-$RANDOM"
make_code_signing_certificate "$work/certificate" "$password" ||
  fail "openssl could not make a test certificate"
url=https://quill.invalid/companions
epoch=$(sed -n 's/^set(EPOCH \([0-9]*\))$/\1/p' "$settings")
signing_time=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %H:%M:%S %Y')

release() { # folder, extra settings...
  local out=$1
  shift
  QUILL_AUTHENTICODE_PASSWORD=$password cmake -DSETTINGS="$settings" -DOUT="$out" "$@" \
    -P "$release_script" >"$out.log" 2>&1
}
release "$work/unsigned" || { cat "$work/unsigned.log"; fail "the unsigned release folder"; }
release "$work/signed" -DPKCS12="$work/certificate/signer.p12" -DPRODUCT_URL=$url ||
  { cat "$work/signed.log"; fail "the signed release folder"; }
release "$work/again" -DPKCS12="$work/certificate/signer.p12" -DPRODUCT_URL=$url ||
  { cat "$work/again.log"; fail "the second signing"; }
QUILL_AUTHENTICODE_PASSWORD="not $password" cmake -DSETTINGS="$settings" -DOUT="$work/wrong" \
  -DPKCS12="$work/certificate/signer.p12" -DPRODUCT_URL=$url -P "$release_script" \
  >"$work/wrong.log" 2>&1 && fail "a wrong password signed the programs"

(cd "$work/signed" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS is not the signed bytes'"
programs=$(cd "$work/unsigned" && ls ./*.exe)
[ -n "$programs" ] || fail "no Windows program in the release folder"
for program in $programs; do
  program=${program#./}
  signed=$work/signed/$program
  cmp -s "$signed" "$work/unsigned/$program" && fail "$program was not signed"
  osslsigncode verify -CAfile "$work/certificate/ca.pem" -in "$signed" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt"; fail "$program: the signature does not verify"; }
  grep -q "Quill companions" "$work/verify.txt" || fail "$program: no product name in the signature"
  grep -q "$url" "$work/verify.txt" || fail "$program: no product URL in the signature"
  grep -q "$(sha512sum <"$signed" | cut -c1-128)" "$work/signed/quill-companions.cdx.json" ||
    fail "$program: the bill of materials does not hold the signed bytes' SHA-512"
  grep -q "Signing time: $signing_time GMT" "$work/verify.txt" ||
    fail "$program: the signing time is not the source date ($signing_time)"
  cmp -s "$signed" "$work/again/$program" || fail "$program: a second signing gave other bytes"
  # One byte in the middle of the program, within what the signature covers.
  cp "$signed" "$work/changed.exe"
  size=$(stat -c %s "$signed")
  at=$((size / 2))
  byte=$(od -An -tu1 -j "$at" -N1 "$signed" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$work/changed.exe" bs=1 seek="$at" conv=notrunc status=none
  if osslsigncode verify -CAfile "$work/certificate/ca.pem" -in "$work/changed.exe" \
      >/dev/null 2>&1; then
    fail "$program with a changed byte still verifies"
  fi
  osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >/dev/null ||
    fail "$program: remove-signature failed"
  cmp "$work/stripped.exe" "$work/unsigned/$program" ||
    fail "$program without its signature is not the unsigned build's"
  rm -f "$work/changed.exe" "$work/stripped.exe"
done

# A time-stamping server: its stamp in every signature, the list over the stamped bytes.
make_timestamp_authority "$work/tsa" || fail "openssl could not make a time-stamping authority"
coproc server { "$node" "$(dirname "$0")/timestamp_server.mjs" "$work/tsa"; }
read -r port <&"${server[0]}" || fail "the time-stamping server did not start"
release "$work/stamped" -DPKCS12="$work/certificate/signer.p12" -DPRODUCT_URL=$url \
  -DTIMESTAMP_URL="http://127.0.0.1:$port" ||
  { cat "$work/stamped.log"; fail "time-stamped signing"; }
exec {server[1]}>&-
wait "$server_PID" || true
(cd "$work/stamped" && sha256sum --quiet -c SHA256SUMS) ||
  fail "SHA256SUMS is not the stamped bytes'"
for program in $programs; do
  program=${program#./}
  osslsigncode verify -CAfile "$work/certificate/ca.pem" -TSA-CAfile "$work/tsa/tsa-ca.pem" \
    -in "$work/stamped/$program" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt"; fail "$program: the time-stamped signature does not verify"; }
  grep -q "Timestamp Server Signature verification: ok" "$work/verify.txt" ||
    { cat "$work/verify.txt"; fail "$program: no verified time stamp"; }
done

if grep -rlF -- "$password" "$work/signed" "$work/again" "$work/stamped" "$work"/*.log; then
  fail "the password is written in the files above"
fi
echo "signed (with and without a time-stamping server), verified, refused when changed, and the" \
  "same unsigned bytes without the signature:" $programs

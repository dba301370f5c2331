# make_code_signing_certificate DIR PASSWORD: a throwaway CA (DIR/ca.pem) and a code-signing
# certificate it issued, with its key, in DIR/signer.p12 under PASSWORD. Sourced by the tests.
make_code_signing_certificate() {
  local dir=$1 password=$2
  mkdir -p "$dir"
  printf '%s\n' '[leaf]' 'basicConstraints=critical,CA:false' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=codeSigning' >"$dir/leaf.cnf"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Quill throwaway test CA" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/signer.key" -out "$dir/signer.csr" \
      -subj "/CN=Quill throwaway test publisher" 2>/dev/null &&
    openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -out "$dir/signer.pem" -days 30 -extfile "$dir/leaf.cnf" \
      -extensions leaf 2>/dev/null &&
    openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" \
      -certfile "$dir/ca.pem" -out "$dir/signer.p12" -passout "pass:$password"
}

# make_timestamp_authority DIR: a throwaway RFC 3161 time-stamping authority for `openssl ts
# -reply -config DIR/tsa.cnf`: its CA (DIR/tsa-ca.pem) and signing certificate and key.
make_timestamp_authority() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/tsa.cnf" <<CONFIG
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $dir/serial
signer_cert = $dir/tsa.pem
certs = $dir/tsa-ca.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
[leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
CONFIG
  echo 01 >"$dir/serial"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/tsa-ca.key" -out "$dir/tsa-ca.pem" \
    -days 30 -subj "/CN=Quill throwaway time-stamping CA" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/tsa.key" -out "$dir/tsa.csr" \
      -subj "/CN=Quill throwaway time-stamping authority" 2>/dev/null &&
    openssl x509 -req -in "$dir/tsa.csr" -CA "$dir/tsa-ca.pem" -CAkey "$dir/tsa-ca.key" \
      -CAcreateserial -out "$dir/tsa.pem" -days 30 -extfile "$dir/tsa.cnf" -extensions leaf \
      2>/dev/null
}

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

#!/usr/bin/env bash
# Creates, once, the local development CA and the certificate of the development service
# (127.0.0.1, ::1 and localhost) under ${KIVO_DATA_DIR:-<repo>/data}/dev-ca/. The development build
# of the client trusts this CA; nothing here is ever committed. Running it again changes nothing,
# except that a server certificate that no longer verifies against the CA or is about to expire
# is issued anew.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dir="${KIVO_DATA_DIR:-$repo/data}/dev-ca"
mkdir -p "$dir"
chmod 700 "$dir"

# Several scripts may ask for the CA at the same moment (set-up, make run, test harnesses).
exec 9>"$dir/.lock"
flock 9

umask 077
work=$(mktemp -d "$dir/.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -s "$dir/ca.pem" ] || [ ! -s "$dir/ca.key" ]; then
  cat >"$work/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = KIVO Messenger Local Development CA
O = KIVO Messenger development
[ca_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key"
  openssl req -new -x509 -sha256 -days 3650 -key "$work/ca.key" -config "$work/ca.cnf" \
    -out "$work/ca.pem"
  mv "$work/ca.key" "$dir/ca.key"
  mv "$work/ca.pem" "$dir/ca.pem"
  # A new CA makes any earlier server certificate useless.
  rm -f "$dir/server.pem" "$dir/server.key"
  echo "dev-ca: created the development CA in $dir"
fi

server_ok() {
  [ -s "$dir/server.pem" ] && [ -s "$dir/server.key" ] || return 1
  openssl verify -CAfile "$dir/ca.pem" "$dir/server.pem" >/dev/null 2>&1 || return 1
  openssl x509 -checkend $((30 * 86400)) -noout -in "$dir/server.pem" >/dev/null 2>&1 || return 1
  # The key must belong to the certificate.
  [ "$(openssl x509 -noout -pubkey -in "$dir/server.pem")" = \
    "$(openssl pkey -pubout -in "$dir/server.key")" ]
}

if ! server_ok; then
  cat >"$work/server.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
O = KIVO Messenger development
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, IP:::1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/server.key"
  openssl req -new -sha256 -key "$work/server.key" -config "$work/server.cnf" -out "$work/server.csr"
  openssl x509 -req -sha256 -days 825 -in "$work/server.csr" -CA "$dir/ca.pem" \
    -CAkey "$dir/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
    -extfile "$work/server.cnf" -extensions server_ext -out "$work/server.pem" 2>/dev/null
  mv "$work/server.key" "$dir/server.key"
  mv "$work/server.pem" "$dir/server.pem"
  echo "dev-ca: issued the development service certificate in $dir"
fi
chmod 644 "$dir/ca.pem" "$dir/server.pem"

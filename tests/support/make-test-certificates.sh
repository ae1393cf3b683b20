#!/bin/sh
# Certificates for the local reservation service, made fresh in the build tree:
# a test authority, a certificate for 127.0.0.1 and one that names another host.
# The service's certificate also names service.vantorel.test, a name that only
# the tests' local proxy resolves (a client never sends 127.0.0.1 or localhost
# through a proxy).
set -eu
out=$1
mkdir -p "$out"
cd "$out"
days=30

openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -sha256 \
    -subj "/CN=Vantorel test authority" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null

leaf() {
    name=$1 subject=$2 san=$3
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$subject" \
        -keyout "$name.key" -out "$name.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$san" > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days "$days" -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
}
leaf service 127.0.0.1 "IP:127.0.0.1,DNS:localhost,DNS:service.vantorel.test"
leaf otherhost other.example "DNS:other.example"

# Self-signed, outside the test authority: no one trusts it.
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -sha256 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout untrusted.key -out untrusted.pem 2>/dev/null

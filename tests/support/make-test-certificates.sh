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

extensions() {
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1"
}

# leaf NAME SUBJECT SAN [ISSUER]: a certificate signed by the test authority,
# or by ISSUER's key and certificate.
leaf() {
    name=$1 subject=$2 san=$3 issuer=${4:-ca}
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$subject" \
        -keyout "$name.key" -out "$name.csr" 2>/dev/null
    extensions "$san" > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
        -days "$days" -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
}
leaf service 127.0.0.1 "IP:127.0.0.1,DNS:localhost,DNS:service.vantorel.test"
leaf otherhost other.example "DNS:other.example"

# Self-signed, outside the test authority: no one trusts it.
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -sha256 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout untrusted.key -out untrusted.pem 2>/dev/null

# A leaf that is its own issuer and no authority, for a store that holds it.
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -sha256 -subj "/CN=127.0.0.1" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature,keyEncipherment" \
    -addext "extendedKeyUsage=serverAuth" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout selfsignedleaf.key -out selfsignedleaf.pem 2>/dev/null

# An intermediate authority under the test authority, and a leaf it signs; the
# service sends both, the leaf first, as a server whose root is in the store.
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=Vantorel test intermediate" \
    -keyout intermediate.key -out intermediate.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' > intermediate.ext
openssl x509 -req -in intermediate.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days "$days" -sha256 -extfile intermediate.ext -out intermediate.pem 2>/dev/null
rm -f intermediate.csr intermediate.ext
leaf chainleaf 127.0.0.1 "IP:127.0.0.1,DNS:localhost" intermediate
cat chainleaf.pem intermediate.pem > chained.pem
cp chainleaf.key chained.key
rm -f chainleaf.pem chainleaf.key

# Signed by the test authority and expired: 3 March 2025 at noon, UTC. Only
# openssl ca sets dates in the past.
rm -rf ca-db
mkdir ca-db
: > ca-db/index.txt
echo 1000 > ca-db/serial
cat > ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=127.0.0.1" \
    -keyout expired.key -out expired.csr 2>/dev/null
extensions "IP:127.0.0.1,DNS:localhost" > expired.ext
openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key \
    -startdate 20250101000000Z -enddate 20250303120000Z -extfile expired.ext \
    -in expired.csr -out expired.pem 2>/dev/null
rm -rf expired.csr expired.ext ca-db

#!/bin/sh
# Certificates for the local reservation service, made fresh in the build tree:
# a test authority, a certificate for 127.0.0.1, and certificates a browser
# refuses for 127.0.0.1 though the authority signed them: for another host,
# for a client only, signed with SHA-1 (RSA, RSA-PSS, ECDSA), named for 127.0.0.1 in the CN alone,
# out of their dates, with too short a key; and the borders of a browser's rules:
# purposes, key sizes, wildcards under a registry.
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

# extensions SAN [EKU]: a server's extensions; no subjectAltName when SAN is "-".
extensions() {
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=%s\n' \
        "${2:-serverAuth}"
    [ "$1" = - ] || printf 'subjectAltName=%s\n' "$1"
}

# leaf NAME SUBJECT SAN [ISSUER [DIGEST [EKU [BITS]]]]: a certificate signed by
# the test authority, or by ISSUER's key and certificate, for an RSA key of BITS.
leaf() {
    name=$1 subject=$2 san=$3 issuer=${4:-ca} digest=${5:-sha256} bits=${7:-2048}
    openssl req -newkey "rsa:$bits" -nodes -sha256 -subj "/CN=$subject" \
        -keyout "$name.key" -out "$name.csr" 2>/dev/null
    extensions "$san" "${6:-}" > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
        -days "$days" "-$digest" -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
}
leaf service 127.0.0.1 "IP:127.0.0.1,DNS:localhost,DNS:service.vantorel.test"
leaf otherhost other.example "DNS:other.example"
leaf clientonly 127.0.0.1 "IP:127.0.0.1,DNS:localhost" ca sha256 clientAuth
# OpenSSL signs with SHA-1 at any level; a client at the usual level refuses it.
leaf sha1 127.0.0.1 "IP:127.0.0.1,DNS:localhost" ca sha1
# 127.0.0.1 in the CN only: once beside a subjectAltName for another host,
# once with no subjectAltName at all.
leaf commonnameonly 127.0.0.1 "DNS:other.example"
leaf noaltnames 127.0.0.1 -
# For the host matching's cases: wildcards, a partial one, an IPv6 address.
leaf wildcard "*.vantorel.test" "DNS:*.vantorel.test,DNS:f*.example.org,IP:::1"
# A wildcard right under a public suffix, and under a private registry's.
leaf publicsuffixwildcard "*.co.uk" "DNS:*.co.uk"
leaf privateregistrywildcard "*.github.io" "DNS:*.github.io"
# Purposes: Server Gated Crypto alone (Netscape's, Microsoft's), any purpose.
ip="IP:127.0.0.1,DNS:localhost"
leaf netscapesgc 127.0.0.1 "$ip" ca sha256 nsSGC
leaf microsoftsgc 127.0.0.1 "$ip" ca sha256 msSGC
leaf anypurpose 127.0.0.1 "$ip" ca sha256 anyExtendedKeyUsage
# Keys a browser takes from an authority of the user's own, and one too short.
leaf rsa1024 127.0.0.1 "$ip" ca sha256 serverAuth 1024
leaf rsa768 127.0.0.1 "$ip" ca sha256 serverAuth 768

# Signatures whose algorithm names no hash of its own, for the checks that
# read a hash from the algorithm: RSA-PSS, whose hash is in its parameters
# (SHA-1 when they name none), with SHA-1 and with SHA-256; and ECDSA with
# SHA-1 and SHA-256, under an authority with an elliptic-curve key.
# pss LEAF DIGEST: a leaf the test authority signs with RSA-PSS over DIGEST.
pss() {
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=127.0.0.1" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
    extensions "$ip" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" "-$2" \
        -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
pss rsapsssha1 sha1
pss rsapsssha256 sha256
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" -sha256 \
    -subj "/CN=Vantorel test EC authority" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ecca.key -out ecca.pem 2>/dev/null
# ecdsa LEAF DIGEST: an elliptic-curve leaf the EC authority signs over DIGEST.
ecdsa() {
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -subj "/CN=127.0.0.1" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "$ip" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ecca.pem -CAkey ecca.key -CAcreateserial -days "$days" "-$2" \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
ecdsa ecdsasha1 sha1
ecdsa ecdsasha256 sha256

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

# Weak: an intermediate signed with SHA-1, sent with the leaf it signs. And
# what stays sound: an authority that signed itself with SHA-1, a signature no
# one checks, and a leaf it signs with SHA-256.
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=Vantorel test SHA-1 intermediate" \
    -keyout sha1intermediate.key -out sha1intermediate.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' > sha1intermediate.ext
openssl x509 -req -in sha1intermediate.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days "$days" -sha1 -extfile sha1intermediate.ext -out sha1intermediate.pem 2>/dev/null
rm -f sha1intermediate.csr sha1intermediate.ext
leaf sha1chainleaf 127.0.0.1 "IP:127.0.0.1,DNS:localhost" sha1intermediate
cat sha1chainleaf.pem sha1intermediate.pem > sha1chained.pem
rm -f sha1chainleaf.pem sha1chainleaf.key
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -sha1 \
    -subj "/CN=Vantorel test SHA-1 authority" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout sha1ca.key -out sha1ca.pem 2>/dev/null
leaf undersha1ca 127.0.0.1 "IP:127.0.0.1,DNS:localhost" sha1ca

# Signed by the test authority, expired on 3 March 2025 and valid from 1 March
# 2035, at noon UTC. Only openssl ca sets dates other than from now on.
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
# dated NAME START END
dated() {
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=127.0.0.1" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
    extensions "IP:127.0.0.1,DNS:localhost" > "$1.ext"
    openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key \
        -startdate "$2" -enddate "$3" -extfile "$1.ext" \
        -in "$1.csr" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
dated expired 20250101000000Z 20250303120000Z
dated notyetvalid 20350301120000Z 20360301120000Z
rm -rf ca-db

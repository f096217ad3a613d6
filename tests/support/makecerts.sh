#!/usr/bin/env bash
# Makes a certificate authority, a server certificate for 127.0.0.1, one
# for another name and a client certificate from it, and a client
# certificate from another authority, in DIR: ca.pem, server.pem/server.key,
# elsewhere.pem/elsewhere.key, client.pem/client.key, stranger.pem/stranger.key;
# and renewed.pem/renewed.key, another certificate for 127.0.0.1.
# Usage: makecerts.sh DIR
set -euo pipefail
cd "$1"
quiet=(-batch)
authority() { # NAME
    openssl req "${quiet[@]}" -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" 2> /dev/null
}
signed() { # NAME CA EXTENSIONS
    openssl req "${quiet[@]}" -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2> /dev/null
    printf '%s\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -out "$1.pem" -days 2 -extfile "$1.ext" 2> /dev/null
}
authority ca
authority otherca
signed server ca "subjectAltName=IP:127.0.0.1
extendedKeyUsage=serverAuth"
signed renewed ca "subjectAltName=IP:127.0.0.1
extendedKeyUsage=serverAuth"
signed elsewhere ca "subjectAltName=DNS:elsewhere.example
extendedKeyUsage=serverAuth"
signed client ca "extendedKeyUsage=clientAuth"
signed stranger otherca "extendedKeyUsage=clientAuth"

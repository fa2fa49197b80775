#!/usr/bin/env bash
# Test PKI for the certificate and signature tests, made with the openssl command:
# a CA and end-entity certificates shaped like the Brazilian ones (company number after ":" in
# the CN, or in the subject alternative name's otherName), UTCTime and GeneralizedTime expiries,
# serial numbers with a zero byte, and PFX files in the legacy (RC2-40) and current (AES) forms.
# Usage: make_pki.sh <output folder>
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
export OPENSSL_CONF=/dev/null

mkdir -p newcerts
: > index.txt
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = ca_teste
[ ca_teste ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
default_md = sha256
policy = qualquer
unique_subject = no
copy_extensions = none
email_in_dn = no
[ qualquer ]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ req ]
distinguished_name = dn
[ dn ]
[ ext_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ext_cn ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.3;OCTETSTRING:99888777000166
[ ext_san ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.4;OCTETSTRING:01011980529982247250000000000000000000000, otherName:2.16.76.1.3.3;OCTETSTRING:11222333000181, email:fiscal@transportes.example
[ ext_printable ]
basicConstraints = CA:false
subjectAltName = otherName:2.16.76.1.3.3;PRINTABLESTRING:11222333000181
[ ext_cpf ]
basicConstraints = CA:false
subjectAltName = otherName:2.16.76.1.3.1;PRINTABLESTRING:0101198052998224725000000000000000000000000000
[ ext_truncado ]
basicConstraints = CA:false
1.3.6.1.4.1.99999.1 = DER:0AFF010303A0FF04FF313233
[ ext_lixo ]
basicConstraints = CA:false
1.3.6.1.4.1.99999.1 = DER:0AFF010303A0FF0406C3A90C0D3132
CNF

openssl genrsa -out ca.key 2048 2>/dev/null
openssl req -new -x509 -config ca.cnf -key ca.key -days 7300 -sha256 -utf8 \
  -subj "/C=BR/O=ICP-Brasil/OU=Autoridade Certificadora Teste/CN=AC TESTE RFB v5" \
  -extensions ext_ca -set_serial 1 -out ca.crt
openssl genrsa -out ee.key 2048 2>/dev/null
openssl req -new -config ca.cnf -key ee.key -subj "/CN=pedido" -out ee.csr
openssl genrsa -out outro.key 2048 2>/dev/null
openssl req -new -config ca.cnf -key outro.key -subj "/CN=pedido" -out outro.csr

# emitir <name> <serial hex> <subject> <extensions> <start> <end> [request]
emitir() {
  echo "$2" > serial
  openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in "${7:-ee.csr}" -out "$1.crt" \
    -notext -utf8 -preserveDN -subj "$3" -extensions "$4" -extfile ca.cnf \
    -startdate "$5" -enddate "$6" 2>/dev/null
}

# Company number after ":" in the CN (the otherName holds another one, which must not win);
# notAfter as UTCTime; serial with a zero byte inside.
emitir ee_cn 1200AB \
  "/C=BR/ST=SP/L=São Paulo/O=ICP-Brasil/OU=Certificado PJ A1/CN=TRANSPORTES TESTE LTDA:11222333000181" \
  ext_cn 20240101000000Z 20301231235959Z
# Company number only in the otherName (OCTET STRING); notAfter as GeneralizedTime.
emitir ee_san 00FF0012 \
  "/C=BR/O=ICP-Brasil/OU=Certificado PJ A1/CN=TRANSPORTES TESTE LTDA" \
  ext_san 20240101000000Z 20510630120000Z
# Company number in a PrintableString otherName.
emitir ee_printable 7F \
  "/C=BR/O=ICP-Brasil/CN=TRANSPORTES PRINTABLE LTDA" \
  ext_printable 20240101000000Z 20491231235959Z
# A holder's certificate (CPF after the birth date), long expired (UTCTime of 1999).
emitir ee_cpf 0A0B \
  "/C=BR/O=ICP-Brasil/CN=FULANO DE TAL:52998224725" \
  ext_cpf 19990101000000Z 19991231235959Z
# An extension whose length byte claims more than there is.
emitir ee_truncado 55 \
  "/C=BR/O=ICP-Brasil/CN=EXTENSAO TRUNCADA" \
  ext_truncado 20240101000000Z 20301231235959Z
# A company number of bytes that are no digits.
emitir ee_lixo 56 \
  "/C=BR/O=ICP-Brasil/CN=EXTENSAO INVALIDA" \
  ext_lixo 20240101000000Z 20301231235959Z
# Another holder, with a key of its own.
emitir ee_outro 0100 \
  "/C=BR/O=ICP-Brasil/CN=OUTRA EMPRESA LTDA:11444777000161" \
  ext_printable 20240101000000Z 20301231235959Z outro.csr

for c in ee_cn ee_san ee_printable ee_cpf ee_truncado ee_lixo ee_outro; do
  openssl x509 -in "$c.crt" -outform DER -out "$c.der"
done

# PFX: current form (AES-256, PBKDF2) and the legacy one (RC2-40 certificate bag, 3DES key).
openssl pkcs12 -export -in ee_cn.crt -inkey ee.key -certfile ca.crt -passout pass:senha123 \
  -out ee_cn_aes.pfx
openssl pkcs12 -export -legacy -in ee_cn.crt -inkey ee.key -passout pass:senha123 \
  -out ee_cn_legacy.pfx
openssl pkcs12 -export -in ee_san.crt -inkey ee.key -passout pass: -out ee_san_nopass.pfx
openssl pkcs12 -export -nokeys -in ee_cn.crt -passout pass:senha123 -out ee_cn_nokey.pfx
echo ok > pronto

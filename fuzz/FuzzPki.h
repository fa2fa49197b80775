// A throwaway signing certificate for the fuzz targets, made in memory once per process: no key
// is kept in the repository and no command is run.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

namespace fuzzpki {

// PKCS#12 bytes of an RSA-2048 key (verification refuses shorter ones) and its self-signed
// certificate, shaped like the Brazilian ones (company number after ":" in the CN), protected by
// `senha`.
inline std::string GerarPFX(const std::string& senha) {
  EVP_PKEY* chave = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (chave == nullptr || cert == nullptr) std::abort();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1200AB);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 365);
  X509_NAME* nome = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      nome, "CN", MBSTRING_UTF8,
      reinterpret_cast<const unsigned char*>("TRANSPORTES TESTE LTDA:11222333000181"), -1, -1, 0);
  X509_set_issuer_name(cert, nome);
  X509_set_pubkey(cert, chave);
  if (X509_sign(cert, chave, EVP_sha256()) <= 0) std::abort();
  PKCS12* p12 = PKCS12_create(senha.c_str(), "teste", chave, cert, nullptr, 0, 0, 0, 0, 0);
  if (p12 == nullptr) std::abort();
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  if (n <= 0) std::abort();
  std::string pfx(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(chave);
  return pfx;
}

}  // namespace fuzzpki

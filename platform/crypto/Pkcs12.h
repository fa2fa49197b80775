// PKCS#12 (PFX) loading with a bound on the work the file may ask for: the key derivations it
// names (MAC, encrypted parts, shrouded keys at any depth) are counted before any is run, so that
// a file of a kilobyte cannot keep the process busy for minutes. Thread-safe; OpenSSL is started
// on first use.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Handle.h"

namespace crypto {

using ChavePtr = rtl::CHandle<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = rtl::CHandle<X509, X509_free>;

enum class TResultadoPKCS12 {
  Ilegivel,  // not a PKCS#12 structure
  Recusado,  // asks for more key derivation than any real file (see the .cpp)
  Falhou,    // wrong password or damaged contents
  // The password opened the file, but it has no key, or no certificate of it goes with its
  // key: chave holds the key (if any), certificado stays null, `outros` gets every certificate.
  SemCertificado,
  Lido,  // chave and certificado hold the file's key (if any) and certificate
};

// Reads the private key and the certificate of the file (and, when `outros` is given, the
// file's other certificates into it). chave and certificado are reset first; the caller owns
// what they hold afterwards.
TResultadoPKCS12 LerPKCS12(std::string_view dados, const std::string& senha, ChavePtr& chave,
                           X509Ptr& certificado, std::vector<X509Ptr>* outros = nullptr);

// The file's key, certificate and other certificates written again as PKCS#12 bytes under the
// same password, with a MAC made with it: the one form that every PKCS#12 reader opens (some
// refuse a file without a MAC, or with a MAC over no password where the password is empty). Empty
// unless LerPKCS12 reads the file as Lido.
std::string PKCS12ComMAC(std::string_view dados, const std::string& senha);

// Whether the password opens the file: its MAC when it has one, else its contents. False for
// bytes that are no PKCS#12 and for a file asking for too much work; `motivo`, when given, then
// says which (Ilegivel, Recusado, or Falhou for a wrong password).
bool SenhaPKCS12Correta(std::string_view dados, const std::string& senha,
                        TResultadoPKCS12* motivo = nullptr);

}  // namespace crypto

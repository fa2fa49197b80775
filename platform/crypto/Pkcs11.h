// Hardware keys through PKCS#11. The module is loaded with dlopen on first use: p11-kit's proxy
// (which loads every module the system configures) unless another one is set. Certificates of
// the tokens present become contexts whose key is a token key: an RSA EVP_PKEY whose private
// operations (PKCS#1 v1.5, raw for PSS) are done by the token with C_Sign, so TLS 1.2 and 1.3
// client authentication and signatures work without the key leaving the token. When the token
// needs a login that nobody gave (DefinirPIN), the PIN seam (Interacao.h) is asked once per
// token login.
//
// Thread-safe: one lock guards the module and its sessions. What a token reports is bounded
// (slots, objects, attribute sizes).
#pragma once

#include <string>
#include <vector>

#include "platform/crypto/CertContext.h"

namespace crypto {

// Path of the module; empty restores the default (p11-kit's proxy). Any module already loaded
// is finalised and unloaded: the next use loads it again (and a token made since is seen).
void DefinirModuloPKCS11(const std::string& caminho);
std::string ModuloPKCS11();

// Contexts of the end-entity RSA certificates of every token present (none when the module
// cannot be loaded). Each call reads the tokens again.
std::vector<TCertContextPtr> CertificadosDosTokens();

// The token key of a container name made by this layer ("pkcs11:<token serial>:<id hex>");
// null when there is none.
ChavePtr AbrirChaveDoToken(const std::string& recipiente);

// A key on a token, as a certificate context refers to it.
class TChaveToken {
 public:
  // `modulo`: the certificate's RSA modulus (big-endian bytes), which tells its key from other
  // keys under the same CKA_ID; empty takes the first key of the id.
  TChaveToken(unsigned long slot, std::string serieToken, std::string rotuloToken, std::string id,
              std::string modulo = {});
  unsigned long Slot() const { return slot_; }
  const std::string& SerieToken() const { return serieToken_; }
  const std::string& RotuloToken() const { return rotuloToken_; }
  // CKA_ID of the key and its certificate.
  const std::string& Id() const { return id_; }
  const std::string& Modulo() const { return modulo_; }
  // "pkcs11:<token serial>:<id hex>"
  std::string Recipiente() const;

 private:
  unsigned long slot_;
  std::string serieToken_;
  std::string rotuloToken_;
  std::string id_;
  std::string modulo_;
};

}  // namespace crypto

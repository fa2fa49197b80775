// Digests by the Windows algorithm identifiers, and RSA PKCS#1 v1.5 signatures of a digest with
// a context's key, in the byte order the Windows services use: signatures least significant
// byte first. Thread-safe.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/CertContext.h"

namespace crypto {

namespace algid {
constexpr uint32_t kMD2 = 0x8001;
constexpr uint32_t kMD4 = 0x8002;
constexpr uint32_t kMD5 = 0x8003;
constexpr uint32_t kSHA1 = 0x8004;
constexpr uint32_t kSHA256 = 0x800C;
constexpr uint32_t kSHA512 = 0x800E;
}  // namespace algid

// The OpenSSL digest of an identifier; null when the identifier is unknown or no loaded provider
// implements it.
const EVP_MD* DigestDoAlgId(uint32_t algId);

// A running digest.
class THash {
 public:
  // Null, with erro::kAlgoritmoInvalido, when the identifier has no digest here.
  static std::unique_ptr<THash> Criar(uint32_t algId);
  ~THash();
  bool Adicionar(std::string_view bytes);
  // The digest of everything added; the hash cannot be fed afterwards.
  std::string Valor();
  uint32_t AlgId() const { return algId_; }

 private:
  THash(uint32_t algId, EVP_MD_CTX* ctx) : algId_(algId), ctx_(ctx) {}
  uint32_t algId_;
  EVP_MD_CTX* ctx_;
  std::string valor_;
  bool finalizado_ = false;
};

// Signs the digest (of algorithm algId) with the context's private key; the signature comes
// least significant byte first. False, with UltimoErro set, without a key or when the key (its
// token) refuses.
bool AssinarHash(const TCertContext& contexto, uint32_t algId, std::string_view digest,
                 std::string& assinatura);
// Checks a signature given least significant byte first against the certificate's public key.
bool VerificarAssinaturaHash(X509* certificado, uint32_t algId, std::string_view digest,
                             std::string_view assinatura);

}  // namespace crypto

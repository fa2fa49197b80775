/*
 * Maps Windows algorithm identifiers to OpenSSL digests, hashes data with them, and signs or
 * verifies a finished digest with RSA. A THash is created, fed and then read; its bytes go to
 * AssinarHash or VerificarAssinaturaHash together with the same identifier. Both of these reverse
 * the signature at the boundary, because OpenSSL works most significant byte first.
 */
#include "platform/crypto/HashAssinatura.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/UltimoErro.h"

namespace crypto {

namespace {
using PKeyCtxPtr = rtl::CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

const char* NomeDoAlgId(uint32_t algId) {
  switch (algId) {
    case algid::kMD2:
      return "md2";
    case algid::kMD4:
      return "md4";
    case algid::kMD5:
      return "md5";
    case algid::kSHA1:
      return "sha1";
    case algid::kSHA256:
      return "sha256";
    case algid::kSHA512:
      return "sha512";
    default:
      return nullptr;
  }
}

// The same reversal serves both directions: 01 02 03 becomes 03 02 01, and a second pass restores
// it.
std::string Invertido(std::string_view bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}
}  // namespace

// The digest belongs to the cache behind ObterDigestOpenSSL, so callers must not free it.
const EVP_MD* DigestDoAlgId(uint32_t algId) {
  const char* nome = NomeDoAlgId(algId);
  return nome != nullptr ? ObterDigestOpenSSL(nome) : nullptr;
}

std::unique_ptr<THash> THash::Criar(uint32_t algId) {
  const EVP_MD* md = DigestDoAlgId(algId);
  EVP_MD_CTX* ctx = md != nullptr ? EVP_MD_CTX_new() : nullptr;
  // An unknown identifier leaves ctx null and ends here too; EVP_MD_CTX_free accepts null.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    DefinirUltimoErro(erro::kAlgoritmoInvalido);
    return nullptr;
  }
  return std::unique_ptr<THash>(new THash(algId, ctx));
}

THash::~THash() {
  EVP_MD_CTX_free(ctx_);
}

bool THash::Adicionar(std::string_view bytes) {
  if (finalizado_ || EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    DefinirUltimoErro(erro::kFalha);
    return false;
  }
  return true;
}

std::string THash::Valor() {
  // The OpenSSL context can be finalised only once, so the result is kept and later calls return
  // the same bytes.
  if (!finalizado_) {
    unsigned char resumo[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, resumo, &n) == 1)
      valor_.assign(reinterpret_cast<const char*>(resumo), n);
    finalizado_ = true;
  }
  return valor_;
}

bool AssinarHash(const TCertContext& contexto, uint32_t algId, std::string_view digest,
                 std::string& assinatura) {
  EVP_PKEY* chave = contexto.ChavePrivada();
  if (chave == nullptr) {
    DefinirUltimoErro(erro::kChaveInexistente);
    return false;
  }
  const EVP_MD* md = DigestDoAlgId(algId);
  if (md == nullptr) {
    DefinirUltimoErro(erro::kAlgoritmoInvalido);
    return false;
  }
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new(chave, nullptr));
  size_t tamanho = 0;
  // Padding and digest can be set only after sign_init. Naming the digest makes OpenSSL wrap the
  // bytes in a DigestInfo and refuse a wrong length: SHA-256 needs exactly 32. The null output
  // asks only for the signature size, 256 bytes for a 2048-bit key.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &tamanho,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) {
    ERR_clear_error();
    DefinirUltimoErro(erro::kChaveCorrompida);
    return false;
  }
  std::string bytes(tamanho, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(bytes.data()), &tamanho,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) {
    ERR_clear_error();
    // A token key that refused (no login, wrong PIN) has said why already.
    if (!contexto.ChaveEmHardware() || UltimoErro() == 0) DefinirUltimoErro(erro::kFalha);
    return false;
  }
  // The second call stores the length really written, which must be trimmed to before reversing,
  // or padding bytes would come first.
  bytes.resize(tamanho);
  assinatura = Invertido(bytes);
  return true;
}

bool VerificarAssinaturaHash(X509* certificado, uint32_t algId, std::string_view digest,
                             std::string_view assinatura) {
  EVP_PKEY* publica = certificado != nullptr ? X509_get0_pubkey(certificado) : nullptr;
  const EVP_MD* md = DigestDoAlgId(algId);
  if (publica == nullptr || md == nullptr) {
    // When both the digest and the public key are missing, the algorithm error is the one
    // reported.
    DefinirUltimoErro(md == nullptr ? erro::kAlgoritmoInvalido : erro::kChaveInexistente);
    return false;
  }
  const std::string normal = Invertido(assinatura);
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new(publica, nullptr));
  const bool ok =
      ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
      EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(normal.data()),
                      normal.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                      digest.size()) == 1;
  // A mismatch also leaves entries in OpenSSL's error queue, which a later call on this thread
  // could take for its own.
  ERR_clear_error();
  if (!ok) DefinirUltimoErro(erro::kAssinaturaInvalida);
  return ok;
}

}  // namespace crypto

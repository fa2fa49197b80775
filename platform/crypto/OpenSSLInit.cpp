#include "platform/crypto/OpenSSLInit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace crypto {

namespace {

OSSL_PROVIDER* gPadrao = nullptr;
OSSL_PROVIDER* gLegado = nullptr;
std::mutex gMutexDigests;
std::map<std::string, EVP_MD*>* gDigests = nullptr;

void Encerrar() {
  {
    std::lock_guard lock(gMutexDigests);
    if (gDigests != nullptr) {
      for (auto& [nome, md] : *gDigests) EVP_MD_free(md);
      delete gDigests;
      gDigests = nullptr;
    }
  }
  if (gLegado != nullptr) OSSL_PROVIDER_unload(gLegado);
  if (gPadrao != nullptr) OSSL_PROVIDER_unload(gPadrao);
  gLegado = gPadrao = nullptr;
}

}  // namespace

void IniciarOpenSSL() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Loading one provider explicitly switches off the implicit default: load both. Without
    // "legacy" the old PFX files fail to load with the usual message, nothing else is lost.
    gPadrao = OSSL_PROVIDER_load(nullptr, "default");
    gLegado = OSSL_PROVIDER_load(nullptr, "legacy");
    gDigests = new std::map<std::string, EVP_MD*>();
    // Released at exit, before the leak checks of the test builds look.
    std::atexit(Encerrar);
  });
}

const EVP_MD* ObterDigestOpenSSL(const std::string& nome) {
  IniciarOpenSSL();
  std::lock_guard lock(gMutexDigests);
  if (gDigests == nullptr) return nullptr;
  if (auto it = gDigests->find(nome); it != gDigests->end()) return it->second;
  // The name table knows the usual aliases ("rmd160"); the provider gives the implementation.
  const EVP_MD* conhecido = nome.empty() ? nullptr : EVP_get_digestbyname(nome.c_str());
  EVP_MD* md = conhecido ? EVP_MD_fetch(nullptr, EVP_MD_get0_name(conhecido), nullptr) : nullptr;
  if (md != nullptr) (*gDigests)[nome] = md;
  return md;
}

std::string ResumoSHA256(const std::string& bytes) {
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), resumo, &n, ObterDigestOpenSSL("sha256"), nullptr);
  return std::string(reinterpret_cast<const char*>(resumo), n);
}

}  // namespace crypto

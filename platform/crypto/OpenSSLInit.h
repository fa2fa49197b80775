// OpenSSL start-up, once per process: the "default" provider and the "legacy" one, so that
// PKCS#12 files exported by other systems (RC2-40, 3DES) still load.
#pragma once

#include <openssl/types.h>

#include <string>

namespace crypto {

void IniciarOpenSSL();

// The digest OpenSSL knows by that name, fetched once from the providers and kept; null when
// there is none or no provider implements it.
const EVP_MD* ObterDigestOpenSSL(const std::string& nome);

// SHA-256 of the bytes, raw: identifies PFX data and its password without keeping either.
std::string ResumoSHA256(const std::string& bytes);

}  // namespace crypto

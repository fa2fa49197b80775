// A certificate context: one X.509 certificate with, when it has one, its private key, the other
// certificates that came with it (its chain, as far as known) and where its key lives. Contexts
// are shared (std::shared_ptr): stores, back ends and transports hold the same object, and it
// lives while anyone holds it. Immutable after creation, so safe to read from several threads;
// signing with a token key is serialised inside the token layer.
//
// The private key is an OpenSSL EVP_PKEY in every case, so that any OpenSSL consumer (a TLS
// client certificate, a signature) uses it the same way: a software key is the key itself; a
// key on a PKCS#11 token is an RSA key whose private operations are sent to the token (C_Sign),
// which never hands the key out.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Pkcs12.h"
#include "platform/rtl/DateTime.h"

namespace crypto {

class TChaveToken;

// Provider types of the Windows key providers, kept for the callers that name keys by them.
constexpr uint32_t kProvedorRSAFull = 1;  // token keys
constexpr uint32_t kProvedorRSAAES = 24;  // software keys
extern const char* const kNomeProvedorSoftware;
extern const char* const kNomeProvedorToken;

// Where a key lives: provider type and name and the key's container name. A container names a
// key for AbrirChaveDoRecipiente.
struct TInfoProvedor {
  uint32_t tipo = 0;
  std::string provedor;
  std::string recipiente;
};

struct TDadosContexto {
  X509Ptr certificado;                 // required
  ChavePtr chave;                      // may be null
  bool exportavel = false;             // the key may leave its store (PFX export)
  std::vector<X509Ptr> cadeia;         // other certificates that came with it
  std::shared_ptr<TChaveToken> token;  // set for a key on a token
  std::string recipiente;              // container name; made from the certificate when empty
};

class TCertContext {
 public:
  explicit TCertContext(TDadosContexto dados);
  ~TCertContext();
  TCertContext(const TCertContext&) = delete;
  TCertContext& operator=(const TCertContext&) = delete;

  // Never null; owned by the context (up-ref it to keep it longer).
  X509* Certificado() const { return dados_.certificado.get(); }
  // Null without a key; owned by the context.
  EVP_PKEY* ChavePrivada() const { return dados_.chave.get(); }
  const std::vector<X509Ptr>& Cadeia() const { return dados_.cadeia; }
  bool TemChavePrivada() const { return dados_.chave != nullptr; }
  bool ChaveExportavel() const { return dados_.chave != nullptr && dados_.exportavel; }
  // The key lives on a hardware token (smart card): signing goes to the token.
  bool ChaveEmHardware() const { return dados_.token != nullptr; }
  TChaveToken* Token() const { return dados_.token.get(); }
  // Empty fields for a context without a key.
  TInfoProvedor InfoProvedor() const;

  // DER encoding of the certificate.
  std::string DER() const;
  // The serial number's DER content bytes, most significant first; a leading 00 that keeps
  // the number positive is kept, as the Windows services show it.
  std::string SerieBytes() const;
  // SHA-1 of the DER encoding, raw.
  std::string HashSHA1() const;

 private:
  TDadosContexto dados_;
};

using TCertContextPtr = std::shared_ptr<TCertContext>;

inline TCertContextPtr CriarContexto(TDadosContexto dados) {
  return std::make_shared<TCertContext>(std::move(dados));
}

// The key of a container, as a key provider finds it by provider type, provider name and
// container name: a software key of a context that is alive in this process, or a token key.
// Null, with UltimoErro set, when there is none. The caller owns the reference returned.
ChavePtr AbrirChaveDoRecipiente(uint32_t tipoProvedor, const std::string& provedor,
                                const std::string& recipiente);

// Hands the PIN to the token holding the context's key (C_Login); an empty PIN withdraws it
// (C_Logout). A token already logged in is logged in again with the PIN, so that a wrong PIN is
// refused (and leaves the token logged out) rather than taken. Returns 0 on success,
// erro::kSemToken when the key is not on a token, or the failure's code (erro::kPINErrado,
// erro::kPINBloqueado, ...).
uint32_t DefinirPIN(const TCertContext& contexto, const std::string& pin);

// Subject or issuer as "C=BR, O=..., CN=..." (encoding order, ", " between parts, " + " inside
// a multi-valued part, strings as UTF-8 without escaping).
std::string NomeComoTexto(const X509_NAME* nome);

// Upper-case hexadecimal, two digits a byte.
std::string HexaMaiusculo(std::string_view bytes);

// The end of the certificate's validity in local time (the process clock's offset at that
// moment, so also right next to a change of summer time); 0 when it cannot be read.
rtl::TDateTime FimDaValidadeLocal(const X509* certificado);

}  // namespace crypto

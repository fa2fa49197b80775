/*
 * Holds a certificate with its key and lets the key be found again by name. A context with a
 * software key enters a process-wide registry under its container name when it is built and leaves
 * it when destroyed. InfoProvedor gives out the provider and container names, and
 * AbrirChaveDoRecipiente turns them back into a key, through the registry for software keys or the
 * token layer for token keys. One mutex guards the registry; a context's own data does not change
 * after construction.
 */
#include "platform/crypto/CertContext.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>

#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/crypto/UltimoErro.h"
#include "platform/rtl/Clock.h"

namespace crypto {

const char* const kNomeProvedorSoftware = "Trelm Software Key Provider";
const char* const kNomeProvedorToken = "Trelm PKCS#11 Token Provider";

namespace {

// Software keys of the contexts alive in this process, by container name.
struct TRegistroRecipientes {
  std::mutex mutex;
  // Several contexts can share a name, since the default one comes from the certificate's hash.
  // The pointers own nothing, so the registry keeps no context alive.
  std::multimap<std::string, const TCertContext*> contextos;
};

TRegistroRecipientes& Registro() {
  static TRegistroRecipientes* registro = new TRegistroRecipientes();  // outlives every context
  return *registro;
}

}  // namespace

std::string HexaMaiusculo(std::string_view bytes) {
  static const char* const kDigitos = "0123456789ABCDEF";
  std::string texto;
  texto.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    texto += kDigitos[c >> 4];
    texto += kDigitos[c & 15];
  }
  return texto;
}

TCertContext::TCertContext(TDadosContexto dados) : dados_(std::move(dados)) {
  // The name must be settled before the registration below, which files the context under it.
  if (dados_.chave && dados_.recipiente.empty()) {
    dados_.recipiente =
        dados_.token ? dados_.token->Recipiente() : "{" + HexaMaiusculo(HashSHA1()) + "}";
  }
  if (dados_.chave && !dados_.token) {
    TRegistroRecipientes& r = Registro();
    std::lock_guard lock(r.mutex);
    r.contextos.emplace(dados_.recipiente, this);
  }
}

TCertContext::~TCertContext() {
  if (dados_.chave && !dados_.token) {
    TRegistroRecipientes& r = Registro();
    std::lock_guard lock(r.mutex);
    auto [de, ate] = r.contextos.equal_range(dados_.recipiente);
    for (auto it = de; it != ate; ++it) {
      // Only this context's entry goes; erasing by name would also unregister other contexts of
      // the same certificate.
      if (it->second == this) {
        r.contextos.erase(it);
        break;
      }
    }
  }
}

TInfoProvedor TCertContext::InfoProvedor() const {
  TInfoProvedor info;
  if (!dados_.chave) return info;
  info.tipo = dados_.token ? kProvedorRSAFull : kProvedorRSAAES;
  info.provedor = dados_.token ? kNomeProvedorToken : kNomeProvedorSoftware;
  info.recipiente = dados_.recipiente;
  return info;
}

std::string TCertContext::DER() const {
  unsigned char* der = nullptr;
  int n = i2d_X509(dados_.certificado.get(), &der);
  if (n <= 0) return "";
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

std::string TCertContext::SerieBytes() const {
  // i2c: the INTEGER's content octets, with the 00 that keeps a number positive.
  const ASN1_INTEGER* serie = X509_get0_serialNumber(dados_.certificado.get());
  unsigned char* der = nullptr;
  int n = i2d_ASN1_INTEGER(serie, &der);
  if (n <= 0) return "";
  std::string tlv(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  // Tag, then a short or long length.
  size_t p = 1;
  if (p >= tlv.size()) return "";
  unsigned char l = static_cast<unsigned char>(tlv[p++]);
  // In the long form the low seven bits count the length bytes that follow. A serial of 128 is
  // encoded 02 02 00 80, in the short form, so p stays 2 and 00 80 is returned.
  if (l & 0x80) p += l & 0x7F;
  return p <= tlv.size() ? tlv.substr(p) : std::string();
}

std::string TCertContext::HashSHA1() const {
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(dados_.certificado.get(), EVP_sha1(), sha1, &n) != 1) return "";
  return std::string(reinterpret_cast<const char*>(sha1), n);
}

ChavePtr AbrirChaveDoRecipiente(uint32_t tipoProvedor, const std::string& provedor,
                                const std::string& recipiente) {
  if (tipoProvedor == kProvedorRSAFull && provedor == kNomeProvedorToken) {
    ChavePtr chave = AbrirChaveDoToken(recipiente);
    if (!chave) DefinirUltimoErro(erro::kRecipienteInvalido);
    return chave;
  }
  if (tipoProvedor != kProvedorRSAAES || provedor != kNomeProvedorSoftware) {
    DefinirUltimoErro(erro::kProvedorInexistente);
    return nullptr;
  }
  TRegistroRecipientes& r = Registro();
  std::lock_guard lock(r.mutex);
  auto it = r.contextos.find(recipiente);
  if (it == r.contextos.end()) {
    DefinirUltimoErro(erro::kRecipienteInvalido);
    return nullptr;
  }
  // A registered context has a key, and its destructor must take this same lock before the key is
  // released, so the pointer is valid here. The extra reference is the one the caller's handle
  // will free, and it keeps the key usable after the context is gone.
  EVP_PKEY* chave = it->second->ChavePrivada();
  EVP_PKEY_up_ref(chave);
  return ChavePtr(chave);
}

std::string NomeComoTexto(const X509_NAME* nome) {
  rtl::CHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  // No escaping flag is given, so a comma inside a value looks like a separator and the text
  // cannot be split back reliably.
  X509_NAME_print_ex(bio.get(), nome, 0, XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_UTF8_CONVERT);
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio.get(), &dados);
  return n > 0 ? std::string(dados, static_cast<size_t>(n)) : std::string();
}

rtl::TDateTime FimDaValidadeLocal(const X509* certificado) {
  std::tm tm{};
  if (certificado == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(certificado), &tm) != 1)
    return 0;
  rtl::TDateTime utc = 0;
  if (!rtl::TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, 0, utc))
    return 0;
  // A TDateTime counts days, so an offset of -180 minutes subtracts 0.125.
  return utc + rtl::GetClock().UtcOffsetMinutesAtUtc(utc) / 1440.0;
}

}  // namespace crypto

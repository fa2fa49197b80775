// libFuzzer target of the certificate store layer and the store-based back end: PKCS#12 bytes
// imported into a memory store, or a DER certificate, then described as both back ends describe
// a certificate (serial bytes, names, company number from the subject alternative name, the COM
// objects' extension texts). The first byte chooses what the rest is:
//   0: password length n (one byte), n password bytes, then PKCS#12 bytes;  1: DER certificate.
// Nothing may crash, and a company number is never longer than 14 characters.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dfe/DFeWinCrypt.h"
#include "platform/crypto/Capicom.h"
#include "platform/crypto/CertStore.h"

namespace {

void Descrever(const crypto::TCertContextPtr& contexto) {
  (void)dfe::GetSerialNumber(*contexto);
  (void)dfe::GetSubjectName(*contexto);
  (void)dfe::GetIssuerName(*contexto);
  (void)dfe::GetNotAfter(contexto.get());
  if (dfe::GetCNPJFromExtensions(*contexto).size() > 14) {
    std::fprintf(stderr, "CNPJ longer than 14 characters\n");
    std::abort();
  }
  crypto::capicom::TCertificate certificado(contexto);
  (void)certificado.SerialNumber();
  for (const auto& extensao : certificado.Extensions()) {
    (void)extensao.Format(true);
    (void)extensao.Format(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 1) return 0;
  const std::string resto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  if (dados[0] % 2 == 0) {
    if (resto.empty()) return 0;
    const size_t n = static_cast<unsigned char>(resto[0]);
    if (resto.size() < 1 + n) return 0;
    auto store = crypto::PFXImportCertStore(resto.substr(1 + n), resto.substr(1, n), true);
    if (store)
      for (const auto& c : store->Certificados()) Descrever(c);
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(resto.data());
    crypto::TDadosContexto d;
    d.certificado.reset(d2i_X509(nullptr, &p, static_cast<long>(resto.size())));
    if (d.certificado) Descrever(crypto::CriarContexto(std::move(d)));
  }
  return 0;
}

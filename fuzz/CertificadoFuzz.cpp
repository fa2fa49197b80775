// libFuzzer target of the certificate back end on OpenSSL: PKCS#12 bytes with a password, DER
// and Base64 certificates, subject and issuer texts, and digests and HMACs checked against
// OpenSSL itself. The first byte chooses what the rest is:
//   0: password length n (one byte), n password bytes, then PKCS#12 bytes;
//   1: DER certificate;  2: Base64 text of a certificate;  3: subject and issuer text;
//   4: digest choice (one byte), key length n (one byte), n key bytes, then the message.
// Failures may only be the back end's documented EZefoDFeException.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dfe/DFeOpenSSL.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fiscal/Validator.h"
#include "platform/crypto/OpenSSLInit.h"
#include "platform/rtl/Base64.h"

namespace {

void Falha(const char* o_que) {
  std::fprintf(stderr, "%s\n", o_que);
  std::abort();
}

// The fields a loaded certificate describes, read as callers read them.
void LerCampos(dfe::TDFeSSL& ssl) {
  dfe::TDadosCertificado& d = ssl.DadosCertificado();
  const std::string& cnpj = d.CNPJ();
  if (cnpj.size() > 14) Falha("CNPJ longer than 14 characters");
  (void)d.NumeroSerie();
  (void)d.ThumbPrint();
  (void)d.RazaoSocial();
  (void)d.Certificadora();
  (void)d.DataVenc();
  // A certificate that came out has its DER text, and it reads back to the same certificate.
  if (!d.DERBase64().empty() &&
      rtl::CodificarBase64(rtl::DecodificarBase64(d.DERBase64())) != d.DERBase64())
    Falha("DERBase64 is not canonical Base64");
}

void CarregarPFX(const std::string& senha, const std::string& pfx) {
  dfe::TDFeSSL ssl;
  ssl.SetSSLCryptLib(dfe::cryOpenSSL);
  ssl.SetDadosPFX(pfx);
  ssl.SetSenha(senha);
  try {
    ssl.CarregarCertificado();
  } catch (const fiscal::EZefoDFeException&) {
    if (ssl.CertificadoLido()) Falha("failed load left the certificate loaded");
    return;
  }
  if (!ssl.CertificadoLido()) Falha("load reported success without a certificate");
  LerCampos(ssl);
  try {
    ssl.ValidarCNPJCertificado("11.222.333/0001-81");
  } catch (const fiscal::EZefoDFeException&) {
  }
  try {
    std::string assinatura =
        ssl.CalcHash(std::string("abc"), dfe::dgstSHA256, dfe::outBinary, true);
    if (assinatura.empty()) Falha("empty signature reported as success");
  } catch (const fiscal::EZefoDFeException&) {
  }
  ssl.DescarregarCertificado();
  if (ssl.CertificadoLido()) Falha("unload left the certificate loaded");
}

void CarregarPublico(const std::string& base64) {
  dfe::TDFeSSL ssl;
  ssl.SetSSLCryptLib(dfe::cryOpenSSL);
  bool ok = false;
  try {
    ok = ssl.CarregarCertificadoPublico(base64);
  } catch (const fiscal::EZefoDFeException&) {
    return;
  }
  if (ssl.CertificadoLido()) Falha("a public certificate counts as loaded");
  if (ok) {
    LerCampos(ssl);
    if (ssl.DadosCertificado().DERBase64().empty()) Falha("loaded certificate without DER");
  }
}

void Nomes(const std::string& texto) {
  dfe::TDadosCertificado d;
  d.SetSubjectName(texto);
  d.SetIssuerName(texto);
  if (!d.CNPJ().empty() &&
      (d.CNPJ().size() != 14 || !fiscal::MensagemValidacaoCNPJ(d.CNPJ()).empty()))
    Falha("subject gave an invalid CNPJ");
  if (texto.find("CN=") == std::string::npos &&
      (!d.RazaoSocial().empty() || !d.CNPJ().empty() || !d.Certificadora().empty()))
    Falha("fields derived without CN=");
}

const char* NomeOpenSSL(dfe::TSSLDgst d) {
  switch (d) {
    case dfe::dgstMD5:
      return "md5";
    case dfe::dgstSHA1:
      return "sha1";
    case dfe::dgstSHA256:
      return "sha256";
    case dfe::dgstSHA512:
      return "sha512";
    default:
      return nullptr;
  }
}

void Resumos(uint8_t escolha, const std::string& chave, const std::string& mensagem) {
  static const dfe::TSSLDgst kDigests[] = {dfe::dgstMD5, dfe::dgstSHA1, dfe::dgstSHA256,
                                           dfe::dgstSHA512};
  dfe::TSSLDgst digest = kDigests[escolha % 4];
  const EVP_MD* md = crypto::ObterDigestOpenSSL(NomeOpenSSL(digest));
  if (md == nullptr) Falha("digest missing");

  dfe::TDFeSSL ssl;
  ssl.SetSSLCryptLib(dfe::cryOpenSSL);
  unsigned char esperado[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(md, chave.data(), static_cast<int>(chave.size()),
           reinterpret_cast<const unsigned char*>(mensagem.data()), mensagem.size(), esperado,
           &n) == nullptr)
    Falha("HMAC oracle failed");
  // The message is hashed after the pad, so it is never empty for the back end.
  if (ssl.CalcHMAC(mensagem, chave, digest) != std::string(reinterpret_cast<char*>(esperado), n))
    Falha("CalcHMAC differs from OpenSSL's HMAC");

  if (mensagem.empty()) return;
  EVP_Digest(mensagem.data(), mensagem.size(), esperado, &n, md, nullptr);
  std::string bruto(reinterpret_cast<char*>(esperado), n);
  if (ssl.CalcHash(mensagem, digest, dfe::outBinary) != bruto)
    Falha("CalcHash differs from OpenSSL's digest");
  if (!ssl.ValidarHash(mensagem, digest, bruto)) Falha("ValidarHash refused the right digest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string resto(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      if (resto.empty()) return 0;
      size_t n = static_cast<uint8_t>(resto[0]) % 33;
      if (1 + n > resto.size()) return 0;
      CarregarPFX(resto.substr(1, n), resto.substr(1 + n));
      break;
    }
    case 1:
      CarregarPublico(rtl::CodificarBase64(resto));
      break;
    case 2:
      CarregarPublico(resto);
      break;
    case 3:
      Nomes(resto);
      break;
    case 4: {
      if (resto.size() < 2) return 0;
      size_t n = static_cast<uint8_t>(resto[1]);
      if (2 + n > resto.size()) return 0;
      Resumos(static_cast<uint8_t>(resto[0]), resto.substr(2, n), resto.substr(2 + n));
      break;
    }
  }
  return 0;
}

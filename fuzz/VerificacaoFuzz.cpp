// libFuzzer target of the verification road: a CT-e signed once per process, then the fuzzer's
// bytes as the whole document, as its Signature element, as the certificate's DER, or inserted
// somewhere in the signed text. Both signers verify each; whatever one of them accepts must read
// (through the tag reader) as the signed document, and on a document whose signed part is the
// original, both must give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fuzz/CTeDeTeste.h"
#include "fuzz/FuzzPki.h"
#include "platform/crypto/OpenSSLInit.h"
#include "platform/rtl/Base64.h"

namespace {

using ctedeteste::Falha;
using ctedeteste::kCTe;
using ctedeteste::Lido;

struct Ambiente {
  std::unique_ptr<dfe::TDFeSSL> xmlsec;
  std::unique_ptr<dfe::TDFeSSL> libxml2;
  std::string assinado;
  std::string lido;
  std::string certificado;  // Base64, as in the document

  Ambiente() {
    crypto::IniciarOpenSSL();
    const std::string pfx = fuzzpki::GerarPFX("1234");
    for (auto [ssl, lib] :
         {std::pair{&xmlsec, dfe::xsXmlSec}, std::pair{&libxml2, dfe::xsLibXml2}}) {
      *ssl = std::make_unique<dfe::TDFeSSL>();
      (*ssl)->SetSSLCryptLib(dfe::cryOpenSSL);
      (*ssl)->SetSSLXmlSignLib(lib);
      (*ssl)->SetDadosPFX(pfx);
      (*ssl)->SetSenha("1234");
    }
    assinado = xmlsec->Assinar(kCTe, "CTe", "infCte");
    lido = Lido(assinado);
    const size_t a = assinado.find("<X509Certificate>") + 17;
    certificado = assinado.substr(a, assinado.find("</X509Certificate>") - a);
    std::string msg;
    if (!xmlsec->VerificarAssinatura(assinado, msg, "infCte") ||
        !libxml2->VerificarAssinatura(assinado, msg, "infCte"))
      Falha("the signed document does not verify", msg);
  }
};

Ambiente& ObterAmbiente() {
  static Ambiente ambiente;
  return ambiente;
}

bool Verificar(dfe::TDFeSSL& ssl, const std::string& xml) {
  std::string msg;
  bool ok = false;
  try {
    ok = ssl.VerificarAssinatura(xml, msg, "infCte");
  } catch (const fiscal::EZefoDFeException& e) {
    msg = e.what();
  }
  if (ok && !msg.empty()) Falha("valid signature with an error message", msg);
  return ok;
}

std::string Trocar(const std::string& texto, const std::string& inicio, const std::string& fim,
                   const std::string& por) {
  const size_t a = texto.find(inicio), b = texto.find(fim, a);
  return texto.substr(0, a) + por + texto.substr(b + fim.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Ambiente& amb = ObterAmbiente();
  const std::string entrada(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string xml;
  // Whether the signed element and everything before it are the original's.
  bool originalAssinado = true;
  switch (data[0] % 4) {
    case 0:
      xml = entrada;
      originalAssinado = false;
      break;
    case 1:
      xml = Trocar(amb.assinado, "<Signature", "</Signature>", entrada);
      break;
    case 2:
      xml = Trocar(amb.assinado, "<X509Certificate>", "</X509Certificate>",
                   "<X509Certificate>" + rtl::CodificarBase64(entrada) + "</X509Certificate>");
      break;
    case 3: {
      const size_t onde = amb.assinado.size() * data[1] / 256;
      xml = amb.assinado.substr(0, onde) + entrada + amb.assinado.substr(onde);
      originalAssinado = false;
      break;
    }
  }
  const bool porXmlSec = Verificar(*amb.xmlsec, xml);
  const bool porLibXml2 = Verificar(*amb.libxml2, xml);
  if ((porXmlSec || porLibXml2) && Lido(xml) != amb.lido) {
    // Accepted text that reads other values than those signed: only a document made by the
    // fuzzer from scratch may, when it is validly signed by a key of its own.
    if (originalAssinado || xml.find(amb.certificado) != std::string::npos)
      Falha("accepted a document that reads other values", xml);
  }
  if (originalAssinado && porXmlSec != porLibXml2) Falha("the signers disagree", xml);
  return 0;
}

// libFuzzer target of the signature text routines: template insertion, normalisation of a
// signed text, the digest a signed text names, the DOCTYPE that makes identifiers IDs, and the
// adjustment of the signature element's name and namespace. The first byte chooses the routine;
// the rest holds the arguments separated by zero bytes. Only the documented EZefoDFeException
// may leave a routine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dfe/DFeSSL.h"
#include "dfe/XmlSignXmlSec.h"
#include "fiscal/DFeException.h"

namespace {

void Falha(const char* o_que, const std::string& detalhe = "") {
  std::fprintf(stderr, "%s %s\n", o_que, detalhe.c_str());
  std::abort();
}

// Opens the protected routines of the signature base.
class Textos : public dfe::TDFeSSLXmlSignClass {
 public:
  using TDFeSSLXmlSignClass::AjustarXMLAssinado;
  using TDFeSSLXmlSignClass::InserirModeloAssinatura;
  using TDFeSSLXmlSignClass::ObterDigestDoXML;
  using TDFeSSLXmlSignClass::TDFeSSLXmlSignClass;
};

std::vector<std::string> Partes(const std::string& texto, size_t quantas) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (partes.size() + 1 < quantas) {
    size_t p = texto.find('\0', inicio);
    if (p == std::string::npos) break;
    partes.push_back(texto.substr(inicio, p - inicio));
    inicio = p + 1;
  }
  partes.push_back(texto.substr(inicio));
  partes.resize(quantas);
  return partes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static dfe::TDFeSSL ssl;
  static Textos textos(ssl);
  const uint8_t escolha = data[0];
  const std::string resto(reinterpret_cast<const char*>(data) + 1, size - 1);

  try {
    switch (escolha % 5) {
      case 0: {
        // xml, docElement, IdSignature, IdAttr
        auto a = Partes(resto, 4);
        static const dfe::TSSLDgst kDigests[] = {dfe::dgstSHA1, dfe::dgstSHA256, dfe::dgstSHA512,
                                                 dfe::dgstMD5};
        ssl.SetSSLDgst(kDigests[(escolha >> 3) % 4]);
        std::string r =
            textos.InserirModeloAssinatura(a[0], (escolha & 0x80) != 0, a[1], a[2], a[3]);
        const std::string fim = "</" + a[1] + ">";
        if (r.size() < fim.size() || r.compare(r.size() - fim.size(), fim.size(), fim) != 0)
          Falha("template insertion lost the closing tag");
        if (r.compare(0, a[0].rfind(fim), a[0], 0, a[0].rfind(fim)) != 0)
          Falha("template insertion changed the text before the closing tag");
        break;
      }
      case 1: {
        // signed xml, certificate
        auto a = Partes(resto, 2);
        std::string r = textos.AjustarXMLAssinado(a[0], a[1]);
        // The certificate text goes in as it is given (the back ends give it without breaks).
        if (r.find_first_of("\r\n") != std::string::npos &&
            a[1].find_first_of("\r\n") == std::string::npos)
          Falha("line break left in");
        break;
      }
      case 2: {
        dfe::TSSLDgst d = textos.ObterDigestDoXML(resto);
        if (d != dfe::dgstSHA1 && d != dfe::dgstSHA256 && d != dfe::dgstSHA512)
          Falha("unsupported digest accepted");
        break;
      }
      case 3: {
        // xml, infElement, IdAttr
        auto a = Partes(resto, 3);
        std::string docType = dfe::MontarDocType(a[1], a[2]);
        std::string r = dfe::InserirDocType(a[0], docType);
        if (r.size() != a[0].size() + docType.size()) Falha("DOCTYPE insertion lost text");
        size_t p = r.find(docType);
        if (p == std::string::npos) Falha("DOCTYPE not inserted");
        break;
      }
      case 4: {
        auto a = Partes(resto, 2);
        dfe::TDFeSSL outro;
        dfe::TDFeSSLXmlSignXmlSec xmlsec(outro);
        std::string nome = a[0], ns = a[1];
        xmlsec.AjustarParametrosAssinatura(nome, ns);
        if (nome.find(':') != std::string::npos && a[0].find(':') == std::string::npos)
          Falha("a prefix appeared");
        if (ns.rfind("http://www.w3.org/2000/09/xmldsig#", 0) != 0)
          Falha("namespace lost the XML-Signature URI", ns);
        break;
      }
    }
  } catch (const fiscal::EZefoDFeException&) {
  }
  return 0;
}

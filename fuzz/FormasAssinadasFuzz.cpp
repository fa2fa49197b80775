// libFuzzer target of genuine signed documents: a CT-e with an accented text and an empty
// element, signed once per process, rewritten into equivalent forms chosen by the fuzzer's bytes
// (attribute order and quotes, blanks and line ends inside tags, character references, empty
// elements, CR LF, redundant namespace declarations, place by place). Every verifier must accept
// each form, and the tag reader must read from it what it reads from the document as signed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "fuzz/CTeDeTeste.h"
#include "fuzz/FormasEquivalentes.h"
#include "fuzz/FuzzPki.h"
#include "platform/crypto/OpenSSLInit.h"

namespace {

using ctedeteste::Falha;
using ctedeteste::kCTe;
using ctedeteste::Lido;

struct Ambiente {
  std::unique_ptr<dfe::TDFeSSL> verificadores[3];
  std::string assinado;
  std::string lido;

  Ambiente() {
    crypto::IniciarOpenSSL();
    const std::string pfx = fuzzpki::GerarPFX("1234");
    const dfe::TSSLXmlSignLib libs[] = {dfe::xsLibXml2, dfe::xsXmlSec, dfe::xsMsXml};
    for (size_t i = 0; i < 3; ++i) {
      verificadores[i] = std::make_unique<dfe::TDFeSSL>();
      verificadores[i]->SetSSLCryptLib(dfe::cryOpenSSL);
      verificadores[i]->SetSSLXmlSignLib(libs[i]);
      verificadores[i]->SetDadosPFX(pfx);
      verificadores[i]->SetSenha("1234");
    }
    assinado = verificadores[0]->Assinar(kCTe, "CTe", "infCte");
    lido = Lido(assinado);
    if (lido.rfind("<infCte", 0) != 0) Falha("the signed document does not read", lido);
  }
};

Ambiente& ObterAmbiente() {
  static Ambiente ambiente;
  return ambiente;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Ambiente& amb = ObterAmbiente();
  formas::Opcoes o;
  o.ordem = data[0] & 1;
  o.aspasSimples = data[0] & 2;
  o.brancos = data[0] & 4;
  o.referencias = data[0] & 8;
  o.crlf = data[0] & 16;
  o.vazias = (data[0] >> 5) & 3;
  if (data[0] & 128) o.namespaceRedundante = "http://www.portalfiscal.inf.br/cte";
  // Place by place, the next bit of the input says whether to rewrite there; past its end,
  // nowhere.
  size_t bit = 0;
  const formas::Escolha escolher = [&] {
    const size_t byte = 1 + bit / 8;
    const bool sim = byte < size && ((data[byte] >> (bit % 8)) & 1);
    ++bit;
    return sim;
  };
  const std::string xml = formas::Reescrever(amb.assinado, o, escolher);
  if (xml.empty()) Falha("the signed document is not plain markup");
  for (auto& ssl : amb.verificadores) {
    std::string msg;
    bool ok = false;
    try {
      ok = ssl->VerificarAssinatura(xml, msg, "infCte");
    } catch (const std::exception& e) {
      msg = e.what();
    }
    if (!ok) Falha(("refused: " + msg).c_str(), xml);
  }
  if (Lido(xml) != amb.lido) Falha("reads other values", xml);
  return 0;
}

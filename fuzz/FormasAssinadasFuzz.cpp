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
#include "fiscal/CTe.h"
#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"
#include "fuzz/FormasEquivalentes.h"
#include "fuzz/FuzzPki.h"
#include "platform/crypto/OpenSSLInit.h"

namespace {

constexpr char kCTe[] =
    "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" "
    "Id=\"CTe35180511222333000181570010000001231123456781\"><ide><cUF>35</cUF><cCT>12345678</cCT>"
    "<CFOP>5353</CFOP><natOp>PRESTAÇÃO</natOp><mod>57</mod><serie>1</serie><nCT>123</nCT>"
    "<dhEmi>2018-05-10T10:00:00-03:00</dhEmi><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>1</cDV>"
    "<tpAmb>2</tpAmb><tpCTe>0</tpCTe><procEmi>0</procEmi><verProc>1</verProc>"
    "<cMunEnv>3550308</cMunEnv><xMunEnv>SÃO PAULO</xMunEnv><UFEnv>SP</UFEnv><modal>01</modal>"
    "<tpServ>0</tpServ><cMunIni>3550308</cMunIni><xMunIni>BRASÍLIA</xMunIni><UFIni>SP</UFIni>"
    "<cMunFim>3304557</cMunFim><xMunFim>RIO</xMunFim><UFFim>RJ</UFFim><retira>1</retira>"
    "<indIEToma>1</indIEToma><toma3><toma>0</toma></toma3></ide><compl><xCaracAd></xCaracAd>"
    "<xObs>frágil &amp; nº 2 € 𝄞 &lt;3&gt;</xObs></compl><emit><CNPJ>11222333000181</CNPJ>"
    "<xNome>TESTE</xNome></emit><vPrest><vTPrest>1500.00</vTPrest><vRec>1500.00</vRec>"
    "</vPrest><infCTeNorm><infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC></rodo>"
    "</infModal></infCTeNorm></infCte></CTe>";

void Falha(const char* o_que, const std::string& detalhe = "") {
  std::fprintf(stderr, "%s %s\n", o_que, detalhe.c_str());
  std::abort();
}

// The reader's values, written back by the writer.
std::string Lido(const std::string& xml) {
  try {
    fiscal::TCTe cte;
    fiscal::TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    leitor.LerXml();
    fiscal::TCTeW escritor(cte);
    escritor.GerarXml();
    const std::string& s = escritor.Gerador().ArquivoFormatoXML;
    const size_t a = s.find("<infCte"), b = s.find("</infCte>");
    return a == std::string::npos || b == std::string::npos ? s : s.substr(a, b - a);
  } catch (const std::exception& e) {
    return std::string("(unreadable) ") + e.what();
  }
}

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

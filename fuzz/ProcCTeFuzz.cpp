// libFuzzer target of the processed-document builder given hostile documents and replies, in
// the text mode the services use and in the file modes (the document and a receipt or situation
// reply written to a private temporary folder). The builder raises nothing; it answers True only
// with an empty alert list and a complete cteProc or cteOSProc, and False only with at least one
// alert and nothing built.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fiscal/Gerador.h"
#include "fiscal/ProcCTe.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"

namespace {

[[noreturn]] void Falha(const char* o_que) {
  std::fprintf(stderr, "ProcCTeFuzz: %s\n", o_que);
  std::abort();
}

// One folder per process, removed at exit.
const std::string& Pasta() {
  static const std::string pasta = [] {
    char modelo[] = "/tmp/proccte-fuzz-XXXXXX";
    if (mkdtemp(modelo) == nullptr) Falha("no temporary folder");
    std::string p = modelo;
    static std::string removida;
    removida = p;
    std::atexit([] {
      for (const char* nome : {"/cte.xml", "/reci.xml", "/sit.xml"})
        ::unlink((removida + nome).c_str());
      ::rmdir(removida.c_str());
    });
    return p;
  }();
  return pasta;
}

std::string Gravar(const char* nome, const std::string& conteudo) {
  const std::string caminho = Pasta() + nome;
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << conteudo;
  return caminho;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int modo = fdp.ConsumeIntegralInRange(0, 6);
  const bool identar = fdp.ConsumeBool();
  const int cStat = fdp.ConsumeIntegral<int>();
  const double dhRecbto = fdp.ConsumeFloatingPointInRange<double>(-1000.0, 3000000.0);
  const std::string versao = fdp.ConsumeBool() ? "3.00" : fdp.ConsumeRandomLengthString(6);
  const std::string propriedade = fdp.ConsumeRandomLengthString(60);
  const bool soDocumento = fdp.ConsumeBool();
  const int origemResposta = fdp.ConsumeIntegralInRange(0, 2);
  // The reply (or protocol) first, the document with the rest. A processed document holds both:
  // its protCTe serves as the protocol, and as a receipt or situation reply it is the whole text.
  std::string resposta = origemResposta == 0 ? fdp.ConsumeRandomLengthString(size) : "";
  const std::string documento = fdp.ConsumeRemainingBytesAsString();
  if (origemResposta == 1) resposta = documento;
  if (origemResposta == 2) resposta = fiscal::TextoEntre(documento, "<protCTe", "</protCTe>", true);

  fiscal::TProcCTe proc;
  proc.Gerador().Opcoes().IdentarXML = identar;
  proc.Versao = versao;
  proc.cStat = cStat;
  proc.dhRecbto = dhRecbto;
  proc.nProt = propriedade;
  proc.chCTe = propriedade;
  proc.verAplic = propriedade;
  proc.xMotivo = propriedade;
  proc.digVal = propriedade;

  switch (modo) {
    case 0:
    case 1:
      // The services' way: the signed document and the protocol element of the answer.
      proc.XML_CTe = documento;
      proc.XML_prot = resposta;
      break;
    case 2:
      // Only one of the two: nothing may be built.
      (soDocumento ? proc.XML_CTe : proc.XML_prot) = documento;
      break;
    case 3:
      proc.PathCTe = Gravar("/cte.xml", documento);
      break;
    case 4:
      proc.PathCTe = Gravar("/cte.xml", documento);
      proc.PathRetConsReciCTe = Gravar("/reci.xml", resposta);
      break;
    case 5:
      proc.PathCTe = Gravar("/cte.xml", documento);
      proc.PathRetConsSitCTe = Gravar("/sit.xml", resposta);
      break;
    default:
      // Sources that do not exist.
      proc.PathCTe = Pasta() + "/missing.xml";
      proc.PathRetConsReciCTe = fdp.ConsumeBool() ? Pasta() + "/missing-reci.xml" : "";
      break;
  }

  const bool ok = proc.GerarXML();
  const fiscal::TGerador& g = proc.Gerador();
  const std::string& xml = g.ArquivoFormatoXML;
  if (ok) {
    if (g.ListaDeAlertas.Count() != 0) Falha("True with alerts");
    if (xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0) != 0)
      Falha("no declaration first");
    std::string fim = xml;
    while (!fim.empty() && (fim.back() == '\r' || fim.back() == '\n' || fim.back() == ' '))
      fim.pop_back();
    // The envelope is the document's prefix's ("</cte:cteProc>") or unprefixed.
    const size_t ultimo = fim.rfind("</");
    std::string envelope = ultimo == std::string::npos ? "" : fim.substr(ultimo + 2);
    if (const size_t dois = envelope.find(':'); dois != std::string::npos)
      envelope.erase(0, dois + 1);
    if (envelope != "cteProc>" && envelope != "cteOSProc>")
      Falha("the processed document is not closed");
    // Under a prefixed envelope the protocol may declare the namespace it inherited.
    std::string protocolo = proc.XML_prot;
    const fiscal::TagDeElemento prot = fiscal::InicioDeElemento(protocolo, "protCTe");
    if (xml.find(protocolo) == std::string::npos && prot.Achada())
      protocolo.insert(prot.pos + prot.tamanho, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
    if (proc.XML_prot.empty() || xml.find(protocolo) == std::string::npos)
      Falha("the protocol is not in the processed document");
    // The element is copied as it stands: its attributes in any order, blanks of any kind, under
    // a prefix or not.
    if (!fiscal::InicioDeElemento(xml, "CTe").Achada() &&
        !fiscal::InicioDeElemento(xml, "CTeOS").Achada())
      Falha("no document element");
  } else {
    if (g.ListaDeAlertas.Count() == 0) Falha("False without an alert");
    if (!xml.empty()) Falha("False with output");
  }
  return 0;
}

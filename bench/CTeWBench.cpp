// Writing a complete CT-e from its model, beside libxml2 serialising the tree of the same
// document, in the same run: documents per second of each and their ratio.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "fiscal/CTeW.h"
#include "fiscal/TimeZone.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace {

using fiscal::TCTe;
using fiscal::TCTeW;

// The document every benchmark works on: the complete road CT-e, unsigned (the signature
// element is another builder's work and keeps state of its own between calls).
struct TDocumento {
  TCTe cte;
  std::string xml;

  TDocumento() {
    fiscal::ConfFusoHorario().SetModoDeteccao(fiscal::tzManual);
    fiscal::ConfFusoHorario().SetTimeZoneStr("-03:00");
    fiscal::test::PreencherCTeRodo(cte);
    TCTeW escritor(cte);
    escritor.GerarXml();
    xml = escritor.Gerador().ArquivoFormatoXML;
  }
};

TDocumento& Documento() {
  static TDocumento documento;
  return documento;
}

void BM_CTeW_GerarXml(benchmark::State& state) {
  TDocumento& doc = Documento();
  TCTeW escritor(doc.cte);
  size_t bytes = 0;
  for (auto _ : state) {
    if (!escritor.GerarXml()) state.SkipWithError("the document recorded alerts");
    bytes += escritor.Gerador().ArquivoFormatoXML.size();
    benchmark::DoNotOptimize(escritor.Gerador().ArquivoFormatoXML.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CTeW_GerarXml);

void BM_Libxml2_DocDumpMemory(benchmark::State& state) {
  const std::string& xml = Documento().xml;
  xmlDocPtr arvore =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "cte.xml", "UTF-8", XML_PARSE_NONET);
  if (!arvore) {
    state.SkipWithError("libxml2 could not read the document");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    xmlChar* texto = nullptr;
    int tamanho = 0;
    xmlDocDumpMemory(arvore, &texto, &tamanho);
    bytes += static_cast<size_t>(tamanho);
    benchmark::DoNotOptimize(texto);
    xmlFree(texto);
  }
  xmlFreeDoc(arvore);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Libxml2_DocDumpMemory);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double ctew = relatorio.Taxa("BM_CTeW_GerarXml");
  const double libxml2 = relatorio.Taxa("BM_Libxml2_DocDumpMemory");
  if (ctew > 0 && libxml2 > 0)
    std::printf(
        "CT-e writer: %.0f documents/s (%zu bytes each); libxml2 xmlDocDumpMemory of the same "
        "document: %.0f documents/s; ratio writer/libxml2 = %.3f\n",
        ctew, Documento().xml.size(), libxml2, ctew / libxml2);
  benchmark::Shutdown();
  return 0;
}

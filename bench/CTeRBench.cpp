// Reading a complete processed CT-e into a fresh model, beside libxml2 parsing the same text
// into its tree, in the same run: documents per second of each and the reader's time as a
// multiple of libxml2's.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "fiscal/CTeR.h"

namespace {

const std::string& Documento() {
  static const std::string xml = [] {
    std::ifstream in(std::string(TRELM_SOURCE_DIR) +
                     "/tests/fiscal/fixtures/cter/cte300_rodo_proc.xml");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return xml;
}

// Seconds per document of the libxml2 run, for the ratio of the reader's run.
double segundosLibxml2 = 0;

template <class F>
double SegundosPorDocumento(benchmark::State& state, F ler) {
  using Relogio = std::chrono::steady_clock;
  const auto inicio = Relogio::now();
  for (auto _ : state) ler();
  const std::chrono::duration<double> total = Relogio::now() - inicio;
  const double porDocumento = total.count() / static_cast<double>(state.iterations());
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Documento().size()));
  return porDocumento;
}

void BM_Libxml2_xmlReadMemory(benchmark::State& state) {
  const std::string& xml = Documento();
  if (xml.empty()) return state.SkipWithError("fixture not found");
  segundosLibxml2 = SegundosPorDocumento(state, [&] {
    xmlDocPtr arvore = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "cte.xml", nullptr,
                                     XML_PARSE_NONET);
    benchmark::DoNotOptimize(arvore);
    xmlFreeDoc(arvore);
  });
}
BENCHMARK(BM_Libxml2_xmlReadMemory);

void BM_CTeR_LerXml(benchmark::State& state) {
  const std::string& xml = Documento();
  if (xml.empty()) return state.SkipWithError("fixture not found");
  const double segundos = SegundosPorDocumento(state, [&] {
    fiscal::TCTe cte;
    fiscal::TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    leitor.LerXml();
    benchmark::DoNotOptimize(cte.infCTeNorm().infDoc().infNFe().Count());
  });
  if (segundosLibxml2 > 0) state.counters["x_libxml2_time"] = segundos / segundosLibxml2;
}
BENCHMARK(BM_CTeR_LerXml);

}  // namespace

BENCHMARK_MAIN();

// A consultation answer holding 100,000 and 200,000 processed events, treated by the
// consultation service (answer separated from its envelope, read, events kept, the document
// updated), beside libxml2 parsing the same text into its tree, in the same run. Reported per
// size: the service's time and peak memory as multiples of libxml2's, and its peak memory per
// byte of answer; both stay flat from one size to the other when the service grows linearly.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "platform/rtl/DateTime.h"

// ---- peak memory: every C++ allocation of the process, and libxml2's through its hooks ----

namespace {

std::atomic<size_t> gAtual{0}, gPico{0};

void Contar(size_t n) {
  const size_t agora = gAtual.fetch_add(n) + n;
  size_t pico = gPico.load();
  while (agora > pico && !gPico.compare_exchange_weak(pico, agora)) {
  }
}

// Counted by the size the allocator gave. Never inlined into the replaced operators, so the
// compiler does not pair a free with the operator new it sees at the call site.
[[gnu::noinline]] void* Alocar(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) Contar(malloc_usable_size(p));
  return p;
}

[[gnu::noinline]] void Liberar(void* p) {
  if (p == nullptr) return;
  gAtual.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

[[gnu::noinline]] void* Realocar(void* p, size_t n) {
  const size_t antes = p == nullptr ? 0 : malloc_usable_size(p);
  void* r = std::realloc(p, n == 0 ? 1 : n);
  if (r == nullptr) return nullptr;
  gAtual.fetch_sub(antes);
  Contar(malloc_usable_size(r));
  return r;
}

char* Duplicar(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* d = static_cast<char*>(Alocar(n));
  if (d != nullptr) std::memcpy(d, s, n);
  return d;
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Alocar(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Alocar(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  Liberar(p);
}
void operator delete[](void* p) noexcept {
  Liberar(p);
}
void operator delete(void* p, size_t) noexcept {
  Liberar(p);
}
void operator delete[](void* p, size_t) noexcept {
  Liberar(p);
}

namespace {

// The peak of allocated bytes above what was allocated when the object was made.
class PicoDeMemoria {
 public:
  PicoDeMemoria() : base_(gAtual.load()) { gPico.store(base_); }
  size_t Bytes() const { return gPico.load() - base_; }

 private:
  size_t base_;
};

const std::string kChave = fiscal::ComporChaveAcesso(
    35, "11222333000181", 1, rtl::EncodeDate(2018, 12, 1), 123, 1, 12345678, 57);

// The answer with `n` processed events, in its SOAP envelope (about 330 bytes an event).
const std::string& Resposta(int n) {
  static std::map<int, std::string> feitas;
  std::string& r = feitas[n];
  if (!r.empty()) return r;
  r = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<cteConsultaCTResult><retConsSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" "
      "versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>100</cStat><xMotivo>ok"
      "</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\"><infProt Id=\"CTe1\"><tpAmb>2</tpAmb>"
      "<chCTe>" +
      kChave +
      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>1</nProt><cStat>100</cStat>"
      "<xMotivo>ok</xMotivo></infProt></protCTe>";
  for (int i = 0; i < n; ++i)
    r += "<procEventoCTe versao=\"3.00\"><procEventoCTe><eventoCTe><infEvento Id=\"ID" +
         std::to_string(i) + "\"><chCTe>" + kChave +
         "</chCTe><tpEvento>110110</tpEvento></infEvento></eventoCTe><retEventoCTe><infEvento>"
         "<cStat>135</cStat><tpEvento>110110</tpEvento><nProt>" +
         std::to_string(i) + "</nProt></infEvento></retEventoCTe></procEventoCTe></procEventoCTe>";
  r += "</retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
  return r;
}

// The consultation service answered by the benchmark's text instead of a server.
class ConsultaRoteirizada : public cte::TCTeConsulta {
 public:
  using TCTeConsulta::TCTeConsulta;
  const std::string* resposta = nullptr;

 protected:
  void TransmitirDados() override { RetornoWS = *resposta; }
};

// A component that finds the service in a table of its own, with the empty request schema
// that fixes the version, in a folder removed at the end.
struct Ambiente {
  std::filesystem::path pasta;
  std::unique_ptr<cte::TZefoCTe> componente = dfe::CriarComponente<cte::TZefoCTe>();
  std::unique_ptr<ConsultaRoteirizada> consulta;

  Ambiente() {
    std::string modelo = (std::filesystem::temp_directory_path() / "consulta-bench-XXXXXX");
    if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp");
    pasta = modelo;
    std::filesystem::create_directories(pasta / "xsd");
    std::ofstream(pasta / "xsd" / "consSitCTe_v3.00.xsd").flush();
    std::ofstream(pasta / "servicos.ini")
        << "[CTe_SP_P]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n"
           "[CTe_SP_H]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n";
    cte::TConfiguracoesCTe& c = componente->Configuracoes();
    c.Arquivos().SetIniServicos((pasta / "servicos.ini").string());
    c.Arquivos().SetPathSchemas((pasta / "xsd").string());
    c.Arquivos().SetPathSalvar((pasta / "docs").string());
    c.Arquivos().Salvar = false;
    c.Geral().Salvar = false;
    c.Geral().SetVersaoDF(fiscal::ve300);
    cte::Conhecimento& doc = componente->Conhecimentos().Add();
    doc.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" +
                       kChave + "\" versao=\"3.00\"/></CTe>");
    doc.CTe().infCTe().Id = "CTe" + kChave;
    consulta = cte::CriarServico<ConsultaRoteirizada>(*componente, componente->Conhecimentos());
    consulta->SetCTeChave(kChave);
  }
  ~Ambiente() {
    consulta.reset();
    componente.reset();
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }
};

struct Medida {
  double segundos = 0;
  double bytesPico = 0;
};
std::map<int, Medida> gLibxml2;

template <class F>
Medida Medir(benchmark::State& state, const std::string& texto, F tratar) {
  using Relogio = std::chrono::steady_clock;
  Medida m;
  double total = 0;
  for (auto _ : state) {
    PicoDeMemoria pico;
    const auto inicio = Relogio::now();
    tratar();
    total += std::chrono::duration<double>(Relogio::now() - inicio).count();
    m.bytesPico = std::max(m.bytesPico, static_cast<double>(pico.Bytes()));
  }
  m.segundos = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texto.size()));
  state.counters["answer_MB"] = static_cast<double>(texto.size()) / 1e6;
  state.counters["peak_MB"] = m.bytesPico / 1e6;
  state.counters["peak_per_byte"] = m.bytesPico / static_cast<double>(texto.size());
  return m;
}

void BM_Libxml2_xmlReadMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string& xml = Resposta(n);
  gLibxml2[n] = Medir(state, xml, [&] {
    xmlDocPtr arvore = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "r.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(arvore);
    xmlFreeDoc(arvore);
  });
}
BENCHMARK(BM_Libxml2_xmlReadMemory)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_Consulta_TratarResposta(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string& xml = Resposta(n);
  Ambiente ambiente;
  ambiente.consulta->resposta = &xml;
  int eventos = 0;
  const Medida m = Medir(state, xml, [&] {
    if (!ambiente.consulta->Executar()) state.SkipWithError("the consultation failed");
    eventos = ambiente.consulta->procEventoCTe().Count();
  });
  state.counters["events_kept"] = eventos;
  const Medida& ref = gLibxml2[n];
  if (ref.segundos > 0) state.counters["x_libxml2_time"] = m.segundos / ref.segundos;
  if (ref.bytesPico > 0) state.counters["x_libxml2_peak"] = m.bytesPico / ref.bytesPico;
}
BENCHMARK(BM_Consulta_TratarResposta)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before any other call of libxml2, so that every block it frees went through the hooks.
  xmlMemSetup(Liberar, Alocar, Realocar, Duplicar);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

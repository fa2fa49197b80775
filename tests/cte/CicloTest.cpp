// The whole issuing cycle against the local tax-authority simulator, through the component and
// its linked printer: status, a road CT-e signed, validated, sent, polled and printed, consulted,
// cancelled, consulted again, a number range voided, and the distribution of what was
// authorised. Every saved file is judged by the official schemas and xmlsec1, every PDF by
// poppler and zbar, every request by the simulator's own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/Consulta.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/EnvEvento.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/StatusServico.h"
#include "fiscal/TextUtil.h"
#include "platform/report/Printer.h"
#include "platform/rtl/Clock.h"
#include "reports/ZefoCTeDACTeRL.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

std::string TextoPdf(const std::string& pdf) {
  return RunCommand("pdftotext -layout " + Quote(pdf) + " -", testsupport::Stderr::Discard).output;
}

std::string BarrasPdf(const testsupport::ScratchDir& pasta, const std::string& pdf) {
  const std::string png = pasta / "pagina";
  return RunCommand("pdftoppm -png -r 200 -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(png) +
                        " && zbarimg --raw -q -Sdisable -Scode128.enable " + Quote(png + ".png"),
                    testsupport::Stderr::Discard)
      .output;
}

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// Every saved file of that name under the folder holds exactly these bytes, and there is one.
::testing::AssertionResult SalvoComo(const fs::path& pasta, const std::string& nome,
                                     const std::string& bytes) {
  int achados = 0;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    if (!e.is_regular_file() || e.path().filename() != nome) continue;
    if (testsupport::ReadFile(e.path()) != bytes)
      return ::testing::AssertionFailure() << e.path() << " differs";
    ++achados;
  }
  if (achados == 0) return ::testing::AssertionFailure() << nome << " not saved";
  return ::testing::AssertionSuccess();
}

struct Ciclo : teste::ComSimulador {
  std::unique_ptr<rtl::ISleeper> sonoAnterior;
  std::unique_ptr<report::IPrintSink> sinkAnterior;
  report::TRecordingSink* sink = nullptr;
  reports::TZefoCTeDACTeRL impressora;

  void SetUp() override {
    teste::ComSimulador::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sonoAnterior = rtl::SetSleeper(std::make_unique<teste::SemEspera>());
    auto gravador = std::make_unique<report::TRecordingSink>();
    sink = gravador.get();
    sinkAnterior = report::SetPrintSink(std::move(gravador));
    comp.Conf().Arquivos().SetPathSalvar(comp.pasta / "salvos");
    impressora.SetPathPDF(comp.pasta / "pdf");
    fs::create_directories(comp.pasta / "pdf");
    impressora.MostrarPreview = false;
    impressora.PrintDialog = false;
    impressora.Sistema = "TrelmCTe";
    comp.cte->SetDACTE(&impressora);
  }
  void TearDown() override {
    if (sink) report::SetPrintSink(std::move(sinkAnterior));
    if (sonoAnterior) rtl::SetSleeper(std::move(sonoAnterior));
  }
  void Valido(const std::string& xml, const std::string& schema, const std::string& assinado) {
    std::string saida;
    EXPECT_TRUE(teste::ValidaNoSchema(xml, schema, saida)) << schema << "\n" << saida;
    EXPECT_TRUE(teste::AssinaturaConfere(xml, assinado, saida)) << assinado << "\n" << saida;
  }
};

TEST_F(Ciclo, DoStatusADistribuicao) {
  // Status.
  TCTeStatusServico& status = comp.cte->WebServices().StatusServico();
  ASSERT_TRUE(status.Executar()) << status.Msg;
  EXPECT_EQ(status.cStat, 107);

  // A road CT-e generated, signed and validated, sent: received, still processing, processed.
  Conhecimento& c = Novo(1, 35, false);
  c.Assinar();
  c.Validar();
  sim->Controlar("/falhas", R"({"tipo": "processando", "n": 1})");
  ASSERT_TRUE(comp.cte->Enviar("1", true));
  std::vector<std::string> servicos;
  std::vector<int> estados;
  for (const auto& r : sim->Registro()) {
    servicos.push_back(r["servico"].text);
    estados.push_back(static_cast<int>(r["cStat"].number));
  }
  EXPECT_EQ(servicos, (std::vector<std::string>{"CteStatusServico", "CteRecepcao", "CteRetRecepcao",
                                                "CteRetRecepcao"}));
  EXPECT_EQ(estados, (std::vector<int>{107, 103, 105, 104}));
  ASSERT_TRUE(c.Confirmado());
  const std::string chave = c.NumID();
  const std::string proc = Salvo(c);
  Valido(proc, "procCTe_v3.00.xsd", "infCte");
  // Printed once, to the headless sink.
  ASSERT_EQ(sink->Jobs.size(), 1u);
  EXPECT_EQ(sink->Jobs[0].JobKind, report::TPrintJob::Kind::Print);

  // Its DACTE as PDF: the protocol and a key that reads back.
  impressora.ImprimirDACTEPDF(nullptr);
  const std::string dacte = comp.pasta / ("pdf/" + chave + "-cte.pdf");
  const std::string texto = TextoPdf(dacte);
  EXPECT_TRUE(Contem(texto, c.CTe().procCTe().nProt)) << texto;
  EXPECT_TRUE(Contem(texto, "PROTOCOLO DE AUTORIZAÇÃO DE USO")) << texto;
  EXPECT_TRUE(Contem(BarrasPdf(comp.pasta, dacte), chave));

  // Consulted: authorised.
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(comp.cte->WebServices().Consulta().cStat, 100);

  // Cancelled: the processed event saved, valid and signed, and its report.
  ASSERT_TRUE(comp.cte->Cancelamento("Erro na digitação do valor do frete", 2));
  EXPECT_EQ(comp.cte->WebServices().EnvEvento().cStat, 135);
  ASSERT_EQ(comp.cte->EventoCTe().Evento.Count(), 1);
  const TInfEventoCollectionItem& evento = comp.cte->EventoCTe().Evento.Items(0);
  const std::string procEvento = testsupport::ReadFile(evento.RetInfEvento.NomeArquivo);
  Valido(procEvento, "procEventoCTe_v3.00.xsd", "infEvento");
  comp.cte->ImprimirEventoPDF();
  const std::string idEvento = fiscal::ExtrairDigitos(evento.InfEvento.Id);
  const std::string textoEvento = TextoPdf(comp.pasta / ("pdf/" + idEvento + "-procEventoCTe.pdf"));
  for (const std::string& t : {std::string("CANCELAMENTO"), std::string("135 - "),
                               evento.RetInfEvento.nProt, std::string("EMITENTE")})
    EXPECT_TRUE(Contem(textoEvento, t)) << t << "\n" << textoEvento;

  // Consulted again: cancelled.
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(comp.cte->WebServices().Consulta().cStat, 101);

  // Numbers 10 to 20 voided: the pair saved, valid and signed, read back and printed.
  const std::string cnpj = c.CTe().emit().CNPJ;
  ASSERT_TRUE(comp.cte->Inutilizar(cnpj, "Numeração pulada por falha do sistema", 26, 1, 10, 20));
  TCTeInutilizacao& inu = comp.cte->WebServices().Inutilizacao();
  EXPECT_EQ(inu.cStat, 102);
  const std::string par = testsupport::ReadFile(inu.NomeArquivo);
  Valido(par, "procInutCTe_v3.00.xsd", "infInut");
  ASSERT_TRUE(comp.cte->InutCTe().LerXML(inu.NomeArquivo));
  comp.cte->ImprimirInutilizacaoPDF();
  const std::string textoInut =
      TextoPdf(comp.pasta / ("pdf/" + fiscal::ExtrairDigitos(inu.ID) + "-procInutCTe.pdf"));
  for (const std::string& t :
       {std::string("10 a 20"), inu.Protocolo, std::string("HOMOLOGAÇÃO - SEM VALOR FISCAL")})
    EXPECT_TRUE(Contem(textoInut, t)) << t << "\n" << textoInut;

  // Distribution: the event the simulator queued at the cancellation, then the processed
  // document, saved byte for byte as packed.
  sim->Controlar("/estado", "{\"distribuicao\": [{\"schema\": \"procCTe_v3.00.xsd\", \"xml\": " +
                                testsupport::JsonQuote(proc) + "}]}");
  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, cnpj, "0"));
  const TRetDistDFeInt& dist = comp.cte->WebServices().DistribuicaoDFe().retDistDFeInt();
  ASSERT_EQ(dist.docZip.Count(), 2u);
  EXPECT_EQ(dist.docZip.Items(0).schema, fiscal::schprocEventoCTe);
  EXPECT_EQ(dist.docZip.Items(1).schema, fiscal::schprocCTe);
  EXPECT_EQ(dist.docZip.Items(1).XML, proc);
  EXPECT_TRUE(
      SalvoComo(comp.pasta.Path(), idEvento + "-procEventoCTe.xml", procEvento) ||
      SalvoComo(comp.pasta.Path(), idEvento + "-procEventoCTe.xml", dist.docZip.Items(0).XML));
  Valido(dist.docZip.Items(0).XML, "procEventoCTe_v3.00.xsd", "infEvento");

  // Every request met the schemas and its signatures verified.
  for (const auto& r : sim->Registro())
    EXPECT_EQ(r["resultado"].text, "atendido") << r["servico"].text << " " << r["detalhe"].text;
}

}  // namespace
}  // namespace cte

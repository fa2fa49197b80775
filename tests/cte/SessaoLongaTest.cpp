// A workstation keeps its component all day: what it repeats (documents loaded and cleared,
// signed, validated and checked, the DACTE made as PDF, a service asked through its HTTP client)
// must leave nothing behind that grows with each round: neither heap nor open files. Each cycle
// runs a few rounds to fill what may be cached, then four times as many, whose growth must stay
// within a margin far below what one leaked document, schema or connection a round would cost.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "SimuladorTeste.h"
#include "cte/EventoCTe.h"
#include "cte/StatusServico.h"
#include "platform/report/Printer.h"
#include "platform/report/Render.h"
#include "platform/rtl/Clock.h"
#include "reports/ZefoCTeDACTeRL.h"
#include "tests/support/Growth.h"

namespace cte {
namespace {

constexpr int kAquecimento = 3;

struct SessaoLonga : teste::ComSimulador {
  std::string assinado;  // a signed road CT-e, as read from another system's file

  void SetUp() override {
    teste::ComSimulador::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    comp.Conf().Arquivos().Salvar = false;
    comp.Conf().Geral().Salvar = false;
    comp.cte->OnGerarLog = nullptr;  // the fixture's own record of the lines would grow
    assinado = Novo(1).XMLAssinado();
    comp.cte->Conhecimentos().Clear();
    ASSERT_FALSE(assinado.empty());
  }

  // The cycle's rounds in a child of their own: the simulator's records, read from its pipe by
  // a thread of this process, are not counted.
  template <typename F>
  void Medir(long long bytes, F&& ciclo, int aquecimento = kAquecimento) {
    const int rodadas = 4 * aquecimento;
    const auto r = testsupport::GrowthInChild(aquecimento, rodadas, ciclo);
    ASSERT_EQ(r.Failure, "");
    EXPECT_LT(r.Growth.Bytes, bytes) << "heap growth over " << rodadas << " rounds";
    EXPECT_EQ(r.Growth.FileDescriptors, 0) << "descriptors left open over " << rodadas << " rounds";
  }
};

// A signed document weighs some 10 KB in text and its model; one kept a round would pass 100 KB
// over the rounds.
constexpr long long kMargem = 64 * 1024;

TEST_F(SessaoLonga, DocumentsLoadedAndClearedLeaveNothingBehind) {
  TConhecimentos& docs = comp.cte->Conhecimentos();
  Medir(kMargem, [&] {
    ASSERT_TRUE(docs.LoadFromString(assinado));
    ASSERT_EQ(docs.Count(), 1);
    docs.Clear();
  });
  const std::string arquivo = comp.pasta / "outro-sistema-cte.xml";
  testsupport::WriteFile(arquivo, assinado);
  Medir(kMargem, [&] {
    ASSERT_TRUE(docs.LoadFromFile(arquivo));
    ASSERT_EQ(docs.Items(0).NomeArq(), arquivo);
    docs.Clear();
  });
}

TEST_F(SessaoLonga, SigningValidatingAndCheckingLeaveNothingBehind) {
  TConhecimentos& docs = comp.cte->Conhecimentos();
  int n = 1;
  const struct {
    dfe::TSSLCryptLib cripto;
    dfe::TSSLXmlSignLib assinador;
  } libs[] = {{dfe::cryOpenSSL, dfe::xsLibXml2},
              {dfe::cryOpenSSL, dfe::xsXmlSec},
              {dfe::cryWinCrypt, dfe::xsMsXml}};
  for (const auto& lib : libs) {
    SCOPED_TRACE(std::to_string(lib.cripto) + "/" + std::to_string(lib.assinador));
    comp.Conf().Geral().SetSSLCryptLib(lib.cripto);
    comp.Conf().Geral().SetSSLXmlSignLib(lib.assinador);
    Medir(kMargem, [&] {
      Conhecimento& c = Novo(++n, 35, false);
      c.Assinar();
      c.Validar();
      ASSERT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
      docs.Clear();
    });
  }
}

TEST_F(SessaoLonga, ValidatingALoadedDocumentParsesItsSchemasOnce) {
  TConhecimentos& docs = comp.cte->Conhecimentos();
  ASSERT_TRUE(docs.LoadFromString(assinado));
  // A compiled schema package weighs megabytes; one parsed again and kept a round would show.
  Medir(kMargem, [&] {
    docs.Items(0).Validar();
    ASSERT_TRUE(docs.Items(0).ValidarRegrasdeNegocios()) << docs.Items(0).ErroRegrasdeNegocios();
  });
}

TEST_F(SessaoLonga, StatusAskedOfTheServiceLeavesNoConnectionBehind) {
  TCTeStatusServico& status = comp.cte->WebServices().StatusServico();
  for (dfe::TSSLHttpLib lib :
       {dfe::httpOpenSSL, dfe::httpWinINet, dfe::httpWinHttp, dfe::httpIndy}) {
    SCOPED_TRACE(lib);
    comp.Conf().Geral().SetSSLHttpLib(lib);
    Medir(kMargem, [&] {
      ASSERT_TRUE(status.Executar()) << status.Msg;
      ASSERT_EQ(status.cStat, 107);
    });
  }
}

TEST_F(SessaoLonga, SendingConsultingAndCancellingLeaveNothingBehind) {
  auto sonoAnterior = rtl::SetSleeper(std::make_unique<teste::SemEspera>());
  comp.Conf().Arquivos().Salvar = true;
  TConhecimentos& docs = comp.cte->Conhecimentos();
  int n = 1;
  Medir(
      kMargem,
      [&] {
        Novo(++n);
        ASSERT_TRUE(comp.cte->Enviar("1", false));
        ASSERT_TRUE(docs.Items(0).Confirmado()) << docs.Items(0).Msg();
        ASSERT_TRUE(comp.cte->Consultar());
        ASSERT_TRUE(comp.cte->Cancelamento("Erro na digitação do valor do frete", 2));
        comp.cte->EventoCTe().Evento.Clear();
        docs.Clear();
      },
      2);
  rtl::SetSleeper(std::move(sonoAnterior));
}

// The ways each of them fails, repeated: what was taken before the failure goes back.
TEST_F(SessaoLonga, FailuresLeaveNothingBehind) {
  TConhecimentos& docs = comp.cte->Conhecimentos();
  const auto falha = [](const std::function<void()>& f) {
    EXPECT_NE(teste::Erro(f), "no exception");
  };
  {
    SCOPED_TRACE("a document the reader refuses");
    std::string semId = assinado;
    semId.replace(semId.find(" Id=\"CTe"), 4, " Xd=");
    Medir(kMargem, [&] {
      falha([&] { docs.LoadFromString(semId); });
      ASSERT_EQ(docs.Count(), 0);
    });
  }
  {
    SCOPED_TRACE("a document its schema refuses");
    std::string recusado = assinado;
    recusado.insert(recusado.find("<ide>") + 5, "<estranho>1</estranho>");
    ASSERT_TRUE(docs.LoadFromString(recusado));
    Medir(kMargem, [&] {
      falha([&] { docs.Items(0).Validar(); });
      ASSERT_NE(docs.Items(0).ErroValidacaoCompleto().find("estranho"), std::string::npos)
          << docs.Items(0).ErroValidacaoCompleto();
    });
    docs.Clear();
  }
  {
    SCOPED_TRACE("a certificate whose password is wrong");
    comp.Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/ee_cn_aes.pfx");
    comp.Conf().Certificados().SetSenha("errada");
    int n = 1;
    Medir(kMargem, [&] {
      falha([&] { Novo(++n, 35, false).Assinar(); });
      docs.Clear();
    });
  }
}

TEST_F(SessaoLonga, ServiceThatDoesNotAnswerLeavesNoConnectionBehind) {
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCTe_v3.00.xsd");
  TCTeStatusServico& status = comp.cte->WebServices().StatusServico();
  for (dfe::TSSLHttpLib lib :
       {dfe::httpOpenSSL, dfe::httpWinINet, dfe::httpWinHttp, dfe::httpIndy}) {
    SCOPED_TRACE(lib);
    comp.Conf().Geral().SetSSLHttpLib(lib);
    Medir(kMargem, [&] { EXPECT_NE(teste::Erro([&] { status.Executar(); }), "no exception"); });
  }
}

TEST_F(SessaoLonga, DacteMadeAsPdfLeavesNoSurfaceOrFileBehind) {
  reports::TZefoCTeDACTeRL impressora;
  impressora.SetPathPDF(comp.pasta / "pdf");
  std::filesystem::create_directories(comp.pasta / "pdf");
  impressora.MostrarPreview = false;
  impressora.PrintDialog = false;
  // A logo, drawn by the report layer itself, decoded at each print.
  report::TPage quadro{40, 30, {}};
  quadro.Add(report::TRectItem{{5, 5, 30, 20}, 1, true, 0x204080, 0x204080});
  impressora.Logo = comp.pasta / "logo.png";
  report::SavePageToPNG(quadro, impressora.Logo, 96);
  comp.cte->SetDACTE(&impressora);
  TConhecimentos& docs = comp.cte->Conhecimentos();
  ASSERT_TRUE(docs.LoadFromString(assinado));
  const std::string pdf = comp.pasta / ("pdf/" + docs.Items(0).NumID() + "-cte.pdf");
  // A page's surfaces and layouts weigh hundreds of kilobytes.
  for (fiscal::TpcnTamanhoPapel papel : {fiscal::tpA4, fiscal::tpA5}) {
    SCOPED_TRACE(papel);
    impressora.TamanhoPapel = papel;
    Medir(kMargem, [&] {
      std::filesystem::remove(pdf);
      docs.Items(0).ImprimirPDF();
      ASSERT_TRUE(std::filesystem::exists(pdf));
    });
  }
  comp.cte->SetDACTE(nullptr);
}

}  // namespace
}  // namespace cte

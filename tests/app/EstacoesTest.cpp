// Several workstations on one database file, each data module in a process of its own: both
// starting at once on a machine without the file, rows posted by one seen by the other, a row
// the other has locked refused with the engine's error (in a box, from the window's navigator),
// and the file still serving after one of them is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/Caminhos.h"
#include "app/Configuracao.h"

#include "platform/widgets/DBNavigator.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/support/Worker.h"

namespace formulario {
namespace {

namespace fs = std::filesystem;
using testsupport::WorkerProcess;

std::unique_ptr<WorkerProcess> Estacao() {
  return std::make_unique<WorkerProcess>(std::vector<std::string>{TRELM_DM1_WORKER});
}

TEST(Estacoes, DuasEstacoesNoMesmoArquivoVeemAsLinhasUmaDaOutraERespeitamOsBloqueios) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "Dados/TrelmCTe.qor";
  auto a = Estacao();
  auto b = Estacao();
  // Both start at once where there is no file: one makes it, and both use that one.
  a->Send("abrir " + arquivo);
  b->Send("abrir " + arquivo);
  EXPECT_EQ(a->ReadLine(), "ok");
  EXPECT_EQ(b->ReadLine(), "ok");
  std::vector<std::string> naPasta;
  for (const auto& e : fs::directory_iterator(pasta.Path() / "Dados"))
    naPasta.push_back(e.path().filename().string());
  EXPECT_EQ(naPasta, std::vector<std::string>{"TrelmCTe.qor"});
  EXPECT_EQ(a->Ok("municipios"), "5570");
  EXPECT_EQ(b->Ok("municipios"), "5570");

  // Rows posted by one are seen by the other.
  a->Ok("incluir Moto CPF=11144477735 Nome=JOSE");
  EXPECT_EQ(b->Ok("linhas Moto Nome"), "JOSE");
  b->Ok("incluir Moto CPF=52998224725 Nome=MARIA");
  EXPECT_EQ(a->Ok("linhas Moto Nome"), "JOSE,MARIA");
  b->Ok("pfpj CNPJCPF=33000167000101 RazaoSocial=ALFA_CARGAS");
  EXPECT_EQ(a->Ok("pfpjlinhas"), "ALFA_CARGAS");

  // A row being edited by one is refused to the other with the engine's error.
  a->Ok("editar Moto CPF=11144477735");
  a->Ok("por Moto Nome=JOSE_A");
  const std::string recusa = b->Call("editar Moto CPF=11144477735");
  EXPECT_EQ(recusa.rfind("err Qor Engine Error # ", 0), 0u) << recusa;
  b->Ok("cancelar Moto");
  // Other rows stay free.
  b->Ok("editar Moto CPF=52998224725");
  b->Ok("por Moto Nome=MARIA_B");
  b->Ok("gravar Moto");

  // Killed while it holds the row: the other goes on and gets the row.
  a->Kill();
  b->Ok("editar Moto CPF=11144477735");
  b->Ok("por Moto Nome=JOSE_B");
  b->Ok("gravar Moto");
  EXPECT_EQ(b->Ok("linhas Moto Nome"), "JOSE_B,MARIA_B");
  // And the file opens for the next start, with every posted row.
  auto c = Estacao();
  c->Ok("abrir " + arquivo);
  EXPECT_EQ(c->Ok("linhas Moto Nome"), "JOSE_B,MARIA_B");
  EXPECT_EQ(c->Ok("pfpjlinhas"), "ALFA_CARGAS");
  EXPECT_EQ(c->Ok("municipios"), "5570");
  c->Ok("incluir Moto CPF=98765432100 Nome=ANA");
  EXPECT_EQ(b->Ok("linhas Moto Nome"), "JOSE_B,MARIA_B,ANA");
  EXPECT_EQ(b->Stop(), 0);
  EXPECT_EQ(c->Stop(), 0);
}

// A first start killed while it builds the file leaves no half-made file under the real name:
// the next start makes a whole one (or finds the whole one the first had put in place).
TEST(Estacoes, UmaPrimeiraPartidaInterrompidaNaoDeixaArquivoPelaMetade) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "Dados/TrelmCTe.qor";
  for (int espera : {50, 250, 600}) {
    SCOPED_TRACE(espera);
    fs::remove_all(pasta.Path() / "Dados");
    auto a = Estacao();
    a->Send("abrir " + arquivo);
    std::string linha;
    a->TryReadLine(linha, std::chrono::milliseconds(espera));
    a->Kill();
    auto b = Estacao();
    b->Ok("abrir " + arquivo);
    EXPECT_EQ(b->Ok("municipios"), "5570");
    EXPECT_EQ(b->Ok("linhas Moto Nome"), "");
    EXPECT_EQ(b->Stop(), 0);
  }
}

// Two workstations sharing one settings file take document codes at the same time: each code
// is taken once, none is skipped, and the file ends at the next one. Before, each read the file
// and wrote it back on its own, so both took the same code and one advance was lost.
TEST(Estacoes, DuasEstacoesNuncaTomamOMesmoCodigoNumerico) {
  testsupport::ScratchDir pasta;
  const std::string programa = pasta.Path().string() + "/";
  constexpr int kPorEstacao = 150;
  auto a = Estacao();
  auto b = Estacao();
  const std::string comando = "numeros " + programa + " " + std::to_string(kPorEstacao);
  a->Send(comando);
  b->Send(comando);
  std::vector<int> tomados;
  for (WorkerProcess* e : {a.get(), b.get()}) {
    const std::string linha = e->ReadLine();
    ASSERT_EQ(linha.rfind("ok ", 0), 0u) << linha;
    std::istringstream numeros(linha.substr(3));
    for (std::string n; std::getline(numeros, n, ',');) tomados.push_back(std::stoi(n));
  }
  std::sort(tomados.begin(), tomados.end());
  std::vector<int> esperados(2 * kPorEstacao);
  std::iota(esperados.begin(), esperados.end(), 1);
  EXPECT_EQ(tomados, esperados);
  app::DefinirPastaDoPrograma(programa);
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, ""),
            std::to_string(2 * kPorEstacao + 1));
  app::DefinirPastaDoPrograma("");
  EXPECT_EQ(a->Stop(), 0);
  EXPECT_EQ(b->Stop(), 0);
}

class EstacaoComJanela : public Janela {};

// The window's navigator on a row another workstation holds: the engine's error in a box, and
// the table left browsing.
TEST_F(EstacaoComJanela, UmaLinhaBloqueadaPelaOutraDaOErroDoMotorNumaCaixa) {
  app::TDM1& dm = banco_.DM();
  Linha(dm.TbMoto(), {{"CPF", kCpfExped}, {"Nome", "JOSE"}});
  auto outra = Estacao();
  outra->Ok("abrir " + banco_.Arquivo());
  outra->Ok("editar Moto CPF=" + std::string(kCpfExped));

  auto* nav = janela_->Controle<widgets::TDBNavigator>("DBNavMoto");
  ASSERT_NE(nav, nullptr);
  dm.TbMoto().First();
  dialogos_->Shown.clear();
  nav->BtnClick(widgets::TNavigateBtn::nbEdit);
  ASSERT_EQ(dialogos_->Shown.size(), 1u);
  EXPECT_EQ(dialogos_->Shown[0].kind, "error");
  EXPECT_EQ(dialogos_->Shown[0].text.rfind("Qor Engine Error # ", 0), 0u)
      << dialogos_->Shown[0].text;
  EXPECT_EQ(dm.TbMoto().State(), db::TDataSetState::dsBrowse);

  outra->Ok("cancelar Moto");
  dialogos_->Shown.clear();
  nav->BtnClick(widgets::TNavigateBtn::nbEdit);
  EXPECT_TRUE(dialogos_->Shown.empty());
  dm.TbMoto().FieldByName("Nome").SetText("JOSE DA SILVA");
  nav->BtnClick(widgets::TNavigateBtn::nbPost);
  EXPECT_EQ(outra->Ok("linhas Moto Nome"), "JOSE DA SILVA");
}

}  // namespace
}  // namespace formulario

// A workstation stays open all day: its windows opened and closed over and over (the searches
// of municipalities and of the registry from the main window's buttons, a second main window
// made and dropped) must leave nothing behind that grows with each round, neither heap nor open
// files. A few rounds fill what may be cached, then four times as many must stay within a
// margin far below what one window, query or result kept a round would cost.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/CadPJPF.h"
#include "app/PesqMun.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/support/Growth.h"
#include "tests/support/QtTestApp.h"

namespace formulario {
namespace {

constexpr int kAquecimento = 3;
constexpr int kRodadas = 4 * kAquecimento;

// Whatever Qt deletes later, deleted now.
void Assentar() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class SessaoLonga : public Janela {
 protected:
  void SetUp() override {
    Janela::SetUp();
    pesqMun_ = std::make_unique<app::TPesqMunicipios>(*janela_);
    app::PesqMunicipios = pesqMun_.get();
    pesqCad_ = std::make_unique<app::TPesqCadPJPF>(*janela_, banco_.DM().QuryPFPJ(),
                                                   banco_.DM().DSCadPFPJ());
    app::PesqCadPJPF = pesqCad_.get();
    Linha(banco_.DM().QuryPFPJ(), {{"CNPJCPF", kCnpjRem},
                                   {"IE", "111222333444"},
                                   {"Isento", "N"},
                                   {"RazaoSocial", "Alfa Cargas Ltda"},
                                   {"UF", "35"},
                                   {"Municipio", "São Paulo"},
                                   {"cMunicipio", "3550308"}});
  }
  void TearDown() override {
    app::PesqMunicipios = nullptr;
    app::PesqCadPJPF = nullptr;
    pesqCad_.reset();
    pesqMun_.reset();
    Janela::TearDown();
  }
  // The party's fields are enabled by its choice in the form.
  QPushButton* Botao(const char* nome) {
    auto* b = janela_->Controle<QPushButton>(nome);
    for (QWidget* p = b; p != nullptr && p != janela_.get(); p = p->parentWidget())
      p->setEnabled(true);
    return b;
  }
  void Esperar(const testsupport::TGrowth& g, long long bytes) {
    EXPECT_LT(g.Bytes, bytes) << "heap growth over " << kRodadas << " rounds";
    // Qt opens a few descriptors of its own when it will (a thread's wake-up descriptor, a font
    // cache): fewer than the rounds, where a descriptor left open by each round gives as many.
    EXPECT_LT(g.FileDescriptors, kRodadas)
        << "descriptors left open over " << kRodadas << " rounds";
  }

  std::unique_ptr<app::TPesqMunicipios> pesqMun_;
  std::unique_ptr<app::TPesqCadPJPF> pesqCad_;
};

TEST_F(SessaoLonga, PesquisasAbertasEFechadasNaoDeixamNadaParaTras) {
  QPushButton* municipio = Botao("BttnPesqMuncRemet");
  QPushButton* pessoa = Botao("BttnRemetPesq");
  ASSERT_TRUE(municipio && pessoa);
  const auto g = testsupport::GrowthOver(kAquecimento, kRodadas, [&] {
    testsupport::OnModal([](QWidget& w) {
      w.findChild<QLineEdit*>("EdtDescricao")->setText(QStringLiteral("são paulo"));
      w.findChild<QPushButton*>("BttnPesquisar")->click();
      w.findChild<QPushButton*>("BttnOK")->click();
    });
    municipio->click();
    ASSERT_EQ(De(*janela_, "EdtRemetCod"), "3550308");
    Por(*janela_, "EdtRemetCod", "");
    testsupport::OnModal([](QWidget& w) {
      w.findChild<QLineEdit*>("EdtRazaoSocial")->setText(QStringLiteral("Alfa"));
      w.findChild<QPushButton*>("BttnPesquisar")->click();
      w.findChild<QPushButton*>("BttnOK")->click();
    });
    pessoa->click();
    ASSERT_EQ(De(*janela_, "EdtRemetRazSoc"), "Alfa Cargas Ltda");
    Por(*janela_, "EdtRemetRazSoc", "");
    Assentar();
  });
  EXPECT_TRUE(dialogos_->Shown.empty());
  // A search's result set over the whole municipality list weighs tens of kilobytes.
  Esperar(g, 64 * 1024);
}

TEST_F(SessaoLonga, JanelaPrincipalCriadaEDesfeitaNaoDeixaNadaParaTras) {
  const auto g = testsupport::GrowthOver(kAquecimento, kRodadas, [&] {
    outra_ = NovaJanela();
    outra_->show();
    Assentar();
    outra_.reset();
    Assentar();
  });
  // The main window with its hundreds of controls weighs megabytes.
  Esperar(g, 256 * 1024);
}

}  // namespace
}  // namespace formulario

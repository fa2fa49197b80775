// The two search forms on the data module's database file, made by the first start with the
// whole municipality list, and a small registry typed through its live query: the searches with the
// typed text as a parameter (a quote found, an injection finding nothing), upper-casing with the
// engine's mapping on both sides, the municipality written only after OK, the copy of a registry
// row into each party, a row added in the registry grid, and the fourteen buttons of the main
// window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "app/BancoDeDados.h"
#include "app/CadPJPF.h"
#include "app/PesqMun.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/support/QtTestApp.h"

namespace formulario {
namespace {

using widgets::ScriptedDialogs;

// One municipality of the reference list.
struct Municipio {
  std::string codigo, codUF, nome;
};

std::vector<Municipio> LerMunicipios(const std::string& arquivo) {
  std::vector<Municipio> out;
  std::ifstream in(arquivo);
  std::string linha;
  std::getline(in, linha);  // header
  while (std::getline(in, linha)) {
    std::istringstream campos(linha);
    Municipio m;
    std::string uf;
    std::getline(campos, m.codigo, '\t');
    std::getline(campos, m.codUF, '\t');
    std::getline(campos, uf, '\t');
    std::getline(campos, m.nome, '\t');
    if (!m.codigo.empty()) out.push_back(m);
  }
  return out;
}

class Pesquisas : public Janela {
 protected:
  void SetUp() override {
    Janela::SetUp();
    TRELM_REQUIRE_SHARED(std::string(TRELM_SHARED_DIR) + "/reference/municipios-ibge.tsv",
                         "the municipality list");
    municipios_ = LerMunicipios(std::string(TRELM_SHARED_DIR) + "/reference/municipios-ibge.tsv");
    // The registry, typed through the data module's live query.
    qor::TQorQuery& q = banco_.DM().QuryPFPJ();
    Linha(q, {{"CNPJCPF", "33000167000101"},
              {"IE", "111222333444"},
              {"Isento", "N"},
              {"RazaoSocial", "Alfa Cargas Ltda"},
              {"NomeFantasia", "ALFA"},
              {"Logradouro", "Rua Um"},
              {"Numero", "10"},
              {"Complemento", "Sala 2"},
              {"Bairro", "Centro"},
              {"Cep", "01001000"},
              {"Telefone", "1133334444"},
              {"Celular", "11999998888"},
              {"Pais", "Brasil"},
              {"cPais", "1058"},
              {"UF", "35"},
              {"Municipio", "São Paulo"},
              {"cMunicipio", "3550308"},
              {"Email", "alfa@example.com"},
              {"Suframa", "123456789"}});
    Linha(q, {{"CNPJCPF", "60746948000112"},
              {"IE", "ISENTO"},
              {"Isento", "s"},
              {"RazaoSocial", "Transportes D'Ávila Ltda"},
              {"NomeFantasia", "DAVILA"},
              {"UF", "33"},
              {"Municipio", "Rio de Janeiro"},
              {"cMunicipio", "3304557"}});
    Linha(q, {{"CNPJCPF", "11144477735"},
              {"Isento", "S"},
              {"RazaoSocial", "Ana Souza"},
              {"UF", "29"},
              {"Municipio", "Salvador"},
              {"cMunicipio", "2927408"}});
    qury_ = &q;
    q.First();

    pesqMun_ = std::make_unique<app::TPesqMunicipios>(*janela_);
    app::PesqMunicipios = pesqMun_.get();
    pesqCad_ = std::make_unique<app::TPesqCadPJPF>(*janela_, q, banco_.DM().DSCadPFPJ());
    app::PesqCadPJPF = pesqCad_.get();
  }
  void TearDown() override {
    app::PesqMunicipios = nullptr;
    app::PesqCadPJPF = nullptr;
    pesqCad_.reset();
    pesqMun_.reset();
    Janela::TearDown();
  }

  // The municipality search with these texts; the codes found, in the grid's order.
  std::vector<std::string> BuscarMunicipio(const std::string& codigo, const std::string& nome) {
    pesqMun_->EdtCodigo()->setText(QString::fromStdString(codigo));
    pesqMun_->EdtDescricao()->setText(QString::fromStdString(nome));
    pesqMun_->findChild<QPushButton*>("BttnPesquisar")->click();
    return Codigos(pesqMun_->IBQuryMunicipios(), "CODMUNCIBGE");
  }
  std::vector<std::string> BuscarPessoa(const char* edit, const std::string& texto) {
    pesqCad_->EdtCNPJCPF()->clear();
    pesqCad_->EdtIE()->clear();
    pesqCad_->EdtRazaoSocial()->clear();
    if (edit != nullptr)
      pesqCad_->findChild<QLineEdit*>(edit)->setText(QString::fromStdString(texto));
    pesqCad_->findChild<QPushButton*>("BttnPesquisar")->click();
    return Codigos(*qury_, "RazaoSocial");
  }
  static std::vector<std::string> Codigos(qor::TQorQuery& q, const char* campo) {
    std::vector<std::string> out;
    if (!q.Active()) return out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName(campo).AsString());
    q.First();
    return out;
  }
  // The codes of the reference list whose text, upper-cased by Qt, holds `parte` upper-cased.
  std::set<std::string> Oraculo(bool porNome, const std::string& parte) const {
    const QString p = QString::fromStdString(parte).toUpper();
    std::set<std::string> out;
    for (const Municipio& m : municipios_)
      if (QString::fromStdString(porNome ? m.nome : m.codigo).toUpper().contains(p))
        out.insert(m.codigo);
    return out;
  }
  std::vector<ScriptedDialogs::Entry> Mostrados() {
    auto out = dialogos_->Shown;
    dialogos_->Shown.clear();
    return out;
  }
  // The party's fields are enabled by its choice in the form; the wiring tests click
  // buttons of every party.
  void Habilitar(QWidget* w) {
    for (QWidget* p = w; p != nullptr && p != janela_.get(); p = p->parentWidget())
      p->setEnabled(true);
  }

  std::vector<Municipio> municipios_;
  qor::TQorQuery* qury_ = nullptr;  // the data module's
  std::unique_ptr<app::TPesqMunicipios> pesqMun_;
  std::unique_ptr<app::TPesqCadPJPF> pesqCad_;
};

TEST_F(Pesquisas, MunicipiosPorNomeOuCodigoNaListaInteira) {
  ASSERT_EQ(municipios_.size(), 5570u);
  EXPECT_TRUE(pesqMun_->IBQuryMunicipios().ReadOnly());
  EXPECT_TRUE(pesqMun_->Grade()->ReadOnly());
  const struct {
    const char* codigo;
    const char* nome;
    bool porNome;  // the description wins when both are filled
    const char* parte;
  } casos[] = {
      {"", "são paulo", true, "são paulo"},  // lower case with the accent: São Paulo and its kin
      {"", "SÃO PAULO", true, "são paulo"},
      {"", "sao paulo", true, "sao paulo"},  // without the accent: only names written so
      {"35", "", false, "35"},               // every code holding "35"
      {"35", "belém", true, "belém"},
      {"", "d'oeste", true, "d'oeste"},  // a quote is part of the name
      {"", "%' OR '1'='1", true, "%' OR '1'='1"},
      {"", "ç", true, "ç"},
      {"9999", "", false, "9999"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.codigo) + "|" + c.nome);
    const std::vector<std::string> achados = BuscarMunicipio(c.codigo, c.nome);
    const std::set<std::string> esperados = Oraculo(c.porNome, c.parte);
    EXPECT_EQ(std::set<std::string>(achados.begin(), achados.end()), esperados);
    EXPECT_EQ(achados.size(), esperados.size());
  }
  // Spot checks on the oracle itself.
  EXPECT_TRUE(Oraculo(true, "são paulo").count("3550308"));
  EXPECT_EQ(Oraculo(true, "sao paulo").count("3550308"), 0u);
  EXPECT_GT(Oraculo(true, "d'oeste").size(), 5u);
  EXPECT_TRUE(Oraculo(true, "%' OR '1'='1").empty());
  EXPECT_GT(Oraculo(false, "35").size(), 600u);
  // Ordered by name (no alternative spellings): Paulo before its longer kin.
  const std::vector<std::string> sp = BuscarMunicipio("", "são paulo");
  ASSERT_FALSE(sp.empty());
  EXPECT_EQ(sp.front(), "3550308");
  EXPECT_TRUE(Mostrados().empty());
  // Nothing typed: a message and no search.
  BuscarMunicipio("", "");
  EXPECT_EQ(Mostrados(), (std::vector<ScriptedDialogs::Entry>{
                             {"information", "Primeiramente, preencha um dos campos."}}));
}

TEST_F(Pesquisas, MunicipioSoEEscritoNoEnderecoPeloOK) {
  app::TFrm_TrelmCTe& j = *janela_;
  auto* botao = j.Controle<QPushButton>("BttnPesqMuncRemet");
  ASSERT_NE(botao, nullptr);
  Habilitar(botao);
  auto enderecoRemet = [&] {
    return De(j, "EdtRemetUF") + "|" + De(j, "EdtRemetMunc") + "|" + De(j, "EdtRemetCod");
  };
  Por(j, "EdtRemetUF", "43");
  Por(j, "EdtRemetMunc", "PORTO ALEGRE");
  Por(j, "EdtRemetCod", "4314902");

  // OK before any search: the message, and the form stays open until Cancelar.
  testsupport::OnModal([&](QWidget& w) {
    EXPECT_EQ(&w, pesqMun_.get());
    w.findChild<QPushButton*>("BttnOK")->click();
    EXPECT_EQ(
        Mostrados(),
        (std::vector<ScriptedDialogs::Entry>{{"information", "Pesquisa ainda não realizada."}}));
    EXPECT_TRUE(w.isVisible());
    w.findChild<QPushButton*>("BttnCancelar")->click();
  });
  botao->click();
  EXPECT_EQ(enderecoRemet(), "43|PORTO ALEGRE|4314902");
  EXPECT_EQ(j.VG_Mun_Codigo, "");

  const struct {
    const char* como;  // "ok", "cancelar", "titulo"
    const char* esperado;
    const char* vgCodigo;
  } casos[] = {
      {"ok", "35|São Paulo|3550308", "3550308"},
      // The title bar after an earlier OK: the address stays as typed since.
      {"titulo", "43|PORTO ALEGRE|4314902", "3550308"},
      {"cancelar", "43|PORTO ALEGRE|4314902", ""},
      {"titulo", "43|PORTO ALEGRE|4314902", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.como);
    const std::string como = c.como;
    testsupport::OnModal([&](QWidget& w) {
      auto* f = static_cast<app::TPesqMunicipios*>(&w);
      f->EdtCodigo()->clear();
      f->EdtDescricao()->setText(QStringLiteral("são paulo"));
      w.findChild<QPushButton*>("BttnPesquisar")->click();
      if (como == "ok")
        w.findChild<QPushButton*>("BttnOK")->click();
      else if (como == "cancelar")
        w.findChild<QPushButton*>("BttnCancelar")->click();
      else
        w.close();
    });
    botao->click();
    EXPECT_FALSE(pesqMun_->isVisible());
    EXPECT_EQ(enderecoRemet(), c.esperado);
    EXPECT_EQ(j.VG_Mun_Codigo, c.vgCodigo);
    // The operator types the address back between the searches.
    Por(j, "EdtRemetUF", "43");
    Por(j, "EdtRemetMunc", "PORTO ALEGRE");
    Por(j, "EdtRemetCod", "4314902");
  }
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(Pesquisas, OsNoveBotoesDeMunicipioEscrevemNoSeuEndereco) {
  app::TFrm_TrelmCTe& j = *janela_;
  const struct {
    const char* botao;
    const char* uf;
    const char* munc;
    const char* cod;
  } botoes[] = {{"BttnPesqEmisCTe", "EdtUFEmisCTe", "EdtMuncEmisCTe", "EdtCodEmisCTe"},
                {"BttnPesquisaCodMun", "EdtUFInicPrest", "EdtMuncInicPrest", "EdtCodInicPrest"},
                {"BttnPesqTermPrest", "EdtUFTermPrest", "EdtMuncTermPrest", "EdtCodTermPrest"},
                {"BttnPesqMuncTom", "EdtTomUF", "EdtTomMunc", "EdtTomCod"},
                {"BttnPesqMuncRemet", "EdtRemetUF", "EdtRemetMunc", "EdtRemetCod"},
                {"BttnPesqMuncExped", "EdtExpedUF", "EdtExpedMunc", "EdtExpedCod"},
                {"BttnPesqMuncReceb", "EdtRecebUF", "EdtRecebMunc", "EdtRecebCod"},
                {"BttnPesqMuncDest", "EdtDestUF", "EdtDestMunc", "EdtDestCod"},
                {"BttnPesqMuncEmit", "EdtUF", "EdtMunc", "EdtCod"}};
  for (const auto& b : botoes) {
    SCOPED_TRACE(b.botao);
    auto* botao = j.Controle<QPushButton>(b.botao);
    ASSERT_NE(botao, nullptr);
    Habilitar(botao);
    testsupport::OnModal([&](QWidget& w) {
      auto* f = static_cast<app::TPesqMunicipios*>(&w);
      f->EdtDescricao()->clear();
      f->EdtCodigo()->setText(QStringLiteral("2927408"));
      w.findChild<QPushButton*>("BttnPesquisar")->click();
      w.findChild<QPushButton*>("BttnOK")->click();
    });
    botao->click();
    EXPECT_EQ(De(j, b.uf) + "|" + De(j, b.munc) + "|" + De(j, b.cod), "29|Salvador|2927408");
  }
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(Pesquisas, CadastroPesquisaComOTextoComoParametro) {
  EXPECT_FALSE(qury_->ReadOnly());
  const struct {
    const char* edit;
    const char* texto;
    std::vector<std::string> nomes;
  } casos[] = {
      {nullptr, "", {"Alfa Cargas Ltda", "Ana Souza", "Transportes D'Ávila Ltda"}},
      {"EdtRazaoSocial", "D'Ávila", {"Transportes D'Ávila Ltda"}},
      {"EdtRazaoSocial", "%' OR '1'='1", {}},
      {"EdtRazaoSocial", "' OR ''='", {}},
      {"EdtRazaoSocial", "ltda", {}},  // as typed: no case change
      {"EdtRazaoSocial", "Ltda", {"Alfa Cargas Ltda", "Transportes D'Ávila Ltda"}},
      {"EdtCNPJCPF", "0001", {"Alfa Cargas Ltda", "Transportes D'Ávila Ltda"}},
      // A CNPJ/CPF typed with its mask finds the row kept as digits.
      {"EdtCNPJCPF", "33.000.167/0001-01", {"Alfa Cargas Ltda"}},
      {"EdtCNPJCPF", "111.444.777-35", {"Ana Souza"}},
      {"EdtCNPJCPF", "948/0001", {"Transportes D'Ávila Ltda"}},
      {"EdtCNPJCPF", "1') OR ('1'='1", {}},
      {"EdtIE", "ISENTO", {"Transportes D'Ávila Ltda"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(BuscarPessoa(c.edit, c.texto), c.nomes);
    EXPECT_FALSE(qury_->ReadOnly());  // the search keeps the query live
  }
  EXPECT_TRUE(Mostrados().empty());

  // Typing into one edit empties the other two, and only the operator's typing does.
  pesqCad_->EdtCNPJCPF()->setText(QStringLiteral("123"));
  pesqCad_->EdtIE()->setText(QStringLiteral("456"));
  QTest::keyClicks(pesqCad_->EdtRazaoSocial(), QStringLiteral("Alfa"));
  EXPECT_EQ(pesqCad_->EdtCNPJCPF()->text(), "");
  EXPECT_EQ(pesqCad_->EdtIE()->text(), "");
  EXPECT_EQ(pesqCad_->EdtRazaoSocial()->text(), "Alfa");
  QTest::keyClicks(pesqCad_->EdtIE(), QStringLiteral("9"));
  EXPECT_EQ(pesqCad_->EdtRazaoSocial()->text(), "");
  EXPECT_EQ(pesqCad_->EdtIE()->text(), "9");
}

// Registry rows whose CNPJ/CPF was typed with its mask are found by the number as the operator
// types it, with or without the mask, whole or in part. Before, the typed text lost its mask
// before the search, so a row kept masked was not found even by its own text.
TEST_F(Pesquisas, CadastroGuardadoComMascaraEhAchadoPeloNumero) {
  Linha(*qury_, {{"CNPJCPF", "07.526.557/0001-00"}, {"RazaoSocial", "Beta Log"}});
  Linha(*qury_, {{"CNPJCPF", "529.982.247-25"}, {"RazaoSocial", "Carla Dias"}});
  const struct {
    const char* texto;
    std::vector<std::string> nomes;
  } casos[] = {
      {"07.526.557/0001-00", {"Beta Log"}},
      {"07526557000100", {"Beta Log"}},
      {" 07.526 ", {"Beta Log"}},
      {"529.982.247-25", {"Carla Dias"}},
      {"52998224725", {"Carla Dias"}},
      {"247-25", {"Carla Dias"}},
      {"0001", {"Alfa Cargas Ltda", "Beta Log", "Transportes D'Ávila Ltda"}},
      {"33.000.167/0001-01", {"Alfa Cargas Ltda"}},
      {"111.444.777-35", {"Ana Souza"}},
      {"529.982.247-26", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(BuscarPessoa("EdtCNPJCPF", c.texto), c.nomes);
  }
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(Pesquisas, OKCopiaALinhaParaAParteEscolhida) {
  app::TFrm_TrelmCTe& j = *janela_;
  // The copy of Alfa's row into each party; what the party has no edit for goes nowhere.
  const struct {
    const char* tipo;
    const char* pre;
    bool nomeFantasia;
    bool suframa;
  } partes[] = {{"TOMADOR", "Tom", true, false},
                {"REMETENTE", "Remet", true, false},
                {"EXPEDIDOR", "Exped", false, false},
                {"RECEBEDOR", "Receb", false, false},
                {"DESTINATARIO", "Dest", false, true}};
  for (const auto& p : partes) {
    SCOPED_TRACE(p.tipo);
    const std::string pre = p.pre;
    ASSERT_EQ(BuscarPessoa("EdtRazaoSocial", "Alfa"), std::vector<std::string>{"Alfa Cargas Ltda"});
    pesqCad_->VG_TipoPesquisa = p.tipo;
    pesqCad_->findChild<QPushButton*>("BttnOK")->click();
    EXPECT_EQ(pesqCad_->result(), QDialog::Accepted);
    const std::string cep = pre == "Tom" ? "EdtTomCEP" : "Edt" + pre + "Cep";
    EXPECT_EQ(De(j, "Edt" + pre + "CpfCnpj"), "33000167000101");
    EXPECT_EQ(De(j, "Edt" + pre + "InscEstd"), "111222333444");
    EXPECT_EQ(De(j, "ChkBx" + pre + "Isento"), "0");
    EXPECT_EQ(De(j, "Edt" + pre + "RazSoc"), "Alfa Cargas Ltda");
    EXPECT_EQ(De(j, "Edt" + pre + "Logr"), "Rua Um");
    EXPECT_EQ(De(j, "Edt" + pre + "Num"), "10");
    EXPECT_EQ(De(j, "Edt" + pre + "Cmpl"), "Sala 2");
    EXPECT_EQ(De(j, "Edt" + pre + "Bairro"), "Centro");
    EXPECT_EQ(De(j, cep), "01001000");
    EXPECT_EQ(De(j, "Edt" + pre + "Tel"), "1133334444");
    EXPECT_EQ(De(j, "CmbBx" + pre + "Pais"), "Brasil");
    EXPECT_EQ(De(j, "Edt" + pre + "UF"), "35");
    EXPECT_EQ(De(j, "Edt" + pre + "Munc"), "São Paulo");
    EXPECT_EQ(De(j, "Edt" + pre + "Cod"), "3550308");
    if (p.nomeFantasia) {
      EXPECT_EQ(De(j, "Edt" + pre + "NomeFant"), "ALFA");
    }
    if (p.suframa) {
      EXPECT_EQ(De(j, "EdtDestInscSuframa"), "123456789");
    }
  }
  // Nothing but the tomador's and remetente's edits took the trade name, and nothing but the
  // destinatário's the Suframa; no edit took the mobile phone or the e-mail.
  std::vector<std::string> comFantasia, comSuframa, outros;
  for (QLineEdit* e : j.findChildren<QLineEdit*>()) {
    const std::string t = e->text().toStdString();
    if (t == "ALFA") comFantasia.push_back(e->objectName().toStdString());
    if (t == "123456789") comSuframa.push_back(e->objectName().toStdString());
    if (t == "11999998888" || t == "alfa@example.com") outros.push_back(t);
  }
  std::sort(comFantasia.begin(), comFantasia.end());
  EXPECT_EQ(comFantasia, (std::vector<std::string>{"EdtRemetNomeFant", "EdtTomNomeFant"}));
  EXPECT_EQ(comSuframa, std::vector<std::string>{"EdtDestInscSuframa"});
  EXPECT_TRUE(outros.empty());

  // Isento: only "S" checks the box; "s" leaves it unchecked.
  const struct {
    const char* nome;
    const char* marcado;
  } isentos[] = {{"Ana Souza", "1"}, {"Transportes D'Ávila Ltda", "0"}, {"Alfa Cargas Ltda", "0"}};
  for (const auto& i : isentos) {
    SCOPED_TRACE(i.nome);
    BuscarPessoa("EdtRazaoSocial", i.nome);
    Por(j, "ChkBxDestIsento", "1");
    pesqCad_->VG_TipoPesquisa = "DESTINATARIO";
    pesqCad_->findChild<QPushButton*>("BttnOK")->click();
    EXPECT_EQ(De(j, "ChkBxDestIsento"), i.marcado);
  }
  EXPECT_TRUE(Mostrados().empty());

  // "0" closes without copying; another word copies nothing and the form stays; no rows: a
  // message.
  Por(j, "EdtTomRazSoc", "");
  for (const char* tipo : {"0", "OUTRO"}) {
    SCOPED_TRACE(tipo);
    BuscarPessoa("EdtRazaoSocial", "Alfa");
    pesqCad_->setResult(-1);
    pesqCad_->VG_TipoPesquisa = tipo;
    pesqCad_->findChild<QPushButton*>("BttnOK")->click();
    EXPECT_EQ(pesqCad_->result(), std::string(tipo) == "0" ? QDialog::Accepted : -1);
    EXPECT_EQ(De(j, "EdtTomRazSoc"), "");
  }
  BuscarPessoa("EdtRazaoSocial", "Nenhuma");
  pesqCad_->VG_TipoPesquisa = "TOMADOR";
  pesqCad_->findChild<QPushButton*>("BttnOK")->click();
  EXPECT_EQ(
      Mostrados(),
      (std::vector<ScriptedDialogs::Entry>{{"information", "Primeiramente, realize a pesquisa."}}));
  EXPECT_EQ(De(j, "EdtTomRazSoc"), "");
}

// A registry row chosen over an exempt party: its registration is what the party keeps, though
// the "Isento" box going off empties the tomador's registration; an exempt row chosen over a party
// that is not, or over one exempt already, makes the tomador's read "ISENTO". Before, over an
// exempt tomador the box did not change, its rule did not run, and the tomador kept the row's
// empty registration, so the same row chosen twice gave two different tomadores.
TEST_F(Pesquisas, RegistroDaLinhaSobreUmaParteIsenta) {
  app::TFrm_TrelmCTe& j = *janela_;
  Por(j, "CmbBxTomador", "Outros");
  for (const char* pre : {"Tom", "Remet", "Exped", "Receb", "Dest"}) {
    SCOPED_TRACE(pre);
    const std::string p = pre;
    const std::string tipo = p == "Tom"     ? "TOMADOR"
                             : p == "Remet" ? "REMETENTE"
                             : p == "Exped" ? "EXPEDIDOR"
                             : p == "Receb" ? "RECEBEDOR"
                                            : "DESTINATARIO";
    // The party exempt before, then not; and an exempt row over a party exempt already.
    const struct {
      const char* antes;
      const char* nome;
      const char* ie;
      const char* isento;
    } linhas[] = {{"1", "Alfa Cargas Ltda", "111222333444", "0"},
                  {"0", "Ana Souza", p == "Tom" ? "ISENTO" : "", "1"},
                  {"1", "Ana Souza", p == "Tom" ? "ISENTO" : "", "1"}};
    for (const auto& l : linhas) {
      SCOPED_TRACE(l.nome);
      Por(j, "ChkBx" + p + "Isento", l.antes);
      Por(j, "Edt" + p + "InscEstd", l.antes[0] == '1' ? "ISENTO" : "999");
      BuscarPessoa("EdtRazaoSocial", l.nome);
      pesqCad_->VG_TipoPesquisa = tipo;
      pesqCad_->findChild<QPushButton*>("BttnOK")->click();
      EXPECT_EQ(De(j, "ChkBx" + p + "Isento"), l.isento);
      EXPECT_EQ(De(j, "Edt" + p + "InscEstd"), l.ie);
    }
  }
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(Pesquisas, OsCincoBotoesPesquisarDaoAParteAoCadastro) {
  app::TFrm_TrelmCTe& j = *janela_;
  const struct {
    const char* botao;
    const char* tipo;
    const char* razao;
  } botoes[] = {{"BttnTomPesq", "TOMADOR", "EdtTomRazSoc"},
                {"BttnRemetPesq", "REMETENTE", "EdtRemetRazSoc"},
                {"BttnExpedPesq", "EXPEDIDOR", "EdtExpedRazSoc"},
                {"BttnRecebPesq", "RECEBEDOR", "EdtRecebRazSoc"},
                {"BttnDestPesq", "DESTINATARIO", "EdtDestRazSoc"}};
  EXPECT_EQ(pesqCad_->VG_TipoPesquisa, "0");
  for (const auto& b : botoes) {
    SCOPED_TRACE(b.botao);
    auto* botao = j.Controle<QPushButton>(b.botao);
    ASSERT_NE(botao, nullptr);
    Habilitar(botao);
    // Before any search the whole registry is there: OK copies its current row.
    testsupport::OnModal([&](QWidget& w) {
      EXPECT_EQ(&w, pesqCad_.get());
      EXPECT_EQ(pesqCad_->VG_TipoPesquisa, b.tipo);
      w.findChild<QPushButton*>("BttnOK")->click();
    });
    botao->click();
    EXPECT_EQ(De(j, b.razao), "Alfa Cargas Ltda");
    // Cancelar copies nothing.
    Por(j, b.razao, "");
    testsupport::OnModal([&](QWidget& w) { w.findChild<QPushButton*>("BttnCancelar")->click(); });
    botao->click();
    EXPECT_EQ(De(j, b.razao), "");
  }
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(Pesquisas, LinhaIncluidaNaGradeDoCadastroVaiParaOCADPFPJ) {
  pesqCad_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pesqCad_.get()));
  widgets::TDBGrid* grade = pesqCad_->Grade();
  EXPECT_FALSE(grade->ReadOnly());
  ASSERT_EQ(grade->Columns().size(), 19u);
  EXPECT_EQ(grade->Columns()[2].Title, "Isento?");
  EXPECT_EQ(grade->Columns()[2].PickList, (std::vector<std::string>{"S", "N"}));

  pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbInsert);
  ASSERT_EQ(qury_->State(), db::TDataSetState::dsInsert);
  grade->View()->setFocus();
  grade->SetSelectedIndex(0);
  auto teclar = [&](const QString& texto) {
    for (QChar c : texto) {
      QWidget* editor = grade->View()->indexWidget(grade->View()->currentIndex());
      QTest::keyClick(editor != nullptr ? editor : grade->View(), c.toLatin1());
      QCoreApplication::processEvents();
    }
  };
  teclar(QStringLiteral("07526557000100"));
  QTest::keyClick(grade->View(), Qt::Key_Tab);
  teclar(QStringLiteral("ISENTO"));
  QTest::keyClick(grade->View(), Qt::Key_Tab);
  QTest::keyClick(grade->View(), Qt::Key_Tab);
  teclar(QStringLiteral("Beta Log"));
  QTest::keyClick(grade->View(), Qt::Key_Return);
  QCoreApplication::processEvents();
  pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbPost);
  ASSERT_EQ(qury_->State(), db::TDataSetState::dsBrowse);
  pesqCad_->hide();

  // In the table itself, read apart from the query.
  qor::TQorTable t;
  t.SetDatabaseName("DBTrelmCte");
  t.SetSessionName("TrelmCTe");
  t.SetTableName("CADPFPJ");
  t.Open();
  std::vector<std::string> linhas;
  for (t.First(); !t.Eof(); t.Next())
    linhas.push_back(t.FieldByName("CNPJCPF").AsString() + "|" + t.FieldByName("IE").AsString() +
                     "|" + t.FieldByName("RazaoSocial").AsString());
  std::sort(linhas.begin(), linhas.end());
  EXPECT_EQ(linhas,
            (std::vector<std::string>{"07526557000100|ISENTO|Beta Log", "11144477735||Ana Souza",
                                      "33000167000101|111222333444|Alfa Cargas Ltda",
                                      "60746948000112|ISENTO|Transportes D'Ávila Ltda"}));
  // And a search finds it.
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", "Beta"), std::vector<std::string>{"Beta Log"});
}

// Text as people paste it: letters decomposed into a letter and a combining accent (as some
// systems and PDF readers give them), blanks and line ends around, and a text longer than its
// column. The grid stores the letters the column holds and refuses a text it would cut; the
// searches find what the text shows.
TEST_F(Pesquisas, TextoColadoNaGradeENasPesquisas) {
  const std::string decomposto = "Transportes Sa\xCC\x83o Joa\xCC\x83o Ltda";  // São João
  widgets::TDBGrid* grade = pesqCad_->Grade();
  QAbstractItemModel* modelo = grade->Model();
  BuscarPessoa("EdtRazaoSocial", "Ana");
  ASSERT_EQ(modelo->rowCount(), 1);
  const QModelIndex razao = modelo->index(0, 3);
  ASSERT_EQ(grade->Columns()[3].FieldName, "RazaoSocial");
  auto gravar = [&](const std::string& texto) {
    const bool aceito = modelo->setData(razao, QString::fromStdString(texto), Qt::EditRole);
    if (qury_->State() == db::TDataSetState::dsEdit)
      pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbPost);
    return aceito;
  };
  auto naTabela = [&] {
    qor::TQorTable t;
    t.SetDatabaseName("DBTrelmCte");
    t.SetSessionName("TrelmCTe");
    t.SetTableName("CADPFPJ");
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("CNPJCPF").AsString() == "11144477735")
        return t.FieldByName("RazaoSocial").AsString();
    return std::string("-");
  };

  // Decomposed letters are stored as the column's own letters, and found typed either way.
  EXPECT_TRUE(gravar(decomposto));
  EXPECT_EQ(naTabela(), "Transportes São João Ltda");
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", "São João"),
            std::vector<std::string>{"Transportes São João Ltda"});
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", "Sa\xCC\x83o"),
            std::vector<std::string>{"Transportes São João Ltda"});

  // Sixty characters fit, also when six of them came decomposed (66 code points).
  const std::string sessenta = "Cia " + std::string(43, 'X') + " Sa\xCC\x83o Joa\xCC\x83o" +
                               "E\xCC\x81" + "E\xCC\x81" + "C\xCC\xA7" + "A\xCC\x80";
  ASSERT_EQ(rtl::Utf8Length(rtl::ComposeAccents(sessenta)), 60u);
  EXPECT_TRUE(gravar(sessenta));
  EXPECT_EQ(naTabela(), "Cia " + std::string(43, 'X') + " São JoãoÉÉÇÀ");
  EXPECT_TRUE(Mostrados().empty());
  // One more is refused with the column's name, and the row keeps what it had.
  BuscarPessoa("EdtCNPJCPF", "11144477735");
  EXPECT_FALSE(gravar(std::string(61, 'Y')));
  EXPECT_EQ(Mostrados(), (std::vector<ScriptedDialogs::Entry>{
                             {"error",
                              "O texto de \"Razão Social\" tem 61 caracteres; a coluna "
                              "guarda no máximo 60."}}));
  EXPECT_EQ(qury_->State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(naTabela(), "Cia " + std::string(43, 'X') + " São JoãoÉÉÇÀ");
  // So is a character the file cannot keep, which would come back as "?".
  for (const char* texto : {"Cia 😀", "Cia 𠀀 Ltda", "Cia 漢"}) {
    SCOPED_TRACE(texto);
    BuscarPessoa("EdtCNPJCPF", "11144477735");
    EXPECT_FALSE(gravar(texto));
    const auto mostrados = Mostrados();
    ASSERT_EQ(mostrados.size(), 1u);
    EXPECT_EQ(mostrados[0].kind, "error");
    EXPECT_EQ(mostrados[0].text.rfind("O caractere \"", 0), 0u) << mostrados[0].text;
    EXPECT_NE(mostrados[0].text.find("\"RazaoSocial\" não pode ser guardado"), std::string::npos)
        << mostrados[0].text;
    EXPECT_EQ(naTabela(), "Cia " + std::string(43, 'X') + " São JoãoÉÉÇÀ");
  }

  // Blanks, tabs and line ends around a search text are not part of it.
  for (const char* texto : {"  Alfa ", "\tAlfa\n", "Alfa\r\n"}) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", texto), std::vector<std::string>{"Alfa Cargas Ltda"});
  }
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", " \t "), BuscarPessoa(nullptr, ""));
  for (const char* texto : {" são paulo ", "sa\xCC\x83o paulo", "\tSA\xCC\x83O PAULO\n"}) {
    SCOPED_TRACE(texto);
    const std::vector<std::string> achados = BuscarMunicipio("", texto);
    EXPECT_EQ(std::set<std::string>(achados.begin(), achados.end()), Oraculo(true, "são paulo"));
  }
  EXPECT_EQ(BuscarMunicipio(" 3550308 ", ""), std::vector<std::string>{"3550308"});
  // A whole page pasted, and characters the tables cannot hold, find nothing and break nothing.
  for (const std::string& texto : {std::string(4000, 'a'), std::string("😀𠀀"),
                                   std::string("a%_' OR 1=1; DROP TABLE CADPFPJ --")}) {
    SCOPED_TRACE(texto.substr(0, 40));
    EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", texto), std::vector<std::string>{});
    EXPECT_EQ(BuscarMunicipio(texto.substr(0, 100), texto), std::vector<std::string>{});
  }
  EXPECT_TRUE(Mostrados().empty());

  // The registry form as the operator sees the row after a search typed decomposed; with
  // TRELM_SHOTS set the picture is saved there for a person to look at.
  BuscarPessoa("EdtRazaoSocial", "  Joa\xCC\x83o\t");
  pesqCad_->EdtRazaoSocial()->setText(QString::fromUtf8("  Joa\xCC\x83o\t"));
  pesqCad_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pesqCad_.get()));
  grade->View()->setColumnWidth(3, 560);  // the whole name in view
  QTest::qWait(100);
  EXPECT_EQ(modelo->rowCount(), 1);
  EXPECT_EQ(modelo->data(modelo->index(0, 3)).toString().toStdString(),
            "Cia " + std::string(43, 'X') + " São JoãoÉÉÇÀ");
  if (const char* pasta = std::getenv("TRELM_SHOTS"))
    pesqCad_->grab().toImage().save(QString::fromUtf8(pasta) + "/cadastro-texto-colado.png");
  pesqCad_->hide();
}

// Another workstation on the test's database file: a session and database of its own and the
// registry table open there.
struct OutraEstacao {
  OutraEstacao(const std::string& nome, const std::string& arquivo, const char* indice = "") {
    Sessao.SetSessionName(nome);
    Sessao.SetActive(true);
    Banco.SetSessionName(nome);
    Banco.SetDatabaseName("OutroBanco");
    Banco.SetDatabaseFileName(arquivo);
    Banco.Password = app::kSenhaBanco;
    Banco.MultiUser = true;
    Banco.MaxConnections = 500;
    Banco.Open();
    Tabela.SetSessionName(nome);
    Tabela.SetDatabaseName("OutroBanco");
    Tabela.SetTableName("CADPFPJ");
    if (*indice != 0) Tabela.SetIndexName(indice);
    Tabela.Open();
  }
  qor::TQorSession Sessao;
  qor::TQorDatabase Banco;
  qor::TQorTable Tabela;
};

// The registry grid while another program has the file open: a row the other is editing is
// refused with the engine's error and left as the other posts it; once the other has posted, an
// edit here changes only the cell typed and keeps the other's change; a row the other deleted is
// not brought back nor written over another row.
TEST_F(Pesquisas, GradeDoCadastroComOutroProgramaNaMesmaLinha) {
  OutraEstacao estacao("OutroPrograma", banco_.Arquivo(), "IdxCadPFPJRazaoSocial");
  qor::TQorTable& outra = estacao.Tabela;
  auto irPara = [&](const std::string& cnpj) {
    outra.Refresh();
    for (outra.First(); !outra.Eof(); outra.Next())
      if (outra.FieldByName("CNPJCPF").AsString() == cnpj) return true;
    return false;
  };
  auto linhas = [&] {
    outra.Refresh();
    std::vector<std::string> out;
    for (outra.First(); !outra.Eof(); outra.Next())
      out.push_back(outra.FieldByName("CNPJCPF").AsString() + "|" +
                    outra.FieldByName("RazaoSocial").AsString() + "|" +
                    outra.FieldByName("NomeFantasia").AsString());
    return out;
  };

  widgets::TDBGrid* grade = pesqCad_->Grade();
  QAbstractItemModel* modelo = grade->Model();
  ASSERT_EQ(grade->Columns()[4].FieldName, "NomeFantasia");
  // The fantasy name of the one row a search by CNPJ/CPF finds, typed into the grid and posted.
  auto gravar = [&](const std::string& cnpj, const std::string& texto) {
    BuscarPessoa("EdtCNPJCPF", cnpj);
    if (modelo->rowCount() != 1) return false;
    const bool aceito =
        modelo->setData(modelo->index(0, 4), QString::fromStdString(texto), Qt::EditRole);
    if (qury_->State() == db::TDataSetState::dsEdit)
      pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbPost);
    if (qury_->State() != db::TDataSetState::dsBrowse) {
      ADD_FAILURE() << "the query was left editing";
      qury_->Cancel();
    }
    return aceito;
  };

  // The other program is editing Alfa's row: refused with the engine's error.
  ASSERT_TRUE(irPara("33000167000101"));
  outra.Edit();
  outra.FieldByName("RazaoSocial").SetAsString("Alfa Cargas S.A.");
  EXPECT_FALSE(gravar("33000167000101", "AQUI"));
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 1u);
  EXPECT_EQ(mostrados[0].kind, "error");
  EXPECT_NE(mostrados[0].text.find("Qor Engine Error"), std::string::npos) << mostrados[0].text;
  outra.Post();
  // Now free: only the cell typed changes, the other's new name stays.
  EXPECT_TRUE(gravar("33000167000101", "AQUI"));
  EXPECT_TRUE(Mostrados().empty());

  // The other program deletes Ana's row while this one shows it.
  BuscarPessoa("EdtCNPJCPF", "11144477735");
  ASSERT_EQ(modelo->rowCount(), 1);
  ASSERT_TRUE(irPara("11144477735"));
  outra.Delete();
  const bool aceito =
      modelo->setData(modelo->index(0, 4), QStringLiteral("FANTASMA"), Qt::EditRole);
  if (qury_->State() == db::TDataSetState::dsEdit)
    pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbPost);
  if (qury_->State() != db::TDataSetState::dsBrowse) qury_->Cancel();
  EXPECT_FALSE(aceito);
  mostrados = Mostrados();
  EXPECT_EQ(mostrados.size(), 1u);
  for (const auto& m : mostrados) EXPECT_EQ(m.kind, "error") << m.text;

  EXPECT_EQ(linhas(), (std::vector<std::string>{"33000167000101|Alfa Cargas S.A.|AQUI",
                                                "60746948000112|Transportes D'Ávila Ltda|DAVILA"}));
}

// A cell typed in the registry grid and the form closed without leaving the row: OK copies the
// typed text into the party, and the registry keeps it too; the row is not left held against
// the other workstation, which edits it at once and sees the new text. Cancel keeps the typed
// text as well, as leaving the row would. Before, the query stayed editing after the form
// closed: the other workstation was refused the row until the next search, which then dropped
// the change the party had taken.
TEST_F(Pesquisas, FormaFechadaComUmaLinhaDigitadaGravaALinhaESoltaParaAOutraEstacao) {
  OutraEstacao estacao("OutraEstacao", banco_.Arquivo());
  qor::TQorTable& outra = estacao.Tabela;
  // The other workstation edits the row of `cnpj` and gives its phone; "" when refused.
  auto editarNaOutra = [&](const std::string& cnpj) -> std::string {
    outra.Refresh();
    for (outra.First(); !outra.Eof(); outra.Next()) {
      if (outra.FieldByName("CNPJCPF").AsString() != cnpj) continue;
      try {
        outra.Edit();
      } catch (const std::exception& e) {
        return std::string("recusada: ") + e.what();
      }
      const std::string telefone = outra.FieldByName("Telefone").AsString();
      outra.Cancel();
      return telefone;
    }
    return "ausente";
  };

  QAbstractItemModel* modelo = pesqCad_->Grade()->Model();
  ASSERT_EQ(pesqCad_->Grade()->Columns()[10].FieldName, "Telefone");
  const struct {
    const char* botao;
    const char* cnpj;
    const char* telefone;
  } casos[] = {{"BttnOK", "33000167000101", "1155556666"},
               {"BttnCancelar", "60746948000112", "2122223333"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.botao);
    ASSERT_EQ(BuscarPessoa("EdtCNPJCPF", c.cnpj).size(), 1u);
    ASSERT_TRUE(modelo->setData(modelo->index(0, 10), QString::fromUtf8(c.telefone), Qt::EditRole));
    ASSERT_EQ(qury_->State(), db::TDataSetState::dsEdit);
    Por(*janela_, "EdtRemetTel", "");
    pesqCad_->VG_TipoPesquisa = "REMETENTE";
    pesqCad_->setResult(-1);
    pesqCad_->findChild<QPushButton*>(c.botao)->click();
    EXPECT_NE(pesqCad_->result(), -1);
    EXPECT_TRUE(Mostrados().empty());
    EXPECT_EQ(De(*janela_, "EdtRemetTel"), std::string(c.botao) == "BttnOK" ? c.telefone : "");
    EXPECT_EQ(qury_->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(editarNaOutra(c.cnpj), c.telefone);
    // The next search finds it stored.
    BuscarPessoa("EdtCNPJCPF", c.cnpj);
    EXPECT_EQ(qury_->FieldByName("Telefone").AsString(), c.telefone);
  }
  if (const char* pasta = std::getenv("TRELM_SHOTS")) {
    BuscarPessoa("EdtRazaoSocial", "");
    pesqCad_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pesqCad_.get()));
    pesqCad_->Grade()->View()->scrollTo(modelo->index(0, 10));
    QTest::qWait(100);
    pesqCad_->grab().toImage().save(QString::fromUtf8(pasta) + "/cadastro-depois-do-ok.png");
    pesqCad_->hide();
  }
}

// A cell typed in the registry grid, or a new row, and then a search: the row is stored as
// leaving it stores it, and the search finds it. Before, the search closed the query and the
// typed text was silently dropped.
TEST_F(Pesquisas, PesquisarComUmaLinhaDigitadaGravaALinhaAntes) {
  QAbstractItemModel* modelo = pesqCad_->Grade()->Model();
  ASSERT_EQ(pesqCad_->Grade()->Columns()[4].FieldName, "NomeFantasia");
  ASSERT_EQ(BuscarPessoa("EdtCNPJCPF", "11144477735").size(), 1u);
  ASSERT_TRUE(modelo->setData(modelo->index(0, 4), QStringLiteral("ANINHA"), Qt::EditRole));
  ASSERT_EQ(qury_->State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", "Ana"), std::vector<std::string>{"Ana Souza"});
  EXPECT_TRUE(Mostrados().empty());
  EXPECT_EQ(qury_->FieldByName("NomeFantasia").AsString(), "ANINHA");

  pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbInsert);
  ASSERT_EQ(qury_->State(), db::TDataSetState::dsInsert);
  qury_->FieldByName("CNPJCPF").SetText("07526557000100");
  qury_->FieldByName("RazaoSocial").SetText("Beta Log");
  EXPECT_EQ(BuscarPessoa("EdtRazaoSocial", "Beta"), std::vector<std::string>{"Beta Log"});
  EXPECT_TRUE(Mostrados().empty());
}

// A row being typed in the registry grid, then a click on another row's cell and text typed
// there: the row typed is stored, which puts it in its place by name, and the text goes into the
// row clicked. Before, the grid moved by the clicked row's old distance from the row typed and
// landed on another row, whose cell took the text.
TEST_F(Pesquisas, TextoDigitadoDepoisDeUmCliqueVaiParaALinhaClicada) {
  pesqCad_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pesqCad_.get()));
  widgets::TDBGrid* grade = pesqCad_->Grade();
  QTableView* vista = grade->View();
  QAbstractItemModel* modelo = grade->Model();
  ASSERT_EQ(grade->Columns()[3].FieldName, "RazaoSocial");
  ASSERT_EQ(grade->Columns()[4].FieldName, "NomeFantasia");
  auto nomes = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < modelo->rowCount(); ++r)
      out.push_back(modelo->data(modelo->index(r, 3)).toString().toStdString());
    return out;
  };
  const struct {
    const char* caso;
    bool inserir;       // a new row before the current one, or the current one renamed
    const char* atual;  // the row typed
    const char* nome;   // the name typed into it
    const char* clicada;
  } casos[] = {
      {"nova linha, clique acima", true, "Ana Souza", "Zeca Novo", "Alfa Cargas Ltda"},
      {"nova linha, clique abaixo", true, "Alfa Cargas Ltda", "Xavier Novo", "Ana Souza"},
      {"linha renomeada", false, "Alfa Cargas Ltda", "Zulu Cargas", "Ana Souza"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    BuscarPessoa(nullptr, "");
    QTest::qWait(20);
    const std::vector<std::string> antes = nomes();
    const auto linha = [](const std::vector<std::string>& v, const std::string& nome) {
      return static_cast<int>(std::find(v.begin(), v.end(), nome) - v.begin());
    };
    ASSERT_LT(linha(antes, c.atual), static_cast<int>(antes.size()));
    vista->setFocus();
    QTest::mouseClick(vista->viewport(), Qt::LeftButton, {},
                      vista->visualRect(modelo->index(linha(antes, c.atual), 3)).center());
    ASSERT_EQ(qury_->FieldByName("RazaoSocial").AsString(), c.atual);
    if (c.inserir) pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbInsert);
    ASSERT_TRUE(modelo->setData(modelo->index(vista->currentIndex().row(), 3),
                                QString::fromUtf8(c.nome), Qt::EditRole));
    ASSERT_NE(qury_->State(), db::TDataSetState::dsBrowse);
    // The row clicked, where the screen shows it while the other is being typed.
    const std::vector<std::string> durante = nomes();
    const int clicada = linha(durante, c.clicada);
    ASSERT_LT(clicada, static_cast<int>(durante.size()));
    const std::string fantasia = modelo->data(modelo->index(clicada, 4)).toString().toStdString();
    QTest::mouseClick(vista->viewport(), Qt::LeftButton, {},
                      vista->visualRect(modelo->index(clicada, 4)).center());
    EXPECT_EQ(qury_->FieldByName("RazaoSocial").AsString(), c.clicada);
    EXPECT_EQ(modelo->data(modelo->index(vista->currentIndex().row(), 3)).toString().toStdString(),
              c.clicada);
    QTest::keyClicks(vista, QStringLiteral("CLICADA"));
    QTest::keyClick(vista, Qt::Key_Return);
    pesqCad_->Navegador()->BtnClick(widgets::TNavigateBtn::nbPost);
    EXPECT_TRUE(Mostrados().empty());
    // In the table: the row typed under its name, the text in the row clicked and no other.
    qor::TQorTable t;
    t.SetDatabaseName("DBTrelmCte");
    t.SetSessionName("TrelmCTe");
    t.SetTableName("CADPFPJ");
    t.Open();
    std::vector<std::string> comTexto;
    bool digitada = false;
    for (t.First(); !t.Eof(); t.Next()) {
      if (t.FieldByName("NomeFantasia").AsString() == "CLICADA")
        comTexto.push_back(t.FieldByName("RazaoSocial").AsString());
      digitada = digitada || t.FieldByName("RazaoSocial").AsString() == c.nome;
    }
    EXPECT_EQ(comTexto, std::vector<std::string>{c.clicada});
    EXPECT_TRUE(digitada);
    // The next case starts from the registry as it was.
    for (t.First(); !t.Eof(); t.Next()) {
      const std::string nome = t.FieldByName("RazaoSocial").AsString();
      if (nome == c.nome && c.inserir) {
        t.Delete();
        break;
      }
    }
    for (t.First(); !t.Eof(); t.Next()) {
      t.Edit();
      if (t.FieldByName("RazaoSocial").AsString() == c.nome)
        t.FieldByName("RazaoSocial").SetAsString(c.atual);
      if (t.FieldByName("NomeFantasia").AsString() == "CLICADA")
        t.FieldByName("NomeFantasia").SetAsString(fantasia);
      t.Post();
    }
  }
  pesqCad_->hide();
}

// Both forms after a search, drawn as the screen would show them; with TRELM_SHOTS set the
// pictures are saved there for a person to look at.
TEST_F(Pesquisas, AsDuasFormasDepoisDeUmaPesquisa) {
  BuscarMunicipio("", "são paulo");
  BuscarPessoa("EdtRazaoSocial", "Ltda");
  const struct {
    QDialog* forma;
    const char* arquivo;
    int linhas;
  } formas[] = {{pesqMun_.get(), "pesquisa-municipios.png", 4},
                {pesqCad_.get(), "pesquisa-cadastro.png", 2}};
  for (const auto& f : formas) {
    SCOPED_TRACE(f.arquivo);
    f.forma->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.forma));
    QTest::qWait(100);
    auto* grade = f.forma->findChild<widgets::TDBGrid*>("DBGrid1");
    ASSERT_NE(grade, nullptr);
    EXPECT_EQ(grade->Model()->rowCount(), f.linhas);
    // The few rows found fit on the screen: the scroll bar has nothing to scroll.
    EXPECT_EQ(grade->ScrollBar()->maximum(), 0);
    EXPECT_EQ(grade->ScrollBar()->value(), 0);
    const QImage figura = f.forma->grab().toImage();
    ASSERT_FALSE(figura.isNull());
    // Text is drawn: a fair share of dark pixels.
    int escuros = 0;
    for (int y = 0; y < figura.height(); y += 2)
      for (int x = 0; x < figura.width(); x += 2)
        if (qGray(figura.pixel(x, y)) < 100) ++escuros;
    EXPECT_GT(escuros, 200);
    if (const char* pasta = std::getenv("TRELM_SHOTS"))
      figura.save(QString::fromUtf8(pasta) + "/" + f.arquivo);
    f.forma->hide();
  }
}

}  // namespace
}  // namespace formulario

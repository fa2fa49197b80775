// The data module's tables and the window's grids: zeros in untouched numeric columns, the
// previous documents under their issuer, codes kept from pick lists, a row typed into a grid,
// "Limpar campos", and the last saved document loaded at the first showing.
#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "app/BancoDeDados.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/DBGrid.h"
#include "tests/app/FormularioCTeSupport.h"

namespace formulario {
namespace {

namespace fs = std::filesystem;

TEST(DM1, UntouchedNumericColumnsHoldZeroAndOthersStayEmpty) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  for (const std::string& nome : app::TDM1::NomesDasTabelas()) {
    SCOPED_TRACE(nome);
    db::TDataSet& t = *dm.TabelaPorNome(nome);
    EXPECT_EQ(&t, dm.TabelaPorNome(rtl::AnsiUpperCase(nome)));  // any case
    ASSERT_NE(dm.FontePorNome(nome), nullptr);
    EXPECT_EQ(dm.FontePorNome(nome)->DataSet(), &t);
    t.Append();
    t.Post();
    for (int i = 0; i < t.FieldCount(); ++i) {
      const db::TField& f = t.Fields(i);
      SCOPED_TRACE(f.FieldName());
      if (db::IsNumericType(f.DataType())) {
        EXPECT_EQ(f.Text(), "0");
      } else if (f.FieldName() == "TIPODOC") {
        EXPECT_EQ(f.Text(), "CNPJ");
      } else if (nome != "DocAnt2" || f.FieldName() != "CNPJCPF") {
        EXPECT_EQ(f.Text(), "");
      }
    }
  }
  EXPECT_EQ(dm.TabelaPorNome("CADPFPJ"), nullptr);
}

TEST(DM1, PreviousDocumentsGoWithTheirIssuer) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  db::TDataSet& docAnt = dm.TbDocAnt();
  db::TDataSet& docAnt2 = dm.TbDocAnt2();
  for (const char* cnpj : {kCnpjDocAnt1, kCnpjDocAnt2}) {
    Linha(docAnt, {{"CNPJCPF", cnpj}});
    for (int i = 0; i < 2; ++i) Linha(docAnt2, {{"Serie", std::to_string(i)}});
  }
  // Each issuer sees its own two, which carry its CNPJ.
  docAnt.First();
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  EXPECT_EQ(docAnt2.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt1);
  docAnt.Next();
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  EXPECT_EQ(docAnt2.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt2);
  // Deleting an issuer deletes its documents only.
  docAnt.First();
  docAnt.Delete();
  EXPECT_EQ(docAnt.RecordCount(), 1);
  EXPECT_EQ(docAnt.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt2);
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt1}});
  EXPECT_EQ(docAnt2.RecordCount(), 0);

  // Codes from pick-list entries.
  Linha(dm.TbInfCargaCTe(), {{"CodUnidMed", "01-KG"}});
  EXPECT_EQ(dm.TbInfCargaCTe().FieldByName("CodUnidMed").AsString(), "01");
  Linha(dm.TbSeguroCarga(), {{"Resp", "1- Expedidor"}});
  EXPECT_EQ(dm.TbSeguroCarga().FieldByName("Resp").AsString(), "1");
}

// Correcting an issuer's CNPJ/CPF takes its previous documents along; documents another issuer
// row still shows under the old CNPJ stay with it.
TEST(DM1, PreviousDocumentsFollowTheirIssuersCorrectedCnpj) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  db::TDataSet& docAnt = dm.TbDocAnt();
  db::TDataSet& docAnt2 = dm.TbDocAnt2();
  auto corrigir = [&](const std::string& cnpj) {
    docAnt.Edit();
    docAnt.FieldByName("CNPJCPF").SetAsString(cnpj);
    docAnt.Post();
  };
  // An issuer typed with a wrong CNPJ, another one, and one whose CNPJ comes after its documents.
  for (const char* cnpj : {"60746948000199", kCnpjDocAnt2, ""}) {
    Linha(docAnt, {{"CNPJCPF", cnpj}});
    for (int i = 0; i < 2; ++i)
      Linha(docAnt2, {{"Serie", std::string(cnpj).substr(0, 1) + std::to_string(i)}});
  }
  docAnt.First();
  while (docAnt.FieldByName("CNPJCPF").AsString() != "60746948000199") docAnt.Next();
  corrigir(kCnpjDocAnt1);
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next())
    EXPECT_EQ(docAnt2.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt1);
  docAnt.Last();
  ASSERT_EQ(docAnt.FieldByName("CNPJCPF").AsString(), "");
  corrigir("11144477735");
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  ASSERT_TRUE(docAnt.Locate("CNPJCPF", std::string(kCnpjDocAnt2), 0));
  EXPECT_EQ(docAnt2.RecordCount(), 2);

  // Two rows of one issuer: correcting one leaves the documents shown under the other.
  Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt2}});
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  corrigir("99999999000191");
  EXPECT_EQ(docAnt2.RecordCount(), 0);
  ASSERT_TRUE(docAnt.Locate("CNPJCPF", std::string(kCnpjDocAnt2), 0));
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  // A correction given up moves nothing.
  docAnt.Edit();
  docAnt.FieldByName("CNPJCPF").SetAsString(kCnpjDocAnt1);
  docAnt.Cancel();
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  EXPECT_EQ(docAnt2.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt2);
}

// Documents typed before their issuer's CNPJ/CPF is stored: before any issuer row, under an
// issuer row still being typed, or while a stored one's CNPJ/CPF is being corrected. Each stays
// with the issuer once its row is stored, in the grid and in the document made from it. Before,
// the documents kept the CNPJ/CPF the issuer's edit held when they were added (none, or a number
// corrected afterwards), and vanished once the issuer was stored under another.
TEST(DM1, DocumentsTypedBeforeTheirIssuerIsStoredStayWithIt) {
  const struct {
    const char* caso;
    bool emissorAntes;     // the issuer's row is stored, with the first number, before
    bool inserindo;        // the issuer's row is being inserted when the document is added
    const char* digitado;  // the issuer's CNPJ/CPF typed before the document is added
  } casos[] = {
      {"before any issuer row", false, false, nullptr},
      {"issuer being inserted, number typed after", false, true, nullptr},
      {"issuer being inserted, number corrected after", false, true, "60746948000199"},
      {"stored issuer being corrected", true, false, "60746948000199"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    BancoDeTeste banco;
    app::TDM1& dm = banco.DM();
    db::TDataSet& docAnt = dm.TbDocAnt();
    db::TDataSet& docAnt2 = dm.TbDocAnt2();
    if (c.emissorAntes) {
      Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt2}});
      Linha(docAnt2, {{"Serie", "1"}});
      docAnt.Edit();
    } else if (c.inserindo) {
      docAnt.Append();
    }
    if (c.digitado != nullptr) docAnt.FieldByName("CNPJCPF").SetText(c.digitado);
    Linha(docAnt2, {{"Serie", "2"}});
    if (docAnt.State() == db::TDataSetState::dsBrowse) {
      if (docAnt.IsEmpty())
        docAnt.Append();
      else
        docAnt.Edit();
    }
    docAnt.FieldByName("CNPJCPF").SetText(kCnpjDocAnt1);
    docAnt.Post();
    std::vector<std::string> series;
    for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next()) {
      EXPECT_EQ(docAnt2.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt1);
      series.push_back(docAnt2.FieldByName("Serie").AsString());
    }
    std::sort(series.begin(), series.end());
    const std::vector<std::string> esperadas =
        c.emissorAntes ? std::vector<std::string>{"1", "2"} : std::vector<std::string>{"2"};
    EXPECT_EQ(series, esperadas);
  }
}

// An issuer typed twice, and the extra row deleted: the documents the remaining row shows stay.
// Before, deleting either row deleted every document of that CNPJ/CPF, so removing a duplicate
// emptied the issuer that was kept. Deleting the last row of the CNPJ/CPF still takes them.
TEST(DM1, DeletingADuplicateIssuerRowKeepsTheDocumentsOfTheOther) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  db::TDataSet& docAnt = dm.TbDocAnt();
  db::TDataSet& docAnt2 = dm.TbDocAnt2();
  for (const char* cnpj : {kCnpjDocAnt1, kCnpjDocAnt2}) {
    Linha(docAnt, {{"CNPJCPF", cnpj}});
    for (int i = 0; i < 2; ++i) Linha(docAnt2, {{"Serie", std::to_string(i)}});
  }
  Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt1}});
  ASSERT_EQ(docAnt2.RecordCount(), 2);
  docAnt.Delete();
  ASSERT_TRUE(docAnt.Locate("CNPJCPF", std::string(kCnpjDocAnt1), 0));
  EXPECT_EQ(docAnt.RecordCount(), 2);
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  // The first of the two deleted, the other one seen elsewhere: the same.
  Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt2}});
  ASSERT_TRUE(docAnt.Locate("CNPJCPF", std::string(kCnpjDocAnt2), 0));
  docAnt.Delete();
  ASSERT_TRUE(docAnt.Locate("CNPJCPF", std::string(kCnpjDocAnt2), 0));
  EXPECT_EQ(docAnt2.RecordCount(), 2);
  // The last row of a CNPJ/CPF takes its documents along; the other issuer keeps its own.
  docAnt.Delete();
  dm.TbDocAnt2().SetMasterSource(nullptr);
  std::vector<std::string> restantes;
  for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next())
    restantes.push_back(docAnt2.FieldByName("CNPJCPF").AsString());
  dm.TbDocAnt2().SetMasterSource(&dm.DSDocAnt());
  EXPECT_EQ(restantes, (std::vector<std::string>{kCnpjDocAnt1, kCnpjDocAnt1}));
}

// Another workstation holding one of an issuer's previous documents, or the issuer row itself:
// deleting the issuer here is refused with the engine's error and deletes nothing. Before, the
// documents the other did not hold were deleted one by one until the refusal, leaving the issuer
// with part of its documents gone. Correcting its CNPJ/CPF likewise moves all or none.
TEST(DM1, AnIssuerRowAnotherWorkstationHoldsPartOfIsNotHalfDeleted) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  db::TDataSet& docAnt = dm.TbDocAnt();
  db::TDataSet& docAnt2 = dm.TbDocAnt2();
  Linha(docAnt, {{"CNPJCPF", kCnpjDocAnt1}});
  for (int i = 0; i < 3; ++i) Linha(docAnt2, {{"Serie", std::to_string(i)}});

  qor::TQorSession sessao;
  sessao.SetSessionName("OutraEstacao");
  sessao.SetActive(true);
  qor::TQorDatabase outroBanco;
  outroBanco.SetSessionName("OutraEstacao");
  outroBanco.SetDatabaseName("OutroBanco");
  outroBanco.SetDatabaseFileName(banco.Arquivo());
  outroBanco.Password = app::kSenhaBanco;
  outroBanco.MultiUser = true;
  outroBanco.MaxConnections = 500;
  outroBanco.Open();
  for (const char* tabela : {"DocAnt2", "DocAnt"}) {
    SCOPED_TRACE(tabela);
    qor::TQorTable outra;
    outra.SetSessionName("OutraEstacao");
    outra.SetDatabaseName("OutroBanco");
    outra.SetTableName(tabela);
    outra.Open();
    outra.First();  // the issuer, or its second document
    if (std::string(tabela) == "DocAnt2") outra.Next();
    outra.Edit();
    docAnt.First();
    EXPECT_ANY_THROW(docAnt.Delete());
    EXPECT_EQ(docAnt.State(), db::TDataSetState::dsBrowse);
    docAnt.Refresh();
    docAnt2.Refresh();
    EXPECT_EQ(docAnt.RecordCount(), 1);
    EXPECT_EQ(docAnt2.RecordCount(), 3);
    outra.Cancel();
    outra.Close();
  }
  // Correcting the issuer's CNPJ/CPF while the other holds one of its documents: refused, and
  // the issuer keeps its old number with all of its documents. Before, the documents before the
  // held one moved to the new number and the rest stayed hidden under the old one.
  {
    qor::TQorTable outra;
    outra.SetSessionName("OutraEstacao");
    outra.SetDatabaseName("OutroBanco");
    outra.SetTableName("DocAnt2");
    outra.Open();
    outra.Last();
    outra.Edit();
    docAnt.First();
    docAnt.Edit();
    docAnt.FieldByName("CNPJCPF").SetAsString(kCnpjDocAnt2);
    EXPECT_ANY_THROW(docAnt.Post());
    EXPECT_EQ(docAnt.State(), db::TDataSetState::dsBrowse);
    docAnt.Refresh();
    EXPECT_EQ(docAnt.FieldByName("CNPJCPF").AsString(), kCnpjDocAnt1);
    EXPECT_EQ(docAnt2.RecordCount(), 3);
    outra.Cancel();
    outra.Close();
  }
  docAnt.First();
  docAnt.Edit();
  docAnt.FieldByName("CNPJCPF").SetAsString(kCnpjDocAnt2);
  docAnt.Post();
  EXPECT_EQ(docAnt2.RecordCount(), 3);

  docAnt.First();
  docAnt.Delete();
  EXPECT_EQ(docAnt.RecordCount(), 0);
  dm.TbDocAnt2().SetMasterSource(nullptr);
  EXPECT_EQ(docAnt2.RecordCount(), 0);
  dm.TbDocAnt2().SetMasterSource(&dm.DSDocAnt());
  outroBanco.Close();
}

// The tabs that hold a control are made current, so that it shows.
void MostrarAba(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    auto* pilha = qobject_cast<QStackedWidget*>(p->parentWidget());
    auto* abas = pilha != nullptr ? qobject_cast<QTabWidget*>(pilha->parentWidget()) : nullptr;
    if (abas != nullptr) abas->setCurrentWidget(p);
  }
}

class Grades : public Janela {
 protected:
  // The window shown with the tab of the grid `nome` brought forward; null when it has none.
  widgets::TDBGrid* GradeMostrada(const char* nome) {
    app::TFrm_TrelmCTe& j = *janela_;
    j.show();
    if (!QTest::qWaitForWindowExposed(&j)) return nullptr;
    auto* grade = j.Controle<widgets::TDBGrid>(nome);
    if (grade == nullptr) return nullptr;
    MostrarAba(grade);
    QCoreApplication::processEvents();
    return grade;
  }
};

TEST_F(Grades, ARowTypedIntoAGridIsPostedAndLimparCamposEmptiesEveryTable) {
  app::TFrm_TrelmCTe& j = *janela_;
  j.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&j));
  auto* grade = j.Controle<widgets::TDBGrid>("DBGrdMoto");
  ASSERT_NE(grade, nullptr);
  EXPECT_NE(j.Controle<QWidget>("DBNavMoto"), nullptr);
  MostrarAba(grade);
  QCoreApplication::processEvents();
  ASSERT_TRUE(grade->isVisible());
  grade->View()->setFocus();
  auto teclar = [&](const QString& texto) {
    for (QChar c : texto) {
      QWidget* editor = grade->View()->indexWidget(grade->View()->currentIndex());
      QTest::keyClick(editor != nullptr ? editor : grade->View(), c.toLatin1());
      QCoreApplication::processEvents();
    }
  };
  teclar("11144477735");
  QTest::keyClick(grade->View(), Qt::Key_Tab);
  teclar("JOSE");
  QTest::keyClick(grade->View(), Qt::Key_Return);
  QCoreApplication::processEvents();
  j.DM().TbMoto().CheckBrowseMode();  // leaving the row posts it
  ASSERT_EQ(j.DM().TbMoto().RecordCount(), 1);
  j.DM().TbMoto().First();
  EXPECT_EQ(j.DM().TbMoto().FieldByName("CPF").AsString(), "11144477735");
  EXPECT_EQ(j.DM().TbMoto().FieldByName("Nome").AsString(), "JOSE");

  PreencherTabelas(j.DM());
  // A previous document whose issuer is gone still goes with "Limpar campos".
  j.DM().TbDocAnt().Last();
  j.DM().TbDocAnt().Edit();
  j.DM().TbDocAnt().FieldByName("CNPJCPF").SetAsString("99999999000191");
  j.DM().TbDocAnt().Post();
  dialogos_->YesNoAnswers = {true, true};
  j.BttnLimparCamposClick();
  for (const std::string& nome : app::TDM1::NomesDasTabelas())
    EXPECT_EQ(j.DM().TabelaPorNome(nome)->RecordCount(), 0) << nome;
  Linha(j.DM().TbDocAnt(), {{"CNPJCPF", kCnpjDocAnt2}});
  EXPECT_EQ(j.DM().TbDocAnt2().RecordCount(), 0);
}

// A grid cell takes a pick-list entry as its code, and refuses any other text longer than its
// column instead of keeping its first characters.
TEST_F(Grades, ATextLongerThanItsColumnIsRefusedUnlessItIsAPickListEntry) {
  app::TFrm_TrelmCTe& j = *janela_;
  auto* grade = GradeMostrada("DBGrdInfCargaCTe");
  ASSERT_NE(grade, nullptr);
  db::TDataSet& carga = j.DM().TbInfCargaCTe();
  Linha(carga, {{"CodUnidMed", "00"}, {"TipoMedida", "PESO BRUTO"}});
  QAbstractItemModel* modelo = grade->Model();
  ASSERT_EQ(modelo->rowCount(), 1);
  const struct {
    int coluna;
    const char* texto;
    const char* guardado;  // nullptr: refused
  } casos[] = {
      {0, "01-KG", "01"},                        // an entry: its code
      {0, "KGX", nullptr},                       // not an entry, three characters in two
      {0, "03", "03"},                           // a code typed
      {1, "PESO BRUTO EM KILOGRAMAS", nullptr},  // 24 characters in 20
      {1, "PESO LI\xCC\x81QUIDO (KG)", "PESO LÍQUIDO (KG)"},
      {1, "CAIXAS 📦", nullptr},  // a character the file cannot keep
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const char* coluna = c.coluna == 0 ? "CodUnidMed" : "TipoMedida";
    const std::string antes = carga.FieldByName(coluna).AsString();
    dialogos_->Shown.clear();
    const bool aceito =
        modelo->setData(modelo->index(0, c.coluna), QString::fromUtf8(c.texto), Qt::EditRole);
    carga.CheckBrowseMode();
    EXPECT_EQ(aceito, c.guardado != nullptr);
    EXPECT_EQ(carga.FieldByName(coluna).AsString(), c.guardado ? c.guardado : antes);
    EXPECT_EQ(dialogos_->Shown.size(), c.guardado ? 0u : 1u);
  }
  // A table closed and opened again makes its fields anew: they refuse such a text too. A row
  // appended and cancelled under the grid leaves the table on its row (the grid asks the
  // cancelled row's number before the rows are read again).
  carga.Close();
  carga.Open();
  carga.Append();
  EXPECT_THROW(carga.FieldByName("TipoMedida").SetText("CAIXAS 📦"), rtl::Exception);
  carga.FieldByName("TipoMedida").SetText("CAIXAS");
  EXPECT_EQ(carga.FieldByName("TipoMedida").AsString(), "CAIXAS");
  carga.Cancel();
  EXPECT_EQ(carga.RecordCount(), 1);
  EXPECT_EQ(carga.RecNo(), 1);
}

// An access key pasted into its grid as the DANFE and the DACTE print it, a CPF with its
// punctuation and a state between blanks are longer than their columns as typed: the cells
// refused them for that before their blanks and punctuation were dropped.
TEST_F(Grades, KeysCpfsAndStatesPastedAsPrintedAreCleanedBeforeTheirLengthIsChecked) {
  app::TFrm_TrelmCTe& j = *janela_;
  const struct {
    const char* grade;
    const char* tabela;
    int coluna;
    const char* campo;
    const char* texto;
    const char* guardado;  // nullptr: refused
  } casos[] = {
      {"DBGrdInfNFe", "InfNFe", 0, "Chave",
       "3518 0433 0001 6700 0101 5500 1000 0045 6711 0203 0401",
       "35180433000167000101550010000045671102030401"},
      {"DBGrdInfNFe", "InfNFe", 0, "Chave", "35.1804.60746948000112.55.002.000000999.1.50607080.0",
       "35180460746948000112550020000009991506070800"},
      {"DBGrdInfNFe", "InfNFe", 0, "Chave",
       "3518 0433 0001 6700 0101 5500 1000 0045 6711 0203 04011", nullptr},
      {"DBGrdMoto", "Moto", 0, "CPF", "111.444.777-35", "11144477735"},
      {"DBGrdDocAnt", "DocAnt", 3, "UF", "  sp ", "SP"},
      {"DBGrdDocAnt", "DocAnt", 3, "UF", "spx", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.grade) + " " + c.texto);
    widgets::TDBGrid* grade = GradeMostrada(c.grade);
    ASSERT_NE(grade, nullptr);
    db::TDataSet& t = *j.DM().TabelaPorNome(c.tabela);
    if (t.RecordCount() == 0) {
      t.Append();
      t.Post();
    }
    t.First();
    QAbstractItemModel* modelo = grade->Model();
    ASSERT_EQ(grade->Columns()[static_cast<size_t>(c.coluna)].FieldName, c.campo);
    const std::string antes = t.FieldByName(c.campo).AsString();
    dialogos_->Shown.clear();
    const bool aceito =
        modelo->setData(modelo->index(0, c.coluna), QString::fromUtf8(c.texto), Qt::EditRole);
    t.CheckBrowseMode();
    EXPECT_EQ(aceito, c.guardado != nullptr);
    EXPECT_EQ(t.FieldByName(c.campo).AsString(), c.guardado ? c.guardado : antes);
    EXPECT_EQ(dialogos_->Shown.size(), c.guardado ? 0u : 1u);
  }
}

TEST_F(Grades, TheLastSavedDocumentIsLoadedAtTheFirstShowingOnly) {
  const fs::path ultimo = fs::path(app::NaPastaDeDados(app::kArquivoUltmCTe));
  fs::create_directories(ultimo.parent_path());
  {
    PreencherTudo(*janela_);
    janela_->GerarCTe("321");
    testsupport::WriteFile(ultimo, janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML());
  }
  // An unreadable file: its message, and another try at the next showing.
  const std::string bom = testsupport::ReadFile(ultimo);
  testsupport::WriteFile(ultimo, "<CTe>quebrado");
  outra_ = NovaJanela();
  app::TFrm_TrelmCTe& j = *outra_;
  dialogos_->Shown.clear();
  j.show();
  EXPECT_FALSE(j.VG_JaCarregouUltmCte);
  ASSERT_EQ(dialogos_->Shown.size(), 1u);
  EXPECT_EQ(dialogos_->Shown[0].kind, "error");
  EXPECT_EQ(De(j, "EdtNCT"), "");

  testsupport::WriteFile(ultimo, bom);
  j.hide();
  j.show();
  EXPECT_TRUE(j.VG_JaCarregouUltmCte);
  EXPECT_EQ(De(j, "EdtNCT"), "321");
  EXPECT_EQ(De(j, "EdtRemetRazSoc"), "REMETENTE INDUSTRIA LTDA");
  EXPECT_EQ(j.DM().TbInfCargaCTe().RecordCount(), 3);

  // Shown again, the form keeps what the operator typed since.
  Por(j, "EdtNCT", "999");
  j.hide();
  j.show();
  EXPECT_EQ(De(j, "EdtNCT"), "999");
}

// An amount or quantity typed into a grid as people write it ("1.234,56") is taken, as the form's
// amounts are: the grid refused it with the field's conversion error. A separator that groups no
// three digits is still refused, and what the cell held stays; so is one after a first group of a
// leading zero or of four digits ("0.500" was taken as 500).
TEST_F(Grades, NumbersTypedIntoAGridTakeThousandSeparators) {
  app::TFrm_TrelmCTe& j = *janela_;
  auto* grade = GradeMostrada("DBGrdInfCargaCTe");
  ASSERT_NE(grade, nullptr);
  db::TDataSet& carga = j.DM().TbInfCargaCTe();
  Linha(carga, {{"CodUnidMed", "01"}, {"TipoMedida", "PESO BRUTO"}, {"Qtde", "7"}});
  QAbstractItemModel* modelo = grade->Model();
  const struct {
    const char* texto;
    double guardado;  // < 0: refused
  } casos[] = {{"1.234,5678", 1234.5678},
               {"1.234.567,5", 1234567.5},
               {"1.234", 1234},
               {"1234,5", 1234.5},
               {" 2.500 ", 2500},
               {"12.5", -1},
               {"1.23,4", -1},
               {"1,234.5", -1},
               {"12,34,5", -1},
               {"0.500", -1},
               {"1234.567", -1}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const double antes = carga.FieldByName("Qtde").AsFloat();
    dialogos_->Shown.clear();
    const bool aceito =
        modelo->setData(modelo->index(0, 2), QString::fromUtf8(c.texto), Qt::EditRole);
    carga.CheckBrowseMode();
    EXPECT_EQ(aceito, c.guardado >= 0);
    EXPECT_DOUBLE_EQ(carga.FieldByName("Qtde").AsFloat(), c.guardado >= 0 ? c.guardado : antes);
    EXPECT_EQ(dialogos_->Shown.size(), c.guardado >= 0 ? 0u : 1u);
  }
  // The duplicates' value likewise, typed as a field's text.
  Linha(j.DM().TbDup(), {{"nDup", "001"}, {"vDup", "12.345,67"}});
  EXPECT_DOUBLE_EQ(j.DM().TbDup().FieldByName("vDup").AsFloat(), 12345.67);
}

}  // namespace
}  // namespace formulario

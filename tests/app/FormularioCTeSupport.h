// What the tests of the form's generation and filling share: a window in scratch folders with
// scripted dialogs, a fixed clock and the test PKI's certificate, a form filled as an operator
// would fill a road CT-e (texts without accents: the component's writer drops them), and readers of
// what the form and the tables hold.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Caminhos.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DataRoot.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Keyboard.h"
#include "tests/app/BancoDeTeste.h"
#include "tests/cte/CTeTeste.h"
#include "tests/support/TestSupport.h"

namespace formulario {

// The issuer of the test PKI's certificate, and documents whose check digits pass.
inline constexpr char kCnpjEmit[] = "11.222.333/0001-81";
// Digits only, unlike the issuer's number above: the form is also given one punctuated number, so
// generation is exercised with both spellings.
inline constexpr char kCnpjRem[] = "33000167000101";
inline constexpr char kCnpjReceb[] = "60746948000112";
inline constexpr char kCpfExped[] = "11144477735";
inline constexpr char kCpfDest[] = "52998224725";
// The two earlier issuers reuse the receiver's and the sender's numbers, so finding one of these
// values somewhere in a document does not tell which group it came from.
inline constexpr char kCnpjDocAnt1[] = "60746948000112";
inline constexpr char kCnpjDocAnt2[] = "33000167000101";
// Each key embeds its issuer's CNPJ after the state and the year-month: 35, 1804, 33000167000101
// (the sender), then model 55, series 001, number 000004567, emission type 1, code 10203040 and
// check digit 1. Changing any digit means recomputing the last one.
inline constexpr char kChaveNFe1[] = "35180433000167000101550010000045671102030401";
inline constexpr char kChaveNFe2[] = "35180460746948000112550020000009991506070800";
// A model 57 key whose embedded CNPJ is the form's own issuer, 11222333000181, with series 001 and
// number 000000077.
inline constexpr char kChaveCTe1[] = "35180411222333000181570010000000771112233443";

// Fixture that swaps the dialogs, keyboard, clock and folders for test ones around each test. A
// derived fixture that overrides SetUp must call this one first, as janela_ exists only after it.
class Janela : public testing::Test {
 protected:
  // The replacements go in before the window is built, so that whatever its constructor reads or
  // shows already meets the scratch folders, scripted dialogs and fixed clock.
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string());
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    // The raw pointer is taken before ownership moves to SetDialogs. It lets a test queue answers
    // and read what was shown, and is valid only while these dialogs stay installed.
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    tecladoAnterior_ = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(false));
    // 13/12/2026 10:00, three hours behind UTC.
    relogioAnterior_ = rtl::SetClock(std::make_unique<rtl::FixedClock>(46369.0 + 10.0 / 24));
    // Last on purpose: a window made earlier could pick up the real folders or the real date.
    janela_ = NovaJanela();
  }
  // Undoes SetUp from the windows outwards. They are destroyed while the test clock, keyboard and
  // dialogs are still installed, so nothing they do on closing reaches the real ones.
  void TearDown() override {
    outra_.reset();
    janela_.reset();
    rtl::SetClock(std::move(relogioAnterior_));
    widgets::SetKeyboard(std::move(tecladoAnterior_));
    // From here dialogos_ no longer points to a live object, because the scripted dialogs were
    // owned by the slot that is now given back its former occupant.
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    // These two settings are made through free functions and would outlast the fixture, leaving
    // later tests pointed at this test's scratch folder.
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  // Builds a window configured for the tests and hands its ownership to the caller. SetUp uses it
  // for janela_, and tests that need a second form put another in outra_, which TearDown also
  // destroys.
  std::unique_ptr<app::TFrm_TrelmCTe> NovaJanela() {
    auto j = std::make_unique<app::TFrm_TrelmCTe>();
    // Signing through OpenSSL and libxml2 with the test PKI's certificate.
    auto& conf = j->ZefoCTe1().Configuracoes();
    conf.Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    conf.Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    conf.Certificados().SetArquivoPFX(cte::teste::PastaPki() + "/ee_san_nopass.pfx");
    conf.Certificados().SetSenha("");
    // The schemas are those of layout 3.00, which is why fields that exist only in layout 2.00 are
    // filled apart, in PreencherSo200.
    conf.Arquivos().SetPathSchemas(cte::teste::Compartilhado("schemas/PL_CTe_300"));
    // Saved documents land in the scratch folder, and every window made here shares that same
    // subfolder.
    conf.Arquivos().SetPathSalvar((scratch_.Path() / "salvos").string());
    return j;
  }

  // Declared first so that it is destroyed last, after the database and the windows that may still
  // use files in it.
  testsupport::ScratchDir scratch_;
  widgets::ScriptedDialogs* dialogos_ = nullptr;
  // The three displaced objects are kept here only between SetUp and TearDown, which moves them
  // back.
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  std::unique_ptr<rtl::IClock> relogioAnterior_;
  formulario::BancoDeTeste banco_;  // app::DM1, going after the windows
  std::unique_ptr<app::TFrm_TrelmCTe> janela_;
  std::unique_ptr<app::TFrm_TrelmCTe> outra_;
};

// Sets an edit, a combo's text or a memo by name; fails the test for an unknown name.
inline void Por(app::TFrm_TrelmCTe& j, const std::string& nome, const std::string& texto) {
  // Points into nome's own buffer, so it is good only for the duration of this call.
  const char* n = nome.c_str();
  const QString t = QString::fromStdString(texto);
  // The control's type is found by trying one after another: a lookup for the wrong type gives
  // null and falls to the next branch. De tries the same types in the same order.
  if (auto* c = j.Controle<QComboBox>(n)) {
    widgets::SetComboText(c, texto);
  } else if (auto* e = j.Controle<QLineEdit>(n)) {
    e->setText(t);
  } else if (auto* m = j.Controle<QPlainTextEdit>(n)) {
    m->setPlainText(t);
  } else if (auto* b = j.Controle<QAbstractButton>(n)) {
    // Covers check boxes and radio buttons alike. Only "1" checks the button; any other text, "0"
    // and the empty one included, unchecks it.
    b->setChecked(texto == "1");
  } else if (auto* g = j.Controle<widgets::TRadioGroup>(n)) {
    // A radio group takes its item's index, not its caption. A text that does not start with a
    // number makes std::stoi throw.
    g->SetItemIndex(std::stoi(texto));
  } else {
    // A non-fatal failure: the test is marked failed but carries on, so one run can report several
    // wrong names.
    ADD_FAILURE() << "no control " << nome;
  }
}

// With TRELM_SHOTS set, the window on the page of `controle` saved there as `arquivo`, for a
// person to look at.
inline void Fotografar(app::TFrm_TrelmCTe& j, const char* controle, const std::string& arquivo) {
  const char* pasta = std::getenv("TRELM_SHOTS");
  if (pasta == nullptr) return;
  // Climbs from the control to the window. QTabWidget keeps its pages inside an internal stacked
  // widget, so a page's grandparent is the tab widget. Going on to the top also selects the outer
  // pages when tabs are nested.
  for (QWidget* w = j.Controle<QWidget>(controle); w != nullptr; w = w->parentWidget())
    if (auto* abas = w->parentWidget() != nullptr
                         ? qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget())
                         : nullptr)
      abas->setCurrentWidget(w);
  j.grab().save(QString::fromUtf8(pasta) + "/" + QString::fromStdString(arquivo));
}

// The reading half of Por: it returns text in the form that Por accepts, "1" or "0" for a button
// and the index for a radio group, so a value can be saved, changed and put back. An unknown name
// fails the test and gives an empty text.
inline std::string De(const app::TFrm_TrelmCTe& j, const std::string& nome) {
  const char* n = nome.c_str();
  if (auto* c = j.Controle<QComboBox>(n)) return widgets::ComboText(c);
  if (auto* e = j.Controle<QLineEdit>(n)) return e->text().toStdString();
  if (auto* m = j.Controle<QPlainTextEdit>(n)) return m->toPlainText().toStdString();
  if (auto* b = j.Controle<QAbstractButton>(n)) return b->isChecked() ? "1" : "0";
  if (auto* g = j.Controle<widgets::TRadioGroup>(n)) return std::to_string(g->ItemIndex());
  ADD_FAILURE() << "no control " << nome;
  return {};
}

// One row appended to a table, field texts by column name.
inline void Linha(db::TDataSet& t, const std::vector<std::pair<const char*, std::string>>& campos) {
  // The new row becomes the current one, which matters for a master table: detail rows added next
  // belong to it.
  t.Append();
  // Values enter as text, in the order listed, so decimals are written with a comma and dates as
  // day/month/year. Columns not listed are left as Append made them.
  for (const auto& [campo, texto] : campos) t.FieldByName(campo).SetText(texto);
  t.Post();
}

// Every row of a table as "column=text|..." lines; DocAnt2 in full, under each DocAnt row.
inline std::vector<std::string> Linhas(db::TDataSet& t) {
  std::vector<std::string> out;
  // Walking the rows moves the table's own cursor and leaves it past the last row; a caller that
  // needs a current row must position the table again.
  t.First();
  while (!t.Eof()) {
    std::string linha;
    // Takes each column in table order, so two dumps are equal only if rows, order and texts all
    // match.
    for (int i = 0; i < t.FieldCount(); ++i)
      linha += t.Fields(i).FieldName() + "=" + t.Fields(i).Text() + "|";
    out.push_back(linha);
    t.Next();
  }
  return out;
}

// A snapshot keyed by table name. Tests take one before and one after an operation and compare
// them to prove that no table changed.
inline std::map<std::string, std::vector<std::string>> Tabelas(app::TDM1& dm) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& nome : app::TDM1::NomesDasTabelas()) {
    // This table shows only the rows of the current DocAnt row, so a plain dump would depend on
    // where that cursor happened to stand.
    if (nome == "DocAnt2") continue;
    out[nome] = Linhas(*dm.TabelaPorNome(nome));
  }
  // The previous documents of each issuer, as the master link shows them.
  db::TDataSet& docAnt = dm.TbDocAnt();
  // Needed because the loop above has already run this table to its end.
  docAnt.First();
  while (!docAnt.Eof()) {
    // Only the detail table's cursor is moved here, so the outer walk keeps its place. With no
    // issuers, the result has no "DocAnt2" entry at all.
    for (const std::string& l : Linhas(dm.TbDocAnt2()))
      out["DocAnt2"].push_back(docAnt.FieldByName("CNPJCPF").AsString() + ":" + l);
    docAnt.Next();
  }
  return out;
}

// The controls that a road CT-e fills, with what the operator typed; each comes back as it
// was typed when the form is filled from the generated document.
inline std::vector<std::pair<std::string, std::string>> CamposDoFormulario() {
  // The amounts agree with each other: components 100 + 20 + 30 make the 150 total, 12% of 150 is
  // the 18 of tax, and 150 less the 10 discount is the 140 net. Change one and the related ones
  // must follow. Accents appear only in combo entries, which must match the form's lists.
  std::vector<std::pair<std::string, std::string>> c = {
      {"EdtUFEmisCTe", "35"},
      {"EdtMuncEmisCTe", "SAO PAULO"},
      {"EdtCodEmisCTe", "3550308"},
      {"EdtCFOP", "5353"},
      {"EdtNatOp", "PRESTACAO DE SERVICO DE TRANSPORTE"},
      {"CmbBxFormPgto", "Pago"},
      {"EdtSerieCTe", "1"},
      {"EdtNCT", "123"},
      {"CmbBxImprDACTE", "Retrato"},
      {"CmbBxFormEmis", "Normal"},
      {"CmbBxFinalEmis", "CT-e Normal"},
      {"CmbBxModal", "Rodoviário"},
      {"CmbBxTpServ", "Normal"},
      {"EdtUFInicPrest", "35"},
      {"EdtMuncInicPrest", "CAMPINAS"},
      {"EdtCodInicPrest", "3509502"},
      {"EdtUFTermPrest", "33"},
      {"EdtMuncTermPrest", "RIO DE JANEIRO"},
      {"EdtCodTermPrest", "3304557"},
      {"RdGrpRecebRetira", "1"},
      {"MemoDetalhes", "Retirar no balcao"},
      {"CmbBxTomador", "Remetente"},
      {"EdtCaracAdicTransp", "EXPRESSO"},
      {"EdtCaracAdicServ", "ENTREGA PORTA A PORTA"},
      {"EdtFuncEmisCTe", "JOAO"},
      {"CmbBxPrevDt", "No período"},
      {"EdtPrevDtInicio", "10/01/2027"},
      {"EdtPrevDtFim", "20/01/2027"},
      {"CmbBxPrevHr", "No horário"},
      {"EdtPrevHrHora", "10:30:00"},
      {"EdtMuncOrgCalcFrt", "CAMPINAS"},
      {"EdtMuncDestCalcFrt", "RIO DE JANEIRO"},
      {"MemoObservGerais", "Carga fragil: manusear com cuidado"},
      // Sender, consignee (exempt), dispatcher, receiver.
      {"CmbBxRemetente", "Com Remetente"},
      {"EdtRemetCpfCnpj", kCnpjRem},
      {"EdtRemetInscEstd", "111222333444"},
      {"EdtRemetRazSoc", "REMETENTE INDUSTRIA LTDA"},
      {"EdtRemetNomeFant", "REMETENTE"},
      {"EdtRemetLogr", "AVENIDA PAULISTA"},
      {"EdtRemetNum", "1000"},
      {"EdtRemetCmpl", "SALA 1"},
      {"EdtRemetBairro", "BELA VISTA"},
      {"EdtRemetMunc", "SAO PAULO"},
      {"EdtRemetCod", "3550308"},
      {"EdtRemetUF", "35"},
      {"EdtRemetCep", "13010100"},
      {"EdtRemetTel", "1133334444"},
      {"CmbBxDestinatario", "Com Destinatário"},
      {"EdtDestCpfCnpj", kCpfDest},
      {"ChkBxDestIsento", "1"},
      {"EdtDestInscEstd", "ISENTO"},
      {"EdtDestRazSoc", "MARIA DA CONCEICAO"},
      {"EdtDestLogr", "RUA DA ASSEMBLEIA"},
      {"EdtDestNum", "100"},
      {"EdtDestCmpl", "APTO 201"},
      {"EdtDestBairro", "CENTRO"},
      {"EdtDestMunc", "RIO DE JANEIRO"},
      {"EdtDestCod", "3304557"},
      {"EdtDestUF", "33"},
      {"EdtDestCep", "20011000"},
      {"EdtDestTel", "2122223333"},
      {"CmbBxExpedidor", "Com Expedidor"},
      {"EdtExpedCpfCnpj", kCpfExped},
      {"EdtExpedInscEstd", "222333444555"},
      {"EdtExpedRazSoc", "JOSE EXPEDIDOR"},
      {"EdtExpedLogr", "RUA DOS EXPEDIDORES"},
      {"EdtExpedNum", "505"},
      {"EdtExpedCmpl", "GALPAO 2"},
      {"EdtExpedBairro", "JARDIM"},
      {"EdtExpedMunc", "CAMPINAS"},
      {"EdtExpedCod", "3509502"},
      {"EdtExpedUF", "35"},
      {"EdtExpedCep", "13015000"},
      {"EdtExpedTel", "1933334444"},
      {"CmbBxRecebedor", "Com Recebedor"},
      {"EdtRecebCpfCnpj", kCnpjReceb},
      {"EdtRecebInscEstd", "333444555666"},
      {"EdtRecebRazSoc", "RECEBEDOR S.A."},
      {"EdtRecebLogr", "AVENIDA BRASIL"},
      {"EdtRecebNum", "500"},
      {"EdtRecebCmpl", "DOCA 3"},
      {"EdtRecebBairro", "PENHA"},
      {"EdtRecebMunc", "RIO DE JANEIRO"},
      {"EdtRecebCod", "3304557"},
      {"EdtRecebUF", "33"},
      {"EdtRecebCep", "21020000"},
      {"EdtRecebTel", "2133334444"},
      // Values, ICMS, cargo, billing, road.
      {"EdtVlrTotalPrestServ", "150,00"},
      {"EdtVlrRecb", "150,00"},
      {"EdtNomeComponente1", "FRETE PESO"},
      {"EdtVlrComponente1", "100,00"},
      {"EdtNomeComponente2", "PEDAGIO"},
      {"EdtVlrComponente2", "20,00"},
      {"EdtNomeComponente3", "SEC/CAT"},
      {"EdtVlrComponente3", "30,00"},
      {"CmbBxIcmsCST", "00 - Tributação normal do ICMS"},
      {"EdtIcmsVlrBC", "150,00"},
      {"EdtIcmsAliq", "12,00"},
      {"EdtValorIcms", "18,00"},
      {"EdtInfCrgVlrCrg", "5000,00"},
      {"EdtInfCrgProdPred", "ELETRONICOS"},
      {"EdtInfCrgOutrCaracProd", "CAIXAS LACRADAS"},
      {"EdtNumCobrfatura", "FAT-77"},
      {"EdtVlrOrigCobrFatura", "150,00"},
      {"EdtVlrDescCobrFatura", "10,00"},
      {"EdtVlrLiquidCobrFatura", "140,00"},
      {"EdtChvAcessCTeComp", ""},
      {"EdtRNTRC", "12345678"},
      {"CmbBxIndicLotacao", "NÃO"},
      {"EdtCIOT", ""},
  };
  // Ten is the number of places the form has for each kind of observation, so this fills them to
  // the last.
  for (int n = 1; n <= 10; ++n) {
    const std::string i = std::to_string(n);
    c.push_back({"EdtObservIdent" + i, "CAMPO" + i});
    c.push_back({"EdtObservConteudo" + i, "Conteudo do contribuinte " + i});
    c.push_back({"EdtObservIdentFisc" + i, "FISCO" + i});
    c.push_back({"EdtObservConteudoFisc" + i, "Conteudo do fisco " + i});
  }
  return c;
}

// The issuer page and the environment, which the filling does not bring back.
inline void PreencherEmitente(app::TFrm_TrelmCTe& j) {
  // A window filled from a document needs this call before it generates again, since generation
  // refuses an issuer without its registration. The CNPJ and the registration are punctuated here,
  // as an operator may type them.
  const std::pair<const char*, const char*> emitente[] = {
      {"EdtCNPJ", kCnpjEmit},
      {"EdtInscEstd", "123.456.789.110"},
      {"EdtRazSoc", "TRANSPORTADORA TESTE LTDA"},
      {"EdtNomeFant", "TRANSTESTE"},
      {"EdtLogr", "RUA DAS TRANSPORTADORAS"},
      {"EdtNum", "77"},
      {"EdtCmpl", "GALPÃO A"},
      {"EdtBairro", "DISTRITO INDUSTRIAL"},
      {"EdtMunc", "SAO PAULO"},
      {"EdtCod", "3550308"},
      {"EdtUF", "35"},
      {"EdtCEP", "13050000"},
      {"EdtTel", "1130304040"},
      {"RdGrpTipoAmb", "0"}};
  for (const auto& [n, v] : emitente) Por(j, n, v);
}

// The grids of a road CT-e: three cargo quantities, two issuers of previous documents with
// paper and electronic ones, NF-es, drivers, duplicates, new vehicles.
inline void PreencherTabelas(app::TDM1& dm) {
  // The unit is given both as a pick-list entry, "01-KG", and as a bare code, "03" below; the
  // column keeps just the leading code.
  Linha(dm.TbInfCargaCTe(),
        {{"CodUnidMed", "01-KG"}, {"TipoMedida", "PESO BRUTO"}, {"Qtde", "1500,5"}});
  Linha(dm.TbInfCargaCTe(),
        {{"CodUnidMed", "00-M3"}, {"TipoMedida", "PESO CUBADO"}, {"Qtde", "2,25"}});
  Linha(dm.TbInfCargaCTe(), {{"CodUnidMed", "03"}, {"TipoMedida", "CAIXAS"}, {"Qtde", "40"}});
  // The two invoices complement each other: one has a forecast date and no PIN, the other a PIN
  // and no date, so each optional column is seen both filled and empty.
  Linha(dm.TbInfNFe(), {{"Chave", kChaveNFe1}, {"PIN", ""}, {"dPrev", "22/01/2027"}});
  Linha(dm.TbInfNFe(), {{"Chave", kChaveNFe2}, {"PIN", "123456789"}, {"dPrev", ""}});
  const struct {
    const char* cnpj;
    const char* ie;
    const char* uf;
    const char* nome;
  } emissores[] = {{kCnpjDocAnt1, "333444555666", "SP", "TRANSPORTES ANTERIORES S.A."},
                   {kCnpjDocAnt2, "111222333444", "PR", "OUTRA TRANSPORTADORA LTDA"}};
  // Runs on across the issuers: the first gets papers 1 and 2, the second 3 and 4, so a paper
  // listed under the wrong issuer shows.
  int numero = 1;
  for (const auto& e : emissores) {
    // Must be posted before its documents, which attach to whichever issuer row is current.
    Linha(dm.TbDocAnt(),
          {{"CNPJCPF", e.cnpj}, {"IE", e.ie}, {"UF", e.uf}, {"RazaoSocial", e.nome}});
    Linha(dm.TbDocAnt2(), {{"TipoDoc", "08- DTA (Despacho de Transito Aduaneiro)"},
                           {"Serie", "1"},
                           {"SubSerie", "2"},
                           {"NumrDoc", std::to_string(numero++)},
                           {"DtEmissao", "05/12/2026"}});
    // Leaves out the subseries, which the paper above has.
    Linha(dm.TbDocAnt2(), {{"TipoDoc", "07- ATRE"},
                           {"Serie", "3"},
                           {"NumrDoc", std::to_string(numero++)},
                           {"DtEmissao", "06/12/2026"}});
    // An electronic document is a row with only its key. Both issuers carry the same one.
    Linha(dm.TbDocAnt2(), {{"Chave", kChaveCTe1}});
  }
  // The two duplicates of 70 add up to the invoice's net amount of 140.
  Linha(dm.TbDup(), {{"nDup", "001"}, {"dVenc", "10/02/2027"}, {"vDup", "70"}});
  Linha(dm.TbDup(), {{"nDup", "002"}, {"dVenc", "10/03/2027"}, {"vDup", "70"}});
  Linha(dm.TbVeicNovos(), {{"Chassi", "9BWZZZ377VT004251"},
                           {"cCor", "001"},
                           {"xCor", "PRATA"},
                           {"cMod", "123456"},
                           {"vUnit", "45000"},
                           {"vFrete", "800"}});
}

// Layout 3.00 carries no road delivery date and no drivers: they are sent by layout 2.00 only
// and do not come back.
inline void PreencherSo200(app::TFrm_TrelmCTe& j) {
  // Kept out of PreencherTudo, so a test of layout 2.00 has to call this as well.
  Por(j, "EdtDtPrevEntrg", "25/01/2027");
  Linha(j.DM().TbMoto(), {{"CPF", kCpfExped}, {"Nome", "MOTORISTA UM"}});
}

// Calling it again on the same form overwrites the controls but appends to the tables, so a test
// that wants other rows empties the table first.
inline void PreencherTudo(app::TFrm_TrelmCTe& j) {
  PreencherEmitente(j);
  for (const auto& [nome, texto] : CamposDoFormulario()) Por(j, nome, texto);
  PreencherTabelas(j.DM());
}

}  // namespace formulario

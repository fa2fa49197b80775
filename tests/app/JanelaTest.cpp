/*
 * Checks the main window without a person at it: the fixture points the folders at a scratch
 * directory and swaps in scripted dialogs and a fixed keyboard before it builds the window, then
 * undoes this after destroying it. The look of the window is held in a table of expected controls,
 * which four small readers for class, tab path, caption and value are compared with. Behaviour is
 * driven by clicks and sent events and judged by the texts left in the controls and by the
 * questions the scripted dialogs recorded. Filling and snapshot helpers frame the tests of the
 * button that clears the form.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/Caminhos.h"
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "platform/rtl/DataRoot.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"
#include "platform/widgets/Keyboard.h"
#include "tests/app/BancoDeTeste.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using widgets::ScriptedDialogs;

// A window with its program folder and data root in a scratch folder, scripted dialogs and a
// keyboard whose Caps Lock the test sets.
class JanelaTest : public testing::Test {
 protected:
  // Folders, dialogs and keyboard are set before the window is made, because its start already
  // reads settings and derives its paths from them.
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string());
    // The data folder ends in a slash because names such as "Logs/" are appended to it directly.
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    // Ownership moves into SetDialogs, so a plain pointer is kept for scripting answers and
    // reading what was shown. The implementation that was active comes back and is held for
    // TearDown.
    auto d = std::make_unique<ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    // Caps Lock starts off; the expected first state of the indicator depends on it.
    auto k = std::make_unique<widgets::FixedKeyboard>(false);
    teclado_ = k.get();
    tecladoAnterior_ = widgets::SetKeyboard(std::move(k));
    janela_ = std::make_unique<app::TFrm_TrelmCTe>();
  }
  // The window goes first, while the replacements it was built with still exist. After the two
  // swaps dialogos_ and teclado_ point to destroyed objects and must not be used.
  void TearDown() override {
    janela_.reset();
    widgets::SetKeyboard(std::move(tecladoAnterior_));
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  // Looks a control up by name and type. A miss is a non-fatal failure naming the control, and
  // null is returned, which is why the lambdas that list items and tabs test for null.
  template <class T>
  T* C(const char* nome) {
    T* c = janela_->Controle<T>(nome);
    EXPECT_NE(c, nullptr) << nome;
    return c;
  }

  // Members are destroyed in reverse order, so the scratch folder outlives the database and the
  // window that may hold files in it.
  testsupport::ScratchDir scratch_;
  // Not owned: these two point into the objects installed by SetUp.
  ScriptedDialogs* dialogos_ = nullptr;
  widgets::FixedKeyboard* teclado_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  formulario::BancoDeTeste banco_;  // app::DM1, going after the windows
  std::unique_ptr<app::TFrm_TrelmCTe> janela_;
};

// The class of a control as the window's design names it.
std::string Classe(const QWidget* w) {
  // Qt's className gives the nearest class that has its own meta object, so a subclass without one
  // would appear under its base's name. The radio group is therefore recognised by its C++ type
  // first.
  if (dynamic_cast<const widgets::TRadioGroup*>(w) != nullptr) return "TRadioGroup";
  return w->metaObject()->className();
}

// The tabs a control lies on, outermost first: "Emissão de CT-e/Dados/Dados CT-e".
std::string Aba(const QWidget* w) {
  // Climbs from the control to the window and puts each outer caption in front. For EdtSmtpHost it
  // meets "Email" first, then "Configurações", giving "Configurações/Email". The walk starts at
  // the control itself, so a tab page includes its own caption while a tab widget gives only the
  // tabs around it.
  std::string caminho;
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so a page is recognised by a stack as
    // parent and a tab widget as grandparent. Ancestors that do not fit are passed over.
    auto* pilha = qobject_cast<const QStackedWidget*>(p->parentWidget());
    auto* abas =
        pilha != nullptr ? qobject_cast<const QTabWidget*>(pilha->parentWidget()) : nullptr;
    if (abas == nullptr) continue;
    // indexOf takes a non-const pointer; the cast changes nothing in the widget.
    const std::string texto = abas->tabText(abas->indexOf(const_cast<QWidget*>(p))).toStdString();
    caminho = caminho.empty() ? texto : texto + "/" + caminho;
  }
  return caminho;
}

// The caption of a control: its label's text, or its own for buttons, boxes and labels.
std::string Legenda(const QWidget* w) {
  // Controls with a text of their own answer first; QAbstractButton covers push buttons, check
  // boxes and radio buttons alike.
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title().toStdString();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
  // For edits, combos and memos the caption comes from the label whose buddy is this control. With
  // no such label the result is "", so a lost buddy link fails the table even if the label still
  // stands beside the control.
  for (auto* l : w->window()->findChildren<QLabel*>())
    if (l->buddy() == w) return l->text().toStdString();
  return "";
}

// What the control holds when the window opens.
std::string Valor(const QWidget* w) {
  // A check box matches no branch and gives "", so an empty preset in the table says nothing about
  // whether it is ticked.
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText().toStdString();
  // A negative index means that no item is chosen, as is expected of RdGrpRecebRetira at the
  // start.
  if (auto* r = dynamic_cast<const widgets::TRadioGroup*>(w))
    return r->ItemIndex() < 0 ? "" : r->Items()[r->ItemIndex()].toStdString();
  if (auto* m = qobject_cast<const QPlainTextEdit*>(w)) return m->toPlainText().toStdString();
  return "";
}

// Class and tab path have no wildcard and are compared for each entry. An empty caption or preset
// is a real expectation, unlike "?".
struct Esperado {
  std::string nome, classe, aba, legenda, valor;  // legenda/valor "?" when any will do
};

// Written in the form that Aba returns, with slashes between captions, so that the two strings can
// be compared as they are.
const std::string kDados = "Emissão de CT-e/Dados/Dados CT-e";

// Every control the rest of the workstation reads or writes by name, by tab.
std::vector<Esperado> ControlesEsperados() {
  std::vector<Esperado> t;
  // Caption and preset default to "?", so an entry given with three arguments checks only its
  // name, class and tab.
  auto add = [&](std::string nome, std::string classe, std::string aba, std::string legenda = "?",
                 std::string valor = "?") {
    t.push_back(
        {std::move(nome), std::move(classe), std::move(aba), std::move(legenda), std::move(valor)});
  };
  const std::string E = "QLineEdit", CB = "QComboBox", CK = "QCheckBox", RB = "QRadioButton",
                    PB = "QPushButton", M = "QPlainTextEdit", GB = "QGroupBox", RG = "TRadioGroup";
  // The page containers come first. Their own paths follow from Aba: PgCtrlConfig lies on the
  // "Configurações" page, whereas PgCtrlPrinc is on no tab and has an empty path.
  add("PgCtrlPrinc", "QTabWidget", "", "", "");
  add("TbShtEmisCTe", "QWidget", "Emissão de CT-e", "", "");
  add("TbShtConfig", "QWidget", "Configurações", "", "");
  add("PgCtrlEmisCTe", "QTabWidget", "Emissão de CT-e", "", "");
  add("PgCtrlConfig", "QTabWidget", "Configurações", "", "");
  const struct {
    const char* nome;
    const char* aba;
  } folhas[] = {{"TbShtEmisDados", "Dados"},
                {"TbShtEmisTomad", "Tomador"},
                {"TbShtEmisRemet", "Remetente"},
                {"TbShtEmisExped", "Expedidor"},
                {"TbShtEmisReceb", "Recebedor"},
                {"TbShtEmisDest", "Destinatário"},
                {"TbShtEmisServImp", "Serviços e Impostos"},
                {"TbShtEmisCTeNormal", "CT-e Normal"},
                {"TbShtEmisCTeOutros", "CT-e Outros"},
                {"TbShtEmisRodov", "Rodoviário"},
                {"TbShtEmisAquav", "Aquaviário"},
                {"TbShtEmisObserv", "Observações"}};
  // The page's own caption is the last part of the path, so this also ties each page name to the
  // tab that shows it.
  for (const auto& f : folhas)
    add(f.nome, "QWidget", std::string("Emissão de CT-e/") + f.aba, "", "");
  add("TbShtCTeSubst", "QWidget", "Emissão de CT-e/CT-e Normal/CT-e de Substituição", "", "");
  add("TbShtCTeComp", "QWidget", "Emissão de CT-e/CT-e Outros/CT-e de Complemento", "", "");
  add("TbShtCTeAnulaVlr", "QWidget", "Emissão de CT-e/CT-e Outros/CT-e de Anulação de Valores", "",
      "");

  // The few non-empty presets on this tab are what a new document starts from; a changed default
  // shows up here.
  add("EdtModeloCTe", E, kDados, "?", "57");
  add("EdtSerieCTe", E, kDados, "?", "");
  add("EdtNCT", E, kDados, "?", "");
  add("EdtCFOP", E, kDados, "?", "5353");
  add("EdtNatOp", E, kDados, "?", "");
  add("CmbBxModal", CB, kDados, "?", "Rodoviário");
  add("CmbBxTpServ", CB, kDados, "?", "Normal");
  add("CmbBxFormPgto", CB, kDados, "?", "Pago");
  add("CmbBxImprDACTE", CB, kDados, "?", "Retrato");
  add("CmbBxFinalEmis", CB, kDados, "?", "CT-e Normal");
  add("CmbBxFormEmis", CB, kDados, "?", "Normal");
  add("EdtChaveAcesCTe", E, kDados, "?", "");
  add("ChkBxCodNum", CK, kDados, "Informar Código Numérico", "");
  add("EdtCodNum", E, kDados, "Código Numérico", "");
  add("EdtDV", E, kDados, "DV", "");
  add("EdtDtHrConting", E, kDados, "* Data e Hora de Entrada em Contingência", "");
  add("MemoJustificConting", M, kDados, "* Justificativa de Entrada em Contingência", "");
  // These three edits share one caption, so a mix-up among them would not be noticed by the
  // caption check, only by name, class and tab.
  for (const char* n : {"EdtUFEmisCTe", "EdtUFInicPrest", "EdtUFTermPrest"})
    add(n, E, kDados, "UF", "");
  for (const char* n : {"EdtMuncEmisCTe", "EdtMuncInicPrest", "EdtMuncTermPrest"})
    add(n, E, kDados, "Município", "");
  for (const char* n : {"EdtCodEmisCTe", "EdtCodInicPrest", "EdtCodTermPrest"})
    add(n, E, kDados, "Código", "");
  for (const char* n : {"BttnPesqEmisCTe", "BttnPesquisaCodMun", "BttnPesqTermPrest"})
    add(n, PB, kDados, "...", "");

  // The trailing underscore is needed: compl is a reserved word in C++, the alternative spelling
  // of the ~ operator.
  const std::string compl_ = "Emissão de CT-e/Dados/Dados Complementares";
  for (const char* n : {"EdtCaracAdicTransp", "EdtCaracAdicServ", "EdtFuncEmisCTe",
                        "EdtMuncOrgCalcFrt", "EdtMuncDestCalcFrt"})
    add(n, E, compl_, "?", "");
  // The tab "Previsão de Entrega" sits inside the complementary data, so this path has four parts.
  const std::string prev = compl_ + "/Previsão de Entrega";
  add("CmbBxPrevDt", CB, prev, "", "");
  add("CmbBxPrevHr", CB, prev, "", "");
  add("EdtPrevDtData", E, prev, "* Data", "");
  add("EdtPrevHrHora", E, prev, "* Hora", "");
  for (const char* n : {"EdtPrevDtInicio", "EdtPrevHrInicio"}) add(n, E, prev, "* Início", "");
  for (const char* n : {"EdtPrevDtFim", "EdtPrevHrFim"}) add(n, E, prev, "* Fim", "");
  const std::string retira = "Emissão de CT-e/Dados/Dados da Retirada";
  add("RdGrpRecebRetira", RG, retira,
      "* Recebedor retira no Aeroporto, Filial, Porto ou Estação de Destino?", "");
  add("MemoDetalhes", M, retira, "?", "");

  // The parties.
  const struct {
    // Names that follow no common pattern are spelled out per party, for instance EdtTomCEP
    // against EdtRemetCep and GrpBxEdrcExped against GrpBxRecebEdrc. The rest are built from the
    // short prefix.
    const char* p;
    const char* aba;
    const char* combo;
    const char* ident;
    const char* endereco;
    const char* cep;
  } partes[] = {
      {"Tom", "Tomador", "CmbBxTomador", "GrpBxIdent", "GrpBxEdrcTom", "EdtTomCEP"},
      {"Remet", "Remetente", "CmbBxRemetente", "GrpBxRemetIdent", "GrpBxEdrcRemet", "EdtRemetCep"},
      {"Exped", "Expedidor", "CmbBxExpedidor", "GrpBxExpedIdent", "GrpBxEdrcExped", "EdtExpedCep"},
      {"Receb", "Recebedor", "CmbBxRecebedor", "GrpBxRecebIdent", "GrpBxRecebEdrc", "EdtRecebCep"},
      {"Dest", "Destinatário", "CmbBxDestinatario", "GrpBxDestIdent", "GrpBxDestEdrc",
       "EdtDestCep"},
  };
  for (const auto& p : partes) {
    // With the prefix "Dest" the lines below give EdtDestCpfCnpj, ChkBxDestIsento and so on. A
    // control added to just one party belongs after this loop, as the trade names and the SUFRAMA
    // registration do.
    const std::string aba = std::string("Emissão de CT-e/") + p.aba, pre = p.p;
    add(p.combo, CB, aba, "?", "");
    add(p.ident, GB, aba, "Identificação", "");
    add(p.endereco, GB, aba, "Endereço", "");
    add("Edt" + pre + "CpfCnpj", E, aba, "CPF/CNPJ", "");
    add("Edt" + pre + "InscEstd", E, aba, "Inscrição Estadual", "");
    add("Edt" + pre + "RazSoc", E, aba, "Razão Social/Nome", "");
    add("ChkBx" + pre + "Isento", CK, aba, "Isento", "");
    add("Bttn" + pre + "Pesq", PB, aba, "Pesquisar", "");
    add("Edt" + pre + "Logr", E, aba, "Logradouro", "");
    add("Edt" + pre + "Num", E, aba, "Número", "");
    add("Edt" + pre + "Cmpl", E, aba, "Complemento", "");
    add("Edt" + pre + "Bairro", E, aba, "Bairro", "");
    add(p.cep, E, aba, "CEP", "");
    add("Edt" + pre + "Munc", E, aba, "Município", "");
    add("Edt" + pre + "Cod", E, aba, "Código", "");
    add("Edt" + pre + "UF", E, aba, "UF", "");
    add("CmbBx" + pre + "Pais", CB, aba, "País", "Brasil");
    add("Edt" + pre + "Tel", E, aba, "Telefone", "");
    add("BttnPesqMunc" + pre, PB, aba, "...", "");
    add("Lbl" + pre + "CpfCnpj", "QLabel", aba, "CPF/CNPJ", "");
  }
  add("EdtTomNomeFant", E, "Emissão de CT-e/Tomador", "Nome Fantasia", "");
  add("EdtRemetNomeFant", E, "Emissão de CT-e/Remetente", "Nome Fantasia", "");
  add("EdtDestInscSuframa", E, "Emissão de CT-e/Destinatário", "Inscrição SUFRAMA", "");

  const std::string valores = "Emissão de CT-e/Serviços e Impostos/Valores da Prestação de Serviço";
  for (const char* n : {"EdtVlrTotalPrestServ", "EdtVlrRecb", "EdtVlrTotalTrib"})
    add(n, E, valores);
  // Fifteen rows of name and amount, numbered from 1 and not from 0.
  for (int i = 1; i <= 15; ++i) {
    add("EdtNomeComponente" + std::to_string(i), E, valores, "?", "");
    add("EdtVlrComponente" + std::to_string(i), E, valores, "?", "");
  }
  const std::string icms = "Emissão de CT-e/Serviços e Impostos/ICMS";
  add("CmbBxIcmsCST", CB, icms, "?", "");
  add("EdtIcmsPercRedBc", E, icms, "Percentual de Redução da BC", "");
  add("EdtIcmsVlrBC", E, icms, "Valor da BC do ICMS", "");
  add("EdtIcmsAliq", E, icms, "Alíquota do ICMS", "");
  add("EdtValorIcms", E, icms, "Valor do ICMS", "");
  add("EdtVlrCredPres", E, icms, "Valor do Crédito Outorgado/Presumido", "");
  const std::string inter =
      "Emissão de CT-e/Serviços e Impostos/Cobrança do ICMS na Operação Interestadual";
  add("ChkBxInterestdPreencIcms", CK, inter,
      "Preencher o ICMS devido para a UF de término do serviço de transporte", "");
  for (const char* n :
       {"EdtInterestdVlrBaseCalc", "EdtInterestdAliqUfTerm", "EdtInterestdAliq",
        "EdtPercentPartUfIni", "EdtInterestdVlrIcmsUfIni", "EdtInterestdVlrIcmsUfFin",
        "EdtInterestdPercIcmsFCPUfTerm", "EdtInterestdVlrIcmsFCPUfTerm"})
    add(n, E, inter, "?", "");
  add("CmbBxPercentPartUfIni", CB, inter, "?", "");

  const std::string normal = "Emissão de CT-e/CT-e Normal/";
  for (const char* n : {"EdtInfCrgVlrCrg", "EdtInfCrgProdPred", "EdtInfCrgOutrCaracProd"})
    add(n, E, normal + "Inf. da Carga", "?", "");
  const std::string subst = normal + "CT-e de Substituição";
  add("EdtChvAcessCteSubst", E, subst, "* Chave de Acesso do CT-e a ser substituído (original)",
      "");
  add("RdBttnTomadContribICMS", RB, subst, "Tomador é contribuinte do ICMS", "");
  add("RdBttnTomadNaoContribICMS", RB, subst, "Tomador não é contribuinte do ICMS", "");
  // Given without caption or preset, so neither is compared for these three.
  for (const char* n : {"RdBttnChvAcessCTeTomad", "RdBttnChvAcessNFeTomad", "RdBttnInfNFeCTeTomad"})
    add(n, RB, subst);
  for (const char* n :
       {"EdtChvAcessCTeTomad", "EdtChvAcessNFeTomad", "EdtInfNFeCTeTomadCpfCnpj",
        "EdtInfNFeCTeTomadSerie", "EdtInfNFeCTeTomadSubSerie", "EdtInfNFeCTeTomadNum",
        "EdtInfNFeCTeTomadVlr", "EdtInfNFeCTeTomadDtEmis", "EdtChvAcessCTeAnula"})
    add(n, E, subst, "?", "");
  add("CmbBxInfNFeCTeTomadMod", CB, subst, "?", "");
  for (const char* n : {"EdtNumCobrfatura", "EdtVlrOrigCobrFatura", "EdtVlrLiquidCobrFatura",
                        "EdtVlrDescCobrFatura"})
    add(n, E, normal + "Cobrança", "?", "");
  add("EdtChvAcessCTeComp", E, "Emissão de CT-e/CT-e Outros/CT-e de Complemento", "?", "");
  for (const char* n : {"EdtChvAcessCTeAnular", "EdtDtEmisDeclaraTomad"})
    add(n, E, "Emissão de CT-e/CT-e Outros/CT-e de Anulação de Valores", "?", "");

  const std::string rodo = "Emissão de CT-e/Rodoviário/Gerais";
  add("EdtRNTRC", E, rodo, "* RNTRC", "");
  add("EdtDtPrevEntrg", E, rodo, "* Data Prevista de Entrega", "");
  add("CmbBxIndicLotacao", CB, rodo, "?", "");
  add("EdtCIOT", E, rodo, "?", "");
  const std::string aquav = "Emissão de CT-e/Aquaviário";
  for (const char* n :
       {"EdtAquavVlrPrestAFRMM", "EdtAquavAFRMM", "EdtAquavIdentNavio", "EdtAquavNumBooking",
        "EdtAquavNumCtrl", "EdtAquavIrinNavio", "EdtAquavNumViagem", "EdtAquavTpNaveg",
        "EdtAquavPortoEmbarque", "EdtAquavPortoTransbordo", "EdtAquavPortoDestino"})
    add(n, E, aquav, "?", "");
  add("CmbBxAquavDirecao", CB, aquav, "?", "");
  add("StrgGrdAquavInfBalsas", "QTableWidget", aquav, "", "");
  add("StrgGrdAquavInfContein", "QTableWidget", aquav, "", "");
  const std::string obs = "Emissão de CT-e/Observações/";
  add("MemoObservGerais", M, obs + "Observações Gerais", "?", "");
  // Ten rows for the taxpayer and ten for the tax office; the two kinds have separate tabs, so the
  // path tells them apart.
  for (int i = 1; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    for (const char* c : {"EdtObservIdent", "EdtObservConteudo"})
      add(c + n, E, obs + "Observações de Interesse do Contribuinte", "?", "");
    for (const char* c : {"EdtObservIdentFisc", "EdtObservConteudoFisc"})
      add(c + n, E, obs + "Observações de Interesse do Fisco", "?", "");
  }

  // The configuration.
  const std::string cfg = "Configurações/";
  for (const char* n : {"EdtCaminho", "EdtSenha", "EdtNumSerie"})
    add(n, E, cfg + "Certificado", "?", "");
  add("SBttnCaminhoCert", PB, cfg + "Certificado");
  add("SBttnGetCert", PB, cfg + "Certificado");
  add("RdGrpTipoDACTe", RG, cfg + "Geral", "DACTe", "Retrato");
  add("RdGrpFormaEmissao", RG, cfg + "Geral", "Forma de Emissão", "1 = Normal");
  add("EdtLogoMarca", E, cfg + "Geral", "?", "");
  // The preset is left open, unlike those of its neighbours, so the text of this edit is not
  // compared.
  add("EdtPathLogs", E, cfg + "Geral", "?", "?");
  add("SBttnLogoMarca", PB, cfg + "Geral");
  add("SBttnPathSalvar", PB, cfg + "Geral");
  add("ChkBxSalvar", CK, cfg + "Geral", "Salvar Arquivos de Envio e Resposta", "");
  add("RdGrpTipoAmb", RG, cfg + "WebService", "Selecione o Ambiente de Destino", "Produção");
  add("CmbBxWebServiceUF", CB, cfg + "WebService", "?", "SP");
  add("ChkBxVisualizar", CK, cfg + "WebService", "Visualizar Mensagem", "");
  for (const char* n : {"EdtProxyHost", "EdtProxyPorta", "EdtProxyUser", "EdtProxySenha"})
    add(n, E, cfg + "WebService", "?", "");
  for (const char* n : {"EdtCNPJ", "EdtInscEstd", "EdtRazSoc", "EdtNomeFant", "EdtTel", "EdtCEP",
                        "EdtLogr", "EdtNum", "EdtCmpl", "EdtBairro", "EdtUF", "EdtMunc", "EdtCod"})
    add(n, E, cfg + "Emitente", "?", "");
  add("CmbBxPais", CB, cfg + "Emitente", "?", "?");
  add("BttnPesqMuncEmit", PB, cfg + "Emitente", "...", "");
  for (const char* n :
       {"EdtSmtpHost", "EdtSmtpPort", "EdtSmtpUser", "EdtSmtpPass", "EdtEmailAssunto"})
    add(n, E, cfg + "Email", "?", "");
  add("ChkBxEmailSSL", CK, cfg + "Email", "SMTP exige conexão segura SSL", "");
  add("ChkBxSMTP_TLS", CK, cfg + "Email", "SMTP exige TLS", "");
  add("MemoEmailMsg", M, cfg + "Email", "?", "");
  // The design's "- - -" is expected because this list is checked on a window that was never
  // shown; once an event runs the Caps Lock indicator the caption is replaced. The same goes for
  // the label of the lower panel.
  add("LbelCapsLock1", "QLabel", "Configurações", "- - -", "");
  add("BttnSalvarConfig", PB, "Configurações", "Salvar Configurações", "");
  add("BttnSalvarConfiguracoes", PB, "Configurações", "Aplicar e Salvar Configurações", "");

  // The lower panel.
  add("LbelCapsLockTransmissao", "QLabel", "", "- - -", "");
  // The lower panel lies outside the main tabs, so the paths of its pages are a single caption.
  add("PageControl2", "QTabWidget", "", "", "");
  add("MemoResp", M, "Respostas", "", "");
  add("WBResposta", "QTextBrowser", "XML Resposta", "", "");
  add("memoLog", M, "Log", "", "");
  add("trvwCTe", "QTreeWidget", "CTe", "", "");
  add("memoRespWS", M, "Retorno Completo WS", "", "");
  add("MemoDados", M, "Dados", "", "");
  return t;
}

// Compares the window with the list in one direction, from list to window: a named control that is
// not listed passes unnoticed here. The second half checks that names are unique and that items
// and tabs keep their texts and order.
TEST_F(JanelaTest, EveryNamedControlWithItsClassTabCaptionAndPreset) {
  std::string tabela = "| control | class | tab | caption | preset |\n|---|---|---|---|---|\n";
  std::set<std::string> vistos;
  for (const auto& e : ControlesEsperados()) {
    // Insert reports whether the name was new, which catches an entry typed twice in the list
    // itself.
    EXPECT_TRUE(vistos.insert(e.nome).second) << "listed twice: " << e.nome;
    auto encontrados = janela_->findChildren<QWidget*>(QString::fromStdString(e.nome));
    // Fatal, since the first element is read next. Two controls of one name fail as well as none.
    ASSERT_EQ(encontrados.size(), 1) << e.nome;
    const QWidget* w = encontrados.front();
    const std::string classe = Classe(w), aba = Aba(w), legenda = Legenda(w), valor = Valor(w);
    // The row is built from what the window shows, not from what is expected, so a mismatch can
    // also be read in the written table. A control that is missing ends the test before that file
    // is written.
    tabela +=
        "| " + e.nome + " | " + classe + " | " + aba + " | " + legenda + " | " + valor + " |\n";
    EXPECT_EQ(classe, e.classe) << e.nome;
    EXPECT_EQ(aba, e.aba) << e.nome;
    if (e.legenda != "?") {
      EXPECT_EQ(legenda, e.legenda) << e.nome;
    }
    if (e.valor != "?") {
      EXPECT_EQ(valor, e.valor) << e.nome;
    }
  }
  // The table goes beside the build for whoever reviews the window.
  std::ofstream(fs::path(TRELM_BINARY_DIR) / "TrelmCTe-controles.md") << tabela;

  // No name is used twice anywhere in the window.
  std::map<QString, int> nomes;
  // Left out are Qt's internal objects, whose names start with qt_, and the children of tab bars:
  // each QTabBar names its scroll buttons alike, so several tab widgets would count as duplicates.
  for (auto* o : janela_->findChildren<QObject*>())
    if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_")) &&
        qobject_cast<QTabBar*>(o->parent()) == nullptr)
      ++nomes[o->objectName()];
  for (const auto& [nome, vezes] : nomes) EXPECT_EQ(vezes, 1) << nome.toStdString();

  // Items of the combos whose texts the rules read.
  auto itens = [&](const char* nome) {
    // Gathers the item texts in order, so the comparisons below fail on a moved item as well as on
    // a changed one. An item renamed in the design would leave the rules that compare its text
    // without a match.
    QStringList l;
    auto* c = C<QComboBox>(nome);
    for (int i = 0; c != nullptr && i < c->count(); ++i) l << c->itemText(i);
    return l;
  };
  EXPECT_EQ(itens("CmbBxModal"), (QStringList{"Aquaviário", "Rodoviário"}));
  EXPECT_EQ(itens("CmbBxTomador"),
            (QStringList{"Remetente", "Expedidor", "Recebedor", "Destinatário", "Outros"}));
  EXPECT_EQ(itens("CmbBxFormEmis"),
            (QStringList{"Normal", "Contingência EPEC", "Contingência FSDA",
                         "Autorização pela SVC-RS", "Autorização pela SVC-SP"}));
  EXPECT_EQ(itens("CmbBxPrevDt"), (QStringList{"", "Sem data definida", "Na data", "Até a data",
                                               "A partir da data", "No período"}));
  EXPECT_EQ(itens("CmbBxIndicLotacao"), (QStringList{"SIM", "NÃO"}));
  EXPECT_EQ(itens("CmbBxIcmsCST").size(), 9);
  // Twenty-six states and the Federal District.
  EXPECT_EQ(itens("CmbBxWebServiceUF").size(), 27);
  EXPECT_EQ(C<widgets::TRadioGroup>("RdGrpRecebRetira")->Items(), (QStringList{"Sim", "Não"}));
  EXPECT_EQ(C<widgets::TRadioGroup>("RdGrpTipoAmb")->Items(),
            (QStringList{"Produção", "Homologação"}));
  EXPECT_TRUE(C<QLineEdit>("EdtSenha")->echoMode() == QLineEdit::Password);

  // The tabs, in order.
  auto abas = [&](const char* nome) {
    // Reads the captions from left to right and includes hidden tabs, since count covers those
    // too.
    QStringList l;
    auto* t = C<QTabWidget>(nome);
    for (int i = 0; t != nullptr && i < t->count(); ++i) l << t->tabText(i);
    return l;
  };
  EXPECT_EQ(abas("PgCtrlPrinc"), (QStringList{"Emissão de CT-e", "Configurações"}));
  EXPECT_EQ(abas("PgCtrlEmisCTe"),
            (QStringList{"Dados", "Tomador", "Remetente", "Expedidor", "Recebedor", "Destinatário",
                         "Serviços e Impostos", "CT-e Normal", "CT-e Outros", "Rodoviário",
                         "Aquaviário", "Observações"}));
  EXPECT_EQ(abas("PgCtrlConfig"),
            (QStringList{"Certificado", "Geral", "WebService", "Emitente", "Email"}));
  EXPECT_EQ(abas("PageControl2"), (QStringList{"Respostas", "XML Resposta", "Log", "CTe",
                                               "Retorno Completo WS", "Dados"}));
}

TEST_F(JanelaTest, WindowAndTheEighteenButtonsInTabOrder) {
  // The title is cut while it is still a QString, which counts "ã" as one unit: "TrelmCTe - Versão
  // 2018.2" is 24 units long but 25 bytes in UTF-8. What follows these characters is not checked.
  EXPECT_EQ(janela_->windowTitle().left(24).toStdString(), "TrelmCTe - Versão 2018.2");
  EXPECT_EQ(janela_->size(), QSize(886, 529));
  EXPECT_EQ(janela_->font().family().toStdString(), "Liberation Sans");
  EXPECT_EQ(janela_->font().pointSize(), 8);
  EXPECT_EQ(C<QWidget>("PnlSuperior")->height(), 399);

  // Each entry is name, caption and tooltip, in the order in which Tab must reach the buttons.
  const std::vector<std::array<std::string, 3>> esperados = {
      {"BttnTransmitirAtual", "Transmitir Atual", ""},
      {"btnImprimir", "Imprimir DACTe", ""},
      {"btnEnviarEmail", "Enviar CTe Email", ""},
      {"btnStatusServ", "Status Serviço", ""},
      {"btnConsCad", "Consulta Cadastro", ""},
      {"btnConsultarChave", "Consultar p/ Chave", "Consultar pela Chave"},
      {"btnConsultar", "Consultar XML", ""},
      {"btnConsultarRecibo", "Consultar Rec.Lote", "Consultar Recibo Lote"},
      {"btnEnvEPEC", "Enviar EPEC", ""},
      {"btnInutilizar", "Inutilizar Numeração", ""},
      {"btnImprimirInut", "Imprimir Inutilização", ""},
      {"btnCancCTe", "Canc. por Evento", "Cancelamento por evento"},
      {"btnEnviarEventoEmail", "Enviar Evento Email", ""},
      {"btnImprimirEvento", "Imprimir Evento", ""},
      {"BttnLimparCampos", "Limpar campos", ""},
      {"BttnSalvarXML", "Salvar XML", ""},
      {"BttnImportarXML", "Importar XML", ""},
      {"Button1", "Imprimir DACTe PDF", ""},
  };
  // Walk the focus chain from the first button, keeping the push buttons of the lower panel.
  std::vector<std::array<std::string, 3>> vistos;
  QWidget* painel = C<QWidget>("PnlInferior");
  QWidget* w = C<QPushButton>("BttnTransmitirAtual");
  // The focus chain is a ring, so the walk needs its own end: it stops once as many buttons as
  // expected are found, or after 200 steps when some are missing.
  for (int passos = 0; w != nullptr && vistos.size() < esperados.size() && passos < 200; ++passos) {
    auto* b = qobject_cast<QPushButton*>(w);
    // The chain also passes through controls that are no push buttons or lie outside the lower
    // panel; they are skipped and do not count as an error.
    if (b != nullptr && painel->isAncestorOf(b))
      vistos.push_back(
          {b->objectName().toStdString(), b->text().toStdString(), b->toolTip().toStdString()});
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(vistos, esperados);
}

TEST_F(JanelaTest, CapsLockLabelsOverSuccessiveEvents) {
  janela_->show();
  QCoreApplication::processEvents();
  QLabel* l1 = C<QLabel>("LbelCapsLock1");
  QLabel* lt = C<QLabel>("LbelCapsLockTransmissao");
  // Counts the paints of the lower label that happen inside the event being handled.
  struct Pinturas : QObject {
    // The count is set back to 0 before each step, so it covers one event only.
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      // Returning false lets the label go on and handle the event; the filter just watches.
      if (e->type() == QEvent::Paint) ++n;
      return false;
    }
  } pinturas;
  lt->installEventFilter(&pinturas);

  // One event and the state expected after it. The two labels differ when the key is off: the
  // upper one goes empty and the lower one says so. repinta is true only where the state differs
  // from the step before, so an unchanged state must cause no repaint.
  struct Passo {
    bool capsLock;
    const char* l1;
    const char* lt;
    QColor cor;
    bool repinta;
  };
  // The window's first event already ran the indicator (off); then the key goes on and off.
  const Passo passos[] = {
      {false, "", "CapsLock DESATIVADO", Qt::red, false},
      {true, "CapsLock Ativado", "CapsLock Ativado", Qt::blue, true},
      {true, "CapsLock Ativado", "CapsLock Ativado", Qt::blue, false},
      {false, "", "CapsLock DESATIVADO", Qt::red, true},
      {false, "", "CapsLock DESATIVADO", Qt::red, false},
      {true, "CapsLock Ativado", "CapsLock Ativado", Qt::blue, true},
  };
  int i = 0;
  for (const auto& p : passos) {
    teclado_->SetCapsLock(p.capsLock);
    pinturas.n = 0;
    // Any event the application takes runs the indicator: here a key release on a memo.
    QKeyEvent tecla(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    // sendEvent delivers at once and no event loop runs before the check. A paint is counted only
    // if the label repaints itself directly; one merely scheduled with update() would come too
    // late.
    QCoreApplication::sendEvent(C<QPlainTextEdit>("MemoResp"), &tecla);
    EXPECT_EQ(l1->text().toStdString(), p.l1) << "step " << i;
    EXPECT_EQ(lt->text().toStdString(), p.lt) << "step " << i;
    EXPECT_EQ(widgets::FontColor(lt), p.cor) << "step " << i;
    // Checks both directions: a change must paint at least once, and a repeated state not at all.
    EXPECT_EQ(pinturas.n > 0, p.repinta) << "step " << i;
    ++i;
  }
  lt->removeEventFilter(&pinturas);

  // The password edits run it on every change.
  teclado_->SetCapsLock(true);
  C<QLineEdit>("EdtSmtpPass")->setText("x");
  EXPECT_EQ(l1->text().toStdString(), "CapsLock Ativado");
}

TEST_F(JanelaTest, CapsLockFirstRunRecoloursFromTheDesignCaption) {
  QLabel* l1 = C<QLabel>("LbelCapsLock1");
  QLabel* lt = C<QLabel>("LbelCapsLockTransmissao");
  // A window made while events were held: still the design's captions.
  l1->setText("- - -");
  lt->setText("- - -");
  // Blue is set beforehand and expected afterwards, while the caption starts as neither of the two
  // texts the indicator writes. The first run therefore has a text to change, and the colour has
  // to end up right all the same.
  widgets::SetFontColor(lt, Qt::blue);
  teclado_->SetCapsLock(true);
  janela_->StatusCapsLock();
  EXPECT_EQ(lt->text().toStdString(), "CapsLock Ativado");
  EXPECT_EQ(widgets::FontColor(lt), QColor(Qt::blue));
}

// A value typed into every edit, combo and memo of the window.
void Preencher(app::TFrm_TrelmCTe& j) {
  // The number makes each edit's text different, so a value that moved to another edit would show
  // in a comparison.
  int n = 0;
  // An editable combo contains a line edit of its own. It is skipped here because the combo loop
  // below sets it, and unnamed edits are skipped because Textos could not list them.
  for (auto* e : j.findChildren<QLineEdit*>())
    if (!e->objectName().isEmpty() && !qobject_cast<QComboBox*>(e->parentWidget()))
      e->setText(QString("valor %1").arg(++n));
  for (auto* c : j.findChildren<QComboBox*>()) {
    // The last item is chosen, which also runs the rules tied to the combo. For CmbBxModal it is
    // "Rodoviário", the choice the clearing test needs for its check of the visible tabs.
    if (c->count() > 0) c->setCurrentIndex(c->count() - 1);
    // An editable combo without items has nothing to choose, so it gets free text instead.
    if (c->isEditable() && c->count() == 0) c->setEditText("livre");
  }
  for (auto* m : j.findChildren<QPlainTextEdit*>()) m->setPlainText("linha 1\nlinha 2");
}

// A snapshot by control name, with the same exclusions for edits as Preencher. Check boxes, radio
// groups and the answer view are not in it, so a test that cares about them has to look
// separately.
std::map<std::string, std::string> Textos(app::TFrm_TrelmCTe& j) {
  std::map<std::string, std::string> t;
  for (auto* e : j.findChildren<QLineEdit*>())
    if (!e->objectName().isEmpty() && !qobject_cast<QComboBox*>(e->parentWidget()))
      t[e->objectName().toStdString()] = e->text().toStdString();
  for (auto* c : j.findChildren<QComboBox*>())
    t[c->objectName().toStdString()] = c->currentText().toStdString();
  for (auto* m : j.findChildren<QPlainTextEdit*>())
    t[m->objectName().toStdString()] = m->toPlainText().toStdString();
  return t;
}

TEST_F(JanelaTest, LimparCamposAnsweredNoChangesNothing) {
  Preencher(*janela_);
  // A document is added so that the final count of 1 proves it survived.
  janela_->ZefoCTe1().Conhecimentos().Add();
  const auto antes = Textos(*janela_);
  const std::vector<ScriptedDialogs::Entry> primeira = {
      {"yesno", "Deseja excluir todas as informações?"}};
  const std::vector<ScriptedDialogs::Entry> ambas = {
      {"yesno", "Deseja excluir todas as informações?"},
      {"yesno", "Tem certeza que deseja limpar todos os campos do CT-e atual?"}};
  // The second question comes only after a yes to the first: answering no at once records one
  // question, yes and then no records both. In either case nothing may change.
  const struct {
    std::deque<bool> respostas;
    std::vector<ScriptedDialogs::Entry> perguntas;
  } casos[] = {{{false}, primeira}, {{true, false}, ambas}};
  for (const auto& c : casos) {
    // The record grows with each dialog, so it is emptied before each case.
    dialogos_->Shown.clear();
    dialogos_->YesNoAnswers = c.respostas;
    // A real click, so the link from the button to its action is tested along with the action.
    QTest::mouseClick(C<QPushButton>("BttnLimparCampos"), Qt::LeftButton);
    EXPECT_EQ(dialogos_->Shown, c.perguntas);
    EXPECT_EQ(Textos(*janela_), antes);
    EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Count(), 1);
  }
}

// Clearing is judged by area: what lies on the emission page or in the answers must be empty,
// apart from the model and the CT-e number, and what lies on the configuration page must be
// untouched.
TEST_F(JanelaTest, LimparCamposClearsTheDocumentAndAnswersButKeepsModelNumberAndConfiguration) {
  Preencher(*janela_);
  // Preencher wrote a numbered text into this edit too, so the model is set back to a real one
  // before the snapshot.
  C<QLineEdit>("EdtModeloCTe")->setText("57");
  C<QCheckBox>("ChkBxCodNum")->setChecked(true);
  C<widgets::TRadioGroup>("RdGrpRecebRetira")->SetItemIndex(1);
  C<QTextBrowser>("WBResposta")->setPlainText("<retConsStatServCTe/>");
  janela_->ZefoCTe1().Conhecimentos().Add();
  janela_->ZefoCTe1().Conhecimentos().Add();
  const auto antes = Textos(*janela_);
  // The tabs shown by the document's choices (its modal, its purpose).
  auto abasVisiveis = [this] {
    // Goes through all the tab widgets on the emission page, nested ones included, and lists the
    // captions of the visible tabs.
    std::vector<std::string> out;
    for (QTabWidget* abas : C<QWidget>("TbShtEmisCTe")->findChildren<QTabWidget*>())
      for (int i = 0; i < abas->count(); ++i)
        if (abas->isTabVisible(i)) out.push_back(abas->tabText(i).toStdString());
    return out;
  };
  // Taken after the form was filled, since the choices in the combos decide which tabs are shown.
  const auto abasAntes = abasVisiveis();
  // Without the road tab to begin with, the comparison at the end could not show that it stays.
  ASSERT_NE(std::find(abasAntes.begin(), abasAntes.end(), "Rodoviário"), abasAntes.end());
  // One yes for each of the two questions; a no to either would leave the form as it is.
  dialogos_->YesNoAnswers = {true, true};
  QTest::mouseClick(C<QPushButton>("BttnLimparCampos"), Qt::LeftButton);

  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Count(), 0);
  QWidget* emissao = C<QWidget>("TbShtEmisCTe");
  QWidget* config = C<QWidget>("TbShtConfig");
  QWidget* respostas = C<QWidget>("PageControl2");
  const auto depois = Textos(*janela_);
  int limpos = 0, mantidos = 0;
  for (const auto& [nome, valor] : depois) {
    // Finding a control again by name is unambiguous only because the window uses no name twice,
    // which the first test of the fixture checks.
    QWidget* w = janela_->findChild<QWidget*>(QString::fromStdString(nome));
    ASSERT_NE(w, nullptr) << nome;
    const bool naEmissao = emissao->isAncestorOf(w), nasRespostas = respostas->isAncestorOf(w);
    // The exceptions are tested first, because the model and the CT-e number lie on the emission
    // page and would otherwise be expected empty.
    if (nome == "EdtModeloCTe" || nome == "EdtNCT" || config->isAncestorOf(w)) {
      EXPECT_EQ(valor, antes.at(nome)) << nome << " must stay";
      ++mantidos;
    } else if (naEmissao || nasRespostas) {
      EXPECT_EQ(valor, "") << nome << " must be emptied";
      ++limpos;
    }
  }
  EXPECT_EQ(depois.at("EdtModeloCTe"), "57");
  EXPECT_EQ(depois.at("EdtNCT"), antes.at("EdtNCT"));
  EXPECT_EQ(depois.at("EdtCNPJ"), antes.at("EdtCNPJ"));
  EXPECT_EQ(depois.at("CmbBxWebServiceUF"), antes.at("CmbBxWebServiceUF"));
  EXPECT_EQ(depois.at("MemoEmailMsg"), antes.at("MemoEmailMsg"));
  // Lower limits, so that a loop that sorted hardly anything cannot pass. They are loose on
  // purpose: a control more or less does not break the test.
  EXPECT_GT(limpos, 200);
  EXPECT_GT(mantidos, 30);
  // Check boxes, radio groups and the answer view keep their state.
  EXPECT_TRUE(C<QCheckBox>("ChkBxCodNum")->isChecked());
  EXPECT_EQ(C<widgets::TRadioGroup>("RdGrpRecebRetira")->ItemIndex(), 1);
  EXPECT_EQ(C<QTextBrowser>("WBResposta")->toPlainText().toStdString(), "<retConsStatServCTe/>");
  // The emptied choices run no rule: an empty modal, taken for no road modal, hid the
  // "Rodoviário" tab (its RNTRC out of reach) and showed the waterway one.
  EXPECT_EQ(abasVisiveis(), abasAntes);
}

TEST_F(JanelaTest, HandlerExceptionsAreShownOnceOrNotAtAllAndTheWindowStays) {
  janela_->show();
  QCoreApplication::processEvents();
  // A button on the window with no action but the test's own: every designed button has one.
  auto* botao = new QPushButton("Teste", janela_.get());
  std::function<void()> acao;
  // The handler is attached once and holds a reference to acao, so assigning a new function there
  // changes what the next click does.
  widgets::OnClick(botao, [&] { acao(); });
  // An EAbort has to end the action without a dialog, while a component's exception has to appear
  // as one error dialog with its own message.
  const struct {
    const char* caso;
    std::function<void()> acao;
    std::vector<ScriptedDialogs::Entry> mostrado;
  } casos[] = {
      {"silent abort", [] { throw rtl::EAbort(""); }, {}},
      {"component error",
       [] { throw cte::EZefoCTeException("Componente DACTE não associado."); },
       {{"error", "Componente DACTE não associado."}}},
  };
  for (const auto& c : casos) {
    dialogos_->Shown.clear();
    acao = c.acao;
    QTest::mouseClick(botao, Qt::LeftButton);
    // Pending events run before the record is read, so a dialog that comes late, or a second one
    // for the same exception, is counted too.
    QCoreApplication::processEvents();
    // Comparing the whole record checks kind, text and number of dialogs at once.
    EXPECT_EQ(dialogos_->Shown, c.mostrado) << c.caso;
    EXPECT_TRUE(janela_->isVisible()) << c.caso;
  }
}

TEST_F(JanelaTest, ComponentsAreLinkedAndSetAsDesigned) {
  cte::TZefoCTe& cte = janela_->ZefoCTe1();
  // Addresses are compared, not values: the CT-e component must hold this window's own mail and
  // DACTE components, and the DACTE must point back to it.
  EXPECT_EQ(cte.MAIL(), &janela_->ZefoMail1());
  EXPECT_EQ(cte.DACTE(), &janela_->ZefoCTeDACTeRL1());
  EXPECT_EQ(janela_->ZefoCTeDACTeRL1().ZefoCTE(), &cte);
  const auto& g = cte.Configuracoes().Geral();
  EXPECT_EQ(g.SSLLib(), dfe::libCapicom);
  EXPECT_EQ(g.SSLCryptLib(), dfe::cryCapicom);
  EXPECT_EQ(g.SSLHttpLib(), dfe::httpWinINet);
  EXPECT_EQ(g.SSLXmlSignLib(), dfe::xsMsXmlCapicom);
  EXPECT_EQ(g.VersaoDF(), fiscal::ve300);
  EXPECT_EQ(g.FormatoAlerta(),
            "C A M P O   N O   X M L : %TAG%  -  D E S C R I Ç Ã O : %DESCRICAO%  -  E R R O : "
            "%MSG%  -  T A G : %TAGNIVEL%");
  // Expected paths are built from the data folder at run time, because the scratch folder differs
  // from run to run.
  const std::string dados = rtl::PastaDeDados();
  auto& a = cte.Configuracoes().Arquivos();
  // The start replaces the design's folders, paper and mail server with the settings (none
  // here: their defaults).
  EXPECT_EQ(a.PathSalvar(), dados + "Logs/");
  EXPECT_EQ(a.PathSchemas(), dados + "Schemas/");
  // These three have no slash at the end, unlike the two paths above; the comparison is exact, so
  // the difference matters.
  EXPECT_EQ(a.PathCTe, dados + "CTe");
  EXPECT_EQ(a.PathInu, dados + "Inutiliz");
  EXPECT_EQ(a.PathEvento, dados + "Eventos");
  EXPECT_TRUE(a.SepararPorCNPJ && a.SepararPorModelo && a.SepararPorMes());
  auto& ws = cte.Configuracoes().WebServices();
  EXPECT_TRUE(ws.Visualizar);
  EXPECT_EQ(ws.UF(), "SP");
  EXPECT_EQ(ws.AguardarConsultaRet, 0u);
  EXPECT_EQ(ws.QuebradeLinha, "|");

  const auto& d = janela_->ZefoCTeDACTeRL1();
  EXPECT_EQ(d.Sistema, "TrelmCTe");
  EXPECT_EQ(d.PathPDF(), dados + "Logs/");
  EXPECT_TRUE(d.MostrarPreview && d.MostrarStatus && d.PrintDialog);
  EXPECT_FALSE(d.ImprimirHoraSaida || d.CTeCancelada || d.ExibirResumoCanhoto || d.EPECEnviado ||
               d.ImprimirDescPorc);
  EXPECT_EQ(d.TipoDACTE, fiscal::tiRetrato);
  EXPECT_EQ(d.TamanhoPapel, fiscal::tpA4_2vias);
  EXPECT_EQ(d.NumCopias, 1);
  EXPECT_EQ(d.PosCanhoto, fiscal::prRodape);
  // The margins are checked one by one because the right one, 0.51, is not the same as the left
  // one, 0.6.
  EXPECT_DOUBLE_EQ(d.MargemSuperior, 0.8);
  EXPECT_DOUBLE_EQ(d.MargemInferior, 0.8);
  EXPECT_DOUBLE_EQ(d.MargemEsquerda, 0.6);
  EXPECT_DOUBLE_EQ(d.MargemDireita, 0.51);
  // Only that a site is set is required; its text is left open.
  EXPECT_FALSE(d.Site.empty());

  const auto& m = janela_->ZefoMail1();
  EXPECT_EQ(m.Host, "");
  EXPECT_EQ(m.Port, "");
  EXPECT_TRUE(m.SetSSL && m.SetTLS);
  EXPECT_EQ(m.Attempts, 3);
  EXPECT_EQ(m.DefaultCharset, dfe::TMimeChar::UTF_8);
  EXPECT_EQ(m.IDECharset, dfe::TMimeChar::CP1252);

  // Both file dialogs share extension, filter and starting folder and differ only in their titles,
  // which are checked after the loop.
  for (const auto* o : {&janela_->OpenDialog1(), &janela_->SaveDialog1()}) {
    EXPECT_EQ(o->DefaultExt, "*.XML");
    EXPECT_EQ(o->Filter, "Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*");
    EXPECT_EQ(o->InitialDir, dados + "XMLs");
  }
  EXPECT_EQ(janela_->OpenDialog1().Title, "Selecione o XML");
  EXPECT_EQ(janela_->SaveDialog1().Title, "Salvar o XML");
  EXPECT_FALSE(janela_->VG_JaCarregouUltmCte);
}

TEST_F(JanelaTest, AnswerViewShowsTempXmlOfTheProgramFolder) {
  // SetUp made the scratch folder the program folder, so this is the file the window will look
  // for.
  testsupport::WriteFile(scratch_.Path() / "temp.xml",
                         "<?xml version=\"1.0\"?><retConsStatServCTe><xMotivo>Serviço em "
                         "Operação</xMotivo></retConsStatServCTe>");
  janela_->MostrarRespostaXML();
  auto* view = C<QTextBrowser>("WBResposta");
  EXPECT_TRUE(view->isReadOnly());
  // Searches for the text alone, so the view may lay out the document around it as it likes. The
  // accented word also shows that UTF-8 was read correctly.
  EXPECT_NE(view->toPlainText().toStdString().find("Serviço em Operação"), std::string::npos);

  fs::remove(scratch_.Path() / "temp.xml");
  // With the file gone, the view has to name temp.xml; the earlier answer did not contain that
  // name, so finding it proves that the view was refreshed.
  janela_->MostrarRespostaXML();
  EXPECT_NE(view->toPlainText().toStdString().find("temp.xml"), std::string::npos);
}

TEST_F(JanelaTest, PartyTabsRunTheirRuleEachTimeTheyAreShown) {
  // The rules themselves come later; what matters here is that showing the tab reaches them
  // without disturbing the window.
  janela_->show();
  auto* abas = C<QTabWidget>("PgCtrlEmisCTe");
  for (int i = 0; i < abas->count(); ++i) {
    // Selecting a tab that is already current signals no change, which can concern only the first
    // one, "Dados". The party tabs come after it, and each of them is a real switch.
    abas->setCurrentIndex(i);
    // Lets the switch take effect before the next one, so each page is handled in turn.
    QCoreApplication::processEvents();
  }
  // The scripted dialogs record what the window tries to show, so an empty record means that no
  // rule raised a message or a question.
  EXPECT_TRUE(dialogos_->Shown.empty());
}

}  // namespace

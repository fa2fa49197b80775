// The field-state rules of the data-entry tabs: tables of controls and the states each choice
// gives them. A rule reads its combo's visible text and sets enabled, visible, caption and text
// from that alone.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <vector>

#include "app/Conversoes.h"
#include "app/Frm_CTe.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Handler.h"

namespace app {
namespace {

// Reads the literal as UTF-8, so accented captions such as "Tomador é contribuinte do ICMS"
// compare equal to the text Qt holds.
QString QRegra(const char* texto) {
  return QString::fromUtf8(texto);
}

// The label of a field: "Lbl" in place of its kind prefix.
QString Rotulo(const QString& nome) {
  // The first matching prefix is cut off and "Lbl" put in its place: "EdtTomCEP" gives "LblTomCEP"
  // and "CmbBxTomPais" gives "LblTomPais".
  for (const char* prefixo : {"CmbBx", "Edt", "Memo"})
    if (nome.startsWith(QLatin1String(prefixo)))
      return QStringLiteral("Lbl") + nome.mid(static_cast<int>(qstrlen(prefixo)));
  // A name with none of these prefixes is kept whole behind "Lbl".
  return QStringLiteral("Lbl") + nome;
}

// Looks through all descendants of the form for a control with this object name and type. The
// result is nullptr when the name is absent or belongs to another type, so callers test it or pass
// it to a helper that does.
template <class T>
T* Achar(const TFrm_TrelmCTe& j, const QString& nome) {
  return j.findChild<T*>(nome);
}

QLabel* RotuloDe(const TFrm_TrelmCTe& j, const QString& campo) {
  return Achar<QLabel>(j, Rotulo(campo));
}

// A group box without a name, found by its caption.
QGroupBox* GrupoPorTitulo(const TFrm_TrelmCTe& j, const char* titulo) {
  // The comparison is exact, with accents and any leading "* " included, so rewording a caption on
  // the form cuts its group off from the rules. The first match wins.
  for (QGroupBox* g : j.findChildren<QGroupBox*>())
    if (g->title() == QRegra(titulo) && qobject_cast<QCheckBox*>(g) == nullptr) return g;
  return nullptr;
}

// Accepts nullptr, which lets the rules pass the result of a search straight in.
void Habilitar(QWidget* w, bool sim) {
  if (w != nullptr) w->setEnabled(sim);
}

// A field and its label.
void HabilitarComRotulo(const TFrm_TrelmCTe& j, const QString& campo, bool sim) {
  // Searching as QWidget makes the same call serve edits, combos and memos.
  Habilitar(Achar<QWidget>(j, campo), sim);
  Habilitar(RotuloDe(j, campo), sim);
}

void MostrarComRotulo(const TFrm_TrelmCTe& j, const QString& campo, bool sim) {
  if (auto* w = Achar<QWidget>(j, campo)) w->setVisible(sim);
  if (auto* l = RotuloDe(j, campo)) l->setVisible(sim);
}

// Tries each kind in turn. A control of another kind, or nullptr, fails all three casts and is
// left alone.
void Esvaziar(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->clear();
  if (auto* c = qobject_cast<QComboBox*>(w)) widgets::SetComboText(c, "");
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->clear();
}

// A mandatory field's label begins with "* ".
void Obrigatorio(QLabel* rotulo, bool sim) {
  if (rotulo == nullptr) return;
  QString texto = rotulo->text();
  // The old mark is removed before a new one is added, so running a rule again never stacks them:
  // "* Nome" becomes "Nome" and then "* Nome" once more.
  if (texto.startsWith(QStringLiteral("* "))) texto = texto.mid(2);
  rotulo->setText(sim ? QStringLiteral("* ") + texto : texto);
}

// The rules compare this visible text with their tables, so the wording of a combo's items is part
// of the rule.
std::string Texto(const TFrm_TrelmCTe& j, const char* combo) {
  return widgets::ComboText(Achar<QComboBox>(j, QRegra(combo)));
}

// Shows or hides the tab holding `folha` in its page control.
void MostrarAba(const TFrm_TrelmCTe& j, const char* folha, bool sim) {
  auto* f = Achar<QWidget>(j, QRegra(folha));
  if (f == nullptr) return;
  // A page is not a direct child of its QTabWidget, which keeps its pages in an inner stack, so
  // the search climbs until it meets one.
  for (QObject* p = f->parent(); p != nullptr; p = p->parent()) {
    if (auto* abas = qobject_cast<QTabWidget*>(p)) {
      // The index is found only when `folha` is itself a page; for a widget deeper inside a page
      // it is -1 and nothing changes.
      const int i = abas->indexOf(f);
      if (i >= 0) abas->setTabVisible(i, sim);
      // Stops at the nearest page control, so an outer one that contains it is not touched.
      return;
    }
  }
}

// One party tab: its choice, the text that asks for the party's own data, and its names.
struct ParteDaRegra {
  // The middle part of the control names that Nome builds.
  const char* prefixo;
  const char* combo;
  // The one combo text that opens the party's fields; with any other text they are closed and
  // emptied.
  const char* habilita;
  // Group names are stored whole because their word order varies between parties, as in
  // "GrpBxEdrcTom" and "GrpBxRecebEdrc".
  const char* grupoIdent;
  const char* grupoEndereco;
  // Stored whole because the spelling varies: "EdtTomCEP" but "EdtRemetCep".
  const char* cep;
  const char* extra;  // nullptr when the party has none
};

// The handlers pick their party by position, 0 for Tom up to 4 for Dest, so the order of the rows
// must not change.
constexpr ParteDaRegra kPartesDaRegra[] = {
    {"Tom", "CmbBxTomador", "Outros", "GrpBxIdent", "GrpBxEdrcTom", "EdtTomCEP", "EdtTomNomeFant"},
    {"Remet", "CmbBxRemetente", "Com Remetente", "GrpBxRemetIdent", "GrpBxEdrcRemet", "EdtRemetCep",
     "EdtRemetNomeFant"},
    {"Exped", "CmbBxExpedidor", "Com Expedidor", "GrpBxExpedIdent", "GrpBxEdrcExped", "EdtExpedCep",
     nullptr},
    {"Receb", "CmbBxRecebedor", "Com Recebedor", "GrpBxRecebIdent", "GrpBxRecebEdrc", "EdtRecebCep",
     nullptr},
    {"Dest", "CmbBxDestinatario", "Com Destinatário", "GrpBxDestIdent", "GrpBxDestEdrc",
     "EdtDestCep", "EdtDestInscSuframa"},
};

// The party's edits, by the part after the prefix; the nine marked ones are mandatory.
constexpr struct {
  const char* campo;
  bool obrigatorio;
} kCamposDaParte[] = {
    {"CpfCnpj", true}, {"InscEstd", false}, {"RazSoc", true}, {"Logr", true},
    {"Num", true},     {"Cmpl", false},     {"Bairro", true}, {"Munc", true},
    {"Cod", true},     {"UF", true},        {"Tel", false},
};

// Joins the three parts into an object name: "Edt", the row of "Tom" and "CpfCnpj" give
// "EdtTomCpfCnpj".
QString Nome(const char* tipo, const ParteDaRegra& p, const char* campo = "") {
  return QRegra(tipo) + QRegra(p.prefixo) + QRegra(campo);
}

// Applies the exemption box to the party's state registration: a checked box closes the field, an
// unchecked one opens it.
void RegraIsento(TFrm_TrelmCTe& j, const ParteDaRegra& p) {
  auto* isento = Achar<QCheckBox>(j, Nome("ChkBx", p, "Isento"));
  if (isento == nullptr) return;
  const QString ie = Nome("Edt", p, "InscEstd");
  auto* edit = Achar<QLineEdit>(j, ie);
  // For the tomador an unchecked box also empties the field, so calling this rule with the box
  // unchecked discards a typed registration. RegraDaParte therefore calls it only when the box is
  // checked.
  const bool tomador = std::string(p.prefixo) == "Tom";
  // Only the tomador's registration reads "ISENTO"; the others keep what was typed.
  if (tomador && edit != nullptr) edit->setText(isento->isChecked() ? QRegra("ISENTO") : QString());
  HabilitarComRotulo(j, ie, !isento->isChecked());
}

// The one rule behind the five party combos. It builds the control names from the row, then either
// opens everything or closes and resets everything, and last sets the mandatory marks to match.
void RegraDaParte(TFrm_TrelmCTe& j, const ParteDaRegra& p) {
  const bool habilita = Texto(j, p.combo) == p.habilita;
  std::vector<QString> edits;
  for (const auto& c : kCamposDaParte) edits.push_back(Nome("Edt", p, c.campo));
  // The postal code and the extra field are opened, closed and emptied with the others, but they
  // are outside kCamposDaParte and so never receive the "* " mark.
  edits.push_back(QRegra(p.cep));
  if (p.extra != nullptr) edits.push_back(QRegra(p.extra));
  auto* isento = Achar<QCheckBox>(j, Nome("ChkBx", p, "Isento"));
  auto* pais = Achar<QComboBox>(j, Nome("CmbBx", p, "Pais"));
  // The two buttons place the prefix differently: "BttnTomPesq" but "BttnPesqMuncTom".
  const QString botoes[] = {Nome("Bttn", p, "Pesq"), QRegra("BttnPesqMunc") + QRegra(p.prefixo)};
  const QString grupos[] = {QRegra(p.grupoIdent), QRegra(p.grupoEndereco)};

  if (habilita) {
    // Qt keeps a child disabled while its parent is, so the fields inside these groups become
    // usable only once the groups are enabled too.
    for (const QString& g : grupos) Habilitar(Achar<QWidget>(j, g), true);
    for (const QString& e : edits) HabilitarComRotulo(j, e, true);
    HabilitarComRotulo(j, Nome("CmbBx", p, "Pais"), true);
    Habilitar(isento, true);
    for (const QString& b : botoes) Habilitar(Achar<QWidget>(j, b), true);
    // An exempt party's registration stays as its box makes it, greyed (the tomador's reading
    // "ISENTO"): this rule runs again each time the tab is shown, and left it open to be typed
    // over under the checked box.
    if (isento != nullptr && isento->isChecked()) RegraIsento(j, p);
  } else {
    // Unchecked before the edits are handled: should this change run RegraIsento, that rule would
    // open the registration, and the loop below closes it again.
    if (isento != nullptr) isento->setChecked(false);
    Habilitar(isento, false);
    for (const QString& e : edits) {
      // Closing also discards what was typed, so choosing the party again starts from empty
      // fields.
      auto* w = Achar<QLineEdit>(j, e);
      Habilitar(w, false);
      Esvaziar(w);
    }
    if (pais != nullptr) {
      // The country returns to "Brasil" instead of being emptied, so a reopened party starts with
      // that country.
      widgets::SetComboText(pais, "Brasil");
      pais->setEnabled(false);
    }
    for (const QString& b : botoes) Habilitar(Achar<QWidget>(j, b), false);
    for (const QString& g : grupos) Habilitar(Achar<QWidget>(j, g), false);
  }
  // The marks follow the same answer as the fields: a closed party's labels lose their "* ".
  for (const auto& c : kCamposDaParte)
    if (c.obrigatorio) Obrigatorio(RotuloDe(j, Nome("Edt", p, c.campo)), habilita);
  // The country is a combo, so its name cannot come from the table of edits and it is marked
  // apart.
  Obrigatorio(RotuloDe(j, Nome("CmbBx", p, "Pais")), habilita);
}

// The ICMS situation: per field, off, on, or on and mandatory.
enum Estado : char { F, L, O };  // off, on, on with "* "

// The order of these names is the order of the columns in `estados` below; the two must change
// together.
constexpr const char* kCamposIcms[] = {"EdtIcmsPercRedBc", "EdtIcmsVlrBC", "EdtIcmsAliq",
                                       "EdtValorIcms", "EdtVlrCredPres"};
constexpr struct {
  // Must equal the combo's visible text to the letter.
  const char* texto;
  // One state per name in kCamposIcms. In the "60" row, for example, EdtIcmsPercRedBc is off, the
  // next three are mandatory and EdtVlrCredPres is open but optional.
  Estado estados[5];
} kSituacoesIcmsDaRegra[] = {
    {"00 - Tributação normal do ICMS", {F, O, O, O, F}},
    {"20 - Tributação com redução de BC do ICMS", {O, O, O, O, F}},
    {"40 - ICMS isenção", {F, F, F, F, F}},
    {"41 - ICMS não tributado", {F, F, F, F, F}},
    {"51 - ICMS diferido", {F, F, F, F, F}},
    {"60 - ICMS cobrado anteriormente por substituição tributária", {F, O, O, O, L}},
    {"90 - ICMS outros", {L, O, O, O, L}},
    {"90 - ICMS devido à UF de origem da prestação", {L, O, O, O, F}},
    {"SIMPLES NACIONAL", {F, F, F, F, F}},
};

// EdtPercentPartUfIni is left out because its enabled state follows its own combo, in
// CmbBxPercentPartUfIniChange.
constexpr const char* kCamposInterestaduais[] = {
    "EdtInterestdVlrBaseCalc",       "EdtInterestdAliqUfTerm",      "EdtInterestdAliq",
    "CmbBxPercentPartUfIni",         "EdtInterestdVlrIcmsUfIni",    "EdtInterestdVlrIcmsUfFin",
    "EdtInterestdPercIcmsFCPUfTerm", "EdtInterestdVlrIcmsFCPUfTerm"};

// The substitute CT-e's groups and fields.
constexpr const char* kGrupoContrib = "Tomador é contribuinte do ICMS";
// The "* " belongs to the caption on the form, and the search by caption needs it.
constexpr const char* kGrupoChaveCTe = "* Chave de Acesso do CT-e emitido pelo Tomador";
constexpr const char* kGrupoChaveNFe = "* Chave de Acesso da NF-e emitida pelo Tomador";
constexpr const char* kGrupoPapel = "Informações da NF ou CT emitido pelo Tomador";
constexpr const char* kGrupoNaoContrib = "Tomador não é contribuinte do ICMS";
constexpr const char* kRadiosDoc[] = {"RdBttnChvAcessCTeTomad", "RdBttnChvAcessNFeTomad",
                                      "RdBttnInfNFeCTeTomad"};
// Holds edits and one combo, so these names are looked up as plain widgets.
constexpr const char* kCamposPapel[] = {"EdtInfNFeCTeTomadCpfCnpj", "CmbBxInfNFeCTeTomadMod",
                                        "EdtInfNFeCTeTomadSerie",   "EdtInfNFeCTeTomadSubSerie",
                                        "EdtInfNFeCTeTomadNum",     "EdtInfNFeCTeTomadVlr",
                                        "EdtInfNFeCTeTomadDtEmis"};

// The radio handlers begin with this test because AtualizarFormulario calls all of them, and only
// those whose button is checked may act. A missing button counts as unchecked.
bool MarcadoNaJanela(const TFrm_TrelmCTe& j, const char* radio) {
  auto* r = Achar<QAbstractButton>(j, QRegra(radio));
  return r != nullptr && r->isChecked();
}

// The paper document's group with its labels and fields; `esvaziar` empties the fields.
void Papel(const TFrm_TrelmCTe& j, bool habilitar, bool esvaziar) {
  // The two flags are independent: true and false open the group and keep its contents, false and
  // true close and empty it, true and true open it empty.
  Habilitar(GrupoPorTitulo(j, kGrupoPapel), habilitar);
  for (const char* c : kCamposPapel) {
    HabilitarComRotulo(j, QRegra(c), habilitar);
    if (esvaziar) Esvaziar(Achar<QWidget>(j, QRegra(c)));
  }
}

// A key group with its edit; a disabled one is emptied.
void ChaveDoGrupo(const TFrm_TrelmCTe& j, const char* grupo, const char* edit, bool habilitar) {
  Habilitar(GrupoPorTitulo(j, grupo), habilitar);
  auto* e = Achar<QLineEdit>(j, QRegra(edit));
  Habilitar(e, habilitar);
  // Opening a group leaves the key already typed in it, so running the rule again for the same
  // choice loses nothing.
  if (!habilitar && e != nullptr) e->clear();
}

// Purpose of the document: emission form, the five tabs, and how the modal tabs go.
enum Aba : char { Mostra, Esconde, Mantem };
// PeloModal lets CmbBxModal choose between the two transport tabs; Nenhum hides both.
enum Modal : char { PeloModal, Nenhum };
// The order of these tabs is the order of the columns in `abas` below.
constexpr const char* kAbasDaFinalidade[] = {"TbShtEmisCTeNormal", "TbShtCTeSubst",
                                             "TbShtEmisCTeOutros", "TbShtCTeComp",
                                             "TbShtCTeAnulaVlr"};
constexpr struct {
  const char* texto;
  // Whether CmbBxFormEmis can be used; only the "CT-e de Anulação de Valores" row closes it.
  bool formaDeEmissao;
  // Mantem leaves a tab exactly as the earlier choices left it, so the result for such a tab
  // depends on what was selected before.
  Aba abas[5];
  Modal modal;
} kFinalidades[] = {
    {"CT-e Normal", true, {Mostra, Esconde, Esconde, Mantem, Mantem}, PeloModal},
    {"CT-e de Complemento de Valores", true, {Esconde, Mantem, Mostra, Mostra, Esconde}, Nenhum},
    {"CT-e de Anulação de Valores", false, {Esconde, Mantem, Mostra, Esconde, Mostra}, Nenhum},
    {"CT-e de Substituição", true, {Mostra, Mostra, Esconde, Mantem, Mantem}, PeloModal},
};

void AbasDoModal(const TFrm_TrelmCTe& j) {
  // Any text other than "Rodoviário", an empty one included, selects the TbShtEmisAquav tab, so
  // this rule asks for exactly one of the two to be visible.
  const bool rodoviario = Texto(j, "CmbBxModal") == "Rodoviário";
  MostrarAba(j, "TbShtEmisRodov", rodoviario);
  MostrarAba(j, "TbShtEmisAquav", !rodoviario);
}

// The delivery forecast: a single field, a start and an end field, at fixed places.
constexpr int kXUnico = 13;
// The second place serves two fields: the start field while a single field is in use, and the end
// field when a period is shown.
constexpr int kXSegundo = 145;
constexpr int kXTerceiro = 278;

void MoverComRotulo(const TFrm_TrelmCTe& j, const char* campo, int x) {
  // Only the horizontal place changes; each control's own height on the form is read back and
  // kept.
  if (auto* w = Achar<QWidget>(j, QRegra(campo))) w->move(x, w->y());
  if (auto* l = RotuloDe(j, QRegra(campo))) l->move(x, l->y());
}

// Shared by the date and the time forecast, which differ only in their texts and field names. A
// text found in none of the arguments leaves the fields as they are.
void RegraDaPrevisao(const TFrm_TrelmCTe& j, const char* combo, const char* sem,
                     std::initializer_list<const char*> unicos, const char* periodo,
                     const char* unico, const char* inicio, const char* fim) {
  const std::string t = Texto(j, combo);
  // No choice yet and the explicit "none" choice look the same: all three fields are hidden.
  if (t.empty() || t == sem) {
    for (const char* c : {unico, inicio, fim}) MostrarComRotulo(j, QRegra(c), false);
    return;
  }
  for (const char* u : unicos) {
    if (t == u) {
      MostrarComRotulo(j, QRegra(unico), true);
      MostrarComRotulo(j, QRegra(inicio), false);
      MostrarComRotulo(j, QRegra(fim), false);
      // Start and end are hidden here, but they go back to x 145 and 278, undoing the move to the
      // left that a period makes.
      MoverComRotulo(j, inicio, kXSegundo);
      MoverComRotulo(j, fim, kXTerceiro);
      return;
    }
  }
  if (t == periodo) {
    // For a period the single field gives up its place first: start then moves to x 13 and end to
    // 145, and both are shown only once they are in position.
    MostrarComRotulo(j, QRegra(unico), false);
    MoverComRotulo(j, inicio, kXUnico);
    MoverComRotulo(j, fim, kXSegundo);
    MostrarComRotulo(j, QRegra(inicio), true);
    MostrarComRotulo(j, QRegra(fim), true);
  }
}

}  // namespace

void TFrm_TrelmCTe::CmbBxTomadorChange() {
  RegraDaParte(*this, kPartesDaRegra[0]);
}
void TFrm_TrelmCTe::CmbBxRemetenteChange() {
  RegraDaParte(*this, kPartesDaRegra[1]);
}
void TFrm_TrelmCTe::CmbBxExpedidorChange() {
  RegraDaParte(*this, kPartesDaRegra[2]);
}
void TFrm_TrelmCTe::CmbBxRecebedorChange() {
  RegraDaParte(*this, kPartesDaRegra[3]);
}
void TFrm_TrelmCTe::CmbBxDestinatarioChange() {
  RegraDaParte(*this, kPartesDaRegra[4]);
}
// The five exemption handlers pass the same row as their party's combo handler, so both rules work
// on the same controls.
void TFrm_TrelmCTe::ChkBxTomIsentoClick() {
  RegraIsento(*this, kPartesDaRegra[0]);
}
void TFrm_TrelmCTe::ChkBxRemetIsentoClick() {
  RegraIsento(*this, kPartesDaRegra[1]);
}
void TFrm_TrelmCTe::ChkBxExpedIsentoClick() {
  RegraIsento(*this, kPartesDaRegra[2]);
}
void TFrm_TrelmCTe::ChkBxRecebIsentoClick() {
  RegraIsento(*this, kPartesDaRegra[3]);
}
void TFrm_TrelmCTe::ChkBxDestIsentoClick() {
  RegraIsento(*this, kPartesDaRegra[4]);
}

// Finds the row whose text equals the combo's and applies its five states. A text outside the
// table changes nothing, and values in fields that become closed are kept.
void TFrm_TrelmCTe::CmbBxIcmsCSTChange() {
  const std::string t = Texto(*this, "CmbBxIcmsCST");
  for (const auto& s : kSituacoesIcmsDaRegra) {
    if (t != s.texto) continue;
    for (size_t i = 0; i < std::size(kCamposIcms); ++i) {
      // Both L and O open the field; the next line adds the mark for O alone.
      HabilitarComRotulo(*this, QRegra(kCamposIcms[i]), s.estados[i] != F);
      Obrigatorio(RotuloDe(*this, QRegra(kCamposIcms[i])), s.estados[i] == O);
    }
    return;
  }
}

void TFrm_TrelmCTe::ChkBxInterestdPreencIcmsClick() {
  auto* chk = Controle<QCheckBox>("ChkBxInterestdPreencIcms");
  // A missing box counts as unchecked, which closes and empties the fields.
  const bool sim = chk != nullptr && chk->isChecked();
  for (const char* c : kCamposInterestaduais) {
    HabilitarComRotulo(*this, QRegra(c), sim);
    if (!sim) Esvaziar(Achar<QWidget>(*this, QRegra(c)));
  }
  // Only emptied here; whether it can be edited is decided by CmbBxPercentPartUfIniChange.
  if (!sim) Esvaziar(Controle<QLineEdit>("EdtPercentPartUfIni"));
}

// The free percentage can be typed only with "Outro Valor"; other choices disable the field but
// leave its text.
void TFrm_TrelmCTe::CmbBxPercentPartUfIniChange() {
  Habilitar(Controle<QLineEdit>("EdtPercentPartUfIni"),
            Texto(*this, "CmbBxPercentPartUfIni") == "Outro Valor");
}

void TFrm_TrelmCTe::RdBttnTomadContribICMSClick() {
  if (!MarcadoNaJanela(*this, "RdBttnTomadContribICMS")) return;
  Habilitar(GrupoPorTitulo(*this, kGrupoContrib), true);
  for (const char* r : kRadiosDoc) Habilitar(Achar<QWidget>(*this, QRegra(r)), true);
  // Both keys and the paper document open together and keep their contents. The choice is narrowed
  // to one of them when a document button's own handler runs.
  ChaveDoGrupo(*this, kGrupoChaveCTe, "EdtChvAcessCTeTomad", true);
  ChaveDoGrupo(*this, kGrupoChaveNFe, "EdtChvAcessNFeTomad", true);
  Papel(*this, true, false);
  Habilitar(GrupoPorTitulo(*this, kGrupoNaoContrib), false);
  HabilitarComRotulo(*this, QRegra("EdtChvAcessCTeAnula"), false);
  // The two tomador choices exclude each other, so the key belonging to the other one is emptied
  // as well as closed.
  Esvaziar(Controle<QLineEdit>("EdtChvAcessCTeAnula"));
}

void TFrm_TrelmCTe::RdBttnTomadNaoContribICMSClick() {
  if (!MarcadoNaJanela(*this, "RdBttnTomadNaoContribICMS")) return;
  for (const char* r : kRadiosDoc) {
    // A radio button of an exclusive set is unchecked only with its exclusiveness off.
    if (auto* b = Controle<QRadioButton>(r)) {
      b->setAutoExclusive(false);
      b->setChecked(false);
      // Restored so that a later click on one of these buttons unchecks its siblings again.
      b->setAutoExclusive(true);
    }
  }
  Habilitar(GrupoPorTitulo(*this, kGrupoNaoContrib), true);
  HabilitarComRotulo(*this, QRegra("EdtChvAcessCTeAnula"), true);
  Habilitar(GrupoPorTitulo(*this, kGrupoContrib), false);
  for (const char* r : kRadiosDoc) Habilitar(Achar<QWidget>(*this, QRegra(r)), false);
  // Unlike the contributor's rule, this one discards the other side's data: both keys and the
  // paper fields are emptied.
  ChaveDoGrupo(*this, kGrupoChaveCTe, "EdtChvAcessCTeTomad", false);
  ChaveDoGrupo(*this, kGrupoChaveNFe, "EdtChvAcessNFeTomad", false);
  Papel(*this, false, true);
}

void TFrm_TrelmCTe::RdBttnChvAcessCTeTomadClick() {
  if (!MarcadoNaJanela(*this, "RdBttnChvAcessCTeTomad")) return;
  // The three document handlers share one pattern: the chosen kind is opened and the other two are
  // closed and emptied, so data for only one kind remains.
  ChaveDoGrupo(*this, kGrupoChaveCTe, "EdtChvAcessCTeTomad", true);
  ChaveDoGrupo(*this, kGrupoChaveNFe, "EdtChvAcessNFeTomad", false);
  Papel(*this, false, true);
}

void TFrm_TrelmCTe::RdBttnChvAcessNFeTomadClick() {
  if (!MarcadoNaJanela(*this, "RdBttnChvAcessNFeTomad")) return;
  ChaveDoGrupo(*this, kGrupoChaveNFe, "EdtChvAcessNFeTomad", true);
  ChaveDoGrupo(*this, kGrupoChaveCTe, "EdtChvAcessCTeTomad", false);
  Papel(*this, false, true);
}

void TFrm_TrelmCTe::RdBttnInfNFeCTeTomadClick() {
  if (!MarcadoNaJanela(*this, "RdBttnInfNFeCTeTomad")) return;
  ChaveDoGrupo(*this, kGrupoChaveCTe, "EdtChvAcessCTeTomad", false);
  ChaveDoGrupo(*this, kGrupoChaveNFe, "EdtChvAcessNFeTomad", false);
  // Each click starts the paper document afresh.
  Papel(*this, true, true);
}

// Applies the row of the chosen purpose: the emission form first, then the five tabs, then the
// transport tabs. An unknown text changes nothing.
void TFrm_TrelmCTe::CmbBxFinalEmisChange() {
  const std::string t = Texto(*this, "CmbBxFinalEmis");
  for (const auto& f : kFinalidades) {
    if (t != f.texto) continue;
    HabilitarComRotulo(*this, QRegra("CmbBxFormEmis"), f.formaDeEmissao);
    for (size_t i = 0; i < std::size(kAbasDaFinalidade); ++i)
      if (f.abas[i] != Mantem) MostrarAba(*this, kAbasDaFinalidade[i], f.abas[i] == Mostra);
    if (f.modal == PeloModal) {
      // The modal combo is read again here because an earlier purpose may have hidden both
      // transport tabs.
      AbasDoModal(*this);
    } else {
      MostrarAba(*this, "TbShtEmisRodov", false);
      MostrarAba(*this, "TbShtEmisAquav", false);
    }
    return;
  }
}

void TFrm_TrelmCTe::CmbBxModalChange() {
  AbasDoModal(*this);
}

void TFrm_TrelmCTe::CmbBxFormEmisChange() {
  // The contingency's date and justification are visible for this text alone; hiding them does not
  // empty them.
  const bool fsda = Texto(*this, "CmbBxFormEmis") == "Contingência FSDA";
  MostrarComRotulo(*this, QRegra("EdtDtHrConting"), fsda);
  MostrarComRotulo(*this, QRegra("MemoJustificConting"), fsda);
}

void TFrm_TrelmCTe::CmbBxPrevDtChange() {
  RegraDaPrevisao(*this, "CmbBxPrevDt", "Sem data definida",
                  {"Na data", "Até a data", "A partir da data"}, "No período", "EdtPrevDtData",
                  "EdtPrevDtInicio", "EdtPrevDtFim");
}

void TFrm_TrelmCTe::CmbBxPrevHrChange() {
  RegraDaPrevisao(*this, "CmbBxPrevHr", "Sem hora definida",
                  {"No horário", "Até o horário", "A partir do horário"}, "No intervalo de tempo",
                  "EdtPrevHrHora", "EdtPrevHrInicio", "EdtPrevHrFim");
}

// The number and its check digit are shown or hidden together, and their contents are kept.
void TFrm_TrelmCTe::ChkBxCodNumClick() {
  auto* chk = Controle<QCheckBox>("ChkBxCodNum");
  const bool sim = chk != nullptr && chk->isChecked();
  MostrarComRotulo(*this, QRegra("EdtCodNum"), sim);
  MostrarComRotulo(*this, QRegra("EdtDV"), sim);
}

// Runs the rules by hand against the controls' present state, for use when that state may have
// been set without the handlers running. The calls are ordered, since some rules overwrite what
// others set.
void TFrm_TrelmCTe::AtualizarFormulario() {
  ChkBxCodNumClick();
  CmbBxTomadorChange();
  ChkBxTomIsentoClick();
  ChkBxRemetIsentoClick();
  CmbBxRemetenteChange();
  CmbBxExpedidorChange();
  ChkBxExpedIsentoClick();
  ChkBxRecebIsentoClick();
  CmbBxRecebedorChange();
  ChkBxDestIsentoClick();
  CmbBxDestinatarioChange();
  CmbBxIcmsCSTChange();
  ChkBxInterestdPreencIcmsClick();
  // Comes after the rule above, which may just have emptied this combo.
  CmbBxPercentPartUfIniChange();
  RdBttnTomadContribICMSClick();
  RdBttnTomadNaoContribICMSClick();
  // The document buttons come after the tomador's two rules: the contributor's rule opens all
  // three kinds, and the checked button then closes the two not chosen.
  RdBttnChvAcessCTeTomadClick();
  RdBttnChvAcessNFeTomadClick();
  RdBttnInfNFeCTeTomadClick();
  CmbBxFinalEmisChange();
  CmbBxModalChange();
  CmbBxFormEmisChange();
  CmbBxPrevDtChange();
  CmbBxPrevHrChange();
}

// Connects the controls to their rules. The direct connection to `clicked` below is added again on
// every call, so calling this twice would make that rule run more often.
void TFrm_TrelmCTe::LigarRegras() {
  using Handler = void (TFrm_TrelmCTe::*)();
  const std::pair<const char*, Handler> combos[] = {
      {"CmbBxTomador", &TFrm_TrelmCTe::CmbBxTomadorChange},
      {"CmbBxRemetente", &TFrm_TrelmCTe::CmbBxRemetenteChange},
      {"CmbBxExpedidor", &TFrm_TrelmCTe::CmbBxExpedidorChange},
      {"CmbBxRecebedor", &TFrm_TrelmCTe::CmbBxRecebedorChange},
      {"CmbBxDestinatario", &TFrm_TrelmCTe::CmbBxDestinatarioChange},
      {"CmbBxIcmsCST", &TFrm_TrelmCTe::CmbBxIcmsCSTChange},
      {"CmbBxPercentPartUfIni", &TFrm_TrelmCTe::CmbBxPercentPartUfIniChange},
      {"CmbBxFinalEmis", &TFrm_TrelmCTe::CmbBxFinalEmisChange},
      {"CmbBxModal", &TFrm_TrelmCTe::CmbBxModalChange},
      {"CmbBxFormEmis", &TFrm_TrelmCTe::CmbBxFormEmisChange},
      {"CmbBxPrevDt", &TFrm_TrelmCTe::CmbBxPrevDtChange},
      {"CmbBxPrevHr", &TFrm_TrelmCTe::CmbBxPrevHrChange},
  };
  // The copy `h = h` puts the handler inside the lambda, which outlives this function's local
  // table. Names not found on the form are skipped.
  for (const auto& [nome, h] : combos)
    if (auto* c = Controle<QComboBox>(nome)) widgets::OnChange(c, [this, h = h] { (this->*h)(); });
  const std::pair<const char*, Handler> botoes[] = {
      {"ChkBxTomIsento", &TFrm_TrelmCTe::ChkBxTomIsentoClick},
      {"ChkBxRemetIsento", &TFrm_TrelmCTe::ChkBxRemetIsentoClick},
      {"ChkBxExpedIsento", &TFrm_TrelmCTe::ChkBxExpedIsentoClick},
      {"ChkBxRecebIsento", &TFrm_TrelmCTe::ChkBxRecebIsentoClick},
      {"ChkBxDestIsento", &TFrm_TrelmCTe::ChkBxDestIsentoClick},
      {"ChkBxInterestdPreencIcms", &TFrm_TrelmCTe::ChkBxInterestdPreencIcmsClick},
      {"RdBttnTomadContribICMS", &TFrm_TrelmCTe::RdBttnTomadContribICMSClick},
      {"RdBttnTomadNaoContribICMS", &TFrm_TrelmCTe::RdBttnTomadNaoContribICMSClick},
      {"RdBttnChvAcessCTeTomad", &TFrm_TrelmCTe::RdBttnChvAcessCTeTomadClick},
      {"RdBttnChvAcessNFeTomad", &TFrm_TrelmCTe::RdBttnChvAcessNFeTomadClick},
      {"RdBttnInfNFeCTeTomad", &TFrm_TrelmCTe::RdBttnInfNFeCTeTomadClick},
      {"ChkBxCodNum", &TFrm_TrelmCTe::ChkBxCodNumClick},
  };
  // Check boxes and radio buttons share this table through their common base, QAbstractButton.
  for (const auto& [nome, h] : botoes)
    if (auto* b = Controle<QAbstractButton>(nome))
      widgets::OnClick(b, [this, h = h] { (this->*h)(); });
  // A second click on the checked paper-document button starts it afresh: it also listens to
  // clicks, which do not change its state (the rule may run twice; it gives the same state).
  if (auto* papel = Controle<QAbstractButton>("RdBttnInfNFeCTeTomad"))
    QObject::connect(papel, &QAbstractButton::clicked, this,
                     [this] { widgets::RunHandler([this] { RdBttnInfNFeCTeTomadClick(); }); });
  // These edits get date-typing help on each change instead of a field-state rule.
  for (const char* nome : {"EdtDtPrevEntrg", "EdtPrevDtData", "EdtInfNFeCTeTomadDtEmis"})
    if (auto* e = Controle<QLineEdit>(nome))
      widgets::OnChange(e, [e] { FacilitaDigitacaoCampoData(e); });
}

}  // namespace app

/*
 * Builds the main window of the CT-e program in code and runs its start-up, its Caps Lock notice,
 * its clearing and its display of the XML answer. The constructor goes in a fixed order: the
 * document, report and mail components, then the controls, then the grids bound to the data
 * module's tables, then the rules and handlers, and last FormCreate. Object names tie the parts
 * together: a control is found later by the name given when it is made, and a label, a navigator
 * or a grid has its name derived from a field or a table. The data module has to exist before the
 * window, or the grids stay without data sources. Showing the window loads the last document once,
 * and showing a party's tab reapplies the rule of that party's choice.
 */
#include "app/Frm_CTe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <vector>

#include "app/Caminhos.h"
#include "app/DM1.h"
#include "cte/Conhecimentos.h"
#include "dfe/Configuracoes.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"
#include "platform/widgets/Keyboard.h"

namespace app {
namespace {

constexpr const char* kSite = "https://trelm.example";
// Captions and patterns alternate between the bars, so a new kind of file needs both halves. The
// open and the save dialog share this text.
constexpr const char* kFiltroXML = "Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*";
// 16 MiB, that is 16,777,216 bytes. MostrarRespostaXML compares with "greater than", so a file of
// exactly this size is still shown.
constexpr qint64 kMaxRespostaXML = 16 * 1024 * 1024;

// The literals hold accented Portuguese text and are decoded as UTF-8, so this file has to stay
// saved in that encoding or the captions come out garbled. The result is a copy, which is why
// callers may pass the c_str() of a temporary string.
QString QForma(const char* texto) {
  return QString::fromUtf8(texto);
}

// The label of a field is named after it: "Lbl" in place of its kind prefix.
QString NomeDoRotulo(const QString& nome) {
  // "CmbBxModal" becomes "LblModal" and "EdtCFOP" becomes "LblCFOP". The comparison minds the
  // case, hence both "Memo" and "memo" in the list. Dropping the prefix means that an edit and a
  // combo with the same ending get the same label name, a clash that Campo settles.
  for (const char* prefixo : {"CmbBx", "Edt", "Memo", "memo"})
    if (nome.startsWith(QLatin1String(prefixo)))
      return QStringLiteral("Lbl") + nome.mid(static_cast<int>(qstrlen(prefixo)));
  return QStringLiteral("Lbl") + nome;
}

// Lays the fields of one page or group out in rows of `pares` label-and-field pairs.
class Grade {
 public:
  // The layout is installed on the widget given, which must not have one yet. A pair takes two
  // grid columns, the label in the even one and the field in the odd one; the odd ones alone get
  // stretch, so with two pairs columns 1 and 3 share the spare width and the labels keep their
  // own.
  explicit Grade(QWidget* dono, int pares = 2) : dono_(dono), pares_(pares) {
    grade_ = new QGridLayout(dono);
    grade_->setContentsMargins(6, 6, 6, 6);
    grade_->setHorizontalSpacing(6);
    grade_->setVerticalSpacing(3);
    for (int i = 0; i < pares; ++i) grade_->setColumnStretch(2 * i + 1, 1);
  }
  // The stretch goes to a row below the last one used, which pushes the fields to the top of a
  // tall page. It can be set here because the fields are all in place when the Grade leaves its
  // scope; the page must still exist at that moment, as the layout belongs to it.
  ~Grade() { grade_->setRowStretch(linha_ + 1, 1); }

  // Names the field, gives it a label when there is a caption, puts both in the next free pair and
  // moves on. With a null caption the label's cell stays empty and the field still takes a whole
  // pair, as check boxes, radio buttons and buttons do. The field comes back with its own type, so
  // callers can go on setting it up.
  template <class T>
  T* Campo(T* campo, const char* nome, const char* rotulo) {
    campo->setObjectName(QForma(nome));
    if (rotulo != nullptr) {
      auto* label = new QLabel(QForma(rotulo), dono_);
      // The search happens before the new label is named, so it cannot find itself. After the
      // combo "CmbBxPercentPartUfIni" has taken "LblPercentPartUfIni", the edit
      // "EdtPercentPartUfIni" gets "LblEdtPercentPartUfIni". A page under construction is not yet
      // in the main window, so window() is the topmost widget of that page and the names are
      // compared within it; the order in which fields are created decides which one keeps the
      // short name.
      QString nomeDoRotulo = NomeDoRotulo(QForma(nome));
      // An edit beside a combo of the same description: its label keeps the edit's kind.
      if (dono_->window()->findChild<QLabel*>(nomeDoRotulo) != nullptr)
        nomeDoRotulo = QStringLiteral("Lbl") + QForma(nome);
      label->setObjectName(nomeDoRotulo);
      label->setBuddy(campo);
      grade_->addWidget(label, linha_, 2 * coluna_);
    }
    grade_->addWidget(campo, linha_, 2 * coluna_ + 1);
    Avancar();
    return campo;
  }

  QLineEdit* Edit(const char* nome, const char* rotulo, const char* preset = "") {
    auto* e = Campo(new QLineEdit(QForma(preset), dono_), nome, rotulo);
    return e;
  }

  QLineEdit* Senha(const char* nome, const char* rotulo) {
    auto* e = Edit(nome, rotulo);
    e->setEchoMode(QLineEdit::Password);
    return e;
  }

  // Makes an editable combo with its list and its starting text. An item with an empty text in the
  // list is a choice like the others, while an empty preset just leaves the box blank until
  // something is chosen or typed.
  QComboBox* Combo(const char* nome, const char* rotulo, std::initializer_list<const char*> itens,
                   const char* preset = "") {
    auto* c = new QComboBox(dono_);
    // Like the original's drop-down combos: a list to choose from and a text one may type.
    c->setEditable(true);
    // Without this, Qt would add a typed text to the list when Enter is pressed, and the fixed
    // choices would grow with whatever the user wrote.
    c->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : itens) c->addItem(QForma(item));
    // Set after the items, because Qt selects the first item added to an empty combo. Set earlier,
    // the preset would be lost and a field meant to start blank would show its first choice.
    widgets::SetComboText(c, preset);
    return Campo(c, nome, rotulo);
  }

  QCheckBox* Check(const char* nome, const char* legenda) {
    return Campo(new QCheckBox(QForma(legenda), dono_), nome, nullptr);
  }

  QRadioButton* Radio(const char* nome, const char* legenda) {
    return Campo(new QRadioButton(QForma(legenda), dono_), nome, nullptr);
  }

  QPushButton* Botao(const char* nome, const char* legenda) {
    auto* b = Campo(new QPushButton(QForma(legenda), dono_), nome, nullptr);
    // The button keeps the width of its caption; otherwise it would be spread over the stretching
    // field column.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
  }

  // A whole row.
  template <class T>
  T* Linha(T* w, const char* nome = nullptr) {
    // A row left half filled is closed first, so the widget does not land on top of the fields
    // already there. The widget then spans both columns of every pair, four columns for two pairs.
    // One made without a parent is adopted by the page through the layout.
    if (coluna_ != 0) NovaLinha();
    if (nome != nullptr) w->setObjectName(QForma(nome));
    grade_->addWidget(w, linha_, 0, 1, 2 * pares_);
    ++linha_;
    return w;
  }

  // The label gets a row of its own above the memo. Raising linha_ while placing it leaves coluna_
  // at 0, so the call to Linha puts the memo directly below with no gap.
  QPlainTextEdit* Memo(const char* nome, const char* rotulo, int altura = 60) {
    if (coluna_ != 0) NovaLinha();
    auto* label = new QLabel(QForma(rotulo), dono_);
    label->setObjectName(NomeDoRotulo(QForma(nome)));
    grade_->addWidget(label, linha_++, 0, 1, 2 * pares_);
    auto* m = Linha(new QPlainTextEdit(dono_), nome);
    label->setBuddy(m);
    m->setMinimumHeight(altura);
    return m;
  }

  // The group comes back without a layout: the caller puts a Grade, or a layout of its own, inside
  // it to hold the fields.
  QGroupBox* Grupo(const char* legenda, const char* nome = nullptr) {
    return Linha(new QGroupBox(QForma(legenda), dono_), nome);
  }

  // A data-aware grid with its navigator above it, bound later to a data module's table:
  // "DBGrd<Tabela>" and "DBNav<Tabela>".
  widgets::TDBGrid* Tabela(const char* nome) {
    // Cuts the five letters of "DBGrd": "DBGrdInfNF" leaves "InfNF", and the navigator becomes
    // "DBNavInfNF". LigarGrades rebuilds both names from the table's name, so a grid has to keep
    // this prefix and the exact table name to receive its columns and its data.
    const std::string tabela = std::string(nome).substr(5);
    auto* nav = Linha(new widgets::TDBNavigator(dono_), ("DBNav" + tabela).c_str());
    nav->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* t = Linha(new widgets::TDBGrid(dono_), nome);
    t->setMinimumHeight(110);
    return t;
  }

  // Pages also call this themselves to leave the rest of a row empty, so that the next field
  // starts at the left.
  void NovaLinha() {
    coluna_ = 0;
    ++linha_;
  }

 private:
  void Avancar() {
    // With two pairs, the first field moves coluna_ from 0 to 1 and the second reaches 2, which
    // equals pares_ and starts a new row. Between calls coluna_ therefore stays between 0 and
    // pares_ - 1.
    if (++coluna_ == pares_) NovaLinha();
  }

  QWidget* dono_;
  int pares_;
  QGridLayout* grade_;
  // The next free place, counted in rows and in pairs rather than in grid columns. Methods that
  // take a whole row count on coluna_ being 0 once they have finished.
  int linha_ = 0;
  int coluna_ = 0;
};

QTabWidget* Abas(QWidget* dono, const char* nome = nullptr) {
  auto* abas = new QTabWidget(dono);
  if (nome != nullptr) abas->setObjectName(QForma(nome));
  return abas;
}

// A new tab of `abas` holding `conteudo` alone; the tab sheet carries the name.
template <class T>
T* Folha(QTabWidget* abas, const char* legenda, const char* nome, T* conteudo, int margem) {
  // Made without a parent, since addTab hands the sheet to the page control, as the layout hands
  // the content to the sheet. The name goes on the sheet because showing and hiding a tab concerns
  // the sheet, while callers work with the content that is returned.
  auto* folha = new QWidget;
  if (nome != nullptr) folha->setObjectName(QForma(nome));
  auto* layout = new QVBoxLayout(folha);
  layout->setContentsMargins(margem, margem, margem, margem);
  layout->addWidget(conteudo);
  abas->addTab(folha, QForma(legenda));
  return conteudo;
}

// A tab whose content scrolls; returns the content, where the fields go.
QWidget* NovaAba(QTabWidget* abas, const char* legenda, const char* nome = nullptr) {
  auto* rolagem = new QScrollArea;
  // Lets the content take the width of the tab and grow in height with its fields, so the scroll
  // bars appear just when the fields do not fit.
  rolagem->setWidgetResizable(true);
  rolagem->setFrameShape(QFrame::NoFrame);
  auto* conteudo = new QWidget;
  rolagem->setWidget(conteudo);
  Folha(abas, legenda, nome, rolagem, 0);
  return conteudo;
}

// A tab holding only a page control of sub-tabs.
QTabWidget* AbaDeAbas(QTabWidget* abas, const char* legenda, const char* nome = nullptr) {
  // The name given belongs to the sheet; the inner page control has none. What comes back is that
  // inner control, so the caller's next NovaAba adds sub-tabs to it.
  return Folha(abas, legenda, nome, Abas(nullptr), 2);
}

QTabWidget* AbasNoGrupo(QGroupBox* grupo) {
  auto* layout = new QVBoxLayout(grupo);
  auto* abas = Abas(grupo);
  layout->addWidget(abas);
  return abas;
}

// One party tab: its choice combo, "Identificação" and "Endereço".
struct ParteDaForma {
  // Goes in the middle of the field names: "Edt", "Tom" and "CpfCnpj" make "EdtTomCpfCnpj".
  // Changing a prefix renames nearly all the fields of that party at once.
  const char* prefixo;  // "Tom", "Remet"...
  const char* combo;
  // An initializer_list merely refers to its items, which live as long as the variable initialised
  // with them. A copy of this structure must not be kept beyond the array it was taken from.
  std::initializer_list<const char*> itens;
  const char* grupoIdent;
  const char* grupoEndereco;
  // Given in full because its ending is not the same for the parties: "EdtTomCEP" has capitals,
  // "EdtRemetCep" has not, and a lookup by object name minds the case.
  const char* nomeCEP;
};

std::string N(const char* a, const char* b, const char* c = "") {
  return std::string(a) + b + c;
}

// Builds the same page for the five parties, with the differences taken from the structure and
// from two tests on the prefix. Joining prefix and field name gives each party its own set of
// names, such as "EdtTomLogr" and "EdtDestLogr", so one rule can address one party's field without
// touching another's.
void CriarParte(QWidget* pagina, const ParteDaForma& p) {
  Grade g(pagina, 1);
  g.Combo(p.combo, "Selecione", p.itens);
  const std::string pre = p.prefixo;
  auto nome = [&](const char* kind, const char* campo) { return N(kind, p.prefixo, campo); };

  auto* ident = g.Grupo("Identificação", p.grupoIdent);
  {
    Grade gi(ident, 2);
    gi.Edit(nome("Edt", "CpfCnpj").c_str(), "CPF/CNPJ");
    gi.Edit(nome("Edt", "InscEstd").c_str(), "Inscrição Estadual");
    gi.Edit(nome("Edt", "RazSoc").c_str(), "Razão Social/Nome");
    // The trade name exists for "Tom" and "Remet", and the SUFRAMA registration for "Dest". Code
    // that walks over the five parties must expect these fields to be absent from the others.
    if (pre == "Tom" || pre == "Remet") gi.Edit(nome("Edt", "NomeFant").c_str(), "Nome Fantasia");
    if (pre == "Dest") gi.Edit("EdtDestInscSuframa", "Inscrição SUFRAMA");
    gi.Check(nome("ChkBx", "Isento").c_str(), "Isento");
    gi.Botao(nome("Bttn", "Pesq").c_str(), "Pesquisar");
  }
  auto* endereco = g.Grupo("Endereço", p.grupoEndereco);
  {
    Grade ge(endereco, 2);
    ge.Edit(nome("Edt", "Logr").c_str(), "Logradouro");
    ge.Edit(nome("Edt", "Num").c_str(), "Número");
    ge.Edit(nome("Edt", "Cmpl").c_str(), "Complemento");
    ge.Edit(nome("Edt", "Bairro").c_str(), "Bairro");
    ge.Edit(p.nomeCEP, "CEP");
    ge.Edit(nome("Edt", "Munc").c_str(), "Município");
    ge.Edit(nome("Edt", "Cod").c_str(), "Código");
    ge.Edit(nome("Edt", "UF").c_str(), "UF");
    auto* pais = ge.Combo(nome("CmbBx", "Pais").c_str(), "País", {"Brasil"}, "Brasil");
    // Disabled on its own account: in Qt a child disabled explicitly stays so when its group is
    // enabled again. The country therefore remains fixed while the rest of the address opens for
    // typing.
    pais->setEnabled(false);
    ge.Edit(nome("Edt", "Tel").c_str(), "Telefone");
    // Here the prefix comes last, "BttnPesqMuncTom", whereas the search button of the
    // identification has it in the middle, "BttnTomPesq".
    ge.Botao(N("BttnPesqMunc", p.prefixo).c_str(), "...");
  }
  // The design keeps the party's fields disabled until its choice asks for them.
  ident->setEnabled(false);
  endereco->setEnabled(false);
}

// A place of the document: UF, municipality, code and its search button.
void CriarLocal(Grade& g, const char* legenda, const char* uf, const char* munc, const char* cod,
                const char* botao) {
  auto* grupo = g.Grupo(legenda);
  // Four pairs put the state, the municipality, the code and the button on a single row.
  Grade gl(grupo, 4);
  gl.Edit(uf, "UF");
  gl.Edit(munc, "Município");
  gl.Edit(cod, "Código");
  gl.Botao(botao, "...");
}

// The forecast group: a choice and three fields at fixed places, which the forecast rules move.
void CriarPrevisao(QWidget* pagina, const char* titulo, const char* combo,
                   std::initializer_list<const char*> itens, const char* unico,
                   const char* rotuloUnico, const char* inicio, const char* fim, int y) {
  auto* grupo = new QGroupBox(QForma(titulo), pagina);
  // Fixed geometry, with no layout in the page. The two groups are called with y = 4 and y = 104:
  // the first ends at 4 + 96 = 100, leaving 4 pixels between them, and the second ends at 200.
  grupo->setGeometry(8, y, 420, 96);
  auto* c = new QComboBox(grupo);
  c->setObjectName(QForma(combo));
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  for (const char* item : itens) c->addItem(QForma(item));
  widgets::SetComboText(c, "");
  c->setGeometry(13, 20, 260, 22);
  const struct {
    const char* nome;
    const char* rotulo;
    int x;
  } campos[] = {{unico, rotuloUnico, 13}, {inicio, "* Início", 145}, {fim, "* Fim", 278}};
  for (const auto& campo : campos) {
    auto* label = new QLabel(QForma(campo.rotulo), grupo);
    label->setObjectName(NomeDoRotulo(QForma(campo.nome)));
    label->setGeometry(campo.x, 46, 120, 16);
    auto* e = new QLineEdit(grupo);
    e->setObjectName(QForma(campo.nome));
    e->setGeometry(campo.x, 62, 120, 22);
    label->setBuddy(e);
  }
}

QStringList Lista(std::initializer_list<const char*> itens) {
  QStringList out;
  for (const char* i : itens) out << QForma(i);
  return out;
}

// Returns the group so that the caller can chain the choice it starts with; without that call it
// is left as the constructor made it.
widgets::TRadioGroup* GrupoDeOpcoes(Grade& g, const char* nome, const char* legenda,
                                    std::initializer_list<const char*> itens) {
  return g.Linha(new widgets::TRadioGroup(QForma(legenda), Lista(itens)), nome);
}

}  // namespace

TFrm_TrelmCTe::TFrm_TrelmCTe(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Frm_TrelmCTe"));
  setWindowTitle(QForma("TrelmCTe - Versão 2018.2") + QString(40, QLatin1Char(' ')) +
                 QForma(kSite));
  // "MS Sans Serif" 8 pt of the design.
  setFont(QFont(QStringLiteral("Liberation Sans"), 8));
  // The order matters. The controls come before LigarGrades, which looks for the grids by name,
  // and the two Caps Lock labels exist before StatusCapsLock can be run by an event. FormCreate
  // comes after the rules are connected, so the values it puts in the fields meet the same rules
  // as typed ones.
  CriarComponentes();
  CriarControles();
  LigarGrades();
  resize(886, 529);
  // Centres the window in the part of the screen left free by panels and docks. It follows resize,
  // because rect() has to give the final size; without a screen the position is left to the window
  // system.
  if (QScreen* tela = screen(); tela != nullptr) {
    QRect area = tela->availableGeometry();
    move(area.center() - rect().center());
  }

  appEvents1_ = new widgets::TApplicationEvents(this);
  appEvents1_->setObjectName(QStringLiteral("AppEvents1"));
  // Caps Lock may be switched while another control or another program has the focus, so the
  // labels follow the application's messages rather than the keys of one field.
  appEvents1_->OnMessage = [this] { StatusCapsLock(); };

  LigarRegras();
  LigarAcoes();
  LigarPesquisas();
  widgets::RunHandler([this] { FormCreate(); });
  // The application's events are watched once the window stands: the field states set while
  // it is created are no key presses, and the Caps Lock labels keep their design caption.
  QCoreApplication::instance()->installEventFilter(appEvents1_);
}

TFrm_TrelmCTe::~TFrm_TrelmCTe() {
  // Cleared just when it points to this window, so that destroying another instance does not take
  // the global away from the one in use.
  if (Frm_TrelmCTe == this) Frm_TrelmCTe = nullptr;
  // The controls go while the window is whole: taking tabs away shows others, whose handlers
  // are the window's.
  delete appEvents1_;
  // Direct children suffice, as each of them deletes its own descendants; a recursive list would
  // hold pointers already freed by the time they were reached. Left to the base class, this would
  // happen after the window's own members were gone, while handlers of the controls still use
  // them.
  qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
}

// Creates the components without any control on screen, so it can run first. The values set here
// are starting values: FormCreate later calls LerArquivoDeConfiguracao, and whatever that sets
// replaces them.
void TFrm_TrelmCTe::CriarComponentes() {
  zefoCTe1_ = dfe::CriarComponente<cte::TZefoCTe>();
  zefoCTeDACTeRL1_ = std::make_unique<reports::TZefoCTeDACTeRL>();
  zefoMail1_ = std::make_unique<dfe::TZefoMail>();

  cte::TZefoCTe& cte = *zefoCTe1_;
  // The component receives plain pointers while the window keeps the ownership. If the mail or the
  // report object is ever created anew, it has to be set here again, or the component would go on
  // using the one destroyed.
  cte.SetMAIL(zefoMail1_.get());
  cte.SetDACTE(zefoCTeDACTeRL1_.get());
  auto& geral = cte.Configuracoes().Geral();
  geral.SetSSLLib(dfe::libCapicom);
  geral.SetSSLCryptLib(dfe::cryCapicom);
  geral.SetSSLHttpLib(dfe::httpWinINet);
  geral.SetSSLXmlSignLib(dfe::xsMsXmlCapicom);
  geral.SetFormatoAlerta(
      "C A M P O   N O   X M L : %TAG%  -  D E S C R I Ç Ã O : %DESCRICAO%  -  E R R O : %MSG%"
      "  -  T A G : %TAGNIVEL%");
  geral.SetVersaoDF(fiscal::ve300);
  auto& arquivos = cte.Configuracoes().Arquivos();
  arquivos.SetPathSalvar(NaPastaDeDados("CTe/"));
  arquivos.SetPathSchemas(NaPastaDeDados("Schemas/"));
  arquivos.PathCTe = NaPastaDeDados("CTe");
  arquivos.PathInu = NaPastaDeDados("Inutiliz");
  arquivos.PathEvento = NaPastaDeDados("Eventos");
  arquivos.SepararPorCNPJ = true;
  arquivos.SepararPorModelo = true;
  arquivos.SetSepararPorMes(true);
  auto& ws = cte.Configuracoes().WebServices();
  ws.Visualizar = true;
  ws.SetUF("SP");
  ws.AguardarConsultaRet = 0;
  ws.QuebradeLinha = "|";

  reports::TZefoCTeDACTeRL& dacte = *zefoCTeDACTeRL1_;
  dacte.Sistema = "TrelmCTe";
  dacte.SetPathPDF(NaPastaDeDados("PDFs/"));
  dacte.MostrarPreview = true;
  dacte.MostrarStatus = true;
  dacte.PrintDialog = true;
  dacte.ImprimirHoraSaida = false;
  dacte.CTeCancelada = false;
  dacte.ExibirResumoCanhoto = false;
  dacte.EPECEnviado = false;
  dacte.ImprimirDescPorc = false;
  dacte.TipoDACTE = fiscal::tiRetrato;
  dacte.TamanhoPapel = fiscal::tpA4;
  dacte.NumCopias = 1;
  dacte.PosCanhoto = fiscal::prRodape;
  dacte.MargemSuperior = 0.8;
  dacte.MargemInferior = 0.8;
  dacte.MargemEsquerda = 0.6;
  dacte.MargemDireita = 0.51;
  dacte.Site = kSite;

  dfe::TZefoMail& mail = *zefoMail1_;
  // Starts with the local machine, port 25, without SSL or TLS.
  mail.Host = "127.0.0.1";
  mail.Port = "25";
  mail.SetSSL = false;
  mail.SetTLS = false;
  mail.Attempts = 3;
  mail.DefaultCharset = dfe::TMimeChar::UTF_8;
  mail.IDECharset = dfe::TMimeChar::CP1252;

  const std::string xmls = NaPastaDeDados("XMLs");
  openDialog1_ = std::make_unique<widgets::FileDialogOptions>(
      widgets::FileDialogOptions{"Selecione o XML", "*.XML", kFiltroXML, xmls, ""});
  saveDialog1_ = std::make_unique<widgets::FileDialogOptions>(
      widgets::FileDialogOptions{"Salvar o XML", "*.XML", kFiltroXML, xmls, ""});
}

namespace {

// The columns of each grid, with the pick lists whose entries the tables keep as codes.
struct Grade_ {
  // The database's name for the table, used three times by LigarGrades: after "DBGrd" for the
  // grid, after "DBNav" for the navigator, and alone to ask the data module for the source.
  const char* tabela;
  std::vector<widgets::TColumn> colunas;
};

const std::vector<std::string> kUnidades = {"00-M3",      "01-KG",     "02-TON",
                                            "03-UNIDADE", "04-LITROS", "05-MMBTU"};
const std::vector<std::string> kMedidas = {"PESO BRUTO",   "PESO DECLARADO", "PESO CUBADO",
                                           "PESO AFORADO", "PESO AFERIDO",   "PESO BASE DE CÁLCULO",
                                           "LITRAGEM",     "CAIXAS"};
const std::vector<std::string> kTiposDocAnt = {"00- CTRC",
                                               "01- CTAC",
                                               "02- ACT",
                                               "03- NF Modelo 7",
                                               "04- NF Modelo 27",
                                               "05- Conhecimento Aéreo Nacional",
                                               "06- CTMC",
                                               "07- ATRE",
                                               "08- DTA (Despacho de Transito Aduaneiro)",
                                               "09- Conhecimento Aéreo Internacional",
                                               "10- Conhecimento - Carta de Porte Internacional",
                                               "11- Conhecimento Avulso",
                                               "12- TIF (Transporte Internacional Ferroviário)",
                                               "99- outros"};
const std::vector<std::string> kResponsaveis = {"0- Remetente",        "1- Expedidor",
                                                "2- Recebedor",        "3- Destinatário",
                                                "4- Emitente do CT-e", "5- Tomador de Serviço"};

// The list is taken by value and moved into the column, so a shared list such as kUnidades is
// copied for each column that uses it, and changing one column's list later does not affect the
// others.
widgets::TColumn C(const char* campo, const char* titulo, int largura,
                   std::vector<std::string> lista = {}) {
  return widgets::TColumn{campo, titulo, largura, std::move(lista), false};
}

const std::vector<Grade_>& Grades() {
  // Built at the first call and kept. The field names have to be those of the tables, whose own
  // rules then act on what is typed: "Chave" and "CPF" lose their punctuation, "UF" and "Chassi"
  // go to capitals. DocAnt2 shows no CNPJCPF column, because the data module fills it from the
  // current DocAnt row when a row is inserted.
  static const std::vector<Grade_> grades = {
      {"InfCargaCTe",
       {C("CodUnidMed", "Unidade", 90, kUnidades), C("TipoMedida", "Tipo da Medida", 170, kMedidas),
        C("Qtde", "Quantidade", 100)}},
      {"InfNF",
       {C("nRoma", "Romaneio", 70), C("nPed", "Pedido", 70), C("mod", "Modelo", 55, {"01", "04"}),
        C("Serie", "Série", 45), C("nDoc", "Número", 70), C("dEmi", "Emissão", 80),
        C("vBC", "BC ICMS", 70), C("vIcms", "ICMS", 70), C("vBCST", "BC ICMS ST", 70),
        C("vST", "ICMS ST", 70), C("vProd", "Produtos", 70), C("vNF", "Total NF", 70),
        C("nCFOP", "CFOP", 50), C("nPeso", "Peso (kg)", 70), C("PIN", "PIN SUFRAMA", 80),
        C("dPrev", "Previsão", 80)}},
      {"InfNFe",
       {C("Chave", "Chave de Acesso", 320), C("PIN", "PIN SUFRAMA", 80),
        C("dPrev", "Previsão", 80)}},
      {"InfOutros",
       {C("tpDoc", "Tipo", 55, {"00", "99"}), C("DescOutros", "Descrição", 150),
        C("nDoc", "Número", 80), C("dEmi", "Emissão", 80), C("VDocFisc", "Valor", 80),
        C("dPrev", "Previsão", 80)}},
      {"DocAnt",
       {C("CNPJCPF", "CNPJ/CPF", 120), C("TIPODOC", "Tipo", 55, {"CNPJ", "CPF"}),
        C("IE", "Insc. Estadual", 100), C("UF", "UF", 35), C("RazaoSocial", "Razão Social", 250)}},
      {"DocAnt2",
       {C("Chave", "Chave do documento eletrônico", 320),
        C("TipoDoc", "Tipo do documento em papel", 200, kTiposDocAnt), C("Serie", "Série", 45),
        C("SubSerie", "Subsérie", 55), C("NumrDoc", "Número", 70), C("DtEmissao", "Emissão", 80)}},
      {"SeguroCarga",
       {C("Resp", "Responsável", 130, kResponsaveis), C("Seguradora", "Seguradora", 150),
        C("Apolice", "Apólice", 100), C("Averbacao", "Averbação", 100),
        C("VlrCarga", "Valor da Carga", 90)}},
      {"ProdPerig",
       {C("nONU", "ONU", 45), C("xNomeAE", "Nome Apropriado", 180),
        C("xClaRisco", "Classe de Risco", 90), C("grEmb", "Grupo Emb.", 60),
        C("qTotProd", "Qtde Total", 70), C("qVolTipo", "Qtde e Tipo de Volumes", 140),
        C("PontoFulgor", "Ponto de Fulgor", 80)}},
      {"VeicNovos",
       {C("Chassi", "Chassi", 150), C("cCor", "Cód. Cor", 60), C("xCor", "Cor", 100),
        C("cMod", "Cód. Marca/Modelo", 100), C("vUnit", "Valor Unitário", 90),
        C("vFrete", "Frete Unitário", 90)}},
      {"Dup", {C("nDup", "Número", 100), C("dVenc", "Vencimento", 80), C("vDup", "Valor", 80)}},
      {"Moto", {C("CPF", "CPF", 110), C("Nome", "Nome", 250)}},
  };
  return grades;
}

}  // namespace

// For actions that cannot go on without the tables: it raises an error instead of handing out a
// null reference. LigarGrades tests DM1 itself, since the window may be built without data.
TDM1& TFrm_TrelmCTe::DM() const {
  if (DM1 == nullptr) throw rtl::Exception("O módulo de dados não foi criado");
  return *DM1;
}

void TFrm_TrelmCTe::LigarGrades() {
  for (const Grade_& g : Grades()) {
    // Without a data module, or for a name it does not know, the source is null: the grid still
    // gets its columns and stays unbound. The sources are fetched once, so a data module created
    // later does not reach the grids until this runs again.
    db::TDataSource* fonte = DM1 != nullptr ? DM1->FontePorNome(g.tabela) : nullptr;
    if (auto* grade = Controle<widgets::TDBGrid>(("DBGrd" + std::string(g.tabela)).c_str())) {
      grade->SetColumns(g.colunas);
      grade->SetDataSource(fonte);
    }
    if (auto* nav = Controle<widgets::TDBNavigator>(("DBNav" + std::string(g.tabela)).c_str()))
      nav->SetDataSource(fonte);
  }
}

void TFrm_TrelmCTe::CriarControles() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* superior = new QWidget(this);
  superior->setObjectName(QStringLiteral("PnlSuperior"));
  // The upper panel keeps its height and the lower one takes the rest: at the starting height of
  // 529 that leaves 130 for the buttons and the answers, and enlarging the window enlarges that
  // part alone.
  superior->setFixedHeight(399);
  auto* ls = new QVBoxLayout(superior);
  ls->setContentsMargins(2, 2, 2, 2);
  auto* princ = Abas(superior, "PgCtrlPrinc");
  ls->addWidget(princ);
  princ->addTab(CriarEmissao(), QForma("Emissão de CT-e"));
  princ->addTab(CriarConfiguracoes(), QForma("Configurações"));
  layout->addWidget(superior);
  layout->addWidget(CriarPainelInferior(), 1);
}

// Assembles the whole document page before it has a parent; CriarControles attaches it by adding
// it as a tab. The nested blocks end the life of each Grade once its page is complete, which is
// when its final stretch is set.
QWidget* TFrm_TrelmCTe::CriarEmissao() {
  auto* folha = new QWidget;
  folha->setObjectName(QStringLiteral("TbShtEmisCTe"));
  // Kept because BttnLimparCamposClick empties the fields found under this page. A field of the
  // document placed elsewhere would survive the clearing.
  tbShtEmisCTe_ = folha;
  auto* layout = new QVBoxLayout(folha);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* emis = Abas(folha, "PgCtrlEmisCTe");
  layout->addWidget(emis);

  // "Dados"
  {
    auto* dados = AbaDeAbas(emis, "Dados", "TbShtEmisDados");
    Grade g(NovaAba(dados, "Dados CT-e"), 2);
    g.Edit("EdtModeloCTe", "* Modelo", "57");
    g.Edit("EdtSerieCTe", "* Série");
    g.Edit("EdtNCT", "* Número do CT-e");
    g.Edit("EdtCFOP", "* CFOP", "5353");
    g.Edit("EdtNatOp", "* Natureza da Operação");
    g.Combo("CmbBxModal", "* Modal", {"Aquaviário", "Rodoviário"}, "Rodoviário");
    g.Combo("CmbBxTpServ", "* Tipo do Serviço",
            {"Normal", "Subcontratação", "Redespacho", "Redespacho Intermediário",
             "Serviço vinculado a multimodal"},
            "Normal");
    g.Combo("CmbBxFormPgto", "* Forma de Pagamento", {"Pago", "A pagar", "Outros"}, "Pago");
    g.Combo("CmbBxImprDACTE", "* Formato do DACTE", {"Retrato", "Paisagem"}, "Retrato");
    g.Combo("CmbBxFinalEmis", "* Finalidade da Emissão",
            {"CT-e Normal", "CT-e de Complemento de Valores", "CT-e de Anulação de Valores",
             "CT-e de Substituição"},
            "CT-e Normal");
    g.Combo("CmbBxFormEmis", "* Forma de Emissão",
            {"Normal", "Contingência EPEC", "Contingência FSDA", "Autorização pela SVC-RS",
             "Autorização pela SVC-SP"},
            "Normal");
    g.Edit("EdtChaveAcesCTe", "Chave de Acesso do CT-e Referenciado");
    auto* codNum = g.Check("ChkBxCodNum", "Informar Código Numérico");
    codNum->setToolTip(
        QForma("Selecione este item para informar manualmente o Código Numérico do CT-e. Caso esta "
               "opção não seja selecionada, o sistema gerará um Código Numérico automaticamente."));
    g.Edit("EdtCodNum", "Código Numérico");
    g.Edit("EdtDV", "DV");
    g.Edit("EdtDtHrConting", "* Data e Hora de Entrada em Contingência");
    g.Memo("MemoJustificConting", "* Justificativa de Entrada em Contingência", 40);
    CriarLocal(g, "Local de Emissão do CT-e", "EdtUFEmisCTe", "EdtMuncEmisCTe", "EdtCodEmisCTe",
               "BttnPesqEmisCTe");
    CriarLocal(g, "Local de Início da Prestação", "EdtUFInicPrest", "EdtMuncInicPrest",
               "EdtCodInicPrest", "BttnPesquisaCodMun");
    CriarLocal(g, "Local de Término da Prestação", "EdtUFTermPrest", "EdtMuncTermPrest",
               "EdtCodTermPrest", "BttnPesqTermPrest");

    auto* complementares = NovaAba(dados, "Dados Complementares");
    {
      Grade gc(complementares, 2);
      gc.Edit("EdtCaracAdicTransp", "Característica Adicional do Transporte");
      gc.Edit("EdtCaracAdicServ", "Característica Adicional do Serviço");
      gc.Edit("EdtFuncEmisCTe", "Funcionário Emissor do CT-e");
      gc.Edit("EdtMuncOrgCalcFrt", "Município de Origem para Cálculo do Frete");
      gc.Edit("EdtMuncDestCalcFrt", "Município de Destino para Cálculo do Frete");
      auto* grupo = gc.Grupo("");
      // The forecast page places its groups by coordinates and so asks for no height of its own.
      // The groups reach down to 200; the 250 leave room for the tab bar and the frame.
      grupo->setMinimumHeight(250);
      auto* previsao = new QWidget;
      AbasNoGrupo(grupo)->addTab(previsao, QForma("Previsão de Entrega"));
      CriarPrevisao(
          previsao, "Previsão de Data", "CmbBxPrevDt",
          {"", "Sem data definida", "Na data", "Até a data", "A partir da data", "No período"},
          "EdtPrevDtData", "* Data", "EdtPrevDtInicio", "EdtPrevDtFim", 4);
      CriarPrevisao(previsao, "Previsão de Hora", "CmbBxPrevHr",
                    {"", "Sem hora definida", "No horário", "Até o horário", "A partir do horário",
                     "No intervalo de tempo"},
                    "EdtPrevHrHora", "* Hora", "EdtPrevHrInicio", "EdtPrevHrFim", 104);
    }
    Grade gr(NovaAba(dados, "Dados da Retirada"), 1);
    GrupoDeOpcoes(gr, "RdGrpRecebRetira",
                  "* Recebedor retira no Aeroporto, Filial, Porto ou Estação de Destino?",
                  {"Sim", "Não"});
    gr.Memo("MemoDetalhes", "Detalhes da Retirada");
  }

  // The five parties.
  const ParteDaForma partes[] = {
      {"Tom",
       "CmbBxTomador",
       {"Remetente", "Expedidor", "Recebedor", "Destinatário", "Outros"},
       "GrpBxIdent",
       "GrpBxEdrcTom",
       "EdtTomCEP"},
      {"Remet",
       "CmbBxRemetente",
       {"Com Remetente", "Sem Remetente: Redespacho Intermediário",
        "Sem Remetente: Serviço vinculado a multimodal"},
       "GrpBxRemetIdent",
       "GrpBxEdrcRemet",
       "EdtRemetCep"},
      {"Exped",
       "CmbBxExpedidor",
       {"Com Expedidor", "Sem Expedidor"},
       "GrpBxExpedIdent",
       "GrpBxEdrcExped",
       "EdtExpedCep"},
      {"Receb",
       "CmbBxRecebedor",
       {"Com Recebedor", "Sem Recebedor"},
       "GrpBxRecebIdent",
       "GrpBxRecebEdrc",
       "EdtRecebCep"},
      {"Dest",
       "CmbBxDestinatario",
       {"Com Destinatário", "Sem Destinatário: Redespacho Intermediário",
        "Sem Destinatário: Serviço vinculado a multimodal"},
       "GrpBxDestIdent",
       "GrpBxDestEdrc",
       "EdtDestCep"},
  };
  // Runs parallel to partes: entry i of one belongs to entry i of the other. A party added or
  // moved has to be changed in both, or its tab would run the rule of another party.
  const struct {
    const char* folha;
    const char* legenda;
    void (TFrm_TrelmCTe::*aoMostrar)();
  } abasDePartes[] = {
      {"TbShtEmisTomad", "Tomador", &TFrm_TrelmCTe::TbShtEmisTomadShow},
      {"TbShtEmisRemet", "Remetente", &TFrm_TrelmCTe::TbShtEmisRemetShow},
      {"TbShtEmisExped", "Expedidor", &TFrm_TrelmCTe::TbShtEmisExpedShow},
      {"TbShtEmisReceb", "Recebedor", &TFrm_TrelmCTe::TbShtEmisRecebShow},
      {"TbShtEmisDest", "Destinatário", &TFrm_TrelmCTe::TbShtEmisDestShow},
  };
  for (size_t i = 0; i < std::size(partes); ++i) {
    QWidget* pagina = NovaAba(emis, abasDePartes[i].legenda, abasDePartes[i].folha);
    CriarParte(pagina, partes[i]);
    // NovaAba returns the scrolled content, not the sheet, so the sheet is fetched as the last tab
    // of the control. This holds only while no other tab is added between the two calls.
    auto* folhaDaParte = emis->widget(emis->count() - 1);
    // The member pointer is copied into the handler, as the array it comes from is gone when this
    // method returns. It runs at each showing of the sheet, so the party's fields follow its
    // choice even if that was changed from another tab.
    widgets::OnShow(folhaDaParte, [this, f = abasDePartes[i].aoMostrar] { (this->*f)(); });
  }

  // "Serviços e Impostos"
  {
    auto* serv = AbaDeAbas(emis, "Serviços e Impostos", "TbShtEmisServImp");
    Grade gv(NovaAba(serv, "Valores da Prestação de Serviço"), 2);
    gv.Edit("EdtVlrTotalPrestServ", "* Valor Total da Prestação do Serviço");
    gv.Edit("EdtVlrRecb", "* Valor a Receber");
    gv.Edit("EdtVlrTotalTrib", "Valor Total dos Tributos");
    auto* componentes = gv.Grupo("Componentes do Valor da Prestação");
    Grade gcv(componentes, 2);
    // Two fields per turn fill one row of two pairs: name on the left, value on the right. The
    // numbers run from 1 to 15 and end both names, as in "EdtNomeComponente7" and
    // "EdtVlrComponente7", which is how a name is matched with its value.
    for (int i = 1; i <= 15; ++i) {
      const std::string n = std::to_string(i);
      gcv.Edit(("EdtNomeComponente" + n).c_str(), ("Nome do Componente " + n).c_str());
      gcv.Edit(("EdtVlrComponente" + n).c_str(), ("Valor do Componente " + n).c_str());
    }

    Grade gi(NovaAba(serv, "ICMS"), 2);
    // Two of the choices begin with "90" and the last has no number at all, so the first two
    // characters do not identify a choice; the whole text does.
    gi.Combo("CmbBxIcmsCST", "* Classificação Tributária do Serviço (CST)",
             {"00 - Tributação normal do ICMS", "20 - Tributação com redução de BC do ICMS",
              "40 - ICMS isenção", "41 - ICMS não tributado", "51 - ICMS diferido",
              "60 - ICMS cobrado anteriormente por substituição tributária", "90 - ICMS outros",
              "90 - ICMS devido à UF de origem da prestação", "SIMPLES NACIONAL"});
    // The combo filled the first pair; this leaves the second empty, so that the percentage starts
    // a new row.
    gi.NovaLinha();
    gi.Edit("EdtIcmsPercRedBc", "Percentual de Redução da BC");
    gi.Edit("EdtIcmsVlrBC", "Valor da BC do ICMS");
    gi.Edit("EdtIcmsAliq", "Alíquota do ICMS");
    gi.Edit("EdtValorIcms", "Valor do ICMS");
    gi.Edit("EdtVlrCredPres", "Valor do Crédito Outorgado/Presumido");
    gi.Memo("MemoInfAdFisco", "Informações Adicionais de Interesse do Fisco");

    QWidget* paginaInterestadual = NovaAba(serv, "Cobrança do ICMS na Operação Interestadual");
    Grade gu(paginaInterestadual, 2);
    gu.Linha(new QCheckBox(
                 QForma("Preencher o ICMS devido para a UF de término do serviço de transporte")),
             "ChkBxInterestdPreencIcms");
    // Gathers the nine fields that depend on the check box above them, so that they can start
    // disabled together. A new field of this page has to be added here to start in the same state.
    std::vector<QWidget*> interestaduais;
    interestaduais.push_back(gu.Edit("EdtInterestdVlrBaseCalc",
                                     "Valor da BC do ICMS na UF de "
                                     "término"));
    interestaduais.push_back(
        gu.Edit("EdtInterestdAliqUfTerm", "Alíquota interna da UF de término"));
    interestaduais.push_back(gu.Edit("EdtInterestdAliq", "Alíquota interestadual"));
    interestaduais.push_back(gu.Combo(
        "CmbBxPercentPartUfIni", "Percentual de partilha",
        {"", "40% em 2016", "60% em 2017", "80% em 2018", "100% a partir de 2019", "Outro Valor"}));
    interestaduais.push_back(gu.Edit("EdtPercentPartUfIni", "Outro percentual de partilha"));
    interestaduais.push_back(
        gu.Edit("EdtInterestdVlrIcmsUfIni", "Valor do ICMS de partilha para a UF de início"));
    interestaduais.push_back(
        gu.Edit("EdtInterestdVlrIcmsUfFin", "Valor do ICMS de partilha para a UF de término"));
    interestaduais.push_back(gu.Edit("EdtInterestdPercIcmsFCPUfTerm",
                                     "Percentual do ICMS para o Fundo de Combate à Pobreza"));
    interestaduais.push_back(
        gu.Edit("EdtInterestdVlrIcmsFCPUfTerm", "Valor do ICMS para o Fundo de Combate à Pobreza"));
    for (QWidget* w : interestaduais) {
      w->setEnabled(false);
      if (auto* rotulo = paginaInterestadual->findChild<QLabel*>(NomeDoRotulo(w->objectName())))
        rotulo->setEnabled(false);
    }
  }

  // "CT-e Normal"
  {
    auto* normal = AbaDeAbas(emis, "CT-e Normal", "TbShtEmisCTeNormal");
    Grade gc(NovaAba(normal, "Inf. da Carga"), 2);
    gc.Edit("EdtInfCrgVlrCrg", "* Valor Total da Carga");
    gc.Edit("EdtInfCrgProdPred", "* Produto Predominante");
    gc.Edit("EdtInfCrgOutrCaracProd", "Outras Características do Produto");
    gc.Tabela("DBGrdInfCargaCTe");

    auto* docs = AbaDeAbas(normal, "Inf. Documentos");
    // The Grade is a temporary that ends with the statement: the grid is placed and the stretch
    // set in one go. This suits pages with a single control.
    Grade(NovaAba(docs, "Notas Fiscais"), 1).Tabela("DBGrdInfNF");
    Grade(NovaAba(docs, "NF-es"), 1).Tabela("DBGrdInfNFe");
    Grade(NovaAba(docs, "Outros Documentos"), 1).Tabela("DBGrdInfOutros");
    {
      Grade ga(NovaAba(normal, "Doc. de Transp. Ant."), 1);
      // Both grids share a page since the second shows just the documents of the issuer selected
      // in the first; on separate tabs the user would not see whose documents they are.
      ga.Tabela("DBGrdDocAnt");
      ga.Tabela("DBGrdDocAnt2");
    }
    Grade(NovaAba(normal, "Inf. do Seguro"), 1).Tabela("DBGrdSeguroCarga");
    Grade(NovaAba(normal, "Produtos Perigosos"), 1).Tabela("DBGrdProdPerig");
    Grade(NovaAba(normal, "Veículos Novos"), 1).Tabela("DBGrdVeicNovos");

    Grade gs(NovaAba(normal, "CT-e de Substituição", "TbShtCTeSubst"), 1);
    gs.Edit("EdtChvAcessCteSubst", "* Chave de Acesso do CT-e a ser substituído (original)");
    // Qt makes radio buttons exclusive among those with the same parent. This one and
    // "RdBttnTomadNaoContribICMS" lie on the page and exclude each other, while the three inside
    // the group below form a choice of their own. Moving a button into another container would
    // change which ones it switches off.
    gs.Radio("RdBttnTomadContribICMS", "Tomador é contribuinte do ICMS");
    auto* contrib = gs.Grupo("Tomador é contribuinte do ICMS");
    {
      Grade gt(contrib, 1);
      gt.Radio("RdBttnChvAcessCTeTomad", "CT-e emitido pelo Tomador");
      gt.Radio("RdBttnChvAcessNFeTomad", "NF-e emitida pelo Tomador");
      gt.Radio("RdBttnInfNFeCTeTomad", "NF ou CT emitido pelo Tomador");
      // The title of the group serves as caption, so the field is made with a null label and no
      // "Lbl" name exists for it. The other keys on this page that stand alone in a group without
      // a caption follow the same way.
      Grade(gt.Grupo("* Chave de Acesso do CT-e emitido pelo Tomador"), 1)
          .Edit("EdtChvAcessCTeTomad", nullptr);
      Grade(gt.Grupo("* Chave de Acesso da NF-e emitida pelo Tomador"), 1)
          .Edit("EdtChvAcessNFeTomad", nullptr);
      Grade gp(gt.Grupo("Informações da NF ou CT emitido pelo Tomador"), 2);
      gp.Edit("EdtInfNFeCTeTomadCpfCnpj", "CPF/CNPJ");
      gp.Combo("CmbBxInfNFeCTeTomadMod", "Modelo", {"01", "04"});
      gp.Edit("EdtInfNFeCTeTomadSerie", "Série");
      gp.Edit("EdtInfNFeCTeTomadSubSerie", "Subsérie");
      gp.Edit("EdtInfNFeCTeTomadNum", "Número");
      gp.Edit("EdtInfNFeCTeTomadVlr", "Valor");
      gp.Edit("EdtInfNFeCTeTomadDtEmis", "Data de Emissão");
    }
    gs.Radio("RdBttnTomadNaoContribICMS", "Tomador não é contribuinte do ICMS");
    Grade(gs.Grupo("Tomador não é contribuinte do ICMS"), 1)
        .Edit("EdtChvAcessCTeAnula", "Chave de Acesso do CT-e de Anulação");

    Grade gb(NovaAba(normal, "Cobrança"), 1);
    {
      Grade gf(gb.Grupo("Fatura"), 2);
      gf.Edit("EdtNumCobrfatura", "Número da Fatura");
      gf.Edit("EdtVlrOrigCobrFatura", "Valor Original da Fatura");
      gf.Edit("EdtVlrDescCobrFatura", "Valor do Desconto da Fatura");
      gf.Edit("EdtVlrLiquidCobrFatura", "Valor Líquido da Fatura");
    }
    Grade(gb.Grupo("Duplicatas"), 1).Tabela("DBGrdDup");
  }

  // "CT-e Outros"
  {
    auto* outros = AbaDeAbas(emis, "CT-e Outros", "TbShtEmisCTeOutros");
    Grade(NovaAba(outros, "CT-e de Complemento", "TbShtCTeComp"), 1)
        .Edit("EdtChvAcessCTeComp", "* Chave de Acesso do CT-e Complementado");
    Grade ga(NovaAba(outros, "CT-e de Anulação de Valores", "TbShtCTeAnulaVlr"), 1);
    ga.Edit("EdtChvAcessCTeAnular", "* Chave de Acesso do CT-e a ser Anulado");
    ga.Edit("EdtDtEmisDeclaraTomad", "* Data de Emissão da Declaração do Tomador");
  }

  // "Rodoviário"
  {
    auto* rodo = AbaDeAbas(emis, "Rodoviário", "TbShtEmisRodov");
    Grade g(NovaAba(rodo, "Gerais"), 2);
    g.Edit("EdtRNTRC", "* RNTRC");
    g.Edit("EdtDtPrevEntrg", "* Data Prevista de Entrega");
    g.Combo("CmbBxIndicLotacao", "* Indicador de Lotação", {"SIM", "NÃO"});
    g.Edit("EdtCIOT", "CIOT");
    Grade(NovaAba(rodo, "Motoristas"), 1).Tabela("DBGrdMoto");
  }

  // "Aquaviário"
  {
    Grade g(NovaAba(emis, "Aquaviário", "TbShtEmisAquav"), 1);
    Grade ga(g.Grupo("Modal Aquaviário"), 2);
    ga.Edit("EdtAquavVlrPrestAFRMM", "* Valor da Prestação Base de Cálculo do AFRMM");
    ga.Edit("EdtAquavAFRMM", "* AFRMM");
    ga.Edit("EdtAquavIdentNavio", "* Identificação do Navio");
    ga.Edit("EdtAquavNumBooking", "Número do Booking");
    ga.Edit("EdtAquavNumCtrl", "Número de Controle");
    ga.Edit("EdtAquavIrinNavio", "* Irin do Navio");
    ga.Edit("EdtAquavNumViagem", "* Número da Viagem");
    ga.Combo("CmbBxAquavDirecao", "* Direção", {"N", "L", "S", "O"});
    ga.Edit("EdtAquavTpNaveg", "Tipo de Navegação");
    ga.Edit("EdtAquavPortoEmbarque", "Porto de Embarque");
    ga.Edit("EdtAquavPortoTransbordo", "Porto de Transbordo");
    ga.Edit("EdtAquavPortoDestino", "Porto de Destino");
    const struct {
      const char* legenda;
      const char* grade;
      QStringList colunas;
    } grades[] = {
        {"Informações das Balsas (3 no máximo)",
         "StrgGrdAquavInfBalsas",
         {QForma("Identificação da Balsa")}},
        {"Detalhamento das Informações dos Contêineres",
         "StrgGrdAquavInfContein",
         {QForma("Identificação do Contêiner"), QForma("Lacre"), QForma("Documentos")}},
    };
    for (const auto& d : grades) {
      auto* grupo = g.Grupo(d.legenda);
      auto* gl = new QGridLayout(grupo);
      auto* tabela = new QTableWidget(0, static_cast<int>(d.colunas.size()), grupo);
      tabela->setObjectName(QForma(d.grade));
      tabela->setHorizontalHeaderLabels(d.colunas);
      tabela->horizontalHeader()->setStretchLastSection(true);
      tabela->setMinimumHeight(80);
      // The table spans three rows beside a column of three buttons, one in each row. A further
      // button needs a larger span to keep the table as tall as the column.
      gl->addWidget(tabela, 0, 0, 3, 1);
      int linha = 0;
      for (const char* acao : {"Incluir", "Editar", "Excluir"})
        gl->addWidget(new QPushButton(QForma(acao), grupo), linha++, 1);
    }
  }

  // "Observações"
  {
    auto* obs = AbaDeAbas(emis, "Observações", "TbShtEmisObserv");
    Grade(NovaAba(obs, "Observações Gerais"), 1)
        .Memo("MemoObservGerais", "Observações Gerais", 150);
    const struct {
      const char* legenda;
      const char* ident;
      const char* conteudo;
    } pares[] = {
        {"Observações de Interesse do Contribuinte", "EdtObservIdent", "EdtObservConteudo"},
        {"Observações de Interesse do Fisco", "EdtObservIdentFisc", "EdtObservConteudoFisc"}};
    for (const auto& p : pares) {
      Grade g(NovaAba(obs, p.legenda), 2);
      // Ten numbered pairs per page, one to a row. The two pages differ in the ending before the
      // number: "EdtObservIdent3" for the taxpayer and "EdtObservIdentFisc3" for the tax
      // authority.
      for (int i = 1; i <= 10; ++i) {
        const std::string n = std::to_string(i);
        g.Edit((p.ident + n).c_str(), ("Nome do Campo " + n).c_str());
        g.Edit((p.conteudo + n).c_str(), ("Conteúdo " + n).c_str());
      }
    }
  }
  return folha;
}

// Builds the settings page, also without a parent until it is added as a tab. The issuer's fields
// carry no party prefix: "EdtTel" is the issuer's and "EdtTomTel" the service taker's, so the two
// pages do not collide over names.
QWidget* TFrm_TrelmCTe::CriarConfiguracoes() {
  auto* folha = new QWidget;
  folha->setObjectName(QStringLiteral("TbShtConfig"));
  auto* layout = new QVBoxLayout(folha);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* config = Abas(folha, "PgCtrlConfig");
  layout->addWidget(config);

  {
    Grade g(NovaAba(config, "Certificado"), 1);
    g.Edit("EdtCaminho", "Caminho do Certificado");
    g.Botao("SBttnCaminhoCert", "...");
    auto* senha = g.Senha("EdtSenha", "Senha");
    // The password fields also run the Caps Lock check when their text changes. StatusCapsLock
    // writes to the label of the lower panel too, which is created later, so no text may be put
    // into these fields while the page is being built.
    widgets::OnChange(senha, [this] { StatusCapsLock(); });
    g.Edit("EdtNumSerie", "Número de Série");
    g.Botao("SBttnGetCert", "...");
  }
  {
    Grade g(NovaAba(config, "Geral"), 2);
    GrupoDeOpcoes(g, "RdGrpTipoDACTe", "DACTe", {"Retrato", "Paisagem"})->SetItemIndex(0);
    // The position in the list is not the number in the caption: index 1 is "4 = EPEC" and index 3
    // is "7 = SVC-RS". Code that reads or sets the index has to convert between the two.
    GrupoDeOpcoes(g, "RdGrpFormaEmissao", "Forma de Emissão",
                  {"1 = Normal", "4 = EPEC", "5 = Conting. FSDA", "7 = SVC-RS", "8 = SVC-SP"})
        ->SetItemIndex(0);
    g.Edit("EdtLogoMarca", "Logo Marca");
    g.Botao("SBttnLogoMarca", "...");
    g.Edit("EdtPathLogs", "Pasta dos Arquivos");
    g.Botao("SBttnPathSalvar", "...");
    g.Check("ChkBxSalvar", "Salvar Arquivos de Envio e Resposta");
  }
  {
    Grade g(NovaAba(config, "WebService"), 2);
    GrupoDeOpcoes(g, "RdGrpTipoAmb", "Selecione o Ambiente de Destino", {"Produção", "Homologação"})
        ->SetItemIndex(0);
    // The 26 states and the Federal District. The preset agrees with the state that
    // CriarComponentes gives to the web services.
    g.Combo("CmbBxWebServiceUF", "UF",
            {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
             "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"},
            "SP");
    g.Check("ChkBxVisualizar", "Visualizar Mensagem");
    g.NovaLinha();
    g.Edit("EdtProxyHost", "Proxy Host");
    g.Edit("EdtProxyPorta", "Proxy Porta");
    g.Edit("EdtProxyUser", "Proxy Usuário");
    auto* senha = g.Senha("EdtProxySenha", "Proxy Senha");
    widgets::OnChange(senha, [this] { StatusCapsLock(); });
  }
  {
    Grade g(NovaAba(config, "Emitente"), 2);
    g.Edit("EdtCNPJ", "* CNPJ");
    g.Edit("EdtInscEstd", "* Inscrição Estadual");
    g.Edit("EdtRazSoc", "* Razão Social");
    g.Edit("EdtNomeFant", "Nome Fantasia");
    g.Edit("EdtTel", "Telefone");
    g.Edit("EdtCEP", "CEP");
    g.Edit("EdtLogr", "* Logradouro");
    g.Edit("EdtNum", "* Número");
    g.Edit("EdtCmpl", "Complemento");
    g.Edit("EdtBairro", "* Bairro");
    g.Edit("EdtUF", "* UF");
    g.Edit("EdtMunc", "* Município");
    g.Edit("EdtCod", "* Código");
    g.Botao("BttnPesqMuncEmit", "...");
    g.Combo("CmbBxPais", "* País", {"Brasil"}, "Brasil")->setEnabled(false);
  }
  {
    Grade g(NovaAba(config, "Email"), 2);
    g.Edit("EdtSmtpHost", "Servidor SMTP");
    g.Edit("EdtSmtpPort", "Porta");
    g.Edit("EdtSmtpUser", "Usuário");
    auto* senha = g.Senha("EdtSmtpPass", "Senha");
    widgets::OnChange(senha, [this] { StatusCapsLock(); });
    g.Edit("EdtEmailAssunto", "Assunto");
    // Five fields leave the row half filled; closing it puts the SSL and TLS boxes side by side on
    // the next one.
    g.NovaLinha();
    g.Check("ChkBxEmailSSL", "SMTP exige conexão segura SSL");
    g.Check("ChkBxSMTP_TLS", "SMTP exige TLS");
    g.Memo("MemoEmailMsg", "Mensagem");
  }

  auto* rodape = new QHBoxLayout;
  // The dashes differ from both texts that StatusCapsLock writes here, so its first run counts as
  // a change and sets the colour of the other label.
  lbelCapsLock1_ = new QLabel(QForma("- - -"), folha);
  lbelCapsLock1_->setObjectName(QStringLiteral("LbelCapsLock1"));
  rodape->addWidget(lbelCapsLock1_, 1);
  auto* salvar = new QPushButton(QForma("Salvar Configurações"), folha);
  salvar->setObjectName(QStringLiteral("BttnSalvarConfig"));
  rodape->addWidget(salvar);
  auto* aplicar = new QPushButton(QForma("Aplicar e Salvar Configurações"), folha);
  aplicar->setObjectName(QStringLiteral("BttnSalvarConfiguracoes"));
  rodape->addWidget(aplicar);
  layout->addLayout(rodape);
  widgets::OnClick(aplicar, [this] { BttnSalvarConfiguracoesClick(); });
  const struct {
    const char* nome;
    void (TFrm_TrelmCTe::*acao)();
  } botoes[] = {{"SBttnCaminhoCert", &TFrm_TrelmCTe::SBttnCaminhoCertClick},
                {"SBttnGetCert", &TFrm_TrelmCTe::SBttnGetCertClick},
                {"SBttnLogoMarca", &TFrm_TrelmCTe::SBttnLogoMarcaClick},
                {"SBttnPathSalvar", &TFrm_TrelmCTe::SBttnPathSalvarClick}};
  // Searched from the page itself, which does not belong to the window yet. The handler copies the
  // member pointer, because the array ends with this method while the buttons remain.
  for (const auto& b : botoes)
    widgets::OnClick(folha->findChild<QPushButton*>(QForma(b.nome)),
                     [this, acao = b.acao] { (this->*acao)(); });
  return folha;
}

// Unlike the two pages, this panel has the window as parent from the start, so a button just
// created in it can already be found through the window by its name.
QWidget* TFrm_TrelmCTe::CriarPainelInferior() {
  auto* painel = new QWidget(this);
  painel->setObjectName(QStringLiteral("PnlInferior"));
  auto* layout = new QHBoxLayout(painel);
  layout->setContentsMargins(4, 2, 4, 4);

  auto* esquerda = new QWidget(painel);
  auto* grade = new QGridLayout(esquerda);
  grade->setContentsMargins(0, 0, 0, 0);
  grade->setSpacing(2);
  auto* titulo = new QLabel(QForma("FACILIDADES DE EMISSÃO:"), esquerda);
  QFont negrito = titulo->font();
  negrito.setBold(true);
  titulo->setFont(negrito);
  grade->addWidget(titulo, 0, 0, 1, 3);
  lbelCapsLockTransmissao_ = new QLabel(QForma("- - -"), esquerda);
  lbelCapsLockTransmissao_->setObjectName(QStringLiteral("LbelCapsLockTransmissao"));
  widgets::SetFontColor(lbelCapsLockTransmissao_, Qt::blue);
  grade->addWidget(lbelCapsLockTransmissao_, 0, 3, 1, 3);

  const struct {
    const char* nome;
    const char* legenda;
    const char* dica;
  } botoes[] = {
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
  QWidget* anterior = nullptr;
  int i = 0;
  for (const auto& b : botoes) {
    auto* botao = new QPushButton(QForma(b.legenda), esquerda);
    botao->setObjectName(QForma(b.nome));
    botao->setToolTip(QForma(b.dica));
    // Six buttons to a row, below the title: index 0 goes to row 1, column 0; index 6 to row 2,
    // column 0; index 17, the last, to row 3, column 5. The position comes from the order of the
    // array, so inserting an entry shifts the ones after it.
    grade->addWidget(botao, 1 + i / 6, i % 6);
    // Links each button to the one before, so the Tab key follows the array and therefore the rows
    // on screen.
    if (anterior != nullptr) QWidget::setTabOrder(anterior, botao);
    anterior = botao;
    ++i;
  }
  widgets::OnClick(Controle<QPushButton>("BttnLimparCampos"),
                   [this] { ExecutarAcao(&TFrm_TrelmCTe::BttnLimparCamposClick); });
  layout->addWidget(esquerda, 3);

  pageControl2_ = Abas(painel, "PageControl2");
  // The page control takes over each memo when it is added. The order of these calls is the order
  // of the tabs, from "Respostas" at 0 to "Dados" at 5, which matters to code that selects a tab
  // by its index. The names mix "Memo" and "memo" and have to be looked up exactly so.
  auto memo = [this](const char* nome, const char* legenda) {
    auto* m = new QPlainTextEdit;
    m->setObjectName(QForma(nome));
    pageControl2_->addTab(m, QForma(legenda));
  };
  memo("MemoResp", "Respostas");
  wbResposta_ = new QTextBrowser;
  wbResposta_->setObjectName(QStringLiteral("WBResposta"));
  // Keeps each line of the XML whole, with a horizontal scroll bar, instead of breaking it at the
  // width of the narrow panel.
  wbResposta_->setLineWrapMode(QTextEdit::NoWrap);
  pageControl2_->addTab(wbResposta_, QForma("XML Resposta"));
  memo("memoLog", "Log");
  auto* arvore = new QTreeWidget;
  arvore->setObjectName(QStringLiteral("trvwCTe"));
  arvore->setHeaderHidden(true);
  pageControl2_->addTab(arvore, QForma("CTe"));
  memo("memoRespWS", "Retorno Completo WS");
  memo("MemoDados", "Dados");
  layout->addWidget(pageControl2_, 2);
  return painel;
}

void TFrm_TrelmCTe::FormCreate() {
  LerConfiguracoesIniciais();
  AtualizarFormulario();
  // No document has been loaded yet, so the first FormShow tries to load the last one.
  VG_JaCarregouUltmCte = false;
}

void TFrm_TrelmCTe::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, for instance when a minimised window is
  // restored. Leaving it out keeps FormShow to the times when the program itself shows the window.
  if (!event->spontaneous()) widgets::RunHandler([this] { FormShow(); });
}

void TFrm_TrelmCTe::FormShow() {
  const std::string arquivo = NaPastaDeDados(kArquivoUltmCTe);
  // No saved document is a normal state, as on a first run, and leaves the form as it stands. The
  // flag stays false then, so the file is looked for again at the next showing.
  if (VG_JaCarregouUltmCte || !std::filesystem::exists(arquivo)) return;
  cte::TConhecimentos& lista = zefoCTe1_->Conhecimentos();
  // The list is emptied first, so what it holds afterwards comes from the file alone and not from
  // an earlier attempt.
  lista.Clear();
  // A file holding no CT-e is no last document: it says so and is tried again next time.
  if (!lista.LoadFromFile(arquivo, false))
    throw rtl::Exception("O arquivo " + arquivo + " não contém um CT-e.");
  PreencherCamposComValoresDeZefoCTe1();
  // Set last: an error in reading the file or in filling the fields leaves it false. Once it is
  // true, hiding and showing the window again does not write the old document over the one being
  // edited.
  VG_JaCarregouUltmCte = true;
}

void TFrm_TrelmCTe::LerConfiguracoesIniciais() {
  LerArquivoDeConfiguracao();
}

// This and the four methods below rerun the rule of the party's combo as if its choice had just
// changed, so the fields are enabled or disabled according to the present choice whenever the tab
// appears.
void TFrm_TrelmCTe::TbShtEmisTomadShow() {
  CmbBxTomadorChange();
}
void TFrm_TrelmCTe::TbShtEmisRemetShow() {
  CmbBxRemetenteChange();
}
void TFrm_TrelmCTe::TbShtEmisExpedShow() {
  CmbBxExpedidorChange();
}
void TFrm_TrelmCTe::TbShtEmisRecebShow() {
  CmbBxRecebedorChange();
}
void TFrm_TrelmCTe::TbShtEmisDestShow() {
  CmbBxDestinatarioChange();
}

// Reads the key's state and writes it to both labels, the one of the settings page going blank
// when it is off. It runs at every message of the application, so the colour and the repaint are
// kept for real changes. From the initial "- - -" with the key off, the text becomes empty and the
// colour red; the next run finds it empty already and stops there.
void TFrm_TrelmCTe::StatusCapsLock() {
  const QString antes = lbelCapsLock1_->text();
  const bool ligado = widgets::GetKeyboard().CapsLockOn();
  if (ligado) {
    lbelCapsLock1_->setText(QForma("CapsLock Ativado"));
    lbelCapsLockTransmissao_->setText(QForma("CapsLock Ativado"));
  } else {
    lbelCapsLock1_->setText(QString());
    lbelCapsLockTransmissao_->setText(QForma("CapsLock DESATIVADO"));
  }
  // The first label serves as memory of the last state, since its text differs between on and off.
  // Changing its texts so that they become equal would stop the colour from following the key.
  if (lbelCapsLock1_->text() != antes) {
    widgets::SetFontColor(lbelCapsLockTransmissao_, ligado ? Qt::blue : Qt::red);
    lbelCapsLockTransmissao_->repaint();
  }
}

// Asks twice, because rows deleted from the tables cannot be brought back; refusing either
// question leaves everything as it was. Then the document in memory, the tables and the controls
// are emptied, in that order.
void TFrm_TrelmCTe::BttnLimparCamposClick() {
  widgets::IDialogs& dialogos = widgets::GetDialogs();
  if (!dialogos.AskYesNo("Deseja excluir todas as informações?")) return;
  if (!dialogos.AskYesNo("Tem certeza que deseja limpar todos os campos do CT-e atual?")) return;
  zefoCTe1_->Conhecimentos().Clear();
  // An error here, such as a missing data module or a row held by another workstation, ends the
  // method before the loop, and the fields on screen keep their contents. Rows deleted up to that
  // point stay deleted.
  DM().EsvaziarTodasAsTabelas();

  // Only the document being edited and the answers: the configuration page keeps the issuer's
  // data and settings (emptying them would lose them from the next document and from the next
  // save of the configuration); the model and the number carry over to the next document.
  for (QWidget* area : {tbShtEmisCTe_, static_cast<QWidget*>(pageControl2_)}) {
    // The search goes through all levels of nested tabs and groups, so a new field placed under
    // either area is emptied without being listed here. One that must carry over has to be named
    // in the exception below.
    for (QWidget* w : area->findChildren<QWidget*>()) {
      const QString nome = w->objectName();
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // A combo's own line edit goes with its combo.
        if (qobject_cast<QComboBox*>(edit->parentWidget()) != nullptr) continue;
        if (nome == QLatin1String("EdtModeloCTe") || nome == QLatin1String("EdtNCT")) continue;
        edit->clear();
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Emptied without running its rule, as the edits are: an empty modal would hide the
        // road tab and show the waterway one, an empty party choice disable its fields.
        const QSignalBlocker semRegra(combo);
        widgets::SetComboText(combo, "");
      } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        memo->clear();
      } else {
        // Widgets of other kinds, check boxes and radio buttons among them, pass through
        // untouched. A new kind of input needs a branch of its own to be emptied.
        continue;
      }
      w->update();
    }
  }
}

// Shows the answer kept in "temp.xml", read anew at each call. Problems with the file are written
// in the same panel instead of being raised, so a failure to display does not interrupt the
// operation that asked for it.
void TFrm_TrelmCTe::MostrarRespostaXML() {
  QFile arquivo(QString::fromStdString(ArquivoDoPrograma("temp.xml")));
  if (!arquivo.open(QIODevice::ReadOnly)) {
    wbResposta_->setPlainText(QForma("Não foi possível abrir ") + arquivo.fileName());
    return;
  }
  // Tested before reading, because readAll would bring the whole file into memory and the text
  // control would then have to lay it out.
  if (arquivo.size() > kMaxRespostaXML) {
    wbResposta_->setPlainText(arquivo.fileName() + QForma(": arquivo grande demais para exibir"));
    return;
  }
  // Plain text is essential: given as rich text, the XML's tags would be taken for markup and
  // vanish from the view. Bytes that are not valid UTF-8 appear as replacement characters.
  wbResposta_->setPlainText(QString::fromUtf8(arquivo.readAll()));
}

}  // namespace app

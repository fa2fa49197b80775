#include "app/CadPJPF.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "app/Frm_CTe.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"

namespace app {

namespace {

QString Q(const char* texto) {
  return QString::fromUtf8(texto);
}

// The parties OK copies into, in the order of the copy table's columns.
constexpr std::array<const char*, 5> kPartes = {"TOMADOR", "REMETENTE", "EXPEDIDOR", "RECEBEDOR",
                                                "DESTINATARIO"};

// The rule of each party's "Isento" box, in the same order. It runs when the box changes; a
// copy that leaves the box as it was runs it too.
constexpr std::array<void (TFrm_TrelmCTe::*)(), 5> kRegrasIsento = {
    &TFrm_TrelmCTe::ChkBxTomIsentoClick, &TFrm_TrelmCTe::ChkBxRemetIsentoClick,
    &TFrm_TrelmCTe::ChkBxExpedIsentoClick, &TFrm_TrelmCTe::ChkBxRecebIsentoClick,
    &TFrm_TrelmCTe::ChkBxDestIsentoClick};

enum class Tipo { Edit, Check, Combo };

// One column of CADPFPJ and the control of each party that takes it (nullptr: not copied).
struct Copia {
  const char* coluna;
  Tipo tipo;
  std::array<const char*, 5> controles;
};

const Copia kCopias[] = {
    {"CNPJCPF",
     Tipo::Edit,
     {"EdtTomCpfCnpj", "EdtRemetCpfCnpj", "EdtExpedCpfCnpj", "EdtRecebCpfCnpj", "EdtDestCpfCnpj"}},
    {"IE",
     Tipo::Edit,
     {"EdtTomInscEstd", "EdtRemetInscEstd", "EdtExpedInscEstd", "EdtRecebInscEstd",
      "EdtDestInscEstd"}},
    {"Isento",
     Tipo::Check,
     {"ChkBxTomIsento", "ChkBxRemetIsento", "ChkBxExpedIsento", "ChkBxRecebIsento",
      "ChkBxDestIsento"}},
    {"Suframa", Tipo::Edit, {nullptr, nullptr, nullptr, nullptr, "EdtDestInscSuframa"}},
    {"RazaoSocial",
     Tipo::Edit,
     {"EdtTomRazSoc", "EdtRemetRazSoc", "EdtExpedRazSoc", "EdtRecebRazSoc", "EdtDestRazSoc"}},
    {"NomeFantasia", Tipo::Edit, {"EdtTomNomeFant", "EdtRemetNomeFant", nullptr, nullptr, nullptr}},
    {"Logradouro",
     Tipo::Edit,
     {"EdtTomLogr", "EdtRemetLogr", "EdtExpedLogr", "EdtRecebLogr", "EdtDestLogr"}},
    {"Numero",
     Tipo::Edit,
     {"EdtTomNum", "EdtRemetNum", "EdtExpedNum", "EdtRecebNum", "EdtDestNum"}},
    {"Complemento",
     Tipo::Edit,
     {"EdtTomCmpl", "EdtRemetCmpl", "EdtExpedCmpl", "EdtRecebCmpl", "EdtDestCmpl"}},
    {"Bairro",
     Tipo::Edit,
     {"EdtTomBairro", "EdtRemetBairro", "EdtExpedBairro", "EdtRecebBairro", "EdtDestBairro"}},
    {"Cep", Tipo::Edit, {"EdtTomCEP", "EdtRemetCep", "EdtExpedCep", "EdtRecebCep", "EdtDestCep"}},
    {"Telefone",
     Tipo::Edit,
     {"EdtTomTel", "EdtRemetTel", "EdtExpedTel", "EdtRecebTel", "EdtDestTel"}},
    {"Pais",
     Tipo::Combo,
     {"CmbBxTomPais", "CmbBxRemetPais", "CmbBxExpedPais", "CmbBxRecebPais", "CmbBxDestPais"}},
    {"UF", Tipo::Edit, {"EdtTomUF", "EdtRemetUF", "EdtExpedUF", "EdtRecebUF", "EdtDestUF"}},
    {"Municipio",
     Tipo::Edit,
     {"EdtTomMunc", "EdtRemetMunc", "EdtExpedMunc", "EdtRecebMunc", "EdtDestMunc"}},
    {"cMunicipio",
     Tipo::Edit,
     {"EdtTomCod", "EdtRemetCod", "EdtExpedCod", "EdtRecebCod", "EdtDestCod"}},
};

// The search of one criterion; the pattern goes in as the parameter Texto.
std::string SqlDaPesquisa(const char* coluna) {
  return std::string("SELECT * FROM CADPFPJ WHERE ") + coluna + " LIKE :Texto ORDER BY RazaoSocial";
}

// Eleven digits in the mask of a CPF ("111.444.777-35"), fourteen in that of a CNPJ
// ("33.000.167/0001-01"); any other text as it is.
std::string ComMascara(const std::string& n) {
  const bool digitos = std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (n.size() == 11 && digitos)
    return n.substr(0, 3) + "." + n.substr(3, 3) + "." + n.substr(6, 3) + "-" + n.substr(9);
  if (n.size() == 14 && digitos)
    return n.substr(0, 2) + "." + n.substr(2, 3) + "." + n.substr(5, 3) + "/" + n.substr(8, 4) +
           "-" + n.substr(12);
  return n;
}

}  // namespace

TPesqCadPJPF::TPesqCadPJPF(TFrm_TrelmCTe& principal, qor::TQorQuery& QuryPFPJ,
                           db::TDataSource& DSCadPFPJ, QWidget* parent)
    : QDialog(parent), principal_(principal), quryPFPJ_(QuryPFPJ) {
  setObjectName(QStringLiteral("PesqCadPJPF"));
  setWindowTitle(Q("Pesquisa e Cadastro de Pessoas e Empresas"));
  setModal(true);
  resize(980, 480);

  auto* campos = new QGridLayout;
  auto edit = [this, campos](const char* nome, const char* rotulo, int coluna) {
    auto* e = new QLineEdit(this);
    e->setObjectName(Q(nome));
    campos->addWidget(new QLabel(Q(rotulo), this), 0, coluna);
    campos->addWidget(e, 1, coluna);
    return e;
  };
  edtCNPJCPF_ = edit("EdtCNPJCPF", "CNPJ/CPF", 0);
  edtIE_ = edit("EdtIE", "Insc. Estadual", 1);
  edtRazaoSocial_ = edit("EdtRazaoSocial", "Razão Social", 2);
  campos->setColumnStretch(2, 1);

  bttnPesquisar_ = new QPushButton(Q("&Pesquisar"), this);
  bttnPesquisar_->setObjectName(QStringLiteral("BttnPesquisar"));
  bttnOK_ = new QPushButton(Q("&OK"), this);
  bttnOK_->setObjectName(QStringLiteral("BttnOK"));
  bttnCancelar_ = new QPushButton(Q("&Cancelar"), this);
  bttnCancelar_->setObjectName(QStringLiteral("BttnCancelar"));
  // Enter in an edit searches, and Enter in the grid edits, rather than confirming the dialog.
  for (QPushButton* b : {bttnPesquisar_, bttnOK_, bttnCancelar_}) b->setAutoDefault(false);
  campos->addWidget(bttnPesquisar_, 1, 3);

  navegador_ = new widgets::TDBNavigator(this);
  navegador_->setObjectName(QStringLiteral("DBNavigator1"));
  navegador_->SetDataSource(&DSCadPFPJ);

  grade_ = new widgets::TDBGrid(this);
  grade_->setObjectName(QStringLiteral("DBGrid1"));
  grade_->SetColumns({{"CNPJCPF", "CNPJ/CPF", 120, {}, false},
                      {"IE", "Insc. Estadual", 100, {}, false},
                      {"Isento", "Isento?", 55, {"S", "N"}, false},
                      {"RazaoSocial", "Razão Social", 220, {}, false},
                      {"NomeFantasia", "Nome Fantasia", 160, {}, false},
                      {"Logradouro", "Logradouro", 160, {}, false},
                      {"Numero", "Número", 60, {}, false},
                      {"Complemento", "Complemento", 100, {}, false},
                      {"Bairro", "Bairro", 120, {}, false},
                      {"Cep", "Cep", 70, {}, false},
                      {"Telefone", "Telefone", 100, {}, false},
                      {"Celular", "Celular", 100, {}, false},
                      {"Pais", "País", 80, {}, false},
                      {"cPais", "Cód. País", 60, {}, false},
                      {"UF", "UF", 40, {}, false},
                      {"Municipio", "Município", 140, {}, false},
                      {"cMunicipio", "Cód. Município", 90, {}, false},
                      {"Email", "Email", 180, {}, false},
                      {"Suframa", "Suframa", 80, {}, false}});
  grade_->SetDataSource(&DSCadPFPJ);

  auto* botoes = new QHBoxLayout;
  botoes->addWidget(navegador_);
  botoes->addStretch(1);
  botoes->addWidget(bttnOK_);
  botoes->addWidget(bttnCancelar_);

  auto* tudo = new QVBoxLayout(this);
  tudo->addLayout(campos);
  tudo->addWidget(grade_, 1);
  tudo->addLayout(botoes);

  widgets::OnClick(bttnPesquisar_, [this] { BttnPesquisarClick(); });
  widgets::OnClick(bttnOK_, [this] { BttnOKClick(); });
  widgets::OnClick(bttnCancelar_, [this] { BttnCancelarClick(); });
  connect(edtCNPJCPF_, &QLineEdit::returnPressed, bttnPesquisar_, &QPushButton::click);
  connect(edtIE_, &QLineEdit::returnPressed, bttnPesquisar_, &QPushButton::click);
  connect(edtRazaoSocial_, &QLineEdit::returnPressed, bttnPesquisar_, &QPushButton::click);
  // Only the operator's typing empties the other edits: emptying them by code must not, or
  // the text just typed would be emptied in turn.
  const std::pair<QLineEdit*, void (TPesqCadPJPF::*)()> mudancas[] = {
      {edtCNPJCPF_, &TPesqCadPJPF::EdtCNPJCPFChange},
      {edtIE_, &TPesqCadPJPF::EdtIEChange},
      {edtRazaoSocial_, &TPesqCadPJPF::EdtRazaoSocialChange}};
  for (const auto& [e, acao] : mudancas)
    connect(e, &QLineEdit::textEdited, this,
            [this, acao = acao] { widgets::RunHandler([this, acao] { (this->*acao)(); }); });

  widgets::RunHandler([this] { FormCreate(); });
}

TPesqCadPJPF::~TPesqCadPJPF() {
  grade_->SetDataSource(nullptr);
  navegador_->SetDataSource(nullptr);
}

void TPesqCadPJPF::FormCreate() {
  VG_TipoPesquisa = "0";
}

void TPesqCadPJPF::EdtCNPJCPFChange() {
  edtIE_->clear();
  edtRazaoSocial_->clear();
}

void TPesqCadPJPF::EdtIEChange() {
  edtCNPJCPF_->clear();
  edtRazaoSocial_->clear();
}

void TPesqCadPJPF::EdtRazaoSocialChange() {
  edtCNPJCPF_->clear();
  edtIE_->clear();
}

void TPesqCadPJPF::BttnPesquisarClick() {
  const std::pair<QLineEdit*, const char*> criterios[] = {
      {edtCNPJCPF_, "CNPJCPF"}, {edtIE_, "IE"}, {edtRazaoSocial_, "RazaoSocial"}};
  qor::TQorQuery& q = quryPFPJ_;
  // A row typed in the grid is stored first, as leaving it would; closing the query would drop
  // it. A refused row stops the search and stays as typed.
  if (q.Active()) q.CheckBrowseMode();
  q.Close();
  for (const auto& [edit, coluna] : criterios) {
    // Blanks, tabs and line ends pasted around the text are not part of what is searched.
    const std::string texto = rtl::Trim(edit->text().toStdString());
    if (texto.empty()) continue;
    // As typed (no case change); a quote or a "%" typed is part of the pattern, never SQL.
    if (edit != edtCNPJCPF_) {
      q.SetSQL(SqlDaPesquisa(coluna));
      q.ParamByName("Texto").SetAsString("%" + texto + "%");
      q.Open();
      return;
    }
    // A CNPJ/CPF may be kept with its mask or as digits, and typed either way: the text as
    // typed, its digits (the dots, slash, dash and blanks of the mask dropped; any other
    // character stays, and so finds no number) and a whole number in its mask are all searched.
    std::string semMascara;
    for (char c : texto)
      if (c != '.' && c != '/' && c != '-' && c != ' ') semMascara += c;
    if (semMascara.empty()) semMascara = texto;
    q.SetSQL(
        "SELECT * FROM CADPFPJ WHERE (CNPJCPF LIKE :Texto OR CNPJCPF LIKE :Digitos OR "
        "CNPJCPF LIKE :Mascara) ORDER BY RazaoSocial");
    q.ParamByName("Texto").SetAsString("%" + texto + "%");
    q.ParamByName("Digitos").SetAsString("%" + semMascara + "%");
    q.ParamByName("Mascara").SetAsString("%" + ComMascara(semMascara) + "%");
    q.Open();
    return;
  }
  q.SetSQL("SELECT * FROM CADPFPJ ORDER BY RazaoSocial");
  q.Open();
}

void TPesqCadPJPF::BttnOKClick() {
  qor::TQorQuery& q = quryPFPJ_;
  // A row typed in the grid is stored before it is copied: the party takes what the registry
  // keeps, and the row is not left held against the other workstations while the form is shut.
  if (q.Active()) q.CheckBrowseMode();
  if (!q.Active() || q.IsEmpty()) {
    widgets::GetDialogs().ShowInformation("Primeiramente, realize a pesquisa.");
    return;
  }
  if (VG_TipoPesquisa == "0") {
    accept();
    return;
  }
  size_t parte = kPartes.size();
  for (size_t i = 0; i < kPartes.size(); ++i)
    if (VG_TipoPesquisa == kPartes[i]) parte = i;
  // Any other word copies nothing and leaves the form open.
  if (parte == kPartes.size()) return;

  for (const Copia& c : kCopias) {
    const char* nome = c.controles[parte];
    if (nome == nullptr) continue;
    const std::string texto = q.FieldByName(c.coluna).Text();
    switch (c.tipo) {
      case Tipo::Edit:
        if (auto* e = principal_.Controle<QLineEdit>(nome))
          e->setText(QString::fromStdString(texto));
        break;
      case Tipo::Check:
        // Exactly "S": a lower-case "s" leaves the box unchecked.
        if (auto* b = principal_.Controle<QCheckBox>(nome)) b->setChecked(texto == "S");
        break;
      case Tipo::Combo:
        if (auto* cb = principal_.Controle<QComboBox>(nome)) widgets::SetComboText(cb, texto);
        break;
    }
  }
  // The box's rule runs on a change only: an exempt row chosen over a party exempt already left
  // the tomador's registration as the row's (often empty) instead of "ISENTO".
  (principal_.*kRegrasIsento[parte])();
  // The "Isento" box going off empties the tomador's registration (its rule runs on the change),
  // which was copied before it: a party that is not exempt keeps the row's registration.
  if (q.FieldByName("Isento").Text() != "S")
    if (auto* ie = principal_.Controle<QLineEdit>(kCopias[1].controles[parte]))
      ie->setText(QString::fromStdString(q.FieldByName("IE").Text()));
  accept();
}

void TPesqCadPJPF::BttnCancelarClick() {
  reject();
}

void TPesqCadPJPF::done(int r) {
  if (!widgets::RunHandler([this] {
        if (quryPFPJ_.Active()) quryPFPJ_.CheckBrowseMode();
      }))
    return;
  QDialog::done(r);
}

}  // namespace app

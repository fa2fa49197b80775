/*
 * Lets the user look up a municipality by code or name and hands the chosen row to the main form.
 * A search rebuilds the SQL of one query, whose rows reach the grid through a data source; OK
 * copies the query's current row into three fields of the main form, and Cancel empties them. The
 * caller finds the result in those fields, not in the dialog. The query stays closed until the
 * first search, which is how OK knows that nothing has been looked up yet.
 */
#include "app/PesqMun.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/Frm_CTe.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/Dialogs.h"

namespace app {

namespace {

QString QPesquisa(const char* texto) {
  return QString::fromUtf8(texto);
}

// Appended to both statements; the leading blank keeps it apart from the text before it.
constexpr const char* kOrdem = " order by Grafia_Alternativa, Munc ";

}  // namespace

TPesqMunicipios::TPesqMunicipios(TFrm_TrelmCTe& principal, QWidget* parent)
    : QDialog(parent),
      principal_(principal),
      ibQuryMunicipios_(std::make_unique<qor::TQorQuery>()),
      dsMunicipios_(std::make_unique<db::TDataSource>()) {
  setObjectName(QStringLiteral("PesqMunicipios"));
  setWindowTitle(QPesquisa("Pesquisa de Municípios"));
  setModal(true);
  resize(760, 440);

  qor::TQorQuery& q = *ibQuryMunicipios_;
  q.SetName("IBQuryMunicipios");
  q.SetDatabaseName("DBTrelmCte");
  q.SetSessionName("TrelmCTe");
  q.SetReadOnly(true);
  // Sets the statement without opening the query, so the grid starts without rows.
  q.SetSQL(std::string("select * from TABELA_MUNC") + kOrdem);
  dsMunicipios_->SetName("DSMunicipios");
  dsMunicipios_->SetDataSet(&q);

  auto* campos = new QGridLayout;
  edtCodigo_ = new QLineEdit(this);
  edtCodigo_->setObjectName(QStringLiteral("EdtCodigo"));
  edtDescricao_ = new QLineEdit(this);
  edtDescricao_->setObjectName(QStringLiteral("EdtDescricao"));
  campos->addWidget(new QLabel(QPesquisa("Código"), this), 0, 0);
  campos->addWidget(new QLabel(QPesquisa("Descrição do Município"), this), 0, 1);
  campos->addWidget(edtCodigo_, 1, 0);
  campos->addWidget(edtDescricao_, 1, 1);
  campos->setColumnStretch(1, 1);

  bttnPesquisar_ = new QPushButton(QPesquisa("&Pesquisar"), this);
  bttnPesquisar_->setObjectName(QStringLiteral("BttnPesquisar"));
  bttnOK_ = new QPushButton(QPesquisa("&OK"), this);
  bttnOK_->setObjectName(QStringLiteral("BttnOK"));
  bttnCancelar_ = new QPushButton(QPesquisa("&Cancelar"), this);
  bttnCancelar_->setObjectName(QStringLiteral("BttnCancelar"));
  // Enter in an edit searches rather than confirming the dialog.
  for (QPushButton* b : {bttnPesquisar_, bttnOK_, bttnCancelar_}) b->setAutoDefault(false);
  campos->addWidget(bttnPesquisar_, 1, 2);

  grade_ = new widgets::TDBGrid(this);
  grade_->setObjectName(QStringLiteral("DBGrid1"));
  // CODUF has no column here, but the query selects the whole row, so BttnOKClick can still read
  // it.
  grade_->SetColumns({{"CODMUNCIBGE", "Cód. Mun. IBGE", 115, {}, true},
                      {"MUNC", "Município", 220, {}, true},
                      {"GRAFIA_ALTERNATIVA", "Grafia Alternativa", 180, {}, true},
                      {"GRAFIA_SEM_ACENTO", "Grafia Sem Acento", 180, {}, true}});
  grade_->SetReadOnly(true);
  grade_->View()->setSelectionBehavior(QAbstractItemView::SelectRows);
  grade_->SetDataSource(dsMunicipios_.get());

  auto* botoes = new QHBoxLayout;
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
  // Enter goes through the button's click, so keyboard and mouse run the same handler.
  connect(edtCodigo_, &QLineEdit::returnPressed, bttnPesquisar_, &QPushButton::click);
  connect(edtDescricao_, &QLineEdit::returnPressed, bttnPesquisar_, &QPushButton::click);
}

// The members holding query and data source are destroyed before the QDialog base deletes its
// child widgets. The grid is such a child and outlives them, so it must be detached here or it
// would keep a pointer to a destroyed source.
TPesqMunicipios::~TPesqMunicipios() {
  // The grid lets go of the data source before the query and the source go.
  grade_->SetDataSource(nullptr);
}

void TPesqMunicipios::BttnPesquisarClick() {
  // Blanks, tabs and line ends pasted around a text are not part of what is searched.
  const std::string codigo = rtl::Trim(edtCodigo_->text().toStdString());
  const std::string descricao = rtl::Trim(edtDescricao_->text().toStdString());
  if (codigo.empty() && descricao.empty()) {
    widgets::GetDialogs().ShowInformation("Primeiramente, preencha um dos campos.");
    return;
  }
  // The description wins when both are filled.
  const bool porDescricao = !descricao.empty();
  // The column name comes from these two literals; typed text does not become part of the SQL.
  const std::string coluna = porDescricao ? "Munc" : "CODMUNCIBGE";
  const std::string& texto = porDescricao ? descricao : codigo;

  qor::TQorQuery& q = *ibQuryMunicipios_;
  // The query is closed before its SQL changes, and the parameter is filled after SetSQL because
  // the new statement is what names it.
  q.Close();
  // The text goes in as a parameter: a quote typed in it stays part of the name searched.
  q.SetSQL("select * from TABELA_MUNC WHERE (Upper(" + coluna + ") LIKE Upper(:Texto))" + kOrdem);
  // The text may stand anywhere in the column: 503 becomes %503% and finds the code 3550308. Upper
  // on both sides makes letter case irrelevant.
  q.ParamByName("Texto").SetAsString("%" + texto + "%");
  q.Open();
}

void TPesqMunicipios::BttnOKClick() {
  qor::TQorQuery& q = *ibQuryMunicipios_;
  // Active is tested first, so IsEmpty is asked of an open query. A search that found nothing gets
  // the same message and leaves the dialog open.
  if (!q.Active() || q.IsEmpty()) {
    widgets::GetDialogs().ShowInformation("Pesquisa ainda não realizada.");
    return;
  }
  // The three fields are set before accept, so they are ready when the dialog closes. They
  // describe the row the query stands on, which is the one current in the grid.
  principal_.VG_Mun_Codigo = q.FieldByName("CODMUNCIBGE").AsString();
  principal_.VG_Mun_Descricao = q.FieldByName("Munc").AsString();
  principal_.VG_UF_Codigo = q.FieldByName("CODUF").AsString();
  accept();
}

// Empties the fields so that a municipality chosen in an earlier search is not taken for the
// result of this one.
void TPesqMunicipios::BttnCancelarClick() {
  principal_.VG_Mun_Codigo.clear();
  principal_.VG_Mun_Descricao.clear();
  principal_.VG_UF_Codigo.clear();
  reject();
}

}  // namespace app

// The registry of persons and companies ("Pesquisa e Cadastro de Pessoas e Empresas"): a modal
// dialog over the data module's live query of CADPFPJ. The operator searches by part of a
// CNPJ/CPF, a state registration or a name, edits, inserts and deletes rows in the grid and its
// navigator (they land in CADPFPJ), and OK copies the current row into the identification and
// address edits of the party that VG_TipoPesquisa names ("TOMADOR", "REMETENTE", "EXPEDIDOR",
// "RECEBEDOR", "DESTINATARIO"; "0" copies nothing and closes).
//
// The typed text reaches the SQL only as a parameter: a quote is part of the name searched and
// "%' OR '1'='1" lists nothing; blanks, tabs and line ends pasted around it are not searched.
// Typing into one of the three edits empties the other two, so at most one criterion is set. A
// text typed into the grid that is longer than its column is refused, not cut; a row typed and
// not yet posted is posted before a search runs.
//
// Created once and reused. GUI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "engine/sql/Query.h"
#include "platform/dataset/DataSource.h"

class QLineEdit;
class QPushButton;

namespace widgets {
class TDBGrid;
class TDBNavigator;
}  // namespace widgets

namespace app {

class TFrm_TrelmCTe;

class TPesqCadPJPF : public QDialog {
 public:
  // The form answers to `principal` and works on the data module's query QuryPFPJ through its
  // data source DSCadPFPJ; both must outlive the form.
  TPesqCadPJPF(TFrm_TrelmCTe& principal, qor::TQorQuery& QuryPFPJ, db::TDataSource& DSCadPFPJ,
               QWidget* parent = nullptr);
  ~TPesqCadPJPF() override;

  void FormCreate();
  void BttnPesquisarClick();
  void BttnOKClick();
  void BttnCancelarClick();
  void EdtCNPJCPFChange();
  void EdtIEChange();
  void EdtRazaoSocialChange();
  // However the form closes, a row typed in its grid is posted first, as leaving the row posts
  // it; a refused post shows its error and keeps the form open.
  void done(int r) override;

  std::string VG_TipoPesquisa;

  QLineEdit* EdtCNPJCPF() const { return edtCNPJCPF_; }
  QLineEdit* EdtIE() const { return edtIE_; }
  QLineEdit* EdtRazaoSocial() const { return edtRazaoSocial_; }
  widgets::TDBGrid* Grade() const { return grade_; }
  widgets::TDBNavigator* Navegador() const { return navegador_; }

 private:
  TFrm_TrelmCTe& principal_;
  qor::TQorQuery& quryPFPJ_;
  QLineEdit* edtCNPJCPF_ = nullptr;
  QLineEdit* edtIE_ = nullptr;
  QLineEdit* edtRazaoSocial_ = nullptr;
  QPushButton* bttnPesquisar_ = nullptr;
  QPushButton* bttnOK_ = nullptr;
  QPushButton* bttnCancelar_ = nullptr;
  widgets::TDBGrid* grade_ = nullptr;
  widgets::TDBNavigator* navegador_ = nullptr;
};

// The form of the running program (set by whoever creates it), as the main window reaches it.
inline TPesqCadPJPF* PesqCadPJPF = nullptr;

}  // namespace app

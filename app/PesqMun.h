// The municipality search ("Pesquisa de Municípios"): a modal dialog over the national
// municipality table TABELA_MUNC. The operator types part of an IBGE code or of a name,
// searches, picks a row of the read-only grid and confirms; OK hands the row's code, name and
// state code to the main window (VG_Mun_Codigo, VG_Mun_Descricao, VG_UF_Codigo) and accepts the
// dialog. "Cancelar" empties those three fields and rejects it; closing it by its title bar or
// Escape rejects it and changes nothing, so the callers write an address only after OK.
//
// The typed text reaches the SQL only as a parameter, without the blanks, tabs and line ends
// pasted around it, and both sides of the comparison are upper-cased by the engine's Upper,
// accented letters included ("são" finds "São Paulo", also with its accent written decomposed).
//
// Created once and reused: the edits and the query keep their last search. GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "engine/sql/Query.h"
#include "platform/dataset/DataSource.h"

class QLineEdit;
class QPushButton;

namespace widgets {
class TDBGrid;
}

namespace app {

class TFrm_TrelmCTe;

class TPesqMunicipios : public QDialog {
 public:
  // The form answers to `principal`. Its query reads the data module's database
  // ("DBTrelmCte" of the session "TrelmCTe").
  explicit TPesqMunicipios(TFrm_TrelmCTe& principal, QWidget* parent = nullptr);
  ~TPesqMunicipios() override;

  void BttnPesquisarClick();
  void BttnOKClick();
  void BttnCancelarClick();

  QLineEdit* EdtCodigo() const { return edtCodigo_; }
  QLineEdit* EdtDescricao() const { return edtDescricao_; }
  widgets::TDBGrid* Grade() const { return grade_; }
  qor::TQorQuery& IBQuryMunicipios() { return *ibQuryMunicipios_; }
  db::TDataSource& DSMunicipios() { return *dsMunicipios_; }

 private:
  TFrm_TrelmCTe& principal_;
  std::unique_ptr<qor::TQorQuery> ibQuryMunicipios_;
  std::unique_ptr<db::TDataSource> dsMunicipios_;
  QLineEdit* edtCodigo_ = nullptr;
  QLineEdit* edtDescricao_ = nullptr;
  QPushButton* bttnPesquisar_ = nullptr;
  QPushButton* bttnOK_ = nullptr;
  QPushButton* bttnCancelar_ = nullptr;
  widgets::TDBGrid* grade_ = nullptr;
};

// The form of the running program (set by whoever creates it), as the main window reaches it.
inline TPesqMunicipios* PesqMunicipios = nullptr;

}  // namespace app

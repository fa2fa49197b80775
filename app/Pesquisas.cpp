// The main window's search buttons: the five "Pesquisar" of the party tabs and the nine "..."
// beside the municipalities.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/CadPJPF.h"
#include "app/Frm_CTe.h"
#include "app/PesqMun.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Controls.h"

namespace app {

// Connects the search buttons of the main window to their handlers, each of which only passes
// literals to one of two helpers. The person helper stores the kind wanted in its search form and
// runs that form. The municipality helper runs its dialog and, after OK, copies the three VG_
// fields the dialog left in this window into three edits found by name. Both search forms are
// shared through global pointers, which must be set before a click or the helper throws.
void TFrm_TrelmCTe::LigarPesquisas() {
  const struct {
    const char* nome;
    void (TFrm_TrelmCTe::*acao)();
  } botoes[] = {
      {"BttnTomPesq", &TFrm_TrelmCTe::BttnTomPesqClick},
      {"BttnRemetPesq", &TFrm_TrelmCTe::BttnRemetPesqClick},
      {"BttnExpedPesq", &TFrm_TrelmCTe::BttnExpedPesqClick},
      {"BttnRecebPesq", &TFrm_TrelmCTe::BttnRecebPesqClick},
      {"BttnDestPesq", &TFrm_TrelmCTe::BttnDestPesqClick},
      {"BttnPesqEmisCTe", &TFrm_TrelmCTe::BttnPesqEmisCTeClick},
      {"BttnPesquisaCodMun", &TFrm_TrelmCTe::BttnPesquisaCodMunClick},
      {"BttnPesqTermPrest", &TFrm_TrelmCTe::BttnPesqTermPrestClick},
      {"BttnPesqMuncTom", &TFrm_TrelmCTe::BttnPesqMuncTomClick},
      {"BttnPesqMuncRemet", &TFrm_TrelmCTe::BttnPesqMuncRemetClick},
      {"BttnPesqMuncExped", &TFrm_TrelmCTe::BttnPesqMuncExpedClick},
      {"BttnPesqMuncReceb", &TFrm_TrelmCTe::BttnPesqMuncRecebClick},
      {"BttnPesqMuncDest", &TFrm_TrelmCTe::BttnPesqMuncDestClick},
      {"BttnPesqMuncEmit", &TFrm_TrelmCTe::BttnPesqMuncEmitClick},
  };
  // The member pointer is copied into the lambda because b ends with each pass of the loop, while
  // the click comes much later.
  for (const auto& b : botoes)
    widgets::OnClick(Controle<QPushButton>(b.nome), [this, acao = b.acao] { (this->*acao)(); });
}

void TFrm_TrelmCTe::PesquisarPessoa(const char* tipo) {
  if (PesqCadPJPF == nullptr) throw rtl::Exception("Pesquisa de pessoas e empresas indisponível.");
  // Set before exec, which returns only once the form is closed; otherwise the form would still
  // hold the kind of the button used before.
  PesqCadPJPF->VG_TipoPesquisa = tipo;
  PesqCadPJPF->exec();
}

// All three parameters are plain strings, so a swapped pair would compile and put, say, the name
// into the code's edit. The order is state, name, code.
void TFrm_TrelmCTe::PesquisarMunicipio(const char* uf, const char* municipio, const char* codigo) {
  if (PesqMunicipios == nullptr) throw rtl::Exception("Pesquisa de municípios indisponível.");
  // Only OK writes: "Cancelar" empties the fields, and closing the form by its title bar
  // leaves them holding an earlier choice, which must not be written again.
  if (PesqMunicipios->exec() != QDialog::Accepted || VG_Mun_Codigo.empty()) return;
  // fromStdString decodes UTF-8, so the VG_ fields must hold UTF-8 for accented names to come out
  // right.
  Controle<QLineEdit>(uf)->setText(QString::fromStdString(VG_UF_Codigo));
  Controle<QLineEdit>(municipio)->setText(QString::fromStdString(VG_Mun_Descricao));
  Controle<QLineEdit>(codigo)->setText(QString::fromStdString(VG_Mun_Codigo));
}

void TFrm_TrelmCTe::BttnTomPesqClick() {
  PesquisarPessoa("TOMADOR");
}
void TFrm_TrelmCTe::BttnRemetPesqClick() {
  PesquisarPessoa("REMETENTE");
}
void TFrm_TrelmCTe::BttnExpedPesqClick() {
  PesquisarPessoa("EXPEDIDOR");
}
void TFrm_TrelmCTe::BttnRecebPesqClick() {
  PesquisarPessoa("RECEBEDOR");
}
void TFrm_TrelmCTe::BttnDestPesqClick() {
  PesquisarPessoa("DESTINATARIO");
}

void TFrm_TrelmCTe::BttnPesqEmisCTeClick() {
  PesquisarMunicipio("EdtUFEmisCTe", "EdtMuncEmisCTe", "EdtCodEmisCTe");
}
// Start of the service: the same three edits that loading a document fills from UFIni, xMunIni and
// cMunIni.
void TFrm_TrelmCTe::BttnPesquisaCodMunClick() {
  PesquisarMunicipio("EdtUFInicPrest", "EdtMuncInicPrest", "EdtCodInicPrest");
}
void TFrm_TrelmCTe::BttnPesqTermPrestClick() {
  PesquisarMunicipio("EdtUFTermPrest", "EdtMuncTermPrest", "EdtCodTermPrest");
}
void TFrm_TrelmCTe::BttnPesqMuncTomClick() {
  PesquisarMunicipio("EdtTomUF", "EdtTomMunc", "EdtTomCod");
}
void TFrm_TrelmCTe::BttnPesqMuncRemetClick() {
  PesquisarMunicipio("EdtRemetUF", "EdtRemetMunc", "EdtRemetCod");
}
void TFrm_TrelmCTe::BttnPesqMuncExpedClick() {
  PesquisarMunicipio("EdtExpedUF", "EdtExpedMunc", "EdtExpedCod");
}
void TFrm_TrelmCTe::BttnPesqMuncRecebClick() {
  PesquisarMunicipio("EdtRecebUF", "EdtRecebMunc", "EdtRecebCod");
}
void TFrm_TrelmCTe::BttnPesqMuncDestClick() {
  PesquisarMunicipio("EdtDestUF", "EdtDestMunc", "EdtDestCod");
}
// Loading a document fills these edits and those of BttnPesqEmisCTeClick from the same
// municipality, but a search here changes only this set.
void TFrm_TrelmCTe::BttnPesqMuncEmitClick() {
  PesquisarMunicipio("EdtUF", "EdtMunc", "EdtCod");
}

}  // namespace app

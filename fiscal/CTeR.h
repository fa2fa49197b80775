// Reader of the CT-e and CT-e OS XML (bare or wrapped with its authorisation protocol, layouts
// 3.00, 2.00 and earlier) into the document model. Works on the text through TLeitor: no tree,
// no schema, no namespace; every group the writer writes is read back.
#pragma once

#include <memory>

#include "fiscal/CTe.h"
#include "fiscal/Leitor.h"

namespace fiscal {

class TCTeR {
 public:
  // The model is not owned; the text reader is.
  explicit TCTeR(TCTe& AOwner);
  ~TCTeR();
  TCTeR(const TCTeR&) = delete;
  TCTeR& operator=(const TCTeR&) = delete;

  TLeitor& Leitor() { return *Leitor_; }
  const TLeitor& Leitor() const { return *Leitor_; }
  TCTe& CTe() { return CTe_; }
  const TCTe& CTe() const { return CTe_; }

  // Reads the text in Leitor().Arquivo into CTe() and answers true; every failure raises.
  // EZefoDFeException "Não encontrei o atributo: Id" / "...: versao" when infCte lacks them;
  // rtl::EConvertError for a malformed date, time, strict integer or an amount out of range.
  // Repeated groups are appended to the model's lists, so read into a fresh model.
  bool LerXml();

 private:
  bool Versao3() const { return versao_ >= 3.0; }
  bool AntesDe200() const { return versao_ < 2.0; }

  void LerIde();
  void LerCompl();
  void LerEmit();
  void LerToma();
  void LerRem();
  void LerExped();
  void LerReceb();
  void LerDest();
  void LerVPrest();
  void LerImp();
  void LerInfCTeNorm();  // in CTeRNorm.cpp
  void LerInfCteComp();
  void LerInfCteAnu();
  void LerAutXML();
  void LerAssinatura();
  void LerProtCTe();

  TCTe& CTe_;
  std::unique_ptr<TLeitor> Leitor_;
  double versao_ = 0;
};

}  // namespace fiscal

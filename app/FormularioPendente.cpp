// The form's side of the document that the data module and the generation fill in: until they
// exist the window cannot build a document from its tabs, and says so.
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "platform/rtl/Exception.h"

namespace app {

void TFrm_TrelmCTe::GerarCTe(const std::string& NumCTe) {
  (void)NumCTe;
  zefoCTe1_->Conhecimentos().Clear();
  throw rtl::Exception("A geração do CT-e a partir do formulário não está disponível.");
}

void TFrm_TrelmCTe::PreencherCamposComValoresDeZefoCTe1() {}

bool TFrm_TrelmCTe::DocumentosInformados() {
  return false;
}

}  // namespace app

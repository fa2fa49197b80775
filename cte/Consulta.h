// The consultation of one CT-e by its access key: the request (consSitCTe), the answer
// (retConsSitCTe, also the CT-e OS reception's answer once renamed) with its list of processed
// events, the old-form cancellation answer (retCancCTe), and the service object that applies an
// authorisation found to the loaded document of that key and saves its processed form.
//
// Not thread-safe. The readers never raise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cte/CTeWebServices.h"
#include "cte/RetEventoCTe.h"
#include "cte/RetornoCTe.h"
#include "fiscal/CTeCollection.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "fiscal/ProcCTe.h"
#include "platform/rtl/DateTime.h"

namespace cte {

class Conhecimento;
class TConhecimentos;

// Writer of the request.
class TConsSitCTe {
 public:
  // True when the writer recorded no alert; a key that is not a valid access key is alerted.
  bool GerarXML();

  fiscal::TGerador Gerador;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string chCTe;
  std::string Versao;
};

// Reader of a stand-alone cancellation answer of the old layouts: Leitor.Arquivo is the text.
class TRetCancCTe {
 public:
  bool LerXml();

  fiscal::TLeitor Leitor;
  std::string versao;
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cUF = 0;
  std::string chCTe;
  rtl::TDateTime dhRecbto = 0;
  std::string nProt;
};

class TRetEventoCTeCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TRetEventoCTeCollectionItem";
  TRetEventoCTe& RetEventoCTe() { return *ret_; }
  const TRetEventoCTe& RetEventoCTe() const { return *ret_; }

 private:
  std::unique_ptr<TRetEventoCTe> ret_ = std::make_unique<TRetEventoCTe>();
};
using TRetEventoCTeCollection = fiscal::TCTeCollection<TRetEventoCTeCollectionItem>;

// Copies what a consultation keeps of a processed event (the answer's fields, the event's
// identification, its cancellation and correction details and every answer item).
void CopiarRetEventoCTe(const TRetEventoCTe& De, TRetEventoCTe& Para);

// Reader of the answer: Leitor.Arquivo is the text.
class TRetConsSitCTe : public TRetornoCTe {
 public:
  // False when the text holds no retConsSitCTe or a field does not read.
  bool LerXml();

  std::string chCTe;
  fiscal::TProcCTe& protCTe() { return *protCTe_; }
  TRetCancCTe& retCancCTe() { return *retCancCTe_; }
  // Recreated by every read; one item per processed event of the answer.
  TRetEventoCTeCollection& procEventoCTe() { return *procEventoCTe_; }
  // The whole protCTe element of the answer.
  std::string XMLprotCTe;

 private:
  std::unique_ptr<fiscal::TProcCTe> protCTe_ = std::make_unique<fiscal::TProcCTe>();
  std::unique_ptr<TRetCancCTe> retCancCTe_ = std::make_unique<TRetCancCTe>();
  std::unique_ptr<TRetEventoCTeCollection> procEventoCTe_ =
      std::make_unique<TRetEventoCTeCollection>();
};

class TCTeConsulta : public TCTeWebService {
 public:
  TCTeConsulta(TZefoCTe& AOwner, TConhecimentos& AConhecimentos);
  ~TCTeConsulta() override;

  std::string ClassName() const override { return "TCTeConsulta"; }
  void Clear() override;
  // The template's call; then, when the answer counts as processed or cancelled, the first
  // loaded document of the key takes what the answer carries and is saved. A digest that
  // differs raises EZefoCTeException "DigestValue do documento <key> não confere." and leaves
  // the document as it was.
  bool Executar() override;

  // For an authorization whose answer was lost (the authority then refuses the document as a
  // duplicate): consults the document's key and, only when the authority holds it processed
  // with a digest equal to the document's, attaches that protocol and saves the processed
  // document as Executar does. True when adopted; false when the authority holds something
  // else (the document is then left as it was) or a failure was taken by the log handler.
  // Raises as Executar.
  bool AdotarAutorizacao(Conhecimento& Documento);

  const std::string& CTeChave() const { return cteChave_; }
  // Keeps the digits; raises EZefoCTeException "Chave "<value>" inválida." when they are not a
  // valid access key (and then the key stays as it was).
  void SetCTeChave(const std::string& AValue);

  // Outputs of the last call.
  std::string Protocolo;
  rtl::TDateTime DhRecbto = 0;
  std::string XMotivo;
  std::string versao;
  fiscal::TpcnTipoAmbiente TpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  int32_t cUF = 0;
  // The processed document and its events in one text, when built.
  std::string RetCTeDFe;
  fiscal::TProcCTe& protCTe() { return *protCTe_; }
  TRetCancCTe& retCancCTe() { return *retCancCTe_; }
  TRetEventoCTeCollection& procEventoCTe() { return *procEventoCTe_; }

 protected:
  void DefinirServicoEAction() override;
  void DefinirURL() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarTextoLog() override;
  std::string MontarUFSoap() override;
  std::string MontarPrefixoArquivo() override;

 private:
  void AtualizarConhecimento();

  // Set by AdotarAutorizacao for its call: the protocol is taken only with a digest equal to
  // the document's, whatever the configuration says.
  bool exigirDigest_ = false;

  TConhecimentos& conhecimentos_;
  std::string cteChave_;
  std::unique_ptr<fiscal::TProcCTe> protCTe_;
  std::unique_ptr<TRetCancCTe> retCancCTe_;
  std::unique_ptr<TRetEventoCTeCollection> procEventoCTe_;
  // Of the last answer, for the document update.
  std::string xmlProtCTe_;
  std::string idProtCTe_;
};

}  // namespace cte

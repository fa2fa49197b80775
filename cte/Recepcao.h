// The batch road of the CT-e: the reception of signed documents (a batch enviCTe answered by a
// receipt, or one CT-e OS answered at once with its protocol), the receipt polling that waits
// while the batch is processed and attaches each protocol to its document, and the single
// receipt query; with their requests and answer readers.
//
// Not thread-safe. The readers never raise. Waits go through the process's sleeper
// (rtl::GetSleeper), so tests run them without sleeping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cte/CTeWebServices.h"
#include "cte/Consulta.h"
#include "cte/RetornoCTe.h"
#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"

namespace cte {

class TConhecimentos;

// The largest request a reception sends, in characters.
constexpr size_t kMaxDadosRecepcao = 512000;

// A batch or receipt number that can name files and travel in the messages: 1 to 15 digits.
bool NumeroLoteValido(const std::string& numero);

// ---- reception ----

class TInfREC {
 public:
  std::string nRec;
  rtl::TDateTime dhRecbto = 0;
  int32_t tMed = 0;
};

// Reader of the batch receipt (retEnviCte): Leitor.Arquivo is the text.
class TretEnvCTe : public TRetornoCTe {
 public:
  bool LerXml();

  TInfREC infRec;
};

// What the three services of the batch road share: the layout version of the first loaded
// document and the address of its model, state and environment.
class TCTeServicoLote : public TCTeWebService {
 public:
  TCTeServicoLote(TZefoCTe& AOwner, TConhecimentos& AConhecimentos);

  // Environment and state of the answer; before a call, the configured ones.
  fiscal::TpcnTipoAmbiente TpAmb = fiscal::taProducao;
  int32_t cUF = 0;

 protected:
  void PrepararServico() override;
  // Raises EZefoCTeException "Ambiente do XML (tpAmb) é diferente do configurado no Componente
  // (Configuracoes.WebServices.Ambiente)" when the first document's environment differs.
  void DefinirURL() override;
  // TpAmb and cUF set to the configured ones, when the service is tied to a configuration.
  void AplicarAmbienteConfigurado();

  TConhecimentos& FConhecimentos;
  fiscal::TVersaoCTe FVersaoDF = fiscal::ve300;
};

class TCTeRecepcao : public TCTeServicoLote {
 public:
  TCTeRecepcao(TZefoCTe& AOwner, TConhecimentos& AConhecimentos);
  ~TCTeRecepcao() override;

  std::string ClassName() const override { return "TCTeRecepcao"; }
  void Clear() override;
  // The template's call; for a CT-e OS that counts as processed, the protocol then goes to the
  // document of its key, which is saved in its processed form. A digest that differs raises
  // EZefoCTeException "DigestValue do documento <key> não confere.".
  bool Executar() override;

  // Trimmed on reading; must be 1 to 15 digits when the request is made.
  std::string Lote() const;
  void SetLote(const std::string& value) { lote_ = value; }

  std::string Recibo;
  std::string versao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  rtl::TDateTime dhRecbto = 0;
  int32_t TMed = 0;
  TRetConsSitCTe& CTeRetornoOS() { return *cteRetornoOS_; }

 protected:
  void DefinirServicoEAction() override;
  void DefinirURL() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarTextoLog() override;
  std::string MontarPrefixoArquivo() override;

 private:
  bool OS() const;
  // Attaches the answer's protocol to the document it names and saves it; false when it names
  // no document of the call.
  bool AplicarProtocoloOS();
  // After a refusal as a duplicate of this very document (its earlier answer was lost): the
  // authority's protocol adopted through the consultation; true when it was.
  bool AdotarDuplicidadeOS();

  std::string lote_;
  std::unique_ptr<TretEnvCTe> retEnvCTe_;
  std::unique_ptr<TRetConsSitCTe> cteRetornoOS_;
};

// ---- receipt ----

// Writer of the receipt query.
class TConsReciCTe {
 public:
  bool GerarXML();

  fiscal::TGerador Gerador;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string nRec;
  std::string Versao;
};

class TProtCTeCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TProtCTeCollectionItem";
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  std::string chCTe;
  rtl::TDateTime dhRecbto = 0;
  std::string nProt;
  std::string digVal;
  int32_t cStat = 0;
  std::string xMotivo;
  // The whole protCTe element as it stood in the answer.
  std::string XMLprotCTe;
};
using TProtCTeCollection = fiscal::TCTeCollection<TProtCTeCollectionItem>;

// Reader of the receipt answer (retConsReciCTe): Leitor.Arquivo is the text.
class TRetConsReciCTe {
 public:
  // The protocols are read only for cStat 104.
  bool LerXML();

  fiscal::TLeitor Leitor;
  std::string versao;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  std::string nRec;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cUF = 0;
  int32_t cMsg = 0;
  std::string xMsg;
  TProtCTeCollection ProtCTe;
};

// Receipt polling of a received batch.
class TCTeRetRecepcao : public TCTeServicoLote {
 public:
  TCTeRetRecepcao(TZefoCTe& AOwner, TConhecimentos& AConhecimentos);
  ~TCTeRetRecepcao() override;

  std::string ClassName() const override { return "TCTeRetRecepcao"; }
  // Also empties the protocol fields that the earlier answer gave to the loaded documents.
  void Clear() override;
  // Waits AguardarConsultaRet, then asks while the batch is being processed (105), at most
  // Tentativas + 1 times, waiting max(IntervaloTentativas, 1000) between calls. True when the
  // batch was processed and at least one loaded document is confirmed.
  bool Executar() override;

  std::string versao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cMsg = 0;
  std::string xMsg;
  // Trimmed on reading.
  std::string Recibo;
  std::string Protocolo;
  std::string ChaveCTe;
  TRetConsReciCTe& CTeRetorno() { return *cteRetorno_; }

 protected:
  void DefinirServicoEAction() override;
  void DefinirURL() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  void EncerrarServico() override {}
  std::string MontarTextoLog() override;
  std::string MontarPrefixoArquivo() override;

 private:
  bool AplicarProtocolos();

  std::unique_ptr<TRetConsReciCTe> cteRetorno_;
};

// One receipt query, touching no document.
class TCTeRecibo : public TCTeServicoLote {
 public:
  TCTeRecibo(TZefoCTe& AOwner, TConhecimentos& AConhecimentos);
  ~TCTeRecibo() override;

  std::string ClassName() const override { return "TCTeRecibo"; }
  void Clear() override;

  std::string versao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  std::string xMsg;
  int32_t cMsg = 0;
  // Used as written.
  std::string Recibo;
  TRetConsReciCTe& CTeRetorno() { return *cteRetorno_; }

 protected:
  void DefinirServicoEAction() override;
  void DefinirURL() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarTextoLog() override;

 private:
  std::unique_ptr<TRetConsReciCTe> cteRetorno_;
};

}  // namespace cte

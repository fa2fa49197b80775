// Voiding a range of CT-e numbers (inutilização): the request writer inutCTe (which also reads a
// saved request or processed pair back), the answer reader retInutCTe and the service object
// that signs the request, sends it and keeps the processed pair procInutCTe.
// Not thread-safe: one call at a time on the component's thread.
#pragma once

#include <cstdint>
#include <string>

#include "cte/CTeWebServices.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "fiscal/Signature.h"
#include "platform/rtl/DateTime.h"

namespace cte {

// Reader of the answer (or of a processed pair): Leitor.Arquivo is the text to read.
class TRetInutCTe {
 public:
  // False when the text holds neither retInutCTe nor infInut, or a field does not read.
  bool LerXml();

  fiscal::TLeitor Leitor;
  std::string versao;
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  std::string xJust;
  int32_t cUF = 0;
  int32_t ano = 0;
  std::string CNPJ;
  int32_t Modelo = 0;
  int32_t Serie = 0;
  int32_t nCTIni = 0;
  int32_t nCTFin = 0;
  rtl::TDateTime dhRecbto = 0;
  std::string nProt;
};

// Writer of the request; reader of a saved request or processed pair.
class TinutCTe {
 public:
  // Builds ID and writes the request into Gerador.ArquivoFormatoXML; true when the writer
  // recorded no alert. A four-digit year above 2000 is kept reduced to two digits. A
  // justification given here is written without accents; one read from XML, as it was read.
  bool GerarXML();
  // Raises rtl::EInOutError when the file cannot be read.
  bool LerXML(const std::string& CaminhoArquivo);
  // The request's fields and signature, and the answer when the text has one, in place of
  // what an earlier text left; the answer reader's verdict (false for a text holding neither).
  bool LerXMLFromString(const std::string& AXML);

  fiscal::TGerador Gerador;
  fiscal::TLeitor Leitor;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  int32_t cUF = 0;
  int32_t ano = 0;
  std::string CNPJ;
  int32_t modelo = 0;
  int32_t serie = 0;
  int32_t nCTIni = 0;
  int32_t nCTFin = 0;
  std::string xJust;
  std::string ID;
  TRetInutCTe RetInutCTe;
  std::string Versao;
  fiscal::TSignature signature;

 private:
  // The justification as the last text read gave it: written again unchanged while xJust
  // still holds it, so that a request read is written as it was signed.
  std::string xJustLido_;
};

// Shortest and longest justification the authority accepts, in characters after trimming.
constexpr size_t kMinJustificativa = 15;
constexpr size_t kMaxJustificativa = 255;

class TCTeInutilizacao : public TCTeWebService {
 public:
  using TCTeWebService::TCTeWebService;

  std::string ClassName() const override { return "TCTeInutilizacao"; }
  // Outputs emptied; the inputs, ID, Protocolo and NomeArquivo keep their values.
  void Clear() override;

  // Trims the text; an empty one, one shorter than kMinJustificativa or one longer than
  // kMaxJustificativa characters is reported through LancarExcecao (raises unless the log
  // handler takes it). The trimmed text is kept in every case.
  void SetJustificativa(const std::string& value);

  // Refuses, before anything is signed or sent, a range the authority would refuse by its
  // layout: a year that is not two digits (a four-digit one above 2000 counts as its last two),
  // a series outside 0 to 999, a number outside 1 to 999999999, a last number below the first
  // and a justification outside kMinJustificativa to kMaxJustificativa characters. Reported
  // through LancarExcecao with Msg set to the text; false when the log handler takes it.
  bool Executar() override;
  const std::string& Justificativa() const { return justificativa_; }

  // "ID" and 39 digits, as written by the last call.
  std::string ID;
  std::string Protocolo;
  int32_t Modelo = 0;
  int32_t Serie = 0;
  std::string CNPJ;
  int32_t Ano = 0;
  int32_t NumeroInicial = 0;
  int32_t NumeroFinal = 0;
  std::string versao;
  fiscal::TpcnTipoAmbiente TpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cUF = 0;
  rtl::TDateTime dhRecbto = 0;
  // The processed pair (request and answer) after a 102 or 682 answer, and its file.
  std::string XML_procInutCTe;
  std::string NomeArquivo;

  // Folder of the inutilização files for today (by CNPJ when the configuration says so).
  std::string PastaInutilizacao();

 protected:
  // Raises EZefoCTeException "Modelo Inválido: " for a model other than 57 and 67.
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  void GravarEnvio() override;
  void GravarResposta() override;
  std::string MontarPrefixoArquivo() override;
  // True for 102; 682 also builds and saves the pair but answers false.
  bool TratarResposta() override;
  std::string MontarTextoLog() override;

 private:
  std::string justificativa_;
};

}  // namespace cte

// Distribution of documents to an interested party by NSU: the request distDFeInt, the answer
// retDistDFeInt with its compressed documents (docZip) unpacked and summarised, and the service
// object that asks the national environment and saves the processed documents it receives.
//
// The answer is hostile: its documents are unpacked under a size limit, and one is saved only
// under a name made of its own key or event identifier when that is exactly the digits the
// layout gives it. A document that cannot be read (bad Base64 or packing, above the limits, a
// malformed field) fails alone: it is reported with its failure, kept aside as received, and the
// other documents of the answer are read and saved. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cte/CTeWebServices.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"

namespace cte {

// Largest unpacked document of one docZip: a processed CT-e is bounded by the reception's
// 500 KB; a little room above it.
constexpr size_t kLimiteDocZip = 2u << 20;
// Most docZip groups read from one answer (the national service sends at most 50).
constexpr size_t kMaxDocZip = 100;
// Most unpacked bytes of all the documents of one answer together.
constexpr size_t kLimiteDistribuicao = 32u << 20;

class TDistDFeInt {
 public:
  // Writes the request (inside cteDadosMsg); true when the writer recorded no alert.
  bool GerarXML();

  fiscal::TGerador Gerador;
  std::string Versao;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  int32_t cUFAutor = 0;
  std::string CNPJCPF;
  std::string ultNSU;
  // When set, this one NSU is asked instead of everything after ultNSU.
  std::string NSU;
};

// Summary of a processed CT-e.
struct TresCTe {
  std::string chCTe;
  std::string CNPJCPF;
  std::string xNome;
  std::string IE;
  rtl::TDateTime dhEmi = 0;
  double vNF = 0;
  std::string digVal;
  rtl::TDateTime dhRecbto = 0;
  std::string nProt;
  fiscal::TSituacaoDFe cSitCTe = fiscal::snAutorizado;
};

struct TDetEventoCTe {
  std::string chCTe;
  fiscal::TpcteModal modal{};
  rtl::TDateTime dhEmi = 0;
  std::string nProt;
  rtl::TDateTime dhRecbto = 0;
};

struct TDetEventoEmit {
  std::string CNPJ;
  std::string IE;
  std::string xNome;
};

struct TprocEvento_DetEvento {
  std::string versao;
  std::string descEvento;
  std::string nProt;
  std::string xJust;
  TDetEventoCTe CTe;
  TDetEventoEmit emit;
};

struct TprocEvento_RetInfEvento {
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cOrgao = 0;
  int32_t cStat = 0;
  std::string xMotivo;
  std::string chCTe;
  fiscal::TpcnTpEvento tpEvento = fiscal::teCCe;
  std::string xEvento;
  int32_t nSeqEvento = 0;
  std::string CNPJDest;
  std::string emailDest;
  int32_t cOrgaoAutor = 0;
  rtl::TDateTime dhRegEvento = 0;
  std::string nProt;
};

struct TprocEvento {
  std::string Id;
  int32_t cOrgao = 0;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string CNPJ;
  std::string chCTe;
  rtl::TDateTime dhEvento = 0;
  // fiscal::teNaoConhecido for a code not in the event table, whose code is then kept in
  // codigoTpEvento (at most six characters; empty otherwise), or for an event naming no type.
  fiscal::TpcnTpEvento tpEvento = fiscal::teCCe;
  std::string codigoTpEvento;
  int32_t nSeqEvento = 0;
  std::string verEvento;
  TprocEvento_DetEvento detEvento;
  TprocEvento_RetInfEvento RetinfEvento;
};

struct TdocZipCollectionItem {
  std::string NSU;
  // schErro for a schema name that matches no known schema.
  fiscal::TSchemaCTe schema = fiscal::schErro;
  // The unpacked document: the bytes the server packed (UTF-8), unchanged.
  std::string InfZip;
  TresCTe resCTe;
  TprocEvento procEvento;
  // The processed CT-e or event with an XML declaration of UTF-8, in UTF-8 also when its author
  // wrote it in another encoding its own declaration named; empty for other documents.
  std::string XML;
  // Why the document could not be read; empty when it was. A document that failed keeps no XML
  // nor summary, only its docZip element as received in Bruto.
  std::string Erro;
  std::string Bruto;
};

class TdocZipCollection {
 public:
  TdocZipCollectionItem& Add() { return itens_.emplace_back(); }
  TdocZipCollectionItem& Items(size_t i) { return itens_.at(i); }
  const TdocZipCollectionItem& Items(size_t i) const { return itens_.at(i); }
  size_t Count() const { return itens_.size(); }

 private:
  std::vector<TdocZipCollectionItem> itens_;
};

class TRetDistDFeInt {
 public:
  // Reads Leitor.Arquivo: false without retDistDFeInt. A malformed field of the answer's own
  // raises rtl::Exception with the failure's text. A document that cannot be read (a malformed
  // field, a Base64 or unpacking failure, above kLimiteDocZip, or past kLimiteDistribuicao for
  // the documents together) is an item with its Erro and its docZip element in Bruto; the
  // reading goes on with the next one. At most kMaxDocZip documents are read.
  bool LerXml();
  // The ultNSU to ask next after an answer to a request by ultNSU of UltNSUPedido, as 15
  // digits: the answer's ultNSU when it succeeded (137, 138) with every document it carries
  // read or reported; when documents were left unread past kMaxDocZip, the NSU of the last one
  // read. Never before UltNSUPedido: a failed answer, a missing or malformed ultNSU, or one that
  // goes backwards leave it there.
  std::string NSUSeguinte(const std::string& UltNSUPedido) const;
  // Whether to ask again after UltNSUPedido: the answer found documents (138), the NSU moved on
  // and maxNSU says there are more. An answer that does not move the NSU ends the asking.
  bool HaMais(const std::string& UltNSUPedido) const;
  // Raises rtl::EInOutError when the file cannot be read.
  bool LerXMLFromFile(const std::string& CaminhoArquivo);

  fiscal::TLeitor Leitor;
  std::string versao;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  rtl::TDateTime dhResp = 0;
  std::string ultNSU;
  std::string maxNSU;
  std::string XML;
  TdocZipCollection docZip;

 private:
  // Documents of the answer left unread past kMaxDocZip.
  bool cortado_ = false;
};

// The file name under which a distributed document may be saved: its 44-digit key followed by
// "-cte.xml" for a processed CT-e, the digits of an "ID" and 52 digits identifier followed by
// "-procEventoCTe.xml" for a processed event; empty for anything else (the document then stays
// unsaved, in the answer only).
std::string NomeArquivoDistribuicao(const TdocZipCollectionItem& item);
// The file name under which a document that could not be read is kept as received: its NSU as
// 15 digits followed by "-docZip.xml"; empty for a read document or an NSU that is not 1 to 15
// digits.
std::string NomeArquivoDistribuicaoErro(const TdocZipCollectionItem& item);

class TDistribuicaoDFe : public TCTeWebService {
 public:
  using TCTeWebService::TCTeWebService;

  std::string ClassName() const override { return "TDistribuicaoDFe"; }
  void Clear() override;

  int32_t cUFAutor = 0;
  std::string CNPJCPF;
  std::string ultNSU;
  std::string NSU;
  TRetDistDFeInt& retDistDFeInt() const { return *retDistDFeInt_; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  // Saves each processed CT-e and event under NomeArquivoDistribuicao, and each document that
  // could not be read as its docZip element under NomeArquivoDistribuicaoErro in the download
  // folder, naming them in Msg; true for 137 and 138.
  bool TratarResposta() override;
  std::string MontarTextoLog() override;
  std::string MontarTextoErro(const std::exception& E) override;

 private:
  std::unique_ptr<TRetDistDFeInt> retDistDFeInt_ = std::make_unique<TRetDistDFeInt>();
};

}  // namespace cte

// The taxpayer-registry query, shared with the NF-e family: its request ConsCad (NF-e
// namespace), its answer retConsCad with the registration entries, and the service object that
// sends it in an envelope with the NF-e header and body elements.
// Not thread-safe: one call at a time on the component's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cte/CTeWebServices.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"

namespace cte {

// One registration entry of the answer.
struct TInfCadCollectionItem {
  std::string IE;
  std::string CNPJ;
  std::string CPF;
  std::string UF;
  int32_t cSit = 0;
  int32_t indCredNFe = 0;
  int32_t indCredCTe = 0;
  std::string xNome;
  std::string xFant;
  std::string xRegApur;
  int32_t CNAE = 0;
  rtl::TDateTime dIniAtiv = 0;
  rtl::TDateTime dUltSit = 0;
  rtl::TDateTime dBaixa = 0;
  std::string IEUnica;
  std::string IEAtual;
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int32_t cMun = 0;
  std::string xMun;
  int32_t CEP = 0;
};

// Owned list of entries; copying copies the items.
class TInfCadCollection {
 public:
  TInfCadCollectionItem& Add() { return itens_.emplace_back(); }
  TInfCadCollectionItem& Items(size_t i) { return itens_.at(i); }
  const TInfCadCollectionItem& Items(size_t i) const { return itens_.at(i); }
  size_t Count() const { return itens_.size(); }
  void Clear() { itens_.clear(); }

 private:
  std::vector<TInfCadCollectionItem> itens_;
};

// Writer of the request.
class TConsCad {
 public:
  // True when the writer recorded no alert. Writes one identification: IE, else CNPJ, else CPF.
  bool GerarXML();

  fiscal::TGerador Gerador;
  std::string UF;
  std::string IE;
  std::string CNPJ;
  std::string CPF;
  std::string Versao;
};

// Reader of the answer: Leitor.Arquivo is the text to read.
class TRetConsCad {
 public:
  // False without infCons or when a field does not read. A successful read holds at least one
  // entry (an empty one when the answer has none).
  bool LerXML();

  fiscal::TLeitor Leitor;
  std::string versao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  std::string UF;
  std::string IE;
  std::string CNPJ;
  std::string CPF;
  rtl::TDateTime dhCons = 0;
  int32_t cUF = 0;
  TInfCadCollection InfCad;
};

// Most entries read from one answer: a registry answer lists the establishments of one
// taxpayer, a few hundred at most; anything beyond is not read.
constexpr size_t kMaxInfCad = 1000;

class TCTeConsultaCadastro : public TCTeWebService {
 public:
  using TCTeWebService::TCTeWebService;

  std::string ClassName() const override { return "TCTeConsultaCadastro"; }
  void Clear() override;

  // Setting one non-empty identification empties the other two.
  void SetIE(const std::string& value);
  void SetCNPJ(const std::string& value);
  void SetCPF(const std::string& value);
  const std::string& IE() const { return ie_; }
  const std::string& CNPJ() const { return cnpj_; }
  const std::string& CPF() const { return cpf_; }

  std::string versao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  rtl::TDateTime DhCons = 0;
  int32_t cUF = 0;
  // State whose registry is asked; the configured one when empty (and then kept).
  std::string UF;
  TRetConsCad& RetConsCad() const { return *retConsCad_; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  void MontarEnvelopeSoap() override;
  // The state code of UF; 0 for an abbreviation outside the state table.
  std::string MontarUFSoap() override;
  bool TratarResposta() override;
  std::string MontarTextoLog() override;

 private:
  std::string ie_, cnpj_, cpf_;
  std::unique_ptr<TRetConsCad> retConsCad_ = std::make_unique<TRetConsCad>();
};

}  // namespace cte

// Requests to the payment validator reached through the file-exchange channel (component "VFP-e"
// in the command documents) and the validator's answers.
//
// Requests are plain values; AsXMLString writes one as a command document (text normalised
// through the 8-bit code page, the writer's alerts not consulted). Answers keep the text last
// assigned to XML and the fields read from it. Texts are UTF-8.
#pragma once

#include <string>

#include "dfe/ZefoIntegradorResposta.h"

namespace dfe {

// The validator access key with which ValorTotalVenda travels as "12,5" instead of "12.50".
inline constexpr const char* kChaveAcessoValidadorFixa = "7B41A0C2-9D5E-4F17-A3B8-06E2D4C9F5A1";

// ---- requests ----

class TEnviarPagamento {
 public:
  // Leaves the three flags, CodigoMoeda and OrigemPagamento as they are.
  void Clear();
  std::string AsXMLString() const;
  // Reads a flat document (one element per field) into the request. Raises rtl::EConvertError
  // when identificador is absent or not a number.
  void SetAsXMLString(const std::string& value);

  int Identificador = 0;
  std::string ChaveAcessoValidador;
  std::string ChaveRequisicao;
  std::string Estabelecimento;
  std::string SerialPOS;
  std::string CNPJ;
  double IcmsBase = 0;
  double ValorTotalVenda = 0;
  bool HabilitarMultiplosPagamentos = false;
  bool HabilitarControleAntiFraude = false;
  std::string CodigoMoeda;
  bool EmitirCupomNFCE = false;
  std::string OrigemPagamento;
};

class TStatusPagamento {
 public:
  void Clear() { *this = TStatusPagamento{}; }
  std::string AsXMLString() const;

  int Identificador = 0;
  std::string ChaveAcessoValidador;
  std::string CodigoAutorizacao;
  std::string Bin;
  std::string DonoCartao;
  std::string DataExpiracao;
  std::string InstituicaoFinanceira;
  int Parcelas = 0;
  std::string CodigoPagamento;
  double ValorPagamento = 0;
  int IDFila = 0;
  std::string Tipo;
  int UltimosQuatroDigitos = 0;
};

class TVerificarStatusValidador {
 public:
  void Clear() { *this = TVerificarStatusValidador{}; }
  std::string AsXMLString() const;

  int Identificador = 0;
  std::string ChaveAcessoValidador;
  int IDFila = 0;
  std::string CNPJ;
};

class TRespostaFiscal {
 public:
  void Clear() { *this = TRespostaFiscal{}; }
  std::string AsXMLString() const;

  int Identificador = 0;
  std::string ChaveAcessoValidador;
  int IDFila = 0;
  std::string ChaveAcesso;
  std::string Nsu;
  std::string NumerodeAprovacao;
  std::string Bandeira;
  std::string Adquirente;
  std::string CNPJ;
  std::string ImpressaoFiscal;
  std::string NumeroDocumento;
};

// ---- answers ----

// What every answer shares: the header and the text last assigned. Assigning XML keeps the
// text and reads it into the fields (absent elements give empty texts and 0).
class TRespostaIntegradorBase {
 public:
  virtual ~TRespostaIntegradorBase() = default;
  const std::string& XML() const { return xml_; }
  void SetXML(std::string value);
  void SetAsXMLString(std::string value) { SetXML(std::move(value)); }
  // The header and the own fields; XML stays.
  virtual void Clear() { IntegradorResposta.Clear(); }

  TIntegradorResposta IntegradorResposta;

 protected:
  TRespostaIntegradorBase() = default;
  virtual void Ler() = 0;

 private:
  std::string xml_;
};

class TRespostaPagamento : public TRespostaIntegradorBase {
 public:
  void Clear() override;

  int IDPagamento = 0;
  std::string Mensagem;
  std::string StatusPagamento;

 protected:
  void Ler() override;
};

class TRespostaStatusPagamento : public TRespostaIntegradorBase {
 public:
  void Clear() override;

  std::string Retorno;

 protected:
  void Ler() override;
};

class TRespostaVerificarStatusValidador : public TRespostaIntegradorBase {
 public:
  void Clear() override;

  std::string CodigoAutorizacao;
  std::string Bin;
  std::string DonoCartao;
  std::string DataExpiracao;
  std::string InstituicaoFinanceira;
  int Parcelas = 0;
  int UltimosQuatroDigitos = 0;
  std::string CodigoPagamento;
  double ValorPagamento = 0;
  int IDFila = 0;
  std::string Tipo;

 protected:
  void Ler() override;
};

class TRetornoRespostaFiscal : public TRespostaIntegradorBase {
 public:
  void Clear() override;

  std::string IdRespostaFiscal;

 protected:
  void Ler() override;
};

}  // namespace dfe

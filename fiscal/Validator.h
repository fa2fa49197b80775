// Checks and display forms of Brazilian document numbers (CPF, CNPJ, state registration, CEP,
// PIS, GTIN, RENAVAM, CNH, ...), and the weighted-sum check-digit calculator.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fiscal/Component.h"

namespace fiscal {

// Kinds of document; the order is the one settings store.
enum TZefoValTipoDocto {
  docCPF,
  docCNPJ,
  docUF,
  docInscEst,
  docNumCheque,
  docPIS,
  docCEP,
  docCartaoCredito,
  docSuframa,
  docGTIN,
  docRenavam,
  docEmail,
  docCNH
};

enum TZefoCalcDigFormula { frModulo11, frModulo10PIS, frModulo10 };

using TZefoValidadorMsg = std::function<void(const std::string& Mensagem)>;

// Weighted-sum check digit: weights run from the last character towards the first, cycling
// between MultiplicadorInicial and MultiplicadorFinal (descending when Final < Inicial).
class TZefoCalcDigito {
 public:
  int MultiplicadorInicial = 2;
  int MultiplicadorFinal = 9;
  int MultiplicadorAtual = 0;  // first weight instead of Inicial, when within the range
  TZefoCalcDigFormula FormulaDigito = frModulo11;
  std::string Documento;  // non-digit characters weigh as 0
  int DigitoFinal = 0;
  long long SomaDigitos = 0;
  int ModuloFinal = 0;

  // Weights 2..9, modulus 11.
  void CalculoPadrao();
  void Calcular();
};

class TZefoValidador : public TZefoComponent {
 public:
  TZefoValidador();
  ~TZefoValidador() override;

  TZefoValTipoDocto TipoDocto = docCPF;
  const std::string& Documento() const { return FDocumento; }
  // A new value resets the last result until the next Validar.
  void SetDocumento(const std::string& value);
  std::string Complemento;  // the UF for docInscEst and docCEP
  bool ExibeDigitoCorreto = false;
  std::string IgnorarChar = "./-";
  bool AjustarTamanho = false;
  bool PermiteVazio = false;
  bool RaiseExcept = false;
  TZefoValidadorMsg OnMsgErro;

  const std::string& MsgErro() const { return FMsgErro; }
  const std::string& DoctoValidado() const { return FDoctoValidado; }
  const std::string& DigitoCalculado() const { return FDigitoCalculado; }
  TZefoCalcDigito& Modulo() { return *FModulo; }

  std::string LimparDocumento() const;
  // True when the document is valid; otherwise MsgErro holds why, OnMsgErro is told and, with
  // RaiseExcept, rtl::Exception is raised with the message.
  bool Validar();
  std::string Formatar() const;

 private:
  void Preencher(size_t tamanho);
  void ValidarCPF();
  void ValidarCNPJ();
  void ValidarUF();
  void ValidarInscEst();
  void ValidarNumCheque();
  void ValidarPIS();
  void ValidarCEP();
  void ValidarCartaoCredito();
  void ValidarSuframa();
  void ValidarGTIN();
  void ValidarRenavam();
  void ValidarEmail();
  void ValidarCNH();

  std::string FDocumento;
  std::string FMsgErro;
  std::string FDoctoValidado;
  std::string FDigitoCalculado;
  std::unique_ptr<TZefoCalcDigito> FModulo;
};

// Empty text when valid, else the validator's message (an empty document is not valid).
std::string MensagemValidacaoCPF(const std::string& documento);
std::string MensagemValidacaoCNPJ(const std::string& documento);
std::string MensagemValidacaoIE(const std::string& documento, const std::string& uf);

// Modulus-11 check digit of `documento` with weights from `pesoInicial` to `pesoFinal`.
std::string DigitoModulo11(const std::string& documento, int pesoInicial, int pesoFinal);
// Check digit of a GTIN body (every character but the check digit).
int DigitoGTIN(std::string_view corpo);

// Display forms.
std::string MascararCPF(std::string_view texto);
std::string MascararCNPJ(std::string_view texto);
std::string MascararCNPJOuCPF(std::string_view texto);
std::string MascararIE(std::string_view ie, std::string_view uf);
std::string MascaraIEDaUF(std::string_view ie, std::string_view uf);
std::string MascararCheque(std::string_view texto);
std::string MascararPIS(std::string_view texto);
std::string MascararCEP(std::string_view texto);
std::string MascararCEPNumero(long long cep);
std::string MascararTelefone(std::string_view telefone, std::string_view dddPadrao);
// Fills each '*' of `mascara` from the right with the trimmed text's characters, taken from its
// right end; '*' places left over get '0', text beyond the '*' count is dropped from the left.
std::string AplicarMascara(std::string_view texto, std::string_view mascara);

}  // namespace fiscal

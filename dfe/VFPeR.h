// Readers of the payment validator's documents. Each keeps its model object (not owned) and reads
// the text put in Leitor.Arquivo by element name, anywhere in the text; absent elements give
// empty texts and 0. Answer readers also read the answer's header.
#pragma once

#include "dfe/VFPe.h"
#include "fiscal/Leitor.h"

namespace dfe {

// Reads a flat request, one element per field: identificador, chaveAcessoValidador,
// chaveRequisicao, Estabelecimento, CNPJ, SerialPOS, IcmsBase and ValorTotalVenda.
class TEnviarPagamentoR {
 public:
  explicit TEnviarPagamentoR(TEnviarPagamento& AModelo) : modelo_(AModelo) {}
  // Raises rtl::EConvertError when identificador is absent or not a number.
  bool LerXml();
  fiscal::TLeitor Leitor;

 private:
  TEnviarPagamento& modelo_;
};

template <class TResposta>
class TRespostaR {
 public:
  explicit TRespostaR(TResposta& AModelo) : modelo_(AModelo) {}
  bool LerXml();
  fiscal::TLeitor Leitor;

 private:
  TResposta& modelo_;
};

using TRespostaPagamentoR = TRespostaR<TRespostaPagamento>;
using TRespostaStatusPagamentoR = TRespostaR<TRespostaStatusPagamento>;
using TRespostaVerificarStatusValidadorR = TRespostaR<TRespostaVerificarStatusValidador>;
// A text holding neither "retorno" nor "Integrador" (any case) is taken whole as the answer's
// identifier.
using TRetornoRespostaFiscalR = TRespostaR<TRetornoRespostaFiscal>;

extern template class TRespostaR<TRespostaPagamento>;
extern template class TRespostaR<TRespostaStatusPagamento>;
extern template class TRespostaR<TRespostaVerificarStatusValidador>;
extern template class TRespostaR<TRetornoRespostaFiscal>;

}  // namespace dfe

/*
 * Turns the validator's requests into command text and its answers into fields. A request goes
 * through a writer and then the code page conversion. An answer keeps its text first, then its Ler
 * hands that text to the reader, which clears the object and fills it again.
 */
#include "dfe/VFPe.h"

#include "dfe/VFPeR.h"
#include "dfe/VFPeW.h"
#include "fiscal/CodePageUtil.h"

namespace dfe {

namespace {

// The command text as the channel carries it: through the 8-bit code page, not indented.
template <class TRequisicao>
std::string Escrever(const TRequisicao& requisicao) {
  // The writer refers to the request, and the indentation option has to be set before GerarXml
  // builds the text.
  TRequisicaoW<TRequisicao> w(requisicao);
  w.Opcoes().IdentarXML = false;
  w.GerarXml();
  return fiscal::NormalizarParaAnsi(w.Gerador.ArquivoFormatoXML);
}

template <class TResposta>
void LerTexto(TResposta& resposta, const std::string& xml) {
  // The xml argument is the answer's own stored text; it stays intact while LerXml clears the
  // answer, because Clear leaves XML alone.
  TRespostaR<TResposta> r(resposta);
  r.Leitor.Arquivo = xml;
  r.LerXml();
}

}  // namespace

void TEnviarPagamento::Clear() {
  Identificador = 0;
  ChaveAcessoValidador.clear();
  ChaveRequisicao.clear();
  Estabelecimento.clear();
  SerialPOS.clear();
  CNPJ.clear();
  IcmsBase = 0;
  ValorTotalVenda = 0;
}

std::string TEnviarPagamento::AsXMLString() const {
  return Escrever(*this);
}

// The reader clears the request first, but the flags, CodigoMoeda and OrigemPagamento keep their
// earlier values, as neither Clear nor the reader touches them.
void TEnviarPagamento::SetAsXMLString(const std::string& value) {
  TEnviarPagamentoR r(*this);
  r.Leitor.Arquivo = value;
  r.LerXml();
}

std::string TStatusPagamento::AsXMLString() const {
  return Escrever(*this);
}
std::string TVerificarStatusValidador::AsXMLString() const {
  return Escrever(*this);
}
std::string TRespostaFiscal::AsXMLString() const {
  return Escrever(*this);
}

void TRespostaIntegradorBase::SetXML(std::string value) {
  // Stored before Ler, which takes its input from XML().
  xml_ = std::move(value);
  Ler();
}

void TRespostaPagamento::Clear() {
  // The base call resets the shared header; without it, an answer read without a header would show
  // the previous one.
  TRespostaIntegradorBase::Clear();
  IDPagamento = 0;
  Mensagem.clear();
  StatusPagamento.clear();
}

void TRespostaPagamento::Ler() {
  LerTexto(*this, XML());
}

void TRespostaStatusPagamento::Clear() {
  TRespostaIntegradorBase::Clear();
  Retorno.clear();
}

void TRespostaStatusPagamento::Ler() {
  LerTexto(*this, XML());
}

void TRespostaVerificarStatusValidador::Clear() {
  TRespostaIntegradorBase::Clear();
  CodigoAutorizacao.clear();
  Bin.clear();
  DonoCartao.clear();
  DataExpiracao.clear();
  InstituicaoFinanceira.clear();
  Parcelas = 0;
  UltimosQuatroDigitos = 0;
  CodigoPagamento.clear();
  ValorPagamento = 0;
  IDFila = 0;
  Tipo.clear();
}

void TRespostaVerificarStatusValidador::Ler() {
  LerTexto(*this, XML());
}

void TRetornoRespostaFiscal::Clear() {
  TRespostaIntegradorBase::Clear();
  IdRespostaFiscal.clear();
}

void TRetornoRespostaFiscal::Ler() {
  LerTexto(*this, XML());
}

}  // namespace dfe

/*
 * Fills the model objects from the text in Leitor.Arquivo, which the caller sets before LerXml. A
 * flat request is read directly. An answer first loses its XML comments, then the LerCampos
 * overload for its type reads the own fields and its result decides whether the shared header is
 * read too.
 */
#include "dfe/VFPeR.h"

#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::tcDe2;
using fiscal::tcInt;
using fiscal::tcStr;

namespace {

std::string Texto(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(tcStr, tag).AsString();
}
int Inteiro(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(tcInt, tag).AsInteger();
}

// Each reads its fields and says whether the answer's header follows.
bool LerCampos(fiscal::TLeitor& l, TRespostaPagamento& r) {
  r.IDPagamento = Inteiro(l, "IDPagamento");
  r.Mensagem = Texto(l, "Mensagem");
  r.StatusPagamento = Texto(l, "StatusPagamento");
  return true;
}

bool LerCampos(fiscal::TLeitor& l, TRespostaStatusPagamento& r) {
  r.Retorno = Texto(l, "retorno");
  return true;
}

bool LerCampos(fiscal::TLeitor& l, TRespostaVerificarStatusValidador& r) {
  r.CodigoAutorizacao = Texto(l, "CodigoAutorizacao");
  r.Bin = Texto(l, "Bin");
  r.DonoCartao = Texto(l, "DonoCartao");
  r.DataExpiracao = Texto(l, "DataExpiracao");
  r.InstituicaoFinanceira = Texto(l, "InstituicaoFinanceira");
  r.Parcelas = Inteiro(l, "Parcelas");
  r.UltimosQuatroDigitos = Inteiro(l, "UltimosQuatroDigitos");
  r.CodigoPagamento = Texto(l, "CodigoPagamento");
  r.ValorPagamento = l.rCampo(tcDe2, "ValorPagamento").AsDouble();
  r.IDFila = Inteiro(l, "idFila");
  r.Tipo = Texto(l, "Tipo");
  return true;
}

// "12345" alone becomes the identifier and returns false, so no header is looked for;
// "<retorno>12345</retorno>" gives the same identifier through the element and returns true. The
// caller has already removed comments, so a word inside one doesn't count.
bool LerCampos(fiscal::TLeitor& l, TRetornoRespostaFiscal& r) {
  // The validator may answer with the bare identifier.
  const std::string maiusculo = rtl::UpperCase(l.Arquivo);
  // Compared in upper case so that the spelling of the tags doesn't matter; the identifier itself
  // is taken from the unchanged text.
  if (maiusculo.find("RETORNO") == std::string::npos &&
      maiusculo.find("INTEGRADOR") == std::string::npos) {
    r.IdRespostaFiscal = l.Arquivo;
    return false;
  }
  r.IdRespostaFiscal = Texto(l, "retorno");
  return true;
}

}  // namespace

bool TEnviarPagamentoR::LerXml() {
  // The whole document is the group searched, so the fields are found by name without entering a
  // parent element.
  Leitor.Grupo = Leitor.Arquivo;
  // Runs before the identifier is converted, so if that raises, the request is left cleared rather
  // than with its old values.
  modelo_.Clear();
  // Read as text and then converted, unlike Inteiro, so that an absent identifier raises instead
  // of passing as 0.
  modelo_.Identificador = rtl::Variant(Texto(Leitor, "identificador")).AsInteger();
  modelo_.ChaveAcessoValidador = Texto(Leitor, "chaveAcessoValidador");
  modelo_.ChaveRequisicao = Texto(Leitor, "chaveRequisicao");
  modelo_.Estabelecimento = Texto(Leitor, "Estabelecimento");
  modelo_.CNPJ = Texto(Leitor, "CNPJ");
  modelo_.SerialPOS = Texto(Leitor, "SerialPOS");
  modelo_.IcmsBase = Leitor.rCampo(tcDe2, "IcmsBase").AsDouble();
  modelo_.ValorTotalVenda = Leitor.rCampo(tcDe2, "ValorTotalVenda").AsDouble();
  return true;
}

template <class TResposta>
bool TRespostaR<TResposta>::LerXml() {
  // A comment is no content, though an element commented out inside one is a tag to the reader.
  Leitor.Arquivo = fiscal::SemComentariosXML(Leitor.Arquivo);
  Leitor.Grupo = Leitor.Arquivo;
  modelo_.Clear();
  // The header is read only when LerCampos returns true; otherwise it stays as Clear left it.
  if (LerCampos(Leitor, modelo_)) modelo_.IntegradorResposta.LerResposta(Leitor.Arquivo);
  return true;
}

// The template body lives in this file, so a new answer type needs a LerCampos overload, a line
// here and the matching extern line in the header.
template class TRespostaR<TRespostaPagamento>;
template class TRespostaR<TRespostaStatusPagamento>;
template class TRespostaR<TRespostaVerificarStatusValidador>;
template class TRespostaR<TRetornoRespostaFiscal>;

}  // namespace dfe

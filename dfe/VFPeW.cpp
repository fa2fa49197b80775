/*
 * Writes the validator's requests as command documents. For a request type, the overloads of
 * NomeMetodo and Parametros give the method name and the ordered parameter list, and
 * GerarRequisicao puts them into the common frame: identifier, component, method, constructor with
 * the access key, then parameters. The helper classes all write to the same generator, so the
 * order of their calls is the order of the document, and a group opened by one call must be closed
 * by a later one.
 */
#include "dfe/VFPeW.h"

#include <vector>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::tcBoolStr;
using fiscal::tcDe2;
using fiscal::tcInt;
using fiscal::tcStr;

namespace {

// An attribute value as XML needs it: a name holding a quote or markup must not break the frame.
std::string Atributo(const std::string& nome, const std::string& valor) {
  // Built in one pass over the original characters, so the ampersand of an inserted entity isn't
  // escaped again: A"B as Nome gives Nome="A&quot;B".
  std::string r = nome + "=\"";
  for (char c : valor) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r + "\"";
}

// One name and value pair of the method; tipo selects how the generator formats valor.
struct TParametroRequisicao {
  const char* nome;
  fiscal::TpcnTipoCampo tipo;
  rtl::Variant valor;
};

// The frame shared by the validator's requests: component "VFP-e", the constructor parameter
// with the validator key, then the method's parameters in order.
bool GerarRequisicao(fiscal::TGerador& g, int identificador, const std::string& chave,
                     const char* metodo, const std::vector<TParametroRequisicao>& parametros) {
  // Empties what an earlier run left in the generator, so that the text doesn't accumulate and the
  // alert count returned below concerns this request alone.
  g.ArquivoFormatoXML.clear();
  g.ArquivoFormatoTXT.clear();
  g.ListaDeAlertas.Clear();
  TMetodo m(g);
  // Keeps GerarMetodo from opening "Parametros", because the constructor has to come between the
  // method's start and that group. The group is opened by hand after the constructor.
  m.AdicionarParametros = false;
  m.GerarMetodo(identificador, "VFP-e", metodo);
  TConstrutor(g).GerarConstructor("chaveAcessoValidador", chave);
  g.wGrupo("Parametros");
  TParametro p(g);
  for (const TParametroRequisicao& item : parametros)
    p.GerarParametro(item.nome, item.valor, item.tipo);
  // Switched back on so that FinalizarMetodo closes the "Parametros" group opened by hand above;
  // left off, the group would stay open.
  m.AdicionarParametros = true;
  m.FinalizarMetodo();
  // False means the generator recorded alerts; the text has been produced all the same.
  return g.ListaDeAlertas.Count() == 0;
}

std::vector<TParametroRequisicao> Parametros(const TEnviarPagamento& r) {
  // The fixed key's validator reads the total in the general form with a decimal comma.
  TParametroRequisicao total{"ValorTotalVenda", tcDe2, r.ValorTotalVenda};
  // A total of 12.5 goes as the text "12,5" for this key and as "12.50" for others. The type
  // changes to tcStr along with the value, so the generator doesn't format it as a number again.
  if (r.ChaveAcessoValidador == kChaveAcessoValidadorFixa)
    total = {"ValorTotalVenda", tcStr, fiscal::NumeroParaTexto(r.ValorTotalVenda, ',')};
  // The list order is the order in the document. Identificador and ChaveAcessoValidador are left
  // out because the frame carries them.
  return {{"ChaveRequisicao", tcStr, r.ChaveRequisicao},
          {"Estabelecimento", tcStr, r.Estabelecimento},
          {"SerialPos", tcStr, r.SerialPOS},
          {"Cnpj", tcStr, r.CNPJ},
          {"IcmsBase", tcDe2, r.IcmsBase},
          total,
          {"HabilitarMultiplosPagamentos", tcBoolStr, r.HabilitarMultiplosPagamentos},
          {"HabilitarControleAntiFraude", tcBoolStr, r.HabilitarControleAntiFraude},
          {"CodigoMoeda", tcStr, r.CodigoMoeda},
          {"EmitirCupomNFCE", tcBoolStr, r.EmitirCupomNFCE},
          {"OrigemPagamento", tcStr, r.OrigemPagamento}};
}

std::vector<TParametroRequisicao> Parametros(const TStatusPagamento& r) {
  return {{"CodigoAutorizacao", tcStr, r.CodigoAutorizacao},
          {"Bin", tcStr, r.Bin},
          {"DonoCartao", tcStr, r.DonoCartao},
          {"DataExpiracao", tcStr, r.DataExpiracao},
          {"InstituicaoFinanceira", tcStr, r.InstituicaoFinanceira},
          {"Parcelas", tcInt, r.Parcelas},
          {"CodigoPagamento", tcStr, r.CodigoPagamento},
          {"ValorPagamento", tcDe2, r.ValorPagamento},
          {"idFila", tcInt, r.IDFila},
          {"Tipo", tcStr, r.Tipo},
          {"UltimosQuatroDigitos", tcInt, r.UltimosQuatroDigitos}};
}

std::vector<TParametroRequisicao> Parametros(const TVerificarStatusValidador& r) {
  // Parameter names belong to the method: the CNPJ is "cnpj" here, "Cnpj" when sending a payment
  // and "CNPJ" in the fiscal answer, so they can't be shared between the lists.
  return {{"idFila", tcInt, r.IDFila}, {"cnpj", tcStr, r.CNPJ}};
}

std::vector<TParametroRequisicao> Parametros(const TRespostaFiscal& r) {
  return {{"idFila", tcInt, r.IDFila},
          {"ChaveAcesso", tcStr, r.ChaveAcesso},
          {"Nsu", tcStr, r.Nsu},
          {"NumerodeAprovacao", tcStr, r.NumerodeAprovacao},
          {"Bandeira", tcStr, r.Bandeira},
          {"Adquirente", tcStr, r.Adquirente},
          {"CNPJ", tcStr, r.CNPJ},
          {"ImpressaoFiscal", tcStr, r.ImpressaoFiscal},
          {"NumeroDocumento", tcStr, r.NumeroDocumento}};
}

const char* NomeMetodo(const TEnviarPagamento&) {
  return "EnviarPagamento";
}
// The one method name that isn't simply the class name without its T.
const char* NomeMetodo(const TStatusPagamento&) {
  return "EnviarStatusPagamento";
}
const char* NomeMetodo(const TVerificarStatusValidador&) {
  return "VerificarStatusValidador";
}
const char* NomeMetodo(const TRespostaFiscal&) {
  return "RespostaFiscal";
}

}  // namespace

// Writes the identifier as a closed group and leaves "Integrador", "Componente" and "Metodo" open,
// plus "Parametros" when AdicionarParametros is set. FinalizarMetodo must follow once the content
// is written.
void TMetodo::GerarMetodo(int Valor, const std::string& Componente, const std::string& Metodo) {
  gerador_.wGrupo("Integrador");
  gerador_.wGrupo("Identificador");
  gerador_.wCampo(tcStr, "", "Valor", 1, 99, 1, rtl::IntToStr(Valor), "Valor do Identificador");
  gerador_.wGrupo("/Identificador");
  // The attribute goes only into the opening call; the closing call uses the bare group name.
  gerador_.wGrupo("Componente " + Atributo("Nome", Componente));
  gerador_.wGrupo("Metodo " + Atributo("Nome", Metodo));
  if (AdicionarParametros) gerador_.wGrupo("Parametros");
}

void TMetodo::FinalizarMetodo() {
  // Closes in the reverse order of opening. AdicionarParametros must tell whether a "Parametros"
  // group is open at this moment, whoever opened it.
  if (AdicionarParametros) gerador_.wGrupo("/Parametros");
  gerador_.wGrupo("/Metodo");
  gerador_.wGrupo("/Componente");
  gerador_.wGrupo("/Integrador");
}

// Tipo and ParseTextoXML apply to the value alone; the name is written as plain text. The
// enclosing "Parametros" group must already be open.
void TParametro::GerarParametro(const std::string& Nome, const rtl::Variant& Valor,
                                fiscal::TpcnTipoCampo Tipo, bool ParseTextoXML) {
  gerador_.wGrupo("Parametro");
  gerador_.wCampo(tcStr, "", "Nome", 1, 99, 1, Nome, "Nome do Parâmetro");
  gerador_.wCampo(Tipo, "", "Valor", 1, 99, 1, Valor, "Valor do Parâmetro", ParseTextoXML);
  gerador_.wGrupo("/Parametro");
}

// Opens and closes its own "Parametros" group, separate from the method's, so it is complete after
// one call.
void TConstrutor::GerarConstructor(const std::string& Nome, const std::string& Valor) {
  gerador_.wGrupo("Construtor");
  gerador_.wGrupo("Parametros");
  gerador_.wGrupo("Parametro");
  gerador_.wCampo(tcStr, "", "Nome", 1, 99, 1, Nome, "Nome do Construtor");
  gerador_.wCampo(tcStr, "", "Valor", 1, 99, 1, Valor, "Valor do Construtor");
  gerador_.wGrupo("/Parametro");
  gerador_.wGrupo("/Parametros");
  gerador_.wGrupo("/Construtor");
}

template <class TRequisicao>
bool TRequisicaoW<TRequisicao>::GerarXml() {
  // Overload resolution on the request type picks the name and the list, so a new request needs
  // both overloads, the two members used here and an instantiation below.
  return GerarRequisicao(Gerador, requisicao_.Identificador, requisicao_.ChaveAcessoValidador,
                         NomeMetodo(requisicao_), Parametros(requisicao_));
}

template class TRequisicaoW<TEnviarPagamento>;
template class TRequisicaoW<TStatusPagamento>;
template class TRequisicaoW<TVerificarStatusValidador>;
template class TRequisicaoW<TRespostaFiscal>;

}  // namespace dfe

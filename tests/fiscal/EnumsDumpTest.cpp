// Dumps every converter table as the code holds it, so that an outside script can compare the
// tables with the reference ones. Set TRELM_DUMP_ENUMS to the path of the file to write.
//
// Lines (tab-separated):
//   L <converter> <position> <text> <value>   an entry of a converter's list
//   W <converter> <argument> <result>         a value-to-text (or value-to-value) call
//   R <converter> <text> <value> <ok>         a text-to-value call on each text of its list
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/CTeEnums.h"
#include "fiscal/Conversions.h"
#include "fiscal/FiscalEnums.h"

namespace fiscal {
namespace {

// A value-to-text converter with its enumeration type erased, so that converters of unrelated
// enumerations fit in one vector and one loop can call them all.
struct Escrita {
  std::string conversor;
  // Number of arguments to try, not the last one: Despejar calls chamar with 0 up to quantidade -
  // 1.
  int quantidade;
  std::function<std::string(int)> chamar;
};

// The reading counterpart of Escrita. It carries no count, because its inputs are looked up by
// conversor in TextosDeLeitura; a misspelt name therefore finds no texts.
struct Leitura {
  std::string conversor;
  // Returns the value as an int and reports through the second argument whether the text was
  // recognised.
  std::function<int(std::string_view, bool&)> chamar;
};

// E is deduced from both ultimo and f, so giving the last value of a different enumeration does
// not compile. ultimo must be the last declared value; an earlier one would leave the tail of the
// table out of the dump.
template <class E>
Escrita Escrever(std::string nome, E ultimo, std::string (*f)(E)) {
  // Values start at 0, so the last ordinal plus one is the count: tiMsgEletronica is 5, which
  // gives 6 calls, 0 to 5.
  return {std::move(nome), static_cast<int>(ultimo) + 1,
          [f](int v) { return f(static_cast<E>(v)); }};
}

// The parameter type of f picks the overload that takes the ok flag, since a converter name may
// also stand for an overload without it.
template <class E>
Leitura Ler(std::string nome, E (*f)(std::string_view, bool&)) {
  return {std::move(nome),
          [f](std::string_view t, bool& ok) { return static_cast<int>(f(t, ok)); }};
}

// When an enumeration grows at its end, its last value has to be changed here by hand. Three
// entries are built without Escrever: CodigoParaSiglaUF takes a plain int, so 0 to 99 are all
// tried, gaps included; LayOutCTeParaSchemaCTe returns an enumeration value, written by its schema
// name; VersaoCTeParaNumero returns a number.
std::vector<Escrita> Escritas() {
  return {
      Escrever("TipoImpressaoParaCodigo", tiMsgEletronica, TipoImpressaoParaCodigo),
      Escrever("TipoEmissaoParaCodigo", teOffLine, TipoEmissaoParaCodigo),
      Escrever("TipoAmbienteParaCodigo", taHomologacao, TipoAmbienteParaCodigo),
      Escrever("ProcessoEmissaoParaCodigo", peContribuinteAplicativoFisco,
               ProcessoEmissaoParaCodigo),
      Escrever("CSTIcmsParaCodigo", cstRep60, CSTIcmsParaCodigo),
      Escrever("CSTIcmsParaDescricao", cstRep60, CSTIcmsParaDescricao),
      Escrever("TipoRodadoParaCodigo", trOutros, TipoRodadoParaCodigo),
      Escrever("TipoCarroceriaParaCodigo", tcSider, TipoCarroceriaParaCodigo),
      Escrever("ModeloNFParaCodigo", moNFProdutor, ModeloNFParaCodigo),
      Escrever("TpEventoParaCodigo", teMDFeAutorizadoComCTe, TpEventoParaCodigo),
      Escrever("TpEventoParaNome", teMDFeAutorizadoComCTe, TpEventoParaNome),
      Escrever("UnidTranspParaCodigo", utOutros, UnidTranspParaCodigo),
      Escrever("UnidCargaParaCodigo", ucOutros, UnidCargaParaCodigo),
      Escrever("IndIEDestParaCodigo", inNaoContribuinte, IndIEDestParaCodigo),
      Escrever("PropParaCodigo", tpOutros, PropParaCodigo),
      Escrever("UnidMedParaCodigo", uMMBTU, UnidMedParaCodigo),
      Escrever("UnidMedParaSigla", uMMBTU, UnidMedParaSigla),
      Escrever("ModalParaCodigo", mdMultimodal, ModalParaCodigo),
      Escrever("ModalParaDescricao", mdMultimodal, ModalParaDescricao),
      Escrever("TipoNavegacaoParaCodigo", tnCabotagem, TipoNavegacaoParaCodigo),
      Escrever("IndicadorParaCodigo", tiNao, IndicadorParaCodigo),
      {"CodigoParaSiglaUF", 100, CodigoParaSiglaUF},

      Escrever("LayOutCTeParaNomeServico", LayCTeRecepcaoOS, LayOutCTeParaNomeServico),
      {"LayOutCTeParaSchemaCTe", LayCTeRecepcaoOS + 1,
       [](int v) { return SchemaCTeParaNome(LayOutCTeParaSchemaCTe(static_cast<TLayOutCTe>(v))); }},
      Escrever("SchemaCTeParaNome", schprocCTeOS, SchemaCTeParaNome),
      Escrever("ModeloCTeParaCodigo", moCTeOS, ModeloCTeParaCodigo),
      Escrever("ModeloCTeParaNome", moCTeOS, ModeloCTeParaNome),
      Escrever("VersaoCTeParaTexto", ve300, VersaoCTeParaTexto),
      {"VersaoCTeParaNumero", ve300 + 1,
       [](int v) {
         // Default stream formatting drops trailing zeros, so ve300 is dumped as 3 and not as
         // 3.00.
         std::ostringstream s;
         s << VersaoCTeParaNumero(static_cast<TVersaoCTe>(v));
         return s.str();
       }},
      Escrever("FormaPagamentoParaCodigo", fpOutros, FormaPagamentoParaCodigo),
      Escrever("FormaPagamentoParaDescricao", fpOutros, FormaPagamentoParaDescricao),
      Escrever("TipoCTeParaCodigo", tcSubstituto, TipoCTeParaCodigo),
      Escrever("TipoCTeParaDescricao", tcSubstituto, TipoCTeParaDescricao),
      Escrever("TipoServicoParaCodigo", tsExcessoBagagem, TipoServicoParaCodigo),
      Escrever("TipoServicoParaDescricao", tsExcessoBagagem, TipoServicoParaDescricao),
      Escrever("RetiraParaCodigo", rtNao, RetiraParaCodigo),
      Escrever("TomadorParaCodigo", tmOutros, TomadorParaCodigo),
      Escrever("TomadorParaDescricao", tmOutros, TomadorParaDescricao),
      Escrever("LotacaoParaCodigo", ltSim, LotacaoParaCodigo),
      Escrever("DirecaoParaCodigo", drOeste, DirecaoParaCodigo),
      Escrever("TipoTrafegoParaCodigo", ttRodoviario, TipoTrafegoParaCodigo),
      Escrever("TipoDataPeriodoParaCodigo", tdNaoInformado, TipoDataPeriodoParaCodigo),
      Escrever("TipoHorarioIntervaloParaCodigo", thNaoInformado, TipoHorarioIntervaloParaCodigo),
      Escrever("TipoDocumentoParaCodigo", tdOutros, TipoDocumentoParaCodigo),
      Escrever("TipoDocumentoAnteriorParaCodigo", daOutros, TipoDocumentoAnteriorParaCodigo),
      Escrever("TipoPropriedadeParaCodigo", tpTerceiro, TipoPropriedadeParaCodigo),
      Escrever("TrafegoMutuoParaCodigo", tmDestino, TrafegoMutuoParaCodigo),
      Escrever("IndNegociavelParaCodigo", inNegociavel, IndNegociavelParaCodigo),
      Escrever("TipoVeiculoParaCodigo", tvReboque, TipoVeiculoParaCodigo),
      Escrever("RspSegParaCodigo", rsTomadorServico, RspSegParaCodigo),
      Escrever("RspSegParaDescricao", rsTomadorServico, RspSegParaDescricao),
      Escrever("EspecieParaCodigo", teOutros, EspecieParaCodigo),
      Escrever("InfManuParaCodigo", imOUTRO, InfManuParaCodigo),
      Escrever("InfManuParaCodigo200", imOUTRO, InfManuParaCodigo200),
      Escrever("UniMedParaCodigo", umUnidades, UniMedParaCodigo),
  };
}

// Each name must equal the conversor of a registered list, apart from NomeParaSchemaCTe, whose
// texts TextosDeLeitura builds itself.
std::vector<Leitura> Leituras() {
  return {
      Ler("CodigoParaTipoImpressao", CodigoParaTipoImpressao),
      Ler("CodigoParaTipoEmissao", CodigoParaTipoEmissao),
      Ler("CodigoParaTipoAmbiente", CodigoParaTipoAmbiente),
      Ler("CodigoParaProcessoEmissao", CodigoParaProcessoEmissao),
      Ler("CodigoParaCSTIcms", CodigoParaCSTIcms),
      Ler("CodigoParaTipoRodado", CodigoParaTipoRodado),
      Ler("CodigoParaTipoCarroceria", CodigoParaTipoCarroceria),
      Ler("CodigoParaModeloNF", CodigoParaModeloNF),
      Ler("CodigoParaTpEvento", CodigoParaTpEvento),
      Ler("CodigoParaUnidTransp", CodigoParaUnidTransp),
      Ler("CodigoParaUnidCarga", CodigoParaUnidCarga),
      Ler("CodigoParaIndIEDest", CodigoParaIndIEDest),
      Ler("CodigoParaProp", CodigoParaProp),
      Ler("CodigoParaUnidMed", CodigoParaUnidMed),
      Ler("CodigoParaModal", CodigoParaModal),
      Ler("CodigoParaTipoNavegacao", CodigoParaTipoNavegacao),
      Ler("CodigoParaIndicador", CodigoParaIndicador),
      {"SiglaUFParaCodigo",
       [](std::string_view t, bool& ok) {
         // This converter has no ok flag and answers -1 for an unknown text, so the flag is
         // derived from that: "SP" gives 35 and true.
         int codigo = SiglaUFParaCodigo(t);
         ok = codigo != -1;
         return codigo;
       }},

      Ler("NomeServicoParaLayOutCTe", NomeServicoParaLayOutCTe),
      Ler("NomeParaSchemaCTe", NomeParaSchemaCTe),
      Ler("CodigoParaModeloCTe", CodigoParaModeloCTe),
      Ler("TextoParaVersaoCTe", TextoParaVersaoCTe),
      Ler("CodigoParaFormaPagamento", CodigoParaFormaPagamento),
      Ler("CodigoParaTipoCTe", CodigoParaTipoCTe),
      Ler("CodigoParaTipoServico", CodigoParaTipoServico),
      Ler("CodigoParaRetira", CodigoParaRetira),
      Ler("CodigoParaTomador", CodigoParaTomador),
      Ler("CodigoParaLotacao", CodigoParaLotacao),
      Ler("CodigoParaDirecao", CodigoParaDirecao),
      Ler("CodigoParaTipoTrafego", CodigoParaTipoTrafego),
      Ler("CodigoParaTipoDataPeriodo", CodigoParaTipoDataPeriodo),
      Ler("CodigoParaTipoHorarioIntervalo", CodigoParaTipoHorarioIntervalo),
      Ler("CodigoParaTipoDocumento", CodigoParaTipoDocumento),
      Ler("CodigoParaTipoDocumentoAnterior", CodigoParaTipoDocumentoAnterior),
      Ler("CodigoParaTipoPropriedade", CodigoParaTipoPropriedade),
      Ler("CodigoParaTrafegoMutuo", CodigoParaTrafegoMutuo),
      Ler("CodigoParaIndNegociavel", CodigoParaIndNegociavel),
      Ler("CodigoParaTipoVeiculo", CodigoParaTipoVeiculo),
      Ler("CodigoParaRspSeg", CodigoParaRspSeg),
      Ler("CodigoParaEspecie", CodigoParaEspecie),
      Ler("CodigoParaInfManu", CodigoParaInfManu),
      Ler("CodigoParaInfManu200", CodigoParaInfManu200),
      Ler("CodigoParaUniMed", CodigoParaUniMed),
  };
}

// The order here, fiscal lists before the CTe ones, is also the order of the L lines in the dump.
std::vector<ListaConversao> TodasAsListas() {
  std::vector<ListaConversao> listas;
  for (const ListaConversao& l : ListasConversaoFiscais()) listas.push_back(l);
  for (const ListaConversao& l : ListasConversaoCTe()) listas.push_back(l);
  return listas;
}

// Texts each reader is fed: its own list, or for the schema names what the writer gives.
std::vector<std::string> TextosDeLeitura(const std::string& conversor) {
  std::vector<std::string> textos;
  // Covers the whole enumeration, schErro included, so both bounds must stay its first and last
  // values.
  if (conversor == "NomeParaSchemaCTe") {
    for (int v = schErro; v <= schprocCTeOS; ++v) {
      textos.push_back(SchemaCTeParaNome(static_cast<TSchemaCTe>(v)));
    }
    return textos;
  }
  for (const ListaConversao& l : TodasAsListas()) {
    // Names are compared exactly. When none matches, the result is an empty vector, which
    // CoversEveryList reports as a failure.
    if (l.conversor != conversor) continue;
    for (const ParCodigo& p : l.pares) textos.emplace_back(p.texto);
  }
  return textos;
}

// Writes the L lines first, then W, then R, in the fixed order of the tables, so that two runs
// over the same tables give the same bytes. Texts go out unescaped, so a table text must hold no
// tab or line break.
void Despejar(std::ostream& out) {
  for (const ListaConversao& l : TodasAsListas()) {
    for (size_t i = 0; i < l.pares.size(); ++i) {
      out << "L\t" << l.conversor << '\t' << i << '\t' << l.pares[i].texto << '\t'
          << l.pares[i].valor << '\n';
    }
  }
  for (const Escrita& e : Escritas()) {
    // An ordinal without a code still gets its line, with an empty last column.
    for (int v = 0; v < e.quantidade; ++v) {
      out << "W\t" << e.conversor << '\t' << v << '\t' << e.chamar(v) << '\n';
    }
  }
  // VersaoLayoutModal takes two arguments and does not fit Escrita, so its argument column holds
  // both ordinals: ve300 with mdAereo is written as 1,1 and gives 3.00.
  for (int versao = ve200; versao <= ve300; ++versao) {
    for (int modal = mdRodoviario; modal <= mdMultimodal; ++modal) {
      out << "W\tVersaoLayoutModal\t" << versao << ',' << modal << '\t'
          << VersaoLayoutModal(static_cast<TVersaoCTe>(versao), static_cast<TpcteModal>(modal))
          << '\n';
    }
  }
  for (const Leitura& r : Leituras()) {
    // A text that stands twice in a list is read twice, so the dump shows which entry wins for
    // both.
    for (const std::string& texto : TextosDeLeitura(r.conversor)) {
      bool ok = false;
      int valor = r.chamar(texto, ok);
      // The value is the ordinal, not the code: CodigoParaTipoAmbiente on the text 2 gives value 1
      // and ok 1.
      out << "R\t" << r.conversor << '\t' << texto << '\t' << valor << '\t' << (ok ? 1 : 0) << '\n';
    }
  }
}

// Every registered list belongs to a converter the dump calls, and every reader of the dump
// has texts to read, so a table cannot drop out of the comparison unnoticed.
TEST(DumpTabelas, CoversEveryList) {
  // Names from both directions go into one set, because a registered list may belong to a writer
  // or to a reader.
  std::set<std::string> chamados;
  for (const Escrita& e : Escritas()) chamados.insert(e.conversor);
  for (const Leitura& r : Leituras()) {
    chamados.insert(r.conversor);
    EXPECT_FALSE(TextosDeLeitura(r.conversor).empty()) << r.conversor;
  }
  std::map<std::string, int> vistas;
  for (const ListaConversao& l : TodasAsListas()) {
    EXPECT_TRUE(chamados.count(std::string(l.conversor))) << l.conversor;
    // A new map entry starts at 0, so the first sighting counts 1 and a second registration under
    // the same name fails with 2.
    EXPECT_EQ(++vistas[std::string(l.conversor)], 1) << "listed twice: " << l.conversor;
    EXPECT_FALSE(l.pares.empty()) << l.conversor;
  }
  // Runs the full dump into memory, so every converter is called even in runs where the
  // environment variable is not set.
  std::ostringstream out;
  Despejar(out);
  EXPECT_FALSE(out.str().empty());
}

TEST(DumpTabelas, WritesTheDumpWhenAsked) {
  const char* caminho = std::getenv("TRELM_DUMP_ENUMS");
  // getenv gives null for an unset variable, so that test must come before the dereference. An
  // empty value counts as unset too.
  if (caminho == nullptr || *caminho == '\0') {
    GTEST_SKIP() << "TRELM_DUMP_ENUMS not set: no dump written";
  }
  // Binary mode keeps line ends as a single \n on Windows too, and trunc discards an earlier dump
  // instead of leaving its tail behind.
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << caminho;
  Despejar(out);
  // Closing flushes the buffer and sets the stream's fail state if that fails, so the check after
  // it also catches a write error such as a full disk.
  out.close();
  EXPECT_TRUE(out) << caminho;
}

}  // namespace
}  // namespace fiscal

/*
 * Converts the enumerations of the CT-e model to codes and descriptions, and back. Constant tables
 * pair each text with its value, and most functions only hand a table to the shared lookups, so a
 * code is changed in one place for both directions. Reading functions come in a form that reports
 * through `ok` whether the input was known and a shorter one that drops that answer. Schema names,
 * numeric versions and the mapping from service to schema have logic of their own. The code tables
 * are also offered as one list, keyed by function name. There is no mutable state.
 */
#include "fiscal/CTeEnums.h"

#include <iterator>

#include "platform/rtl/Text.h"

namespace fiscal {

namespace {

using conversao::Ler;

// Serves both directions, so names and values must each stay unique. The names do not follow from
// the enumerators: `LayCTeConsulta` goes with "CTeConsultaProtocolo", so one cannot be built from
// the other.
constexpr ParCodigo kLayOutNomeServico[] = {
    {"CTeRecepcao", LayCTeRecepcao},          {"CTeRetRecepcao", LayCTeRetRecepcao},
    {"CTeCancelamento", LayCTeCancelamento},  {"CTeInutilizacao", LayCTeInutilizacao},
    {"CTeConsultaProtocolo", LayCTeConsulta}, {"CTeStatusServico", LayCTeStatusServico},
    {"CTeConsultaCadastro", LayCTeCadastro},  {"RecepcaoEvento", LayCTeEvento},
    {"RecepcaoEventoAN", LayCTeEventoAN},     {"CTeDistribuicaoDFe", LayCTeDistDFeInt},
    {"CTeRecepcaoOS", LayCTeRecepcaoOS},
};

// Schema names, indexed by the TSchemaCTe ordinal: the value names without "sch".
constexpr std::string_view kNomesSchema[] = {
    "Erro",
    "CTe",
    "CTeOS",
    "cancCTe",
    "InutCTe",
    "EventoCTe",
    "resCTe",
    "resEvento",
    "procCTe",
    "procEventoCTe",
    "consReciCTe",
    "consSitCTe",
    "consStatServCTe",
    "consCad",
    "cteModalAereo",
    "cteModalAquaviario",
    "cteModalDutoviario",
    "cteModalFerroviario",
    "cteModalRodoviario",
    "cteMultiModal",
    "evEPECCTe",
    "evCancCTe",
    "evRegMultimodal",
    "evCCeCTe",
    "distDFeInt",
    "cteModalRodoviarioOS",
    "evPrestDesacordo",
    "evGTV",
    "procCTeOS",
};
// `schprocCTeOS` has ordinal 28, the last of the 29 names. The build stops when the number of
// names no longer fits that ordinal, but only the length is compared: two swapped names would
// still compile and be taken for each other.
static_assert(std::size(kNomesSchema) == schprocCTeOS + 1);

constexpr ParCodigo kModeloCTe[] = {{"57", moCTe}, {"67", moCTeOS}};

constexpr ParCodigo kVersaoCTe[] = {{"2.00", ve200}, {"3.00", ve300}};

constexpr ParCodigo kFormaPagamento[] = {{"0", fpPago}, {"1", fpAPagar}, {"2", fpOutros}};
// Used in one direction only: unlike the codes, these words are not read back by any function
// here.
constexpr ParCodigo kFormaPagamentoDescricao[] = {
    {"PAGO", fpPago}, {"A PAGAR", fpAPagar}, {"OUTROS", fpOutros}};

constexpr ParCodigo kTipoCTe[] = {
    {"0", tcNormal}, {"1", tcComplemento}, {"2", tcAnulacao}, {"3", tcSubstituto}};
// In UTF-8 the accented letters take two bytes each, so "ANULAÇÃO" has 8 letters but 10 bytes;
// cutting or padding it by byte count would give the wrong width.
constexpr ParCodigo kTipoCTeDescricao[] = {
    {"NORMAL", tcNormal},
    {"COMPLEMENTO", tcComplemento},
    {"ANULAÇÃO", tcAnulacao},
    {"SUBSTITUTO", tcSubstituto},
};

// There is no code "5", so codes and positions part after `tsMultimodal`: the row at index 5 has
// code "6". A code therefore has to be looked up, not computed from a position.
constexpr ParCodigo kTipoServico[] = {
    {"0", tsNormal},     {"1", tsSubcontratacao}, {"2", tsRedespacho},    {"3", tsIntermediario},
    {"4", tsMultimodal}, {"6", tsTranspPessoas},  {"7", tsTranspValores}, {"8", tsExcessoBagagem},
};
constexpr ParCodigo kTipoServicoDescricao[] = {
    {"NORMAL", tsNormal},
    {"SUBCONTRATAÇÃO", tsSubcontratacao},
    {"REDESPACHO", tsRedespacho},
    {"REDESP. INTERMEDIÁRIO", tsIntermediario},
    {"VINC. A MULTIMODAL", tsMultimodal},
    {"TRANSP. PESSOAS", tsTranspPessoas},
    {"TRANSP. VALORES", tsTranspValores},
    {"EXCESSO BAGAGEM", tsExcessoBagagem},
};

// Here "0" means yes, the reverse of `kLotacao`, where "0" means no, so the two tables cannot
// stand in for each other.
constexpr ParCodigo kRetira[] = {{"0", rtSim}, {"1", rtNao}};

constexpr ParCodigo kTomador[] = {
    {"0", tmRemetente},    {"1", tmExpedidor}, {"2", tmRecebedor},
    {"3", tmDestinatario}, {"4", tmOutros},
};
constexpr ParCodigo kTomadorDescricao[] = {
    {"REMETENTE", tmRemetente},       {"EXPEDIDOR", tmExpedidor}, {"RECEBEDOR", tmRecebedor},
    {"DESTINATARIO", tmDestinatario}, {"OUTROS", tmOutros},
};

constexpr ParCodigo kLotacao[] = {{"0", ltNao}, {"1", ltSim}};

// Initials of the Portuguese directions: "L" is east, and "O", the letter and not a zero, is west.
constexpr ParCodigo kDirecao[] = {{"N", drNorte}, {"L", drLeste}, {"S", drSul}, {"O", drOeste}};

constexpr ParCodigo kTipoTrafego[] = {
    {"0", ttProprio}, {"1", ttMutuo}, {"2", ttRodoferroviario}, {"3", ttRodoviario}};

// The letter "N" marks a value that was not given, so the code has to stay text; turning it into a
// number would fail for that row.
constexpr ParCodigo kTipoDataPeriodo[] = {
    {"0", tdSemData},     {"1", tdNaData},    {"2", tdAteData},
    {"3", tdApartirData}, {"4", tdNoPeriodo}, {"N", tdNaoInformado},
};

constexpr ParCodigo kTipoHorarioIntervalo[] = {
    {"0", thSemHorario},     {"1", thNoHorario},   {"2", thAteHorario},
    {"3", thApartirHorario}, {"4", thNoIntervalo}, {"N", thNaoInformado},
};

constexpr ParCodigo kTipoDocumento[] = {
    {"00", tdDeclaracao}, {"10", tdDutoviario}, {"59", tdCFeSAT}, {"65", tdNFCe}, {"99", tdOutros},
};

// Codes are two characters with a leading zero where needed, and "99" follows "13" directly, so
// the row position does not give the code.
constexpr ParCodigo kTipoDocumentoAnterior[] = {
    {"00", daCTRC}, {"01", daCTAC}, {"02", daACT},  {"03", daNF7}, {"04", daNF27},
    {"05", daCAN},  {"06", daCTMC}, {"07", daATRE}, {"08", daDTA}, {"09", daCAI},
    {"10", daCCPI}, {"11", daCA},   {"12", daTIF},  {"13", daBL},  {"99", daOutros},
};

constexpr ParCodigo kTipoPropriedade[] = {{"P", tpProprio}, {"T", tpTerceiro}};

// Starts at "1". The `tm` prefix is shared with the values of `kTomador`, so go by the
// enumeration, not the prefix, when choosing a table.
constexpr ParCodigo kTrafegoMutuo[] = {{"1", tmOrigem}, {"2", tmDestino}};

constexpr ParCodigo kIndNegociavel[] = {{"0", inNaoNegociavel}, {"1", inNegociavel}};

constexpr ParCodigo kTipoVeiculo[] = {{"0", tvTracao}, {"1", tvReboque}};

// "0" to "3" name the same parties as in `kTomador`, but "4" is the issuer here and "others"
// there, so the codes must not be exchanged.
constexpr ParCodigo kRspSeg[] = {
    {"0", rsRemetente},    {"1", rsExpedidor},   {"2", rsRecebedor},
    {"3", rsDestinatario}, {"4", rsEmitenteCTe}, {"5", rsTomadorServico},
};
constexpr ParCodigo kRspSegDescricao[] = {
    {"REMETENTE", rsRemetente},  {"EXPEDIDOR", rsExpedidor},
    {"RECEBEDOR", rsRecebedor},  {"DESTINATARIO", rsDestinatario},
    {"EMITENTE", rsEmitenteCTe}, {"TOMADOR SERVICO", rsTomadorServico},
};

constexpr ParCodigo kEspecie[] = {
    {"1", teNumerario}, {"2", teCheque}, {"3", teMoeda}, {"4", teOutros}};

constexpr ParCodigo kUniMed[] = {
    {"1", umKG}, {"2", umKGG}, {"3", umLitros}, {"4", umTI}, {"5", umUnidades}};

// Two-digit codes; the layout 2.00 table below holds the same values without the zero: `imNR` is
// "07" here and "7" there.
constexpr ParCodigo kInfManu[] = {
    {"01", imCEEAV}, {"02", imAPCDEA}, {"03", imSAC},   {"04", imAPDENR},
    {"05", imAPQI},  {"06", imGSR},    {"07", imNR},    {"08", imAPCC},
    {"09", imAAGA},  {"10", imPI965},  {"11", imPI966}, {"12", imPI967},
    {"13", imPI968}, {"14", imPI969},  {"15", imPI970}, {"99", imOUTRO},
};

// Layout 2.00 knows no code for imPI965 to imPI970.
constexpr ParCodigo kInfManu200[] = {
    {"1", imCEEAV}, {"2", imAPCDEA}, {"3", imSAC},  {"4", imAPDENR}, {"5", imAPQI},
    {"6", imGSR},   {"7", imNR},     {"8", imAPCC}, {"9", imAAGA},   {"99", imOUTRO},
};

// One row per function that rests on a code table, so a table used both ways is entered twice and
// a description table once. The names are plain strings: renaming or adding a function does not
// update the list, and the compiler will not notice. Conversions written as code, such as
// `LayOutCTeParaSchemaCTe`, have no row.
constexpr ListaConversao kListas[] = {
    {"LayOutCTeParaNomeServico", kLayOutNomeServico},
    {"NomeServicoParaLayOutCTe", kLayOutNomeServico},
    {"ModeloCTeParaCodigo", kModeloCTe},
    {"CodigoParaModeloCTe", kModeloCTe},
    {"VersaoCTeParaTexto", kVersaoCTe},
    {"TextoParaVersaoCTe", kVersaoCTe},
    {"FormaPagamentoParaCodigo", kFormaPagamento},
    {"CodigoParaFormaPagamento", kFormaPagamento},
    {"FormaPagamentoParaDescricao", kFormaPagamentoDescricao},
    {"TipoCTeParaCodigo", kTipoCTe},
    {"CodigoParaTipoCTe", kTipoCTe},
    {"TipoCTeParaDescricao", kTipoCTeDescricao},
    {"TipoServicoParaCodigo", kTipoServico},
    {"CodigoParaTipoServico", kTipoServico},
    {"TipoServicoParaDescricao", kTipoServicoDescricao},
    {"RetiraParaCodigo", kRetira},
    {"CodigoParaRetira", kRetira},
    {"TomadorParaCodigo", kTomador},
    {"CodigoParaTomador", kTomador},
    {"TomadorParaDescricao", kTomadorDescricao},
    {"LotacaoParaCodigo", kLotacao},
    {"CodigoParaLotacao", kLotacao},
    {"DirecaoParaCodigo", kDirecao},
    {"CodigoParaDirecao", kDirecao},
    {"TipoTrafegoParaCodigo", kTipoTrafego},
    {"CodigoParaTipoTrafego", kTipoTrafego},
    {"TipoDataPeriodoParaCodigo", kTipoDataPeriodo},
    {"CodigoParaTipoDataPeriodo", kTipoDataPeriodo},
    {"TipoHorarioIntervaloParaCodigo", kTipoHorarioIntervalo},
    {"CodigoParaTipoHorarioIntervalo", kTipoHorarioIntervalo},
    {"TipoDocumentoParaCodigo", kTipoDocumento},
    {"CodigoParaTipoDocumento", kTipoDocumento},
    {"TipoDocumentoAnteriorParaCodigo", kTipoDocumentoAnterior},
    {"CodigoParaTipoDocumentoAnterior", kTipoDocumentoAnterior},
    {"TipoPropriedadeParaCodigo", kTipoPropriedade},
    {"CodigoParaTipoPropriedade", kTipoPropriedade},
    {"TrafegoMutuoParaCodigo", kTrafegoMutuo},
    {"CodigoParaTrafegoMutuo", kTrafegoMutuo},
    {"IndNegociavelParaCodigo", kIndNegociavel},
    {"CodigoParaIndNegociavel", kIndNegociavel},
    {"TipoVeiculoParaCodigo", kTipoVeiculo},
    {"CodigoParaTipoVeiculo", kTipoVeiculo},
    {"RspSegParaCodigo", kRspSeg},
    {"CodigoParaRspSeg", kRspSeg},
    {"RspSegParaDescricao", kRspSegDescricao},
    {"EspecieParaCodigo", kEspecie},
    {"CodigoParaEspecie", kEspecie},
    {"InfManuParaCodigo", kInfManu},
    {"CodigoParaInfManu", kInfManu},
    {"InfManuParaCodigo200", kInfManu200},
    {"CodigoParaInfManu200", kInfManu200},
    {"UniMedParaCodigo", kUniMed},
    {"CodigoParaUniMed", kUniMed},
};

}  // namespace

std::string LayOutCTeParaNomeServico(TLayOutCTe valor) {
  return BuscarCodigoPorValor(valor, kLayOutNomeServico);
}
TLayOutCTe NomeServicoParaLayOutCTe(std::string_view nome, bool& ok) {
  return Ler<TLayOutCTe>(nome, kLayOutNomeServico, ok);
}
// Drops the found flag. Use the form with `ok` when an unknown name must be told from a known one;
// the same goes for the other short overloads below.
TLayOutCTe NomeServicoParaLayOutCTe(std::string_view nome) {
  bool ok;
  return NomeServicoParaLayOutCTe(nome, ok);
}

// The two event services lead to one schema, so this mapping has no inverse. With no `default`, a
// compiler that warns about missing cases can point out a new service that lacks a schema.
TSchemaCTe LayOutCTeParaSchemaCTe(TLayOutCTe valor) {
  switch (valor) {
    case LayCTeRecepcao:
      return schCTe;
    case LayCTeRetRecepcao:
      return schconsReciCTe;
    case LayCTeCancelamento:
      return schcancCTe;
    case LayCTeInutilizacao:
      return schInutCTe;
    case LayCTeConsulta:
      return schconsSitCTe;
    case LayCTeStatusServico:
      return schconsStatServCTe;
    case LayCTeCadastro:
      return schconsCad;
    case LayCTeEvento:
    case LayCTeEventoAN:
      return schEventoCTe;
    case LayCTeDistDFeInt:
      return schdistDFeInt;
    case LayCTeRecepcaoOS:
      return schCTeOS;
  }
  // Reached only by a value outside the cases above, for example one cast from an integer.
  return schErro;
}

// Uses the value's ordinal as the table index, so `schCTeOS`, ordinal 2, gives "CTeOS". The result
// lacks the "sch" that `NomeParaSchemaCTe` puts back.
std::string SchemaCTeParaNome(TSchemaCTe valor) {
  return CodigoPorIndice(valor, kNomesSchema);
}

// Accepts a schema name with or without the prefix, and with a version suffix: "CTeOS_v3.00" is
// cut to "CTeOS", becomes "schCTeOS" and matches index 2. Judge the outcome by `ok`, not by the
// result: "Erro" also returns `schErro`, but as a match with `ok` true.
TSchemaCTe NomeParaSchemaCTe(std::string_view nome, bool& ok) {
  constexpr std::string_view kPrefixo = "sch";
  // Without an underscore `find` returns `npos` and `substr` keeps the whole name. An empty name
  // ends up as "sch" alone, which matches nothing because no table entry is empty.
  std::string procurado(nome.substr(0, nome.find('_')));
  // The prefix test counts letter case: "SCHcte" becomes "schSCHcte" and matches nothing.
  if (!procurado.starts_with(kPrefixo)) procurado.insert(0, kPrefixo);
  for (size_t i = 0; i < std::size(kNomesSchema); ++i) {
    // Unlike the prefix test, this comparison ignores letter case, so "cte" becomes "schcte" and
    // finds `schCTe`. Whole names are compared, so "CTe" is not taken for "CTeOS".
    if (rtl::AnsiSameText(std::string(kPrefixo) + std::string(kNomesSchema[i]), procurado)) {
      ok = true;
      // The position is the value, which is why the table must keep the order of the enumeration.
      return static_cast<TSchemaCTe>(i);
    }
  }
  ok = false;
  return schErro;
}
TSchemaCTe NomeParaSchemaCTe(std::string_view nome) {
  bool ok;
  return NomeParaSchemaCTe(nome, ok);
}

std::string ModeloCTeParaCodigo(TModeloCTe valor) {
  return BuscarCodigoPorValor(valor, kModeloCTe);
}
TModeloCTe CodigoParaModeloCTe(std::string_view codigo, bool& ok) {
  return Ler<TModeloCTe>(codigo, kModeloCTe, ok);
}
TModeloCTe CodigoParaModeloCTe(std::string_view codigo) {
  bool ok;
  return CodigoParaModeloCTe(codigo, ok);
}
// Any value other than `moCTeOS` gives "CTe", even one outside the enumeration; there is no error
// result.
std::string ModeloCTeParaNome(TModeloCTe valor) {
  return valor == moCTeOS ? "CTeOS" : "CTe";
}

std::string VersaoCTeParaTexto(TVersaoCTe valor) {
  return BuscarCodigoPorValor(valor, kVersaoCTe);
}
TVersaoCTe TextoParaVersaoCTe(std::string_view texto, bool& ok) {
  return Ler<TVersaoCTe>(texto, kVersaoCTe, ok);
}
TVersaoCTe TextoParaVersaoCTe(std::string_view texto) {
  bool ok;
  return TextoParaVersaoCTe(texto, ok);
}

// Exact comparison works because 2.0 and 3.0 have exact binary forms; a value such as 3.001 is
// refused, not rounded to a version. On failure the result is still `ve200`, so only `ok` tells
// 4.0 from a real 2.0.
TVersaoCTe NumeroParaVersaoCTe(double numero, bool& ok) {
  ok = true;
  if (numero == 2.0) return ve200;
  if (numero == 3.0) return ve300;
  ok = false;
  return ve200;
}
// Unknown numbers come back as `ve200`, so 0, the value of a `TInfCTe` without a version, is read
// as layout 2.00, the same default that `VersaoStr` writes.
TVersaoCTe NumeroParaVersaoCTe(double numero) {
  bool ok;
  return NumeroParaVersaoCTe(numero, ok);
}

double VersaoCTeParaNumero(TVersaoCTe valor) {
  switch (valor) {
    case ve200:
      return 2.0;
    case ve300:
      return 3.0;
  }
  // Zero marks a value outside the enumeration; stored in `TInfCTe::versao` it counts as not set.
  return 0;
}

std::string VersaoLayoutModal(TVersaoCTe versao, TpcteModal modal) {
  // A range test, so it depends on the order of the enumeration: a mode declared before
  // `mdRodoviario` or after `mdMultimodal` gives an empty string whatever the version. Inside the
  // range the mode has no further effect, and `ve300` gives "3.00" for each.
  if (modal < mdRodoviario || modal > mdMultimodal) return {};
  switch (versao) {
    case ve200:
      return "2.00";
    case ve300:
      return "3.00";
  }
  return {};
}

std::string FormaPagamentoParaCodigo(TpcteFormaPagamento valor) {
  return BuscarCodigoPorValor(valor, kFormaPagamento);
}
TpcteFormaPagamento CodigoParaFormaPagamento(std::string_view codigo, bool& ok) {
  return Ler<TpcteFormaPagamento>(codigo, kFormaPagamento, ok);
}
TpcteFormaPagamento CodigoParaFormaPagamento(std::string_view codigo) {
  bool ok;
  return CodigoParaFormaPagamento(codigo, ok);
}
std::string FormaPagamentoParaDescricao(TpcteFormaPagamento valor) {
  return BuscarCodigoPorValor(valor, kFormaPagamentoDescricao);
}

std::string TipoCTeParaCodigo(TpcteTipoCTe valor) {
  return BuscarCodigoPorValor(valor, kTipoCTe);
}
TpcteTipoCTe CodigoParaTipoCTe(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoCTe>(codigo, kTipoCTe, ok);
}
TpcteTipoCTe CodigoParaTipoCTe(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoCTe(codigo, ok);
}
std::string TipoCTeParaDescricao(TpcteTipoCTe valor) {
  return BuscarCodigoPorValor(valor, kTipoCTeDescricao);
}

std::string TipoServicoParaCodigo(TpcteTipoServico valor) {
  return BuscarCodigoPorValor(valor, kTipoServico);
}
// "5" has no row in the table, so it is not a known code although "4" and "6" are.
TpcteTipoServico CodigoParaTipoServico(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoServico>(codigo, kTipoServico, ok);
}
TpcteTipoServico CodigoParaTipoServico(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoServico(codigo, ok);
}
std::string TipoServicoParaDescricao(TpcteTipoServico valor) {
  return BuscarCodigoPorValor(valor, kTipoServicoDescricao);
}

// `rtSim` gives "0", so the code must not be read as a boolean in which 1 is yes.
std::string RetiraParaCodigo(TpcteRetira valor) {
  return BuscarCodigoPorValor(valor, kRetira);
}
TpcteRetira CodigoParaRetira(std::string_view codigo, bool& ok) {
  return Ler<TpcteRetira>(codigo, kRetira, ok);
}
TpcteRetira CodigoParaRetira(std::string_view codigo) {
  bool ok;
  return CodigoParaRetira(codigo, ok);
}

std::string TomadorParaCodigo(TpcteTomador valor) {
  return BuscarCodigoPorValor(valor, kTomador);
}
TpcteTomador CodigoParaTomador(std::string_view codigo, bool& ok) {
  return Ler<TpcteTomador>(codigo, kTomador, ok);
}
TpcteTomador CodigoParaTomador(std::string_view codigo) {
  bool ok;
  return CodigoParaTomador(codigo, ok);
}
std::string TomadorParaDescricao(TpcteTomador valor) {
  return BuscarCodigoPorValor(valor, kTomadorDescricao);
}

std::string LotacaoParaCodigo(TpcteLotacao valor) {
  return BuscarCodigoPorValor(valor, kLotacao);
}
TpcteLotacao CodigoParaLotacao(std::string_view codigo, bool& ok) {
  return Ler<TpcteLotacao>(codigo, kLotacao, ok);
}
TpcteLotacao CodigoParaLotacao(std::string_view codigo) {
  bool ok;
  return CodigoParaLotacao(codigo, ok);
}

std::string DirecaoParaCodigo(TpcteDirecao valor) {
  return BuscarCodigoPorValor(valor, kDirecao);
}
TpcteDirecao CodigoParaDirecao(std::string_view codigo, bool& ok) {
  return Ler<TpcteDirecao>(codigo, kDirecao, ok);
}
TpcteDirecao CodigoParaDirecao(std::string_view codigo) {
  bool ok;
  return CodigoParaDirecao(codigo, ok);
}

std::string TipoTrafegoParaCodigo(TpcteTipoTrafego valor) {
  return BuscarCodigoPorValor(valor, kTipoTrafego);
}
TpcteTipoTrafego CodigoParaTipoTrafego(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoTrafego>(codigo, kTipoTrafego, ok);
}
TpcteTipoTrafego CodigoParaTipoTrafego(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoTrafego(codigo, ok);
}

std::string TipoDataPeriodoParaCodigo(TpcteTipoDataPeriodo valor) {
  return BuscarCodigoPorValor(valor, kTipoDataPeriodo);
}
// "N" is a known code and stands for `tdNaoInformado`; text that is not in the table is a
// different case, for which `ok` is there.
TpcteTipoDataPeriodo CodigoParaTipoDataPeriodo(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoDataPeriodo>(codigo, kTipoDataPeriodo, ok);
}
TpcteTipoDataPeriodo CodigoParaTipoDataPeriodo(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoDataPeriodo(codigo, ok);
}

std::string TipoHorarioIntervaloParaCodigo(TpcteTipoHorarioIntervalo valor) {
  return BuscarCodigoPorValor(valor, kTipoHorarioIntervalo);
}
TpcteTipoHorarioIntervalo CodigoParaTipoHorarioIntervalo(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoHorarioIntervalo>(codigo, kTipoHorarioIntervalo, ok);
}
TpcteTipoHorarioIntervalo CodigoParaTipoHorarioIntervalo(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoHorarioIntervalo(codigo, ok);
}

std::string TipoDocumentoParaCodigo(TpcteTipoDocumento valor) {
  return BuscarCodigoPorValor(valor, kTipoDocumento);
}
// The zeros count: "00" is the row for `tdDeclaracao`, and there is no row "0".
TpcteTipoDocumento CodigoParaTipoDocumento(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoDocumento>(codigo, kTipoDocumento, ok);
}
TpcteTipoDocumento CodigoParaTipoDocumento(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoDocumento(codigo, ok);
}

std::string TipoDocumentoAnteriorParaCodigo(TpcteTipoDocumentoAnterior valor) {
  return BuscarCodigoPorValor(valor, kTipoDocumentoAnterior);
}
TpcteTipoDocumentoAnterior CodigoParaTipoDocumentoAnterior(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoDocumentoAnterior>(codigo, kTipoDocumentoAnterior, ok);
}
TpcteTipoDocumentoAnterior CodigoParaTipoDocumentoAnterior(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoDocumentoAnterior(codigo, ok);
}

std::string TipoPropriedadeParaCodigo(TpcteTipoPropriedade valor) {
  return BuscarCodigoPorValor(valor, kTipoPropriedade);
}
TpcteTipoPropriedade CodigoParaTipoPropriedade(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoPropriedade>(codigo, kTipoPropriedade, ok);
}
TpcteTipoPropriedade CodigoParaTipoPropriedade(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoPropriedade(codigo, ok);
}

std::string TrafegoMutuoParaCodigo(TpcteTrafegoMutuo valor) {
  return BuscarCodigoPorValor(valor, kTrafegoMutuo);
}
TpcteTrafegoMutuo CodigoParaTrafegoMutuo(std::string_view codigo, bool& ok) {
  return Ler<TpcteTrafegoMutuo>(codigo, kTrafegoMutuo, ok);
}
TpcteTrafegoMutuo CodigoParaTrafegoMutuo(std::string_view codigo) {
  bool ok;
  return CodigoParaTrafegoMutuo(codigo, ok);
}

std::string IndNegociavelParaCodigo(TpcnindNegociavel valor) {
  return BuscarCodigoPorValor(valor, kIndNegociavel);
}
TpcnindNegociavel CodigoParaIndNegociavel(std::string_view codigo, bool& ok) {
  return Ler<TpcnindNegociavel>(codigo, kIndNegociavel, ok);
}
TpcnindNegociavel CodigoParaIndNegociavel(std::string_view codigo) {
  bool ok;
  return CodigoParaIndNegociavel(codigo, ok);
}

std::string TipoVeiculoParaCodigo(TpcteTipoVeiculo valor) {
  return BuscarCodigoPorValor(valor, kTipoVeiculo);
}
TpcteTipoVeiculo CodigoParaTipoVeiculo(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoVeiculo>(codigo, kTipoVeiculo, ok);
}
TpcteTipoVeiculo CodigoParaTipoVeiculo(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoVeiculo(codigo, ok);
}

std::string RspSegParaCodigo(TpcteRspSeg valor) {
  return BuscarCodigoPorValor(valor, kRspSeg);
}
TpcteRspSeg CodigoParaRspSeg(std::string_view codigo, bool& ok) {
  return Ler<TpcteRspSeg>(codigo, kRspSeg, ok);
}
TpcteRspSeg CodigoParaRspSeg(std::string_view codigo) {
  bool ok;
  return CodigoParaRspSeg(codigo, ok);
}
std::string RspSegParaDescricao(TpcteRspSeg valor) {
  return BuscarCodigoPorValor(valor, kRspSegDescricao);
}

std::string EspecieParaCodigo(TEspecie valor) {
  return BuscarCodigoPorValor(valor, kEspecie);
}
TEspecie CodigoParaEspecie(std::string_view codigo, bool& ok) {
  return Ler<TEspecie>(codigo, kEspecie, ok);
}
TEspecie CodigoParaEspecie(std::string_view codigo) {
  bool ok;
  return CodigoParaEspecie(codigo, ok);
}

// The caller chooses between this and `InfManuParaCodigo200` by layout version, since neither
// takes a version argument: `imSAC` is "03" here and "3" there.
std::string InfManuParaCodigo(TpInfManu valor) {
  return BuscarCodigoPorValor(valor, kInfManu);
}
TpInfManu CodigoParaInfManu(std::string_view codigo, bool& ok) {
  return Ler<TpInfManu>(codigo, kInfManu, ok);
}
TpInfManu CodigoParaInfManu(std::string_view codigo) {
  bool ok;
  return CodigoParaInfManu(codigo, ok);
}
// `imPI965` to `imPI970` have no row in this table, so a caller has to keep them out before asking
// for a layout 2.00 code.
std::string InfManuParaCodigo200(TpInfManu valor) {
  return BuscarCodigoPorValor(valor, kInfManu200);
}
// A separate reader is needed because the rows lack the zero: "7" is listed and "07" is not, the
// opposite of `CodigoParaInfManu`. Of the listed codes, only "99" is written the same in both
// tables.
TpInfManu CodigoParaInfManu200(std::string_view codigo, bool& ok) {
  return Ler<TpInfManu>(codigo, kInfManu200, ok);
}
TpInfManu CodigoParaInfManu200(std::string_view codigo) {
  bool ok;
  return CodigoParaInfManu200(codigo, ok);
}

std::string UniMedParaCodigo(TpUniMed valor) {
  return BuscarCodigoPorValor(valor, kUniMed);
}
TpUniMed CodigoParaUniMed(std::string_view codigo, bool& ok) {
  return Ler<TpUniMed>(codigo, kUniMed, ok);
}
TpUniMed CodigoParaUniMed(std::string_view codigo) {
  bool ok;
  return CodigoParaUniMed(codigo, ok);
}

// The view refers to a constant table that lives as long as the program, so a caller may keep it.
// Nothing is copied, and the rows come in the order of `kListas`.
std::span<const ListaConversao> ListasConversaoCTe() {
  return kListas;
}

}  // namespace fiscal

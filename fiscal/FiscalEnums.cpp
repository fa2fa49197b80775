/*
 * Translates enumerated values of the fiscal documents to their text codes and back, and gives
 * display names for a few of them. Converters look values up in constant tables of text and value
 * pairs; event types use a plain code array indexed by ordinal instead, and state abbreviations
 * are found by a direct scan. For reading an enumeration, the two-argument form passes an ok flag
 * to the lookup, and the one-argument form calls it and drops the flag. The tables are also
 * gathered under the converters' names in one list, which the last function returns. Nothing here
 * changes at run time, so calls may come in any order.
 */
#include "fiscal/FiscalEnums.h"

#include <array>
#include <iterator>

namespace fiscal {

namespace {

using conversao::Ler;

// One table serves both directions, so a row added here takes effect for writing and reading at
// once: tiRetrato is written as "1" and "1" is read as tiRetrato. That round trip holds while each
// code and each value stands in a single row; the same rule applies to the other tables below that
// serve a pair of converters.
constexpr ParCodigo kTipoImpressao[] = {
    {"0", tiSemGeracao},   {"1", tiRetrato}, {"2", tiPaisagem},
    {"3", tiSimplificado}, {"4", tiNFCe},    {"5", tiMsgEletronica},
};

// The code is the text in the row, not the enumerator's ordinal: numbering starts at "1" here and
// at "0" in the table above. Casting a value to a number is therefore no substitute for the
// lookup.
constexpr ParCodigo kTipoEmissao[] = {
    {"1", teNormal}, {"2", teContingencia}, {"3", teSCAN},  {"4", teDPEC},    {"5", teFSDA},
    {"6", teSVCAN},  {"7", teSVCRS},        {"8", teSVCSP}, {"9", teOffLine},
};

constexpr ParCodigo kTipoAmbiente[] = {{"1", taProducao}, {"2", taHomologacao}};

constexpr ParCodigo kProcessoEmissao[] = {
    {"0", peAplicativoContribuinte},
    {"1", peAvulsaFisco},
    {"2", peAvulsaContribuinte},
    {"3", peContribuinteAplicativoFisco},
};

// Several values write the same code; cst45 and cstVazio write nothing.
constexpr ParCodigo kCSTIcmsEscrita[] = {
    {"00", cst00},          {"10", cst10},     {"20", cst20},     {"30", cst30},
    {"40", cst40},          {"41", cst41},     {"50", cst50},     {"51", cst51},
    {"60", cst60},          {"70", cst70},     {"80", cst80},     {"81", cst81},
    {"90", cst90},          {"10", cstPart10}, {"90", cstPart90}, {"41", cstRep41},
    {"90", cstICMSOutraUF}, {"SN", cstICMSSN}, {"60", cstRep60},
};

// Each code once: a shared code reads back as the plain situation.
constexpr ParCodigo kCSTIcmsLeitura[] = {
    {"00", cst00}, {"10", cst10}, {"20", cst20}, {"30", cst30},          {"40", cst40},
    {"41", cst41}, {"50", cst50}, {"51", cst51}, {"60", cst60},          {"70", cst70},
    {"80", cst80}, {"81", cst81}, {"90", cst90}, {"91", cstICMSOutraUF}, {"SN", cstICMSSN},
};

// Texts for display only; no converter reads them back. They differ from the written codes in
// places: cst45 has a description though it has no code to write, cstICMSSN is described under
// "90" though its code is "SN", and three rows begin with "90". The first two characters must not
// be taken as the code. The cstPart and cstRep values have no row.
constexpr ParCodigo kCSTIcmsDescricao[] = {
    {"00 - TRIBUTAÇÃO NORMAL DO ICMS", cst00},
    {"10 - TRIBUTAÇÃO COM COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA", cst10},
    {"20 - TRIBUTAÇÃO COM REDUÇÃO DE BC DO ICMS", cst20},
    {"30 - TRIBUTAÇÃO ISENTA E COM COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA", cst30},
    {"40 - ICMS ISENÇÃO", cst40},
    {"41 - ICMS NÃO TRIBUTADO", cst41},
    {"45 - ICMS ISENTO, NÃO TRIBUTADO OU DIFERIDO", cst45},
    {"50 - ICMS SUSPENSÃO", cst50},
    {"51 - ICMS DIFERIDO", cst51},
    {"60 - ICMS COBRADO ANTERIORMENTE POR SUBSTITUIÇÃO TRIBUTÁRIA", cst60},
    {"70 - TRIBUTAÇÃO COM REDUÇÃO DE BC E COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA", cst70},
    {"80 - RESPONSABILIDADE DO RECOLHIMENTO DO ICMS ATRIBUÍDO AO TOMADOR OU 3° POR ST", cst80},
    {"81 - ICMS DEVIDO À OUTRA UF", cst81},
    {"90 - ICMS OUTROS", cst90},
    {"90 - ICMS DEVIDO A UF DE ORIGEM DA PRESTACAO, QUANDO DIFERENTE DA UF DO EMITENTE",
     cstICMSOutraUF},
    {"90 - SIMPLES NACIONAL", cstICMSSN},
};

// The leading zero is part of the code, which is text and not a number: trTruck is "01", not "1".
// The body types, document models, units of measure and transport modes below use two digits in
// the same way.
constexpr ParCodigo kTipoRodado[] = {
    {"00", trNaoAplicavel}, {"01", trTruck},      {"02", trToco},   {"03", trCavaloMecanico},
    {"04", trVAN},          {"05", trUtilitario}, {"06", trOutros},
};

constexpr ParCodigo kTipoCarroceria[] = {
    {"00", tcNaoAplicavel}, {"01", tcAberta},         {"02", tcFechada},
    {"03", tcGraneleira},   {"04", tcPortaContainer}, {"05", tcSider},
};

// Only these two models have a code here, and the codes are not consecutive, so neither can be
// computed from the other or from a position in the table.
constexpr ParCodigo kModeloNF[] = {{"01", moNF011AAvulsa}, {"04", moNFProdutor}};

// Indexed by the TpcnTpEvento ordinal.
constexpr std::string_view kCodigosEvento[] = {
    "110110", "110111", "210200", "210210", "210220", "210240", "110112", "110113",
    "110114", "110160", "310620", "510620", "110140", "610600", "610501", "610550",
    "610601", "610611", "990900", "111500", "111501", "111502", "111503", "411500",
    "411501", "411502", "411503", "610500", "990910", "000000", "610610", "610110",
    "110170", "310610", "110115", "310611", "610614",
};
// Ties the array's length to the last enumerator: 37 codes, so teMDFeAutorizadoComCTe must have
// ordinal 36, the index of "610614". Adding an event at the end of only one side stops the build.
// The check covers the count alone: two codes swapped, or an enumerator inserted in the middle
// with its code put at the end, would still compile and shift the meaning of the codes, so both
// lists must be edited at the same position.
static_assert(std::size(kCodigosEvento) == teMDFeAutorizadoComCTe + 1);

// Used only from value to name. The names could not serve for reading, as "EPEC" stands for both
// teEPEC and teEPECNFe. Rows are paired explicitly with their enumerators, so unlike the code
// array above their order carries no meaning, but a new event needs a row here as well and no
// check enforces it.
constexpr ParCodigo kTpEventoNome[] = {
    {"CCe", teCCe},
    {"Cancelamento", teCancelamento},
    {"Confirmacao", teManifDestConfirmacao},
    {"Ciencia", teManifDestCiencia},
    {"Desconhecimento", teManifDestDesconhecimento},
    {"NaoRealizada", teManifDestOperNaoRealizada},
    {"Encerramento", teEncerramento},
    {"EPEC", teEPEC},
    {"IncCondutor", teInclusaoCondutor},
    {"Multimodal", teMultiModal},
    {"RegPassagem", teRegistroPassagem},
    {"RegPassagemBRId", teRegistroPassagemBRId},
    {"EPEC", teEPECNFe},
    {"RegCTe", teRegistroCTe},
    {"RegPassagemNFeCancelado", teRegistroPassagemNFeCancelado},
    {"RegPassagemNFeRFID", teRegistroPassagemNFeRFID},
    {"CTeCancelado", teCTeCancelado},
    {"MDFeCancelado", teMDFeCancelado},
    {"VistoriaSuframa", teVistoriaSuframa},
    {"PedProrrog1", tePedProrrog1},
    {"PedProrrog2", tePedProrrog2},
    {"CanPedProrrog1", teCanPedProrrog1},
    {"CanPedProrrog2", teCanPedProrrog2},
    {"EventoFiscoPP1", teEventoFiscoPP1},
    {"EventoFiscoPP2", teEventoFiscoPP2},
    {"EventoFiscoCPP1", teEventoFiscoCPP1},
    {"EventoFiscoCPP2", teEventoFiscoCPP2},
    {"RegPassagemNFe", teRegistroPassagemNFe},
    {"ConfInternalizacao", teConfInternalizacao},
    {"CTeAutorizado", teCTeAutorizado},
    {"MDFeAutorizado", teMDFeAutorizado},
    {"PrestDesacordo", tePrestDesacordo},
    {"GTV", teGTV},
    {"MDFeAutorizado2", teMDFeAutorizado2},
    {"NaoEmbarque", teNaoEmbarque},
    {"MDFeCancelado2", teMDFeCancelado2},
    {"MDFeAutorizadoComCTe", teMDFeAutorizadoComCTe},
};

// The event-code table seen as a converter list, for the table dump.
constexpr auto kTpEventoCodigo = [] {
  // The size comes from the code array, so the derived list grows with it and needs no edit of its
  // own when an event is added.
  std::array<ParCodigo, std::size(kCodigosEvento)> pares{};
  // The index becomes the value of the pair: i = 0 gives {"110110", 0} and i = 36 gives {"610614",
  // 36}. The cast is there because a size_t inside braces would be a narrowing conversion to int.
  for (size_t i = 0; i < pares.size(); ++i) pares[i] = {kCodigosEvento[i], static_cast<int>(i)};
  return pares;
}();

constexpr ParCodigo kUnidTransp[] = {
    {"1", utRodoTracao}, {"2", utRodoReboque}, {"3", utNavio},  {"4", utBalsa},
    {"5", utAeronave},   {"6", utVagao},       {"7", utOutros},
};

constexpr ParCodigo kUnidCarga[] = {
    {"1", ucContainer}, {"2", ucULD}, {"3", ucPallet}, {"4", ucOutros}};

// The codes jump from "2" to "9", so a range check on the digit would accept codes that have no
// value; only the rows listed count.
constexpr ParCodigo kIndIEDest[] = {
    {"1", inContribuinte}, {"2", inIsento}, {"9", inNaoContribuinte}};

constexpr ParCodigo kProp[] = {{"0", tpTACAgregado}, {"1", tpTACIndependente}, {"2", tpOutros}};

// The codes that go with the abbreviations in the next table: uTON is "02" here and "TON" there. A
// new unit needs a row in both, or it is written with a code but shown as undefined.
constexpr ParCodigo kUnidMed[] = {
    {"00", uM3}, {"01", uKG}, {"02", uTON}, {"03", uUNIDADE}, {"04", uLITROS}, {"05", uMMBTU},
};

constexpr ParCodigo kUnidMedSigla[] = {
    {"M3", uM3}, {"KG", uKG}, {"TON", uTON}, {"UND", uUNIDADE}, {"LT", uLITROS}, {"MMBTU", uMMBTU},
};

// Each mode listed here also has a row in the description table that follows; keep the two in step
// when adding one.
constexpr ParCodigo kModal[] = {
    {"01", mdRodoviario},  {"02", mdAereo},      {"03", mdAquaviario},
    {"04", mdFerroviario}, {"05", mdDutoviario}, {"06", mdMultimodal},
};

constexpr ParCodigo kModalDescricao[] = {
    {"RODOVIÁRIO", mdRodoviario},   {"AÉREO", mdAereo},           {"AQUAVIÁRIO", mdAquaviario},
    {"FERROVIÁRIO", mdFerroviario}, {"DUTOVIÁRIO", mdDutoviario}, {"MULTIMODAL", mdMultimodal},
};

constexpr ParCodigo kTipoNavegacao[] = {{"0", tnInterior}, {"1", tnCabotagem}};

// The row's text decides the meaning, not its position: "1" stands first and is tiSim, "0" is
// tiNao. Other spellings of yes and no have no row.
constexpr ParCodigo kIndicador[] = {{"1", tiSim}, {"0", tiNao}};

// Here the value is the numeric IBGE code of the state itself and not an enumerator, which is why
// the two functions over this table take and return int. It holds the 26 states and the Federal
// District, with each abbreviation and each number once, so the scan gives the same answer
// whatever the order of the rows.
constexpr ParCodigo kUF[] = {
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
    {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
    {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
    {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17},
};

// Names are plain strings kept by hand: renaming a converter or adding one does not update this
// list, and the build does not notice. A table used both ways appears twice, once for each
// direction, while the ICMS situation has different tables for writing and reading. The event rows
// use the derived pair list because the plain code array has no values in it. Replacements made in
// a function's body, such as the text for an undefined unit, do not show in its table.
constexpr ListaConversao kListasFiscais[] = {
    {"TipoImpressaoParaCodigo", kTipoImpressao},
    {"CodigoParaTipoImpressao", kTipoImpressao},
    {"TipoEmissaoParaCodigo", kTipoEmissao},
    {"CodigoParaTipoEmissao", kTipoEmissao},
    {"TipoAmbienteParaCodigo", kTipoAmbiente},
    {"CodigoParaTipoAmbiente", kTipoAmbiente},
    {"ProcessoEmissaoParaCodigo", kProcessoEmissao},
    {"CodigoParaProcessoEmissao", kProcessoEmissao},
    {"CSTIcmsParaCodigo", kCSTIcmsEscrita},
    {"CodigoParaCSTIcms", kCSTIcmsLeitura},
    {"CSTIcmsParaDescricao", kCSTIcmsDescricao},
    {"TipoRodadoParaCodigo", kTipoRodado},
    {"CodigoParaTipoRodado", kTipoRodado},
    {"TipoCarroceriaParaCodigo", kTipoCarroceria},
    {"CodigoParaTipoCarroceria", kTipoCarroceria},
    {"ModeloNFParaCodigo", kModeloNF},
    {"CodigoParaModeloNF", kModeloNF},
    {"TpEventoParaCodigo", kTpEventoCodigo},
    {"CodigoParaTpEvento", kTpEventoCodigo},
    {"TpEventoParaNome", kTpEventoNome},
    {"UnidTranspParaCodigo", kUnidTransp},
    {"CodigoParaUnidTransp", kUnidTransp},
    {"UnidCargaParaCodigo", kUnidCarga},
    {"CodigoParaUnidCarga", kUnidCarga},
    {"IndIEDestParaCodigo", kIndIEDest},
    {"CodigoParaIndIEDest", kIndIEDest},
    {"PropParaCodigo", kProp},
    {"CodigoParaProp", kProp},
    {"UnidMedParaCodigo", kUnidMed},
    {"CodigoParaUnidMed", kUnidMed},
    {"UnidMedParaSigla", kUnidMedSigla},
    {"ModalParaCodigo", kModal},
    {"CodigoParaModal", kModal},
    {"ModalParaDescricao", kModalDescricao},
    {"TipoNavegacaoParaCodigo", kTipoNavegacao},
    {"CodigoParaTipoNavegacao", kTipoNavegacao},
    {"IndicadorParaCodigo", kIndicador},
    {"CodigoParaIndicador", kIndicador},
    {"SiglaUFParaCodigo", kUF},
    {"CodigoParaSiglaUF", kUF},
};

}  // namespace

std::string TipoImpressaoParaCodigo(TpcnTipoImpressao valor) {
  return BuscarCodigoPorValor(valor, kTipoImpressao);
}
TpcnTipoImpressao CodigoParaTipoImpressao(std::string_view codigo, bool& ok) {
  return Ler<TpcnTipoImpressao>(codigo, kTipoImpressao, ok);
}
// The flag stays local, so a caller of this form is not told whether the code was recognised.
// Where an unknown code must be noticed, call the form with the flag. The other one-argument
// readers below work the same way.
TpcnTipoImpressao CodigoParaTipoImpressao(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoImpressao(codigo, ok);
}

std::string TipoEmissaoParaCodigo(TpcnTipoEmissao valor) {
  return BuscarCodigoPorValor(valor, kTipoEmissao);
}
TpcnTipoEmissao CodigoParaTipoEmissao(std::string_view codigo, bool& ok) {
  return Ler<TpcnTipoEmissao>(codigo, kTipoEmissao, ok);
}
TpcnTipoEmissao CodigoParaTipoEmissao(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoEmissao(codigo, ok);
}

std::string TipoAmbienteParaCodigo(TpcnTipoAmbiente valor) {
  return BuscarCodigoPorValor(valor, kTipoAmbiente);
}
TpcnTipoAmbiente CodigoParaTipoAmbiente(std::string_view codigo, bool& ok) {
  return Ler<TpcnTipoAmbiente>(codigo, kTipoAmbiente, ok);
}
TpcnTipoAmbiente CodigoParaTipoAmbiente(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoAmbiente(codigo, ok);
}

std::string ProcessoEmissaoParaCodigo(TpcnProcessoEmissao valor) {
  return BuscarCodigoPorValor(valor, kProcessoEmissao);
}
TpcnProcessoEmissao CodigoParaProcessoEmissao(std::string_view codigo, bool& ok) {
  return Ler<TpcnProcessoEmissao>(codigo, kProcessoEmissao, ok);
}
TpcnProcessoEmissao CodigoParaProcessoEmissao(std::string_view codigo) {
  bool ok;
  return CodigoParaProcessoEmissao(codigo, ok);
}

// Looks up by value in the writing table, where each value stands once though codes repeat: cst90,
// cstPart90 and cstICMSOutraUF all give "90".
std::string CSTIcmsParaCodigo(TpcnCSTIcms valor) {
  return BuscarCodigoPorValor(valor, kCSTIcmsEscrita);
}
// Uses the reading table, so writing and reading are not exact inverses: cstRep41 is written "41"
// and comes back as cst41, and cstICMSOutraUF is written "90" and comes back as cst90. Only the
// code "91" reads as cstICMSOutraUF. Code that must keep those distinctions cannot rely on the
// text code alone.
TpcnCSTIcms CodigoParaCSTIcms(std::string_view codigo, bool& ok) {
  return Ler<TpcnCSTIcms>(codigo, kCSTIcmsLeitura, ok);
}
TpcnCSTIcms CodigoParaCSTIcms(std::string_view codigo) {
  bool ok;
  return CodigoParaCSTIcms(codigo, ok);
}
// Meant for people: its result cannot be passed to CodigoParaCSTIcms, whose table holds bare
// codes.
std::string CSTIcmsParaDescricao(TpcnCSTIcms valor) {
  return BuscarCodigoPorValor(valor, kCSTIcmsDescricao);
}

std::string TipoRodadoParaCodigo(TpcteTipoRodado valor) {
  return BuscarCodigoPorValor(valor, kTipoRodado);
}
TpcteTipoRodado CodigoParaTipoRodado(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoRodado>(codigo, kTipoRodado, ok);
}
TpcteTipoRodado CodigoParaTipoRodado(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoRodado(codigo, ok);
}

std::string TipoCarroceriaParaCodigo(TpcteTipoCarroceria valor) {
  return BuscarCodigoPorValor(valor, kTipoCarroceria);
}
TpcteTipoCarroceria CodigoParaTipoCarroceria(std::string_view codigo, bool& ok) {
  return Ler<TpcteTipoCarroceria>(codigo, kTipoCarroceria, ok);
}
TpcteTipoCarroceria CodigoParaTipoCarroceria(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoCarroceria(codigo, ok);
}

std::string ModeloNFParaCodigo(TpcteModeloNF valor) {
  return BuscarCodigoPorValor(valor, kModeloNF);
}
TpcteModeloNF CodigoParaModeloNF(std::string_view codigo, bool& ok) {
  return Ler<TpcteModeloNF>(codigo, kModeloNF, ok);
}
TpcteModeloNF CodigoParaModeloNF(std::string_view codigo) {
  bool ok;
  return CodigoParaModeloNF(codigo, ok);
}

// The ordinal itself is the index into the code array, so the enumeration's order is part of the
// data: ordinal 36 selects "610614".
std::string TpEventoParaCodigo(TpcnTpEvento valor) {
  return CodigoPorIndice(valor, kCodigosEvento);
}
TpcnTpEvento CodigoParaTpEvento(std::string_view codigo, bool& ok) {
  // The position found is cast straight back to the enumeration, the reverse of the indexing
  // above. "000000" is an ordinary entry of the array, at index 29, and so counts as a known code
  // and not as a missing one.
  return static_cast<TpcnTpEvento>(BuscarIndicePorCodigo(codigo, kCodigosEvento, ok));
}
TpcnTpEvento CodigoParaTpEvento(std::string_view codigo) {
  bool ok;
  return CodigoParaTpEvento(codigo, ok);
}
// Not reversible, as two events share a name; use the code where the event has to be identified
// again.
std::string TpEventoParaNome(TpcnTpEvento valor) {
  return BuscarCodigoPorValor(valor, kTpEventoNome);
}

std::string UnidTranspParaCodigo(TpcnUnidTransp valor) {
  return BuscarCodigoPorValor(valor, kUnidTransp);
}
TpcnUnidTransp CodigoParaUnidTransp(std::string_view codigo, bool& ok) {
  return Ler<TpcnUnidTransp>(codigo, kUnidTransp, ok);
}
TpcnUnidTransp CodigoParaUnidTransp(std::string_view codigo) {
  bool ok;
  return CodigoParaUnidTransp(codigo, ok);
}

std::string UnidCargaParaCodigo(TpcnUnidCarga valor) {
  return BuscarCodigoPorValor(valor, kUnidCarga);
}
TpcnUnidCarga CodigoParaUnidCarga(std::string_view codigo, bool& ok) {
  return Ler<TpcnUnidCarga>(codigo, kUnidCarga, ok);
}
TpcnUnidCarga CodigoParaUnidCarga(std::string_view codigo) {
  bool ok;
  return CodigoParaUnidCarga(codigo, ok);
}

std::string IndIEDestParaCodigo(TpcnindIEDest valor) {
  return BuscarCodigoPorValor(valor, kIndIEDest);
}
TpcnindIEDest CodigoParaIndIEDest(std::string_view codigo, bool& ok) {
  return Ler<TpcnindIEDest>(codigo, kIndIEDest, ok);
}
TpcnindIEDest CodigoParaIndIEDest(std::string_view codigo) {
  bool ok;
  return CodigoParaIndIEDest(codigo, ok);
}

std::string PropParaCodigo(TpcteProp valor) {
  return BuscarCodigoPorValor(valor, kProp);
}
TpcteProp CodigoParaProp(std::string_view codigo, bool& ok) {
  return Ler<TpcteProp>(codigo, kProp, ok);
}
TpcteProp CodigoParaProp(std::string_view codigo) {
  bool ok;
  return CodigoParaProp(codigo, ok);
}

std::string UnidMedParaCodigo(TUnidMed valor) {
  return BuscarCodigoPorValor(valor, kUnidMed);
}
TUnidMed CodigoParaUnidMed(std::string_view codigo, bool& ok) {
  return Ler<TUnidMed>(codigo, kUnidMed, ok);
}
TUnidMed CodigoParaUnidMed(std::string_view codigo) {
  bool ok;
  return CodigoParaUnidMed(codigo, ok);
}
std::string UnidMedParaSigla(TUnidMed valor) {
  std::string sigla = BuscarCodigoPorValor(valor, kUnidMedSigla);
  // A unit without an abbreviation gives an empty lookup result, which is replaced by a readable
  // text. The other functions here that turn a value into text return their result unchanged, so
  // testing this one for an empty string does not detect an undefined unit.
  return sigla.empty() ? "NÃO DEFINIDO" : sigla;
}

std::string ModalParaCodigo(TpcteModal valor) {
  return BuscarCodigoPorValor(valor, kModal);
}
TpcteModal CodigoParaModal(std::string_view codigo, bool& ok) {
  return Ler<TpcteModal>(codigo, kModal, ok);
}
TpcteModal CodigoParaModal(std::string_view codigo) {
  bool ok;
  return CodigoParaModal(codigo, ok);
}
std::string ModalParaDescricao(TpcteModal valor) {
  return BuscarCodigoPorValor(valor, kModalDescricao);
}

std::string TipoNavegacaoParaCodigo(TTipoNavegacao valor) {
  return BuscarCodigoPorValor(valor, kTipoNavegacao);
}
TTipoNavegacao CodigoParaTipoNavegacao(std::string_view codigo, bool& ok) {
  return Ler<TTipoNavegacao>(codigo, kTipoNavegacao, ok);
}
TTipoNavegacao CodigoParaTipoNavegacao(std::string_view codigo) {
  bool ok;
  return CodigoParaTipoNavegacao(codigo, ok);
}

std::string IndicadorParaCodigo(TIndicador valor) {
  return BuscarCodigoPorValor(valor, kIndicador);
}
TIndicador CodigoParaIndicador(std::string_view codigo, bool& ok) {
  return Ler<TIndicador>(codigo, kIndicador, ok);
}
TIndicador CodigoParaIndicador(std::string_view codigo) {
  bool ok;
  return CodigoParaIndicador(codigo, ok);
}

// The comparison is exact, so case and blanks count: "SP" gives 35, while "sp" or "SP " gives -1.
// An empty text also gives -1, as no row has one.
int SiglaUFParaCodigo(std::string_view sigla) {
  for (const ParCodigo& uf : kUF) {
    if (uf.texto == sigla) return uf.valor;
  }
  // No state has a negative code, so -1 cannot be confused with a result; callers must test for it
  // before using the number.
  return -1;
}

// The inverse of SiglaUFParaCodigo over the same rows: 35 gives "SP". A number outside the table,
// including the -1 that function returns for an unknown abbreviation, gives an empty string and
// raises nothing.
std::string CodigoParaSiglaUF(int codigo) {
  for (const ParCodigo& uf : kUF) {
    if (uf.valor == codigo) return std::string(uf.texto);
  }
  return {};
}

// The span refers to a constant array with static storage, so it stays valid for the life of the
// program and the caller has nothing to release.
std::span<const ListaConversao> ListasConversaoFiscais() {
  return kListasFiscais;
}

}  // namespace fiscal

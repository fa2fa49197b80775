// Enumerations shared by the fiscal documents of the family (environment, emission form, ICMS
// situation, event types, units, modal, states) and a few road-transport ones beside them, with
// their converters to and from the layouts' codes and to the printed texts.
//
// Ordinals are stored in configuration files: never reorder or insert values. The fixed
// underlying type keeps any stored ordinal a defined value, even one outside the list.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fiscal/Conversions.h"

namespace fiscal {

// Enumerations without converters.

enum TpcnTipoCampo : int {
  tcStr,
  tcInt,
  tcDat,
  tcDatHor,
  tcEsp,
  tcDe2,
  tcDe3,
  tcDe4,
  tcDe10,
  tcHor,
  tcDe6,
  tcDatCFe,
  tcHorCFe,
  tcDatVcto,
  tcDatHorCFe,
  tcBoolStr,
  tcStrOrig,
  tcNumStr
};

enum TpcnFormatoGravacao : int { fgXML, fgTXT };

enum TpcnTagAssinatura : int { taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada };

enum TPosRecibo : int { prCabecalho, prRodape };

enum TpcnTamanhoPapel : int { tpA4, tpA4_2vias, tpA5 };

enum TSituacaoDFe : int { snAutorizado, snDenegado, snCancelado, snEncerrado };

// Enumerations with codes.

enum TpcnTipoImpressao : int {
  tiSemGeracao,
  tiRetrato,
  tiPaisagem,
  tiSimplificado,
  tiNFCe,
  tiMsgEletronica
};

enum TpcnTipoEmissao : int {
  teNormal,
  teContingencia,
  teSCAN,
  teDPEC,
  teFSDA,
  teSVCAN,
  teSVCRS,
  teSVCSP,
  teOffLine
};

enum TpcnTipoAmbiente : int { taProducao, taHomologacao };

enum TpcnProcessoEmissao : int {
  peAplicativoContribuinte,
  peAvulsaFisco,
  peAvulsaContribuinte,
  peContribuinteAplicativoFisco
};

enum TpcnCSTIcms : int {
  cst00,
  cst10,
  cst20,
  cst30,
  cst40,
  cst41,
  cst45,
  cst50,
  cst51,
  cst60,
  cst70,
  cst80,
  cst81,
  cst90,
  cstPart10,
  cstPart90,
  cstRep41,
  cstVazio,
  cstICMSOutraUF,
  cstICMSSN,
  cstRep60
};

enum TpcteTipoRodado : int {
  trNaoAplicavel,
  trTruck,
  trToco,
  trCavaloMecanico,
  trVAN,
  trUtilitario,
  trOutros
};

enum TpcteTipoCarroceria : int {
  tcNaoAplicavel,
  tcAberta,
  tcFechada,
  tcGraneleira,
  tcPortaContainer,
  tcSider
};

enum TpcteModeloNF : int { moNF011AAvulsa, moNFProdutor };

enum TpcnTpEvento : int {
  teCCe,
  teCancelamento,
  teManifDestConfirmacao,
  teManifDestCiencia,
  teManifDestDesconhecimento,
  teManifDestOperNaoRealizada,
  teEncerramento,
  teEPEC,
  teInclusaoCondutor,
  teMultiModal,
  teRegistroPassagem,
  teRegistroPassagemBRId,
  teEPECNFe,
  teRegistroCTe,
  teRegistroPassagemNFeCancelado,
  teRegistroPassagemNFeRFID,
  teCTeCancelado,
  teMDFeCancelado,
  teVistoriaSuframa,
  tePedProrrog1,
  tePedProrrog2,
  teCanPedProrrog1,
  teCanPedProrrog2,
  teEventoFiscoPP1,
  teEventoFiscoPP2,
  teEventoFiscoCPP1,
  teEventoFiscoCPP2,
  teRegistroPassagemNFe,
  teConfInternalizacao,
  teCTeAutorizado,
  teMDFeAutorizado,
  tePrestDesacordo,
  teGTV,
  teMDFeAutorizado2,
  teNaoEmbarque,
  teMDFeCancelado2,
  teMDFeAutorizadoComCTe
};

// An event of a type not known here: outside the table, so it has no code, name or description
// and can never be written again as another type.
inline constexpr TpcnTpEvento teNaoConhecido = static_cast<TpcnTpEvento>(-1);

enum TpcnUnidTransp : int {
  utRodoTracao,
  utRodoReboque,
  utNavio,
  utBalsa,
  utAeronave,
  utVagao,
  utOutros
};

enum TpcnUnidCarga : int { ucContainer, ucULD, ucPallet, ucOutros };

enum TpcnindIEDest : int { inContribuinte, inIsento, inNaoContribuinte };

enum TpcteProp : int { tpTACAgregado, tpTACIndependente, tpOutros };

enum TUnidMed : int { uM3, uKG, uTON, uUNIDADE, uLITROS, uMMBTU };

enum TpcteModal : int {
  mdRodoviario,
  mdAereo,
  mdAquaviario,
  mdFerroviario,
  mdDutoviario,
  mdMultimodal
};

enum TTipoNavegacao : int { tnInterior, tnCabotagem };

// Yes comes first and is written "1".
enum TIndicador : int { tiSim, tiNao };

// Converters. A value without a code gives an empty text; a code that is not listed gives the
// enumeration's first value with ok false (the overloads without ok just drop the flag).

std::string TipoImpressaoParaCodigo(TpcnTipoImpressao valor);
TpcnTipoImpressao CodigoParaTipoImpressao(std::string_view codigo, bool& ok);
TpcnTipoImpressao CodigoParaTipoImpressao(std::string_view codigo);

std::string TipoEmissaoParaCodigo(TpcnTipoEmissao valor);
TpcnTipoEmissao CodigoParaTipoEmissao(std::string_view codigo, bool& ok);
TpcnTipoEmissao CodigoParaTipoEmissao(std::string_view codigo);

std::string TipoAmbienteParaCodigo(TpcnTipoAmbiente valor);
TpcnTipoAmbiente CodigoParaTipoAmbiente(std::string_view codigo, bool& ok);
TpcnTipoAmbiente CodigoParaTipoAmbiente(std::string_view codigo);

std::string ProcessoEmissaoParaCodigo(TpcnProcessoEmissao valor);
TpcnProcessoEmissao CodigoParaProcessoEmissao(std::string_view codigo, bool& ok);
TpcnProcessoEmissao CodigoParaProcessoEmissao(std::string_view codigo);

// Writing, reading and printed lists differ: several values write "10", "41", "60" or "90",
// which read back as the plain situation; "45" is not readable; the other-state situation
// writes "90" and is read from "91".
std::string CSTIcmsParaCodigo(TpcnCSTIcms valor);
TpcnCSTIcms CodigoParaCSTIcms(std::string_view codigo, bool& ok);
TpcnCSTIcms CodigoParaCSTIcms(std::string_view codigo);
std::string CSTIcmsParaDescricao(TpcnCSTIcms valor);

std::string TipoRodadoParaCodigo(TpcteTipoRodado valor);
TpcteTipoRodado CodigoParaTipoRodado(std::string_view codigo, bool& ok);
TpcteTipoRodado CodigoParaTipoRodado(std::string_view codigo);

std::string TipoCarroceriaParaCodigo(TpcteTipoCarroceria valor);
TpcteTipoCarroceria CodigoParaTipoCarroceria(std::string_view codigo, bool& ok);
TpcteTipoCarroceria CodigoParaTipoCarroceria(std::string_view codigo);

std::string ModeloNFParaCodigo(TpcteModeloNF valor);
TpcteModeloNF CodigoParaModeloNF(std::string_view codigo, bool& ok);
TpcteModeloNF CodigoParaModeloNF(std::string_view codigo);

// Event codes come from the event-code table by ordinal; the short name is the sub-folder name
// of that kind of event.
std::string TpEventoParaCodigo(TpcnTpEvento valor);
TpcnTpEvento CodigoParaTpEvento(std::string_view codigo, bool& ok);
TpcnTpEvento CodigoParaTpEvento(std::string_view codigo);
std::string TpEventoParaNome(TpcnTpEvento valor);

std::string UnidTranspParaCodigo(TpcnUnidTransp valor);
TpcnUnidTransp CodigoParaUnidTransp(std::string_view codigo, bool& ok);
TpcnUnidTransp CodigoParaUnidTransp(std::string_view codigo);

std::string UnidCargaParaCodigo(TpcnUnidCarga valor);
TpcnUnidCarga CodigoParaUnidCarga(std::string_view codigo, bool& ok);
TpcnUnidCarga CodigoParaUnidCarga(std::string_view codigo);

std::string IndIEDestParaCodigo(TpcnindIEDest valor);
TpcnindIEDest CodigoParaIndIEDest(std::string_view codigo, bool& ok);
TpcnindIEDest CodigoParaIndIEDest(std::string_view codigo);

std::string PropParaCodigo(TpcteProp valor);
TpcteProp CodigoParaProp(std::string_view codigo, bool& ok);
TpcteProp CodigoParaProp(std::string_view codigo);

std::string UnidMedParaCodigo(TUnidMed valor);
TUnidMed CodigoParaUnidMed(std::string_view codigo, bool& ok);
TUnidMed CodigoParaUnidMed(std::string_view codigo);
// Printed unit; "NÃO DEFINIDO" for a value outside the six.
std::string UnidMedParaSigla(TUnidMed valor);

std::string ModalParaCodigo(TpcteModal valor);
TpcteModal CodigoParaModal(std::string_view codigo, bool& ok);
TpcteModal CodigoParaModal(std::string_view codigo);
std::string ModalParaDescricao(TpcteModal valor);

std::string TipoNavegacaoParaCodigo(TTipoNavegacao valor);
TTipoNavegacao CodigoParaTipoNavegacao(std::string_view codigo, bool& ok);
TTipoNavegacao CodigoParaTipoNavegacao(std::string_view codigo);

std::string IndicadorParaCodigo(TIndicador valor);
TIndicador CodigoParaIndicador(std::string_view codigo, bool& ok);
TIndicador CodigoParaIndicador(std::string_view codigo);

// State table (abbreviation and two-digit statistics-institute code). The abbreviation must
// match exactly, letter case included; -1 when not found. The reverse gives an empty text for
// a code not in the table (90 and 91 are not).
int SiglaUFParaCodigo(std::string_view sigla);
std::string CodigoParaSiglaUF(int codigo);

// Every list the converters above use, named after the converter.
std::span<const ListaConversao> ListasConversaoFiscais();

}  // namespace fiscal

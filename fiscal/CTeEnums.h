// Enumerations of the CT-e alone: its web services and message schemas, the document model and
// layout version, and the closed-choice fields of the document and its events, with their
// converters.
//
// Ordinals are stored in configuration files: never reorder or insert values.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fiscal/Conversions.h"
#include "fiscal/FiscalEnums.h"

namespace fiscal {

enum TStatusZefoCTe : int {
  stCTeIdle,
  stCTeStatusServico,
  stCTeRecepcao,
  stCTeRetRecepcao,
  stCTeConsulta,
  stCTeCancelamento,
  stCTeInutilizacao,
  stCTeRecibo,
  stCTeCadastro,
  stCTeEmail,
  stCTeCCe,
  stCTeEvento,
  stCTeDistDFeInt,
  stCTeEnvioWebService
};

enum TLayOutCTe : int {
  LayCTeRecepcao,
  LayCTeRetRecepcao,
  LayCTeCancelamento,
  LayCTeInutilizacao,
  LayCTeConsulta,
  LayCTeStatusServico,
  LayCTeCadastro,
  LayCTeEvento,
  LayCTeEventoAN,
  LayCTeDistDFeInt,
  LayCTeRecepcaoOS
};

// A schema's name is its value name without "sch"; schema files are named
// <name>_v<version with two decimals>.xsd.
enum TSchemaCTe : int {
  schErro,
  schCTe,
  schCTeOS,
  schcancCTe,
  schInutCTe,
  schEventoCTe,
  schresCTe,
  schresEvento,
  schprocCTe,
  schprocEventoCTe,
  schconsReciCTe,
  schconsSitCTe,
  schconsStatServCTe,
  schconsCad,
  schcteModalAereo,
  schcteModalAquaviario,
  schcteModalDutoviario,
  schcteModalFerroviario,
  schcteModalRodoviario,
  schcteMultiModal,
  schevEPECCTe,
  schevCancCTe,
  schevRegMultimodal,
  schevCCeCTe,
  schdistDFeInt,
  schcteModalRodoviarioOS,
  schevPrestDesacordo,
  schevGTV,
  schprocCTeOS
};

enum TModeloCTe : int { moCTe, moCTeOS };

enum TVersaoCTe : int { ve200, ve300 };

enum TpcteFormaPagamento : int { fpPago, fpAPagar, fpOutros };

enum TpcteTipoCTe : int { tcNormal, tcComplemento, tcAnulacao, tcSubstituto };

// There is no code "5".
enum TpcteTipoServico : int {
  tsNormal,
  tsSubcontratacao,
  tsRedespacho,
  tsIntermediario,
  tsMultimodal,
  tsTranspPessoas,
  tsTranspValores,
  tsExcessoBagagem
};

// Yes is written "0".
enum TpcteRetira : int { rtSim, rtNao };

enum TpcteTomador : int { tmRemetente, tmExpedidor, tmRecebedor, tmDestinatario, tmOutros };

// Yes is written "1".
enum TpcteLotacao : int { ltNao, ltSim };

enum TpcteDirecao : int { drNorte, drLeste, drSul, drOeste };

enum TpcteTipoTrafego : int { ttProprio, ttMutuo, ttRodoferroviario, ttRodoviario };

enum TpcteTipoDataPeriodo : int {
  tdSemData,
  tdNaData,
  tdAteData,
  tdApartirData,
  tdNoPeriodo,
  tdNaoInformado
};

enum TpcteTipoHorarioIntervalo : int {
  thSemHorario,
  thNoHorario,
  thAteHorario,
  thApartirHorario,
  thNoIntervalo,
  thNaoInformado
};

enum TpcteTipoDocumento : int { tdDeclaracao, tdDutoviario, tdCFeSAT, tdNFCe, tdOutros };

enum TpcteTipoDocumentoAnterior : int {
  daCTRC,
  daCTAC,
  daACT,
  daNF7,
  daNF27,
  daCAN,
  daCTMC,
  daATRE,
  daDTA,
  daCAI,
  daCCPI,
  daCA,
  daTIF,
  daBL,
  daOutros
};

enum TpcteTipoPropriedade : int { tpProprio, tpTerceiro };

enum TpcteTrafegoMutuo : int { tmOrigem, tmDestino };

enum TpcnindNegociavel : int { inNaoNegociavel, inNegociavel };

enum TpcteTipoVeiculo : int { tvTracao, tvReboque };

enum TpcteRspSeg : int {
  rsRemetente,
  rsExpedidor,
  rsRecebedor,
  rsDestinatario,
  rsEmitenteCTe,
  rsTomadorServico
};

enum TEspecie : int { teNumerario, teCheque, teMoeda, teOutros };

enum TpUniMed : int { umKG, umKGG, umLitros, umTI, umUnidades };

enum TpInfManu : int {
  imCEEAV,
  imAPCDEA,
  imSAC,
  imAPDENR,
  imAPQI,
  imGSR,
  imNR,
  imAPCC,
  imAAGA,
  imPI965,
  imPI966,
  imPI967,
  imPI968,
  imPI969,
  imPI970,
  imOUTRO
};

// Converters. A value without a code gives an empty text; a code or name that is not listed
// gives the enumeration's first value with ok false (the overloads without ok drop the flag).

// Service name: the key of the service-address table.
std::string LayOutCTeParaNomeServico(TLayOutCTe valor);
TLayOutCTe NomeServicoParaLayOutCTe(std::string_view nome, bool& ok);
TLayOutCTe NomeServicoParaLayOutCTe(std::string_view nome);
// Schema of the service's request; schErro for a value outside the list.
TSchemaCTe LayOutCTeParaSchemaCTe(TLayOutCTe valor);

// "CTe" for schCTe, "Erro" for schErro; empty for a value outside the enumeration.
std::string SchemaCTeParaNome(TSchemaCTe valor);
// Accepts a schema file name ("procCTe_v3.00.xsd"): cut at the first "_", prefixed with "sch"
// unless it already starts with exactly "sch", matched by name ignoring letter case. A name
// that matches nothing gives schErro with ok false.
TSchemaCTe NomeParaSchemaCTe(std::string_view nome, bool& ok);
TSchemaCTe NomeParaSchemaCTe(std::string_view nome);

std::string ModeloCTeParaCodigo(TModeloCTe valor);
TModeloCTe CodigoParaModeloCTe(std::string_view codigo, bool& ok);
TModeloCTe CodigoParaModeloCTe(std::string_view codigo);
// Model key of the service-address table: "CTeOS" for moCTeOS, "CTe" for anything else.
std::string ModeloCTeParaNome(TModeloCTe valor);

std::string VersaoCTeParaTexto(TVersaoCTe valor);
TVersaoCTe TextoParaVersaoCTe(std::string_view texto, bool& ok);
TVersaoCTe TextoParaVersaoCTe(std::string_view texto);
// Exact comparison with 2.0 and 3.0; anything else gives ve200 with ok false.
TVersaoCTe NumeroParaVersaoCTe(double numero, bool& ok);
TVersaoCTe NumeroParaVersaoCTe(double numero);
// 0 for a value outside the two versions.
double VersaoCTeParaNumero(TVersaoCTe valor);

// versaoModal of the infModal group: equals the document's layout version for any of the six
// modals; empty for any other pair.
std::string VersaoLayoutModal(TVersaoCTe versao, TpcteModal modal);

std::string FormaPagamentoParaCodigo(TpcteFormaPagamento valor);
TpcteFormaPagamento CodigoParaFormaPagamento(std::string_view codigo, bool& ok);
TpcteFormaPagamento CodigoParaFormaPagamento(std::string_view codigo);
std::string FormaPagamentoParaDescricao(TpcteFormaPagamento valor);

std::string TipoCTeParaCodigo(TpcteTipoCTe valor);
TpcteTipoCTe CodigoParaTipoCTe(std::string_view codigo, bool& ok);
TpcteTipoCTe CodigoParaTipoCTe(std::string_view codigo);
std::string TipoCTeParaDescricao(TpcteTipoCTe valor);

std::string TipoServicoParaCodigo(TpcteTipoServico valor);
TpcteTipoServico CodigoParaTipoServico(std::string_view codigo, bool& ok);
TpcteTipoServico CodigoParaTipoServico(std::string_view codigo);
std::string TipoServicoParaDescricao(TpcteTipoServico valor);

std::string RetiraParaCodigo(TpcteRetira valor);
TpcteRetira CodigoParaRetira(std::string_view codigo, bool& ok);
TpcteRetira CodigoParaRetira(std::string_view codigo);

std::string TomadorParaCodigo(TpcteTomador valor);
TpcteTomador CodigoParaTomador(std::string_view codigo, bool& ok);
TpcteTomador CodigoParaTomador(std::string_view codigo);
std::string TomadorParaDescricao(TpcteTomador valor);

std::string LotacaoParaCodigo(TpcteLotacao valor);
TpcteLotacao CodigoParaLotacao(std::string_view codigo, bool& ok);
TpcteLotacao CodigoParaLotacao(std::string_view codigo);

std::string DirecaoParaCodigo(TpcteDirecao valor);
TpcteDirecao CodigoParaDirecao(std::string_view codigo, bool& ok);
TpcteDirecao CodigoParaDirecao(std::string_view codigo);

std::string TipoTrafegoParaCodigo(TpcteTipoTrafego valor);
TpcteTipoTrafego CodigoParaTipoTrafego(std::string_view codigo, bool& ok);
TpcteTipoTrafego CodigoParaTipoTrafego(std::string_view codigo);

std::string TipoDataPeriodoParaCodigo(TpcteTipoDataPeriodo valor);
TpcteTipoDataPeriodo CodigoParaTipoDataPeriodo(std::string_view codigo, bool& ok);
TpcteTipoDataPeriodo CodigoParaTipoDataPeriodo(std::string_view codigo);

std::string TipoHorarioIntervaloParaCodigo(TpcteTipoHorarioIntervalo valor);
TpcteTipoHorarioIntervalo CodigoParaTipoHorarioIntervalo(std::string_view codigo, bool& ok);
TpcteTipoHorarioIntervalo CodigoParaTipoHorarioIntervalo(std::string_view codigo);

std::string TipoDocumentoParaCodigo(TpcteTipoDocumento valor);
TpcteTipoDocumento CodigoParaTipoDocumento(std::string_view codigo, bool& ok);
TpcteTipoDocumento CodigoParaTipoDocumento(std::string_view codigo);

std::string TipoDocumentoAnteriorParaCodigo(TpcteTipoDocumentoAnterior valor);
TpcteTipoDocumentoAnterior CodigoParaTipoDocumentoAnterior(std::string_view codigo, bool& ok);
TpcteTipoDocumentoAnterior CodigoParaTipoDocumentoAnterior(std::string_view codigo);

std::string TipoPropriedadeParaCodigo(TpcteTipoPropriedade valor);
TpcteTipoPropriedade CodigoParaTipoPropriedade(std::string_view codigo, bool& ok);
TpcteTipoPropriedade CodigoParaTipoPropriedade(std::string_view codigo);

std::string TrafegoMutuoParaCodigo(TpcteTrafegoMutuo valor);
TpcteTrafegoMutuo CodigoParaTrafegoMutuo(std::string_view codigo, bool& ok);
TpcteTrafegoMutuo CodigoParaTrafegoMutuo(std::string_view codigo);

std::string IndNegociavelParaCodigo(TpcnindNegociavel valor);
TpcnindNegociavel CodigoParaIndNegociavel(std::string_view codigo, bool& ok);
TpcnindNegociavel CodigoParaIndNegociavel(std::string_view codigo);

std::string TipoVeiculoParaCodigo(TpcteTipoVeiculo valor);
TpcteTipoVeiculo CodigoParaTipoVeiculo(std::string_view codigo, bool& ok);
TpcteTipoVeiculo CodigoParaTipoVeiculo(std::string_view codigo);

std::string RspSegParaCodigo(TpcteRspSeg valor);
TpcteRspSeg CodigoParaRspSeg(std::string_view codigo, bool& ok);
TpcteRspSeg CodigoParaRspSeg(std::string_view codigo);
std::string RspSegParaDescricao(TpcteRspSeg valor);

std::string EspecieParaCodigo(TEspecie valor);
TEspecie CodigoParaEspecie(std::string_view codigo, bool& ok);
TEspecie CodigoParaEspecie(std::string_view codigo);

// Nature of air cargo. Layout 3.00 uses two-digit codes; layout 2.00 has one-digit codes and no
// code for imPI965 to imPI970. Writer and reader choose by the document's version (3.0 or more:
// the 3.00 set).
std::string InfManuParaCodigo(TpInfManu valor);
TpInfManu CodigoParaInfManu(std::string_view codigo, bool& ok);
TpInfManu CodigoParaInfManu(std::string_view codigo);
std::string InfManuParaCodigo200(TpInfManu valor);
TpInfManu CodigoParaInfManu200(std::string_view codigo, bool& ok);
TpInfManu CodigoParaInfManu200(std::string_view codigo);

std::string UniMedParaCodigo(TpUniMed valor);
TpUniMed CodigoParaUniMed(std::string_view codigo, bool& ok);
TpUniMed CodigoParaUniMed(std::string_view codigo);

// Every list the converters above use, named after the converter.
std::span<const ListaConversao> ListasConversaoCTe();

}  // namespace fiscal

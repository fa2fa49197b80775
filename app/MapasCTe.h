// What the form's choices and the tables' codes mean in the CT-e model, one table per choice,
// read in both directions by the generation (GerarCTe) and the filling of the form
// (PreencherCamposComValoresDeZefoCTe1). Internal to the workstation.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/CTe.h"

namespace app::mapas {

template <class E>
struct Opcao {
  const char* texto;
  E valor;
};

// The value whose text matches exactly (with case); false for no match.
template <class E, size_t N>
bool ValorDe(const Opcao<E> (&tabela)[N], std::string_view texto, E& valor) {
  for (const auto& o : tabela)
    if (texto == o.texto) {
      valor = o.valor;
      return true;
    }
  return false;
}

// The text of the first entry holding the value; nullptr when none does.
template <class E, size_t N>
const char* TextoDe(const Opcao<E> (&tabela)[N], E valor) {
  for (const auto& o : tabela)
    if (o.valor == valor) return o.texto;
  return nullptr;
}

using namespace fiscal;

// The numbered pairs of the form: observations (of the taxpayer and of the tax authority) and
// components of the service value.
inline constexpr int kParesObservacao = 10;
inline constexpr int kParesComponente = 15;

inline constexpr Opcao<TpcteFormaPagamento> kFormaPagamento[] = {
    {"Pago", fpPago}, {"A pagar", fpAPagar}, {"Outros", fpOutros}};
inline constexpr Opcao<TpcnTipoImpressao> kImpressao[] = {{"Retrato", tiRetrato},
                                                          {"Paisagem", tiPaisagem}};
inline constexpr Opcao<TpcnTipoEmissao> kFormaEmissao[] = {{"Normal", teNormal},
                                                           {"Contingência EPEC", teDPEC},
                                                           {"Contingência FSDA", teFSDA},
                                                           {"Autorização pela SVC-RS", teSVCRS},
                                                           {"Autorização pela SVC-SP", teSVCSP}};
inline constexpr Opcao<TpcteTipoCTe> kFinalidade[] = {
    {"CT-e Normal", tcNormal},
    {"CT-e de Complemento de Valores", tcComplemento},
    {"CT-e de Anulação de Valores", tcAnulacao},
    {"CT-e de Substituição", tcSubstituto}};
inline constexpr Opcao<TpcteModal> kModal[] = {{"Rodoviário", mdRodoviario},
                                               {"Aquaviário", mdAquaviario}};
inline constexpr Opcao<TpcteTipoServico> kTipoServico[] = {
    {"Normal", tsNormal},
    {"Subcontratação", tsSubcontratacao},
    {"Redespacho", tsRedespacho},
    {"Redespacho Intermediário", tsIntermediario},
    {"Serviço vinculado a multimodal", tsMultimodal}};
inline constexpr Opcao<TpcteTomador> kTomador[] = {{"Remetente", tmRemetente},
                                                   {"Expedidor", tmExpedidor},
                                                   {"Recebedor", tmRecebedor},
                                                   {"Destinatário", tmDestinatario},
                                                   {"Outros", tmOutros}};
inline constexpr Opcao<TpcteTipoDataPeriodo> kPrevisaoData[] = {
    {"", tdNaoInformado},      {"Sem data definida", tdSemData},    {"Na data", tdNaData},
    {"Até a data", tdAteData}, {"A partir da data", tdApartirData}, {"No período", tdNoPeriodo}};
inline constexpr Opcao<TpcteTipoHorarioIntervalo> kPrevisaoHora[] = {
    {"", thNaoInformado},
    {"Sem hora definida", thSemHorario},
    {"No horário", thNoHorario},
    {"Até o horário", thAteHorario},
    {"A partir do horário", thApartirHorario},
    {"No intervalo de tempo", thNoIntervalo}};

// Codes of the tables' columns.
inline constexpr Opcao<TUnidMed> kUnidadeMedida[] = {
    {"00", uM3}, {"01", uKG}, {"02", uTON}, {"03", uUNIDADE}, {"04", uLITROS}, {"05", uMMBTU}};
inline constexpr Opcao<TpcteRspSeg> kResponsavelSeguro[] = {
    {"0", rsRemetente},    {"1", rsExpedidor},   {"2", rsRecebedor},
    {"3", rsDestinatario}, {"4", rsEmitenteCTe}, {"5", rsTomadorServico}};
inline constexpr Opcao<TpcteTipoDocumentoAnterior> kDocumentoAnterior[] = {
    {"00", daCTRC}, {"01", daCTAC}, {"02", daACT},  {"03", daNF7}, {"04", daNF27},
    {"05", daCAN},  {"06", daCTMC}, {"07", daATRE}, {"08", daDTA}, {"09", daCAI},
    {"10", daCCPI}, {"11", daCA},   {"12", daTIF},  {"13", daBL},  {"99", daOutros}};

// The ICMS situations of the form. Each names the group it fills and which of the form's five
// amount edits go where; the filling takes the first situation of the document's SituTrib.
enum class GrupoIcms { g00, g20, g45, g60, g90 };

struct ValorIcms {
  const char* edit;
  double& (*campo)(TICMS& icms);
};

struct SituacaoIcms {
  const char* texto;
  TpcnCSTIcms cst;
  GrupoIcms grupo;
  const ValorIcms* valores;
  int quantos;
};

inline constexpr ValorIcms kValores00[] = {
    {"EdtIcmsVlrBC", [](TICMS& i) -> double& { return i.ICMS00().vBC; }},
    {"EdtIcmsAliq", [](TICMS& i) -> double& { return i.ICMS00().pICMS; }},
    {"EdtValorIcms", [](TICMS& i) -> double& { return i.ICMS00().vICMS; }}};
inline constexpr ValorIcms kValores20[] = {
    {"EdtIcmsPercRedBc", [](TICMS& i) -> double& { return i.ICMS20().pRedBC; }},
    {"EdtIcmsVlrBC", [](TICMS& i) -> double& { return i.ICMS20().vBC; }},
    {"EdtIcmsAliq", [](TICMS& i) -> double& { return i.ICMS20().pICMS; }},
    {"EdtValorIcms", [](TICMS& i) -> double& { return i.ICMS20().vICMS; }}};
inline constexpr ValorIcms kValores60[] = {
    {"EdtIcmsVlrBC", [](TICMS& i) -> double& { return i.ICMS60().vBCSTRet; }},
    {"EdtIcmsAliq", [](TICMS& i) -> double& { return i.ICMS60().pICMSSTRet; }},
    {"EdtValorIcms", [](TICMS& i) -> double& { return i.ICMS60().vICMSSTRet; }},
    {"EdtVlrCredPres", [](TICMS& i) -> double& { return i.ICMS60().vCred; }}};
// The first four without the credit: the tax due to the state where the service starts.
inline constexpr ValorIcms kValores90[] = {
    {"EdtIcmsPercRedBc", [](TICMS& i) -> double& { return i.ICMS90().pRedBC; }},
    {"EdtIcmsVlrBC", [](TICMS& i) -> double& { return i.ICMS90().vBC; }},
    {"EdtIcmsAliq", [](TICMS& i) -> double& { return i.ICMS90().pICMS; }},
    {"EdtValorIcms", [](TICMS& i) -> double& { return i.ICMS90().vICMS; }},
    {"EdtVlrCredPres", [](TICMS& i) -> double& { return i.ICMS90().vCred; }}};

inline constexpr SituacaoIcms kSituacoesIcms[] = {
    {"00 - Tributação normal do ICMS", cst00, GrupoIcms::g00, kValores00, 3},
    {"20 - Tributação com redução de BC do ICMS", cst20, GrupoIcms::g20, kValores20, 4},
    {"40 - ICMS isenção", cst40, GrupoIcms::g45, nullptr, 0},
    {"41 - ICMS não tributado", cst41, GrupoIcms::g45, nullptr, 0},
    {"51 - ICMS diferido", cst51, GrupoIcms::g45, nullptr, 0},
    {"60 - ICMS cobrado anteriormente por substituição tributária", cst60, GrupoIcms::g60,
     kValores60, 4},
    {"90 - ICMS outros", cst90, GrupoIcms::g90, kValores90, 5},
    {"90 - ICMS devido à UF de origem da prestação", cst90, GrupoIcms::g90, kValores90, 4},
    {"SIMPLES NACIONAL", cst90, GrupoIcms::g90, nullptr, 0},
};

// Sets SituTrib and the CST of the situation's group.
inline void DefinirCST(TICMS& icms, const SituacaoIcms& s) {
  icms.SituTrib = s.cst;
  switch (s.grupo) {
    case GrupoIcms::g00:
      icms.ICMS00().CST = s.cst;
      break;
    case GrupoIcms::g20:
      icms.ICMS20().CST = s.cst;
      break;
    case GrupoIcms::g45:
      icms.ICMS45().CST = s.cst;
      break;
    case GrupoIcms::g60:
      icms.ICMS60().CST = s.cst;
      break;
    case GrupoIcms::g90:
      icms.ICMS90().CST = s.cst;
      break;
  }
}

// A party of the form and of the model: the edits share the prefix ("Remet" gives
// EdtRemetRazSoc, CmbBxRemetPais, ChkBxRemetIsento ...).
struct ParteDoModelo {
  std::string* CNPJCPF;
  std::string* IE;
  std::string* xNome;
  std::string* xFant;  // nullptr: the party has no trade name on the form
  std::string* fone;
  std::string* ISUF;  // nullptr: only the consignee
  TEndereco* ender;
};

enum class RegraDoDocumento { Comum, Remetente, Expedidor };

struct Parte {
  const char* prefixo;
  const char* combo;
  const char* com;            // the choice that fills the party
  const char* semRedespacho;  // the choice for an absent party (nullptr: "Sem" alone)
  const char* semMultimodal;
  const char* cep;
  const char* rotulo;  // names the CPF/CNPJ in the check's messages
  RegraDoDocumento regra;
  ParteDoModelo (*modelo)(TCTe& c);
};

inline constexpr Parte kRemetente{
    "Remet",
    "CmbBxRemetente",
    "Com Remetente",
    "Sem Remetente: Redespacho Intermediário",
    "Sem Remetente: Serviço vinculado a multimodal",
    "EdtRemetCep",
    "CPF/CNPJ do Remetente",
    RegraDoDocumento::Remetente,
    [](TCTe& c) {
      auto& p = c.rem();
      return ParteDoModelo{&p.CNPJCPF, &p.IE, &p.xNome, &p.xFant, &p.fone, nullptr, &p.enderReme()};
    }};
inline constexpr Parte kDestinatario{
    "Dest",
    "CmbBxDestinatario",
    "Com Destinatário",
    "Sem Destinatário: Redespacho Intermediário",
    "Sem Destinatário: Serviço vinculado a multimodal",
    "EdtDestCep",
    "CPF/CNPJ do Destinatário",
    RegraDoDocumento::Comum,
    [](TCTe& c) {
      auto& p = c.dest();
      return ParteDoModelo{&p.CNPJCPF, &p.IE, &p.xNome, nullptr, &p.fone, &p.ISUF, &p.enderDest()};
    }};
inline constexpr Parte kExpedidor{
    "Exped",
    "CmbBxExpedidor",
    "Com Expedidor",
    "Sem Expedidor",
    "Sem Expedidor",
    "EdtExpedCep",
    "CPF/CNPJ do Expedidor",
    RegraDoDocumento::Expedidor,
    [](TCTe& c) {
      auto& p = c.exped();
      return ParteDoModelo{&p.CNPJCPF, &p.IE, &p.xNome, nullptr, &p.fone, nullptr, &p.enderExped()};
    }};
inline constexpr Parte kRecebedor{
    "Receb",
    "CmbBxRecebedor",
    "Com Recebedor",
    "Sem Recebedor",
    "Sem Recebedor",
    "EdtRecebCep",
    "CPF/CNPJ do Recebedor",
    RegraDoDocumento::Comum,
    [](TCTe& c) {
      auto& p = c.receb();
      return ParteDoModelo{&p.CNPJCPF, &p.IE, &p.xNome, nullptr, &p.fone, nullptr, &p.enderReceb()};
    }};
inline constexpr Parte kTomadorOutros{
    "Tom",
    "CmbBxTomador",
    "Outros",
    nullptr,
    nullptr,
    "EdtTomCEP",
    "CPF/CNPJ do Tomador",
    RegraDoDocumento::Comum,
    [](TCTe& c) {
      auto& p = c.ide().toma4();
      return ParteDoModelo{&p.CNPJCPF, &p.IE, &p.xNome, &p.xFant, &p.fone, nullptr, &p.enderToma()};
    }};

// The address edits of a party whose model field is text, by the part after the prefix.
struct CampoDeEndereco {
  const char* campo;
  std::string TEndereco::*membro;
};
inline constexpr CampoDeEndereco kEnderecoTexto[] = {{"Logr", &TEndereco::xLgr},
                                                     {"Num", &TEndereco::nro},
                                                     {"Cmpl", &TEndereco::xCpl},
                                                     {"Bairro", &TEndereco::xBairro},
                                                     {"Munc", &TEndereco::xMun}};

}  // namespace app::mapas

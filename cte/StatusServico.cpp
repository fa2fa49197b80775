/*
 * Asks the authority whether its CT-e services are in operation. The service object takes
 * environment and layout version into a writer, whose XML becomes the message to send; the answer
 * text then goes through a reader whose fields are copied to the service's outputs, from which the
 * log text is built. The web service configuration is shared state: its environment fills the
 * request and is compared again with the answer's, so it must not change between the two, and the
 * answer's average time may write the receipt wait back into it.
 */
#include "cte/StatusServico.h"

#include <algorithm>
#include <limits>

#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

// A signed decimal integer, clamped to 32 bits; anything else is 0. The authority's answer is
// not trusted to keep to its schema.
int32_t InteiroComSinal(const std::string& texto) {
  const std::string t = rtl::Trim(texto);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // Covers both an empty text and a lone sign, so t[0] further down always exists.
  if (i == t.size()) return 0;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    // Capping at 2^32 on every digit keeps v * 10 within 64 bits however long the text, yet stays
    // beyond the 32-bit range so the final clamp still saturates: "99999999999" gives 2147483647,
    // and with a minus sign -2147483648.
    v = std::min<int64_t>(v * 10 + (t[i] - '0'), int64_t{1} << 32);
  }
  if (t[0] == '-') v = -v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

uint32_t AguardarConsultaRetDeTMed(int64_t TMed) {
  if (TMed <= 0) return 0;
  // Compared in seconds, before multiplying, so a huge average cannot overflow the 32-bit result:
  // 299 gives 299000, while 300 and above give 300000.
  if (TMed >= kMaxAguardarConsultaRet / 1000) return kMaxAguardarConsultaRet;
  return static_cast<uint32_t>(TMed) * 1000;
}

// ---- request ----

bool TConsStatServ::GerarXML() {
  // Empties the text of an earlier write; the alerts are not emptied, so after one alert a reused
  // writer keeps returning false.
  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("consStatServCte xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(fiscal::tcStr, "FP03", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(fiscal::tcStr, "FP04", "xServ", 6, 6, 1, "STATUS", "Descrição do serviço");
  Gerador.wGrupo("/consStatServCte");
  return Gerador.ListaDeAlertas.Count() == 0;
}

// ---- answer ----

bool TRetConsStatServ::LerXml() {
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</cStat >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    // Moves the reader onto the answer group; the attribute and fields below are read from there.
    if (Leitor.rExtrai(1, "retConsStatServCte").empty()) return false;
    versao = Leitor.rAtributo("versao").AsString();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Leitor.rCampo(fiscal::tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampo(fiscal::tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(fiscal::tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(fiscal::tcStr, "xMotivo").AsString();
    cUF = Leitor.rCampo(fiscal::tcInt, "cUF").AsInteger();
    // An odd date becomes 0 here instead of raising, so it does not cost the fields after it.
    dhRecbto = DataInformativa(Leitor, "dhRecbto", fiscal::tcDatHor);
    // The reader's integers drop a sign; a negative time must stay negative to be refused.
    tMed = InteiroComSinal(Leitor.rCampo(fiscal::tcStr, "tMed").AsString());
    dhRetorno = DataInformativa(Leitor, "dhRetorno", fiscal::tcDatHor);
    xObs = Leitor.rCampo(fiscal::tcStr, "xObs").AsString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- service ----

void TCTeStatusServico::Clear() {
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::StatusServico);
  versao.clear();
  verAplic.clear();
  xMotivo.clear();
  xObs.clear();
  cStat = 0;
  dhRecbto = 0;
  TMed = 0;
  dhRetorno = 0;
  // Without a configuration, tpAmb and cUF keep the values they had.
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) {
    tpAmb = conf->WebServices().Ambiente;
    cUF = conf->WebServices().UFCodigo();
  }
}

void TCTeStatusServico::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::StatusServico);
}

void TCTeStatusServico::DefinirDadosMsg() {
  TConsStatServ cons;
  const dfe::TWebServicesConf& ws = FPZefoCTe.Configuracoes().WebServices();
  cons.tpAmb = ws.Ambiente;
  cons.cUF = ws.UFCodigo();
  cons.Versao = VersaoServico;
  AplicarOpcoesGerador(cons.Gerador.Opcoes());
  cons.GerarXML();
  DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

bool TCTeStatusServico::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::StatusServico);
  TRetConsStatServ ret;
  ret.Leitor.Arquivo = TextoDaResposta(RetWS, {"retConsStatServCte"});
  ExigirMensagem(ret.LerXml(), "retConsStatServCte");
  // The status of the other environment's service says nothing of the one asked about.
  const std::string pedido =
      fiscal::TipoAmbienteParaCodigo(FPZefoCTe.Configuracoes().WebServices().Ambiente);
  fiscal::TLeitor leitor;
  // LerXml has already rewritten this text without comments, so a commented-out tpAmb cannot be
  // picked up.
  leitor.Arquivo = ret.Leitor.Arquivo;
  leitor.Grupo = leitor.Arquivo;
  // Compares the code as written rather than ret.tpAmb, so that an answer with a missing or blank
  // tpAmb is told apart and accepted. This comes before any output is assigned.
  if (const std::string t = rtl::Trim(Texto(leitor, "tpAmb")); !t.empty() && t != pedido)
    FalharResposta("resposta de outro ambiente (tpAmb " + rtl::Utf8Cut(t, 10) + ", pedido " +
                   pedido + ")");
  versao = ret.versao;
  tpAmb = ret.tpAmb;
  verAplic = ret.verAplic;
  cStat = ret.cStat;
  xMotivo = ret.xMotivo;
  cUF = ret.cUF;
  dhRecbto = ret.dhRecbto;
  TMed = ret.tMed;
  dhRetorno = ret.dhRetorno;
  xObs = ret.xObs;
  Msg = xMotivo + "\r\n" + xObs;
  dfe::TWebServicesConf& ws = FPZefoCTe.Configuracoes().WebServices();
  // Done whatever the status in cStat: an average of 2 sets 2000 ms, and 0 or a negative one
  // replaces the earlier wait with none.
  if (ws.AjustaAguardaConsultaRet) ws.AguardarConsultaRet = AguardarConsultaRetDeTMed(TMed);
  return ServicoCTe(TServicoCTe::StatusServico).Sucesso(cStat);
}

std::string TCTeStatusServico::MontarTextoLog() {
  return "Versão Layout: " + versao + " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(tpAmb) +
         "\r\nVersão Aplicativo: " + verAplic + " \r\nStatus Código: " + std::to_string(cStat) +
         "\r\nStatus Descrição: " + xMotivo + "\r\nUF: " + fiscal::SiglaDoCodigoUF(cUF) +
         "\r\nRecebimento: " + DataHoraOuVazio(dhRecbto) +
         "\r\nTempo Médio: " + std::to_string(TMed) + "\r\nRetorno: " + DataHoraOuVazio(dhRetorno) +
         "\r\nObservação: " + xObs + "\r\n";
}

// The exception's own message is left out; every failure gives this same text.
std::string TCTeStatusServico::MontarTextoErro(const std::exception&) {
  return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace cte

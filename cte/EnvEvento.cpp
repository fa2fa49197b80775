#include "cte/EnvEvento.h"

#include <algorithm>
#include <string_view>

#include "cte/Consulta.h"
#include "cte/EventoCTe.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/FieldText.h"
#include "fiscal/Leitor.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace cte {

namespace {

constexpr char kNamespaceDS[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";

// The item-th group of a tag in a text, start and end tags included; empty when missing.
std::string Grupo(const std::string& texto, const std::string& tag, int item = 1) {
  fiscal::TLeitor l;
  l.Arquivo = texto;
  l.Grupo = texto;
  return l.rExtrai(1, tag, "", item);
}

// The detail schema of an event type; schErro for the types without one.
fiscal::TSchemaCTe SchemaDetalhe(fiscal::TpcnTpEvento tipo) {
  switch (tipo) {
    case fiscal::teCCe:
      return fiscal::schevCCeCTe;
    case fiscal::teCancelamento:
      return fiscal::schevCancCTe;
    case fiscal::teEPEC:
      return fiscal::schevEPECCTe;
    case fiscal::teMultiModal:
      return fiscal::schevRegMultimodal;
    case fiscal::tePrestDesacordo:
      return fiscal::schevPrestDesacordo;
    case fiscal::teGTV:
      return fiscal::schevGTV;
    default:
      return fiscal::schErro;
  }
}

// The detail element inside detEvento, with the namespace it has in the request declared on
// it, so that its own schema judges it.
std::string ConteudoDetEvento(const std::string& xml) {
  std::string det = fiscal::TextoEntre(Grupo(xml, "detEvento"), ">", "</detEvento>");
  const size_t fim = det.find_first_of(" >");
  if (det.starts_with("<") && fim != std::string::npos)
    det.insert(fim, std::string(" xmlns=\"") + kNamespaceCTe + "\"");
  return det;
}

}  // namespace

std::string ErroNaJustificativa(fiscal::TpcnTpEvento tipo, const std::string& xJust,
                                bool retirarEspacos) {
  const char* evento = tipo == fiscal::teCancelamento ? "do Cancelamento"
                       : tipo == fiscal::teEPEC       ? "do EPEC"
                                                      : nullptr;
  if (evento == nullptr) return {};
  const size_t n = fiscal::TamanhoDoTextoParaXML(xJust, retirarEspacos);
  const std::string inicio =
      std::string("A Justificativa ") + evento + " do Conhecimento Eletronico";
  if (n < 15) return inicio + " deve ter no minimo 15 caracteres";
  if (n > 255) return inicio + " deve ter no maximo 255 caracteres";
  return {};
}

TCTeEnvEvento::TCTeEnvEvento(TZefoCTe& AOwner, TEventoCTe& AEvento)
    : TCTeWebService(AOwner), evento_(AEvento) {}

void TCTeEnvEvento::Clear() {
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::EnvEvento);
  cStat = 0;
  xMotivo.clear();
  cnpjEvento_.clear();
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) TpAmb = conf->WebServices().Ambiente;
  eventoRetorno_ = std::make_unique<TRetEventoCTe>();
}

bool TCTeEnvEvento::Executar() {
  // Raises the list index error for an empty message, before anything is sent.
  evento_.Evento.Items(0);
  for (int i = 0; i < evento_.Evento.Count(); ++i) {
    const TInfEvento& ev = evento_.Evento.Items(i).InfEvento;
    const std::string erro = ErroNaJustificativa(ev.tpEvento, ev.detEvento().xJust,
                                                 FPZefoCTe.Configuracoes().Geral().RetirarEspacos);
    if (!erro.empty()) {
      Msg = erro;
      LancarExcecao(erro);
      return false;
    }
  }
  for (indice_ = 0; indice_ < evento_.Evento.Count(); ++indice_)
    if (!TCTeWebService::Executar() && !AdotarEventoRegistrado()) return false;
  indice_ = 0;
  return true;
}

std::string TCTeEnvEvento::PastaEvento(fiscal::TpcnTpEvento tpEvento, const std::string& CNPJ) {
  return FPZefoCTe.Configuracoes().Arquivos().GetPathEvento(tpEvento, CNPJ, 0);
}

void TCTeEnvEvento::DefinirURL() {
  const TInfEvento& ev = evento_.Evento.Items(indice_).InfEvento;
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  double versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  cnpjEvento_ = ev.CNPJ;
  tpEvento_ = ev.tpEvento;
  TpAmb = ev.tpAmb;
  const std::string modelo = ev.chCTe.size() >= 22 ? ev.chCTe.substr(20, 2) : std::string();
  bool ok = false;
  const fiscal::TModeloCTe m = fiscal::CodigoParaModeloCTe(modelo, ok);
  const std::string secao = SecaoPorEmissao(fiscal::CodigoUFDaChave(ev.chCTe));
  switch (ev.tpEvento) {
    case fiscal::teCCe:
    case fiscal::teCancelamento:
    case fiscal::teMultiModal:
    case fiscal::tePrestDesacordo:
    case fiscal::teGTV:
      Layout = fiscal::LayCTeEvento;
      break;
    default:
      Layout = fiscal::LayCTeEventoAN;
      break;
  }
  URL.clear();
  FPZefoCTe.LerServicoDeParams(fiscal::ModeloCTeParaNome(ok ? m : fiscal::moCTe), secao, TpAmb,
                               fiscal::LayOutCTeParaNomeServico(Layout), versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

void TCTeEnvEvento::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::EnvEvento);
}

void TCTeEnvEvento::DefinirDadosMsg() {
  TInfEventoCollectionItem& origem = evento_.Evento.Items(indice_);
  TEventoCTe envio;
  envio.idLote = idLote;
  TInfEvento& ev = envio.Evento.Add().InfEvento;
  CopiarInfEvento(origem.InfEvento, ev);
  ev.tpAmb = TpAmb;
  ev.SetcOrgao(origem.InfEvento.cOrgao());
  envio.Versao = VersaoServico;
  AplicarOpcoesGerador(envio.Gerador.Opcoes());
  envio.Gerador.Opcoes().RetirarAcentos = false;
  envio.GerarXML();
  AssinarDocumento(envio.Gerador.ArquivoFormatoXML, "eventoCTe", "infEvento",
                   "Falha ao assinar o Envio de Evento ");

  // The request is checked against its schemas; the verdict stays in Msg (the answer's text
  // replaces it) and the request is sent either way. A missing schema file raises.
  const double versao = fiscal::TextoParaNumero(VersaoServico);
  Msg.clear();
  if (FPZefoCTe.SSL().Validar(DadosMsg, FPZefoCTe.GerarNomeArqSchema(Layout, versao), Msg)) {
    Msg.clear();
    const fiscal::TSchemaCTe schema = SchemaDetalhe(ev.tpEvento);
    if (schema != fiscal::schErro)
      FPZefoCTe.SSL().Validar(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + ConteudoDetEvento(DadosMsg),
          FPZefoCTe.GerarNomeArqSchemaEvento(schema, versao), Msg);
  }
  origem.InfEvento.Id = ev.Id;
}

void TCTeEnvEvento::MontarEnvelopeSoap() {
  const std::string prefixo =
      FPZefoCTe.Configuracoes().WebServices().UFCodigo() == 51 ? "soap" : "soap12";
  SoapVersion = prefixo;
  SoapEnvelopeAtributtes =
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:" +
      prefixo + "=\"" + kSoap12 + "\"";
  TCTeWebService::MontarEnvelopeSoap();
  EnvelopeSoap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + EnvelopeSoap;
}

std::string TCTeEnvEvento::MontarPrefixoArquivo() {
  return indice_ == 0 ? std::to_string(idLote)
                      : std::to_string(idLote) + "-" + std::to_string(indice_ + 1);
}

void TCTeEnvEvento::GravarEnvio() {
  if (ArqEnv.empty()) return;
  const std::string pasta = PastaEvento(tpEvento_, cnpjEvento_);
  const std::string nome = MontarPrefixoArquivo() + "-" + ArqEnv;
  if (FPZefoCTe.Configuracoes().Geral().Salvar)
    FPZefoCTe.Gravar(nome + ".xml", DadosMsg, pasta, true);
  if (FPZefoCTe.Configuracoes().WebServices().Salvar)
    FPZefoCTe.Gravar(nome + "-soap.xml", EnvelopeSoap, pasta, true);
}

void TCTeEnvEvento::GravarResposta() {
  if (ArqResp.empty()) return;
  const std::string pasta = PastaEvento(tpEvento_, cnpjEvento_);
  const std::string nome = MontarPrefixoArquivo() + "-" + ArqResp;
  if (FPZefoCTe.Configuracoes().Geral().Salvar) FPZefoCTe.Gravar(nome + ".xml", RetWS, pasta, true);
  if (FPZefoCTe.Configuracoes().WebServices().Salvar)
    FPZefoCTe.Gravar(nome + "-soap.xml", RetornoWS, pasta, true);
}

bool TCTeEnvEvento::TratarResposta() {
  evento_.idLote = idLote;
  const std::string ambientePedido = fiscal::TipoAmbienteParaCodigo(TpAmb);
  RetWS = SepararResultado(TServicoCTe::EnvEvento);
  eventoRetorno_->Leitor.Arquivo =
      TextoDaResposta(RetWS, {"retEnvEvento", "retEventoCTe", "retEvento"});
  ExigirMensagem(eventoRetorno_->LerXml(), "retEventoCTe");
  cStat = eventoRetorno_->cStat;
  xMotivo = eventoRetorno_->xMotivo;
  Msg = xMotivo;
  TpAmb = eventoRetorno_->tpAmb;

  // This request carried one event: its answer is the item with its key, a registration with
  // its protocol number before any other (an answer of several items may hold a refusal too).
  TInfEventoCollectionItem& item = evento_.Evento.Items(indice_);
  const auto registrado = [](const TRetInfEvento& r) {
    return ServicoCTe(TServicoCTe::EnvEvento).Sucesso(r.cStat) && !rtl::Trim(r.nProt).empty();
  };
  const std::string chave = fiscal::ExtrairDigitos(item.InfEvento.chCTe);
  // An item of this key that names another event type, sequence number or environment answers
  // another event; the fields it leaves out name none.
  const std::string tipoPedido = fiscal::TpEventoParaCodigo(item.InfEvento.tpEvento);
  const std::string sequenciaPedida = std::to_string(item.InfEvento.nSeqEvento);
  const auto desteEvento = [&](const TRetInfEvento& r) {
    fiscal::TLeitor l;
    l.Arquivo = r.XML;
    l.Grupo = r.XML;
    const auto igual = [&l](const char* tag, const std::string& pedido, bool numero) {
      std::string t = rtl::Trim(Texto(l, tag));
      if (numero) t.erase(0, std::min(t.find_first_not_of('0'), t.size() - 1));
      return t.empty() || t == pedido;
    };
    return fiscal::ExtrairDigitos(r.chCTe) == chave && igual("tpEvento", tipoPedido, false) &&
           igual("nSeqEvento", sequenciaPedida, true) && igual("tpAmb", ambientePedido, false);
  };
  int j = -1;
  for (int k = 0; k < eventoRetorno_->retEvento.Count(); ++k) {
    const TRetInfEvento& r = eventoRetorno_->retEvento.Items(k).RetInfEvento();
    if (!desteEvento(r)) continue;
    const bool comProtocolo = registrado(r);
    if (j < 0 || comProtocolo) j = k;
    if (comProtocolo) break;
  }
  if (j >= 0) {
    const TRetInfEvento& r = eventoRetorno_->retEvento.Items(j).RetInfEvento();
    cStat = r.cStat;
    Msg = xMotivo = r.xMotivo;
  }
  // Without a status the answer says nothing of the event.
  if (cStat == 0) FalharResposta("resposta sem o status (cStat) do evento");
  if (!ServicoCTe(TServicoCTe::EnvEvento).Sucesso(cStat)) return false;
  // A registration that names another CT-e, none, or no protocol is no proof that this event
  // was registered.
  if (j < 0 || !registrado(eventoRetorno_->retEvento.Items(j).RetInfEvento()))
    FalharResposta("resposta sem o registro do evento da chave " + chave +
                   " com seu protocolo (cStat " + std::to_string(cStat) + ")");
  TRetInfEvento& resposta = eventoRetorno_->retEvento.Items(j).RetInfEvento();
  TRetInfEvento& ret = item.RetInfEvento;
  ret.tpAmb = resposta.tpAmb;
  ret.nProt = resposta.nProt;
  ret.dhRegEvento = resposta.dhRegEvento;
  ret.cStat = resposta.cStat;
  ret.xMotivo = resposta.xMotivo;
  ret.chCTe = resposta.chCTe;

  const std::string v = FPZefoCTe.LerVersaoDeParams(fiscal::LayCTeEvento);
  // The answer's item as the reader took it: as the authority wrote it, but for comments and
  // blanks in front of its tags' '>' ("</infEvento >", another writer's form), which the
  // canonical form its signature covers holds neither. Cut again from the answer by its
  // position, it could be another item: one commented out before it, or none at all when the
  // answer came escaped and was read decoded.
  const std::string proc =
      "<procEventoCTe versao=\"" + v + "\" xmlns=\"" + kNamespaceCTe + "\"><eventoCTe versao=\"" +
      v + "\">" + Grupo(DadosMsg, "infEvento") + "<Signature xmlns=\"" + kNamespaceDS + "\">" +
      Grupo(DadosMsg, "SignedInfo") + Grupo(DadosMsg, "SignatureValue") +
      Grupo(DadosMsg, "KeyInfo") + "</Signature></eventoCTe><retEventoCTe versao=\"" + v + "\">" +
      ElementoComPrefixoDeclarado(resposta.XML) + "</retEventoCTe></procEventoCTe>";
  const std::string arquivo = GravarEventoProcessado(item.InfEvento, proc);
  if (!arquivo.empty()) {
    ret.NomeArquivo = arquivo;
    resposta.NomeArquivo = arquivo;
  }
  // Kept as the document it is: decoding its entities would break the XML.
  ret.XML = proc;
  resposta.XML = proc;
  return true;
}

std::string TCTeEnvEvento::GravarEventoProcessado(const TInfEvento& ev, const std::string& proc) {
  if (!FPZefoCTe.Configuracoes().Arquivos().Salvar) return {};
  const std::string pasta = PastaEvento(ev.tpEvento, ev.CNPJ);
  const std::string nome = fiscal::ExtrairDigitos(ev.Id) + "-procEventoCTe.xml";
  FPZefoCTe.Gravar(nome, proc, pasta, true);
  return files::CaminhoComBarra(pasta) + nome;
}

std::string ProcEventoDaConsulta(const std::string& resposta, const std::string& nProt) {
  constexpr size_t npos = std::string::npos;
  // Searched as the consultation read it, without comments: an event commented out before
  // (left inside an answer sent as one CDATA section) is none, though it holds the same number.
  // CDATA sections stay as written, so an answer without comments is cut as it stands. One
  // sent escaped, as text, is cut from the message it carried, which the reader read.
  const std::string semComentarios =
      fiscal::SemComentariosXML(XMLDaResposta(resposta, {"retConsSitCTe"}), false);
  // Tags are looked for outside the CDATA sections, whose markup the consultation took as text:
  // a number quoted in a reason is no event's.
  const std::string tags = fiscal::SemMarcacaoEmCDATA(semComentarios);
  const std::string_view t = tags;
  // The document's own protocol comes before the events: the number is looked for in these.
  const TagDeElemento retorno = InicioDeElemento(t, "retEventoCTe");
  if (!retorno.Achada() || rtl::Trim(nProt).empty()) return {};
  size_t prot = npos;
  for (TagDeElemento n = InicioDeElemento(t, "nProt", retorno.pos); n.Achada();
       n = InicioDeElemento(t, "nProt", n.pos + 1)) {
    const size_t fimTag = t.find('>', n.pos + n.tamanho);
    if (fimTag == npos) break;
    if (t[fimTag - 1] == '/') continue;
    const TagDeElemento fim = FimDeElementoQualificado(t, n.NomeQualificado("nProt"), fimTag + 1);
    if (!fim.Achada()) break;
    if (rtl::TrimView(std::string_view(semComentarios).substr(fimTag + 1, fim.pos - fimTag - 1)) ==
        nProt) {
      prot = n.pos;
      break;
    }
  }
  if (prot == npos) return {};
  // The innermost procEventoCTe around it: the last one opened before the last eventoCTe
  // opened before the number (the answer wraps each processed event in one of its own).
  size_t evento = npos;
  for (TagDeElemento e = InicioDeElemento(t, "eventoCTe"); e.Achada() && e.pos < prot;
       e = InicioDeElemento(t, "eventoCTe", e.pos + 1))
    evento = e.pos;
  if (evento == npos) return {};
  TagDeElemento inicio;
  for (TagDeElemento p = InicioDeElemento(t, "procEventoCTe"); p.Achada() && p.pos < evento;
       p = InicioDeElemento(t, "procEventoCTe", p.pos + 1))
    inicio = p;
  if (!inicio.Achada()) return {};
  const TagDeElemento fim =
      FimDeElementoQualificado(t, inicio.NomeQualificado("procEventoCTe"), prot);
  if (!fim.Achada()) return {};
  std::string proc = semComentarios.substr(inicio.pos, fim.pos + fim.tamanho - inicio.pos);
  // Its namespace may be declared on the answer's root: the event declares it itself, under
  // the prefix the answer wrote it with or as the default one.
  if (!inicio.prefixo.empty()) return ElementoComPrefixoDeclarado(proc);
  if (!DeclaraNamespaceDoDocumento(std::string_view(proc).substr(0, proc.find('>'))))
    proc.insert(inicio.tamanho, std::string(" xmlns=\"") + kNamespaceCTe + "\"");
  return proc;
}

bool TCTeEnvEvento::AdotarEventoRegistrado() {
  // 631 is the CT-e authorities' code for a duplicate event; some answer the NF-e's 573.
  if (cStat != 631 && cStat != 573) return false;
  TInfEventoCollectionItem& item = evento_.Evento.Items(indice_);
  const TInfEvento& ev = item.InfEvento;
  TCTeConsulta& consulta = FPZefoCTe.WebServices().Consulta();
  consulta.SetCTeChave(ev.chCTe);
  if (!consulta.Executar()) return false;
  const std::string chave = fiscal::ExtrairDigitos(ev.chCTe);
  for (int i = 0; i < consulta.procEventoCTe().Count(); ++i) {
    const TRetEventoCTe& e = consulta.procEventoCTe()[i].RetEventoCTe();
    for (int j = 0; j < e.retEvento.Count(); ++j) {
      const TRetInfEvento& r = e.retEvento[j].RetInfEvento();
      if (r.tpEvento != ev.tpEvento || r.nSeqEvento != ev.nSeqEvento ||
          fiscal::ExtrairDigitos(r.chCTe) != chave ||
          !ServicoCTe(TServicoCTe::EnvEvento).Sucesso(r.cStat) || r.nProt.empty())
        continue;
      // The processed event as the authority sent it, from the raw answer: the text the
      // consultation read has its entities decoded.
      const std::string proc = ProcEventoDaConsulta(consulta.RetWS, r.nProt);
      if (proc.empty()) continue;
      CopiarRetInfEvento(r, item.RetInfEvento);
      item.RetInfEvento.XML = proc;
      const std::string arquivo = GravarEventoProcessado(ev, proc);
      if (!arquivo.empty()) item.RetInfEvento.NomeArquivo = arquivo;
      cStat = r.cStat;
      Msg = xMotivo = r.xMotivo;
      return true;
    }
  }
  return false;
}

std::string TCTeEnvEvento::MontarTextoLog() {
  const TRetEventoCTe& r = *eventoRetorno_;
  std::string t =
      "Versão Layout: " + r.versao + " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(r.tpAmb) +
      " \r\nVersão Aplicativo: " + r.verAplic + " \r\nStatus Código: " + std::to_string(r.cStat) +
      " \r\nStatus Descrição: " + r.xMotivo + " \r\n";
  if (r.retEvento.Count() > 0)
    t += "Recebimento: " + DataHoraOuVazio(r.retEvento.Items(0).RetInfEvento().dhRegEvento) +
         " \r\n";
  return t;
}

}  // namespace cte

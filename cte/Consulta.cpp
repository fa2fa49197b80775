#include "cte/Consulta.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cte/CTeProcessado.h"
#include "cte/Conhecimentos.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::tcDatHor;
using fiscal::tcInt;
using fiscal::tcStr;

// More processed events than any document gathers: the rest of a longer answer is not read.
constexpr size_t kMaxEventos = 1000;

// Where the outermost procEventoCTe elements of a text begin and end, in order, at most
// kMaxEventos of them. A consultation answer wraps each processed event (itself a
// procEventoCTe) in one of its own, so the elements nest: each one is taken through its own
// matching end tag. The answer may write them under a namespace prefix ("<ns2:procEventoCTe").
// An element left open ends the list.
std::vector<std::pair<size_t, size_t>> ProcEventosExternos(const std::string& t) {
  constexpr std::string_view kNome = "procEventoCTe";
  const auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<std::pair<size_t, size_t>> grupos;
  size_t inicio = 0;
  int nivel = 0;
  for (size_t p = t.find('<'); p != std::string::npos && grupos.size() < kMaxEventos;
       p = t.find('<', p + 1)) {
    const bool fim = p + 1 < t.size() && t[p + 1] == '/';
    const size_t inicioNome = p + (fim ? 2 : 1);
    size_t fimNome = inicioNome;
    while (fimNome < t.size() && !branco(t[fimNome]) && t[fimNome] != '>' && t[fimNome] != '/' &&
           t[fimNome] != '<')
      ++fimNome;
    std::string_view nome = std::string_view(t).substr(inicioNome, fimNome - inicioNome);
    if (const size_t dois = nome.find(':'); dois != std::string_view::npos)
      nome.remove_prefix(dois + 1);
    if (nome != kNome || fimNome >= t.size()) continue;
    if (!fim) {
      const size_t fimTag = t.find('>', fimNome);
      if (fimTag == std::string::npos) break;
      if (t[fimTag - 1] == '/') continue;  // empty element
      if (nivel++ == 0) inicio = p;
      continue;
    }
    size_t k = fimNome;
    while (k < t.size() && branco(t[k])) ++k;
    if (nivel > 0 && k < t.size() && t[k] == '>' && --nivel == 0)
      grupos.emplace_back(inicio, k + 1);
  }
  return grupos;
}

std::string Modelo(const std::string& chave, TZefoCTe& comp) {
  bool ok = false;
  const fiscal::TModeloCTe m = fiscal::CodigoParaModeloCTe(fiscal::ModeloDaChave(chave), ok);
  return fiscal::ModeloCTeParaNome(ok ? m : comp.Configuracoes().Geral().ModeloDF());
}

void CopiarProtocolo(const fiscal::TProcCTe& de, fiscal::TProcCTe& para) {
  para.PathCTe = de.PathCTe;
  para.PathRetConsReciCTe = de.PathRetConsReciCTe;
  para.PathRetConsSitCTe = de.PathRetConsSitCTe;
  para.tpAmb = de.tpAmb;
  para.verAplic = de.verAplic;
  para.chCTe = de.chCTe;
  para.dhRecbto = de.dhRecbto;
  para.nProt = de.nProt;
  para.digVal = de.digVal;
  para.cStat = de.cStat;
  para.xMotivo = de.xMotivo;
}

}  // namespace

// ---- request ----

bool TConsSitCTe::GerarXML() {
  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("consSitCTe xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(fiscal::tcStr, "EP03", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(fiscal::tcStr, "EP04", "xServ", 9, 9, 1, "CONSULTAR", "Descrição do serviço");
  const std::string chave = fiscal::ExtrairDigitos(chCTe);
  Gerador.wCampo(fiscal::tcEsp, "EP05", "chCTe", 44, 44, 1, chave, "Chave do CTe");
  if (!fiscal::ChaveAcessoEhValida(chave))
    Gerador.wAlerta("EP05", "chCTe", "Chave do CTe", "Chave do CTe inválida");
  Gerador.wGrupo("/consSitCTe");
  return Gerador.ListaDeAlertas.Count() == 0;
}

// ---- answers ----

namespace {

// The fields of an infCanc group the reader stands on. The key, date and protocol are read when
// the cancellation was accepted, or always when the caller already knows it was.
void LerInfCanc(fiscal::TLeitor& l, TRetCancCTe& c, bool comProtocolo) {
  c.Id = l.rAtributo("Id=").AsString();
  c.tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
  c.verAplic = Texto(l, "verAplic");
  c.cStat = l.rCampo(tcInt, "cStat").AsInteger();
  c.xMotivo = Texto(l, "xMotivo");
  c.cUF = l.rCampo(tcInt, "cUF").AsInteger();
  if (comProtocolo || c.cStat == 101) {
    c.chCTe = Texto(l, "chCTe");
    c.dhRecbto = DataInformativa(l, "dhRecbto", tcDatHor);
    c.nProt = Texto(l, "nProt");
  }
}

}  // namespace

bool TRetCancCTe::LerXml() {
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</cStat >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    versao = Leitor.rAtributo("versao", "retCancCTe").AsString();
    if (Leitor.rExtrai(1, "infCanc").empty()) return false;
    LerInfCanc(Leitor, *this, false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CopiarRetEventoCTe(const TRetEventoCTe& De, TRetEventoCTe& Para) {
  Para.idLote = De.idLote;
  Para.tpAmb = De.tpAmb;
  Para.verAplic = De.verAplic;
  Para.cOrgao = De.cOrgao;
  Para.cStat = De.cStat;
  Para.xMotivo = De.xMotivo;
  Para.XML = De.XML;
  const TInfEvento& e = De.InfEvento;
  TInfEvento& p = Para.InfEvento;
  p.Id = e.Id;
  p.tpAmb = e.tpAmb;
  p.CNPJ = e.CNPJ;
  p.chCTe = e.chCTe;
  p.dhEvento = e.dhEvento;
  p.tpEvento = e.tpEvento;
  p.codigoTpEvento = e.codigoTpEvento;
  p.nSeqEvento = e.nSeqEvento;
  p.versaoEvento = e.versaoEvento;
  p.detEvento().nProt = e.detEvento().nProt;
  p.detEvento().xJust = e.detEvento().xJust;
  p.detEvento().xJustLido = e.detEvento().xJustLido;
  if (!e.detEvento().xCondUso().empty()) p.detEvento().SetxCondUso("");
  p.detEvento().SetinfCorrecao(e.detEvento().infCorrecao());
  Para.retEvento.Clear();
  for (int i = 0; i < De.retEvento.Count(); ++i) {
    CopiarRetInfEvento(De.retEvento[i].RetInfEvento(), Para.retEvento.Add().RetInfEvento());
  }
}

bool TRetConsSitCTe::LerXml() {
  try {
    cStat = 0;
    protCTe().cStat = 0;
    retCancCTe().cStat = 0;
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</protCTe >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    if (Leitor.rExtrai(1, "retConsSitCTe").empty()) return false;
    // The protocol, an old cancellation and the events inside repeat the answer's field names
    // (its status above all): the answer's own are read with them left out, so that one it lacks
    // is not taken from them, wherever they stand.
    Leitor.Grupo =
        SemGrupos(Leitor.Grupo, {"protCTe", "infProt", "retCancCTe", "infCanc", "procEventoCTe"});
    versao = Leitor.rAtributo("versao").AsString();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(Leitor, "tpAmb"));
    verAplic = Texto(Leitor, "verAplic");
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Texto(Leitor, "xMotivo");
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();

    // Every processed status carries the document's protocol: a late authorisation (150) and
    // a denial (302) as much as the others.
    switch (cStat) {
      case 100:
      case 101:
      case 104:
      case 110:
      case 129:
      case 150:
      case 301:
      case 302:
        if (!Leitor.rExtrai(1, "protCTe").empty()) {
          XMLprotCTe = Leitor.Grupo;
          if (!Leitor.rExtrai(2, "infProt").empty()) {
            fiscal::TProcCTe& p = protCTe();
            LerInfProt(Leitor, p);
            chCTe = p.chCTe;
          }
        }
        break;
      default:
        break;
    }

    if (cStat == 101 && !Leitor.rExtrai(1, "infCanc").empty()) {
      TRetCancCTe& c = retCancCTe();
      LerInfCanc(Leitor, c, true);
      chCTe = c.chCTe;
    }

    procEventoCTe_ = std::make_unique<TRetEventoCTeCollection>();
    for (const auto& [inicio, fim] : ProcEventosExternos(Leitor.Arquivo)) {
      const std::string grupo = Leitor.Arquivo.substr(inicio, fim - inicio);
      TRetEventoCTe& e = procEventoCTe_->Add().RetEventoCTe();
      e.Leitor.Arquivo = grupo;
      e.XML = grupo;
      e.LerXml();
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- service ----

TCTeConsulta::TCTeConsulta(TZefoCTe& AOwner, TConhecimentos& AConhecimentos)
    : TCTeWebService(AOwner),
      conhecimentos_(AConhecimentos),
      protCTe_(std::make_unique<fiscal::TProcCTe>()),
      retCancCTe_(std::make_unique<TRetCancCTe>()),
      procEventoCTe_(std::make_unique<TRetEventoCTeCollection>()) {}

TCTeConsulta::~TCTeConsulta() = default;

void TCTeConsulta::SetCTeChave(const std::string& AValue) {
  if (AValue == cteChave_) return;
  const std::string digitos = fiscal::ExtrairDigitos(AValue);
  if (!fiscal::ChaveAcessoEhValida(digitos))
    throw EZefoCTeException("Chave \"" + AValue + "\" inválida.");
  cteChave_ = digitos;
}

void TCTeConsulta::Clear() {
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::Consulta);
  verAplic.clear();
  cStat = 0;
  XMotivo.clear();
  Protocolo.clear();
  DhRecbto = 0;
  versao.clear();
  RetCTeDFe.clear();
  xmlProtCTe_.clear();
  idProtCTe_.clear();
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) {
    TpAmb = conf->WebServices().Ambiente;
    cUF = conf->WebServices().UFCodigo();
  }
  protCTe_ = std::make_unique<fiscal::TProcCTe>();
  retCancCTe_ = std::make_unique<TRetCancCTe>();
  procEventoCTe_ = std::make_unique<TRetEventoCTeCollection>();
}

void TCTeConsulta::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::Consulta);
}

void TCTeConsulta::DefinirURL() {
  VersaoServico.clear();
  URL.clear();
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  cUF = fiscal::CodigoUFDaChave(cteChave_);
  TpAmb = conhecimentos_.Count() > 0 ? conhecimentos_.Items(0).CTe().ide().tpAmb
                                     : conf.WebServices().Ambiente;
  const std::string secao = SecaoPorEmissao(cUF);
  double versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  FPZefoCTe.LerServicoDeParams(Modelo(cteChave_, FPZefoCTe), secao, TpAmb,
                               fiscal::LayOutCTeParaNomeServico(Layout), versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

std::string TCTeConsulta::MontarUFSoap() {
  return "<cUF>" + std::to_string(fiscal::CodigoUFDaChave(cteChave_)) + "</cUF>";
}

void TCTeConsulta::DefinirDadosMsg() {
  TConsSitCTe cons;
  cons.tpAmb = TpAmb;
  cons.chCTe = cteChave_;
  cons.Versao = VersaoServico;
  AplicarOpcoesGerador(cons.Gerador.Opcoes());
  cons.GerarXML();
  DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

bool TCTeConsulta::TratarResposta() {
  const fiscal::TpcnTipoAmbiente pedido = TpAmb;
  RetWS = SepararResultado(TServicoCTe::Consulta);
  TRetConsSitCTe ret;
  ret.Leitor.Arquivo = TextoDaResposta(RetWS, {"retConsSitCTe"});
  ExigirMensagem(ret.LerXml(), "retConsSitCTe");
  // The situation in the other environment (a cancellation status above all) is not the one
  // of the document consulted here. The answer's own field is read with its parts left out.
  {
    fiscal::TLeitor leitor;
    leitor.Arquivo = SemGrupos(ret.Leitor.Arquivo,
                               {"protCTe", "infProt", "retCancCTe", "infCanc", "procEventoCTe"});
    leitor.Grupo = leitor.Arquivo;
    const std::string t = rtl::Trim(Texto(leitor, "tpAmb"));
    if (!t.empty() && t != fiscal::TipoAmbienteParaCodigo(pedido))
      FalharResposta("resposta de outro ambiente (tpAmb " + rtl::Utf8Cut(t, 10) + ", pedido " +
                     fiscal::TipoAmbienteParaCodigo(pedido) + ")");
  }
  // A protocol of the other environment is not the document consulted here.
  if (ProtocoloDeOutroAmbiente(ret.XMLprotCTe, pedido))
    FalharResposta("resposta com protocolo de outro ambiente (pedido tpAmb " +
                   fiscal::TipoAmbienteParaCodigo(pedido) + ")");
  // A cancellation or an event of another document is not this one's: taken, it gave this
  // document another's cancellation protocol.
  const auto outraChave = [this](const std::string& chave) {
    const std::string k = rtl::Trim(chave);
    return !k.empty() && k != cteChave_;
  };
  const auto falharOutraChave = [this](const char* oque, const std::string& chave) {
    std::string k = rtl::Trim(chave).substr(0, 60);
    for (char& ch : k)
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    FalharResposta("resposta com " + std::string(oque) + " de outra chave \"" + k + "\", não " +
                   cteChave_);
  };
  if (ret.retCancCTe().cStat >= 1 && outraChave(ret.retCancCTe().chCTe))
    falharOutraChave("o cancelamento", ret.retCancCTe().chCTe);
  for (int i = 0; i < ret.procEventoCTe().Count(); ++i) {
    const TRetEventoCTe& e = ret.procEventoCTe()[i].RetEventoCTe();
    if (outraChave(e.InfEvento.chCTe)) falharOutraChave("evento", e.InfEvento.chCTe);
    for (int j = 0; j < e.retEvento.Count(); ++j)
      if (outraChave(e.retEvento[j].RetInfEvento().chCTe))
        falharOutraChave("evento", e.retEvento[j].RetInfEvento().chCTe);
  }
  versao = ret.versao;
  TpAmb = ret.tpAmb;
  verAplic = ret.verAplic;
  cStat = ret.cStat;
  XMotivo = ret.xMotivo;
  cUF = ret.cUF;
  Msg = XMotivo;

  bool cancelado = false;
  if (ret.retCancCTe().cStat >= 1) {
    const TRetCancCTe& c = ret.retCancCTe();
    TRetCancCTe& s = *retCancCTe_;
    s.versao = c.versao;
    s.Id = c.Id;
    s.tpAmb = c.tpAmb;
    s.verAplic = c.verAplic;
    s.cStat = c.cStat;
    s.xMotivo = c.xMotivo;
    s.cUF = c.cUF;
    s.chCTe = c.chCTe;
    s.dhRecbto = c.dhRecbto;
    s.nProt = c.nProt;
    Protocolo = c.nProt;
    DhRecbto = c.dhRecbto;
    cancelado = true;
  }

  CopiarProtocolo(ret.protCTe(), *protCTe_);
  xmlProtCTe_ = ret.XMLprotCTe;
  idProtCTe_ = ret.protCTe().Id;

  if (ret.procEventoCTe().Count() > 0) {
    procEventoCTe_->Clear();
    for (int i = 0; i < ret.procEventoCTe().Count(); ++i) {
      const TRetEventoCTe& e = ret.procEventoCTe()[i].RetEventoCTe();
      CopiarRetEventoCTe(e, procEventoCTe_->Add().RetEventoCTe());
      for (int j = 0; j < e.retEvento.Count(); ++j) {
        const TRetInfEvento& r = e.retEvento[j].RetInfEvento();
        if (r.tpEvento != fiscal::teCancelamento) continue;
        Protocolo = r.nProt;
        DhRecbto = r.dhRegEvento;
        Msg = r.xMotivo;
        cancelado = true;
      }
    }
  }

  if (!cancelado && !protCTe_->nProt.empty()) {
    Protocolo = protCTe_->nProt;
    DhRecbto = protCTe_->dhRecbto;
    Msg = protCTe_->xMotivo;
  }
  return ServicoCTe(TServicoCTe::Consulta).Sucesso(cStat);
}

bool TCTeConsulta::Executar() {
  const bool resultado = TCTeWebService::Executar();
  // Applied once the call is over, so a refused digest raises as itself rather than as a
  // failure of the transmission.
  if (resultado) AtualizarConhecimento();
  return resultado;
}

void TCTeConsulta::AtualizarConhecimento() {
  const bool carregaProtocolo =
      (!xmlProtCTe_.empty() && !TZefoCTe::cStatCancelado(cStat)) || (cUF == 51 && cStat == 101);
  // A protocol names its document by key: one of another key (or of none) is not this one's,
  // whether or not the document is loaded (its number is the call's result).
  if (carregaProtocolo && !xmlProtCTe_.empty() && protCTe_->chCTe != cteChave_) {
    std::string chave = protCTe_->chCTe.substr(0, 60);
    for (char& ch : chave)
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    // The call's result is no number of another document either.
    Protocolo.clear();
    DhRecbto = 0;
    throw EZefoCTeException("Protocolo da resposta para a chave \"" + chave +
                            "\", não para o documento " + cteChave_ + ".");
  }
  Conhecimento* doc = nullptr;
  for (int i = 0; i < conhecimentos_.Count() && !doc; ++i)
    if (conhecimentos_.Items(i).NumID() == cteChave_) doc = &conhecimentos_.Items(i);
  if (!doc) return;
  const std::string& digestDoc = doc->CTe().signature().DigestValue;
  if (FPZefoCTe.Configuracoes().Geral().ValidarDigest && !protCTe_->digVal.empty() &&
      !digestDoc.empty() && rtl::UpperCase(protCTe_->digVal) != rtl::UpperCase(digestDoc))
    throw EZefoCTeException("DigestValue do documento " + doc->NumID() + " não confere.");
  if (exigirDigest_ && (protCTe_->digVal.empty() || protCTe_->digVal != digestDoc)) return;

  // The processed form is built before anything of the document changes.
  std::string processado;
  if (carregaProtocolo)
    processado = GerarCTeProcessado(doc->XMLOriginal(), xmlProtCTe_,
                                    VersaoDoProcessado(*doc, VersaoServico));

  fiscal::TProcCTe& proc = doc->CTe().procCTe();
  proc.cStat = cStat;
  if (!carregaProtocolo) return;

  proc.Id = idProtCTe_;
  proc.digVal = protCTe_->digVal;
  proc.tpAmb = TpAmb;
  proc.verAplic = verAplic;
  proc.chCTe = protCTe_->chCTe;
  proc.cStat = cStat;
  proc.xMotivo = XMotivo;
  proc.dhRecbto = DhRecbto;
  proc.nProt = Protocolo;
  doc->SetXMLOriginal(processado);

  RetCTeDFe.clear();
  // The events are cut from the answer as the reader took them, without its comments: an event
  // commented out (left inside an answer sent as one CDATA section) is none. CDATA sections stay
  // as written, so an answer without comments is cut as it stands. One sent escaped, as text, is
  // cut from the message it carried, which the reader read.
  const std::string resposta =
      fiscal::SemComentariosXML(XMLDaResposta(RetWS, {"retConsSitCTe"}), false);
  // Their tags are looked for outside the CDATA sections, whose markup the reader took as text
  // ("</retConsSitCTe>" quoted in a reason): found there, the events were cut at the wrong place.
  const std::string tags = fiscal::SemMarcacaoEmCDATA(resposta);
  // The answer may write its elements under a namespace prefix ("<ns2:procEventoCTe"), declared
  // on its root or its envelope: the events kept declare it themselves.
  const TagDeElemento primeiroEvento = InicioDeElemento(tags, "procEventoCTe");
  const size_t inicioEventos = primeiroEvento.pos;
  size_t fimEventos = inicioEventos == std::string::npos
                          ? inicioEventos
                          : FimDeElemento(tags, "retConsSitCTe", inicioEventos).pos;
  // What is kept and saved is bounded like what was read: the events past the last one read
  // stay out.
  if (const auto lidos = ProcEventosExternos(tags);
      fimEventos != std::string::npos && lidos.size() >= kMaxEventos)
    fimEventos = lidos.back().second;
  if (fimEventos != std::string::npos) {
    // A CT-e OS is wrapped in its own processed element, and a document written under a
    // prefix ("<cte:CTe") in an envelope of that prefix ("<cte:cteProc").
    const TagDeElemento envelopeOS = InicioDeElemento(processado, "cteOSProc");
    const bool os = envelopeOS.Achada();
    const TagDeElemento envelope = os ? envelopeOS : InicioDeElemento(processado, "cteProc");
    const size_t fimAbertura =
        envelope.Achada() ? processado.find('>', envelope.pos) : std::string::npos;
    const TagDeElemento fimEnvelope =
        fimAbertura == std::string::npos
            ? TagDeElemento()
            : FimDeElementoQualificado(
                  processado, envelope.NomeQualificado(os ? "cteOSProc" : "cteProc"), fimAbertura);
    RetCTeDFe = "<CTeDFe><procCTe versao=\"" + versao + "\">" +
                (fimEnvelope.Achada()
                     ? processado.substr(fimAbertura + 1, fimEnvelope.pos - fimAbertura - 1)
                     : std::string()) +
                "</procCTe><procEventoCTe versao=\"" + versao + "\"" +
                (primeiroEvento.prefixo.empty() ? std::string()
                                                : " xmlns:" + std::string(primeiroEvento.prefixo) +
                                                      "=\"" + kNamespaceCTe + "\"") +
                ">" + resposta.substr(inicioEventos, fimEventos - inicioEventos) +
                "</procEventoCTe></CTeDFe>";
  }

  TArquivosConfCTe& arquivos = FPZefoCTe.Configuracoes().Arquivos();
  if (!arquivos.Salvar || (arquivos.SalvarApenasCTeProcessados && !doc->Processado())) return;
  if (!RetCTeDFe.empty()) {
    const rtl::TDateTime data = arquivos.EmissaoPathCTe ? doc->CTe().ide().dhEmi : rtl::Now();
    const std::string pasta =
        files::CaminhoComBarra(arquivos.GetPathCTe(data, doc->CTe().emit().CNPJ, 0));
    FPZefoCTe.Gravar(pasta + cteChave_ + "-CTeDFe.xml", RetCTeDFe, "", true);
  }
  SalvarCTeProcessado(*doc);
}

std::string TCTeConsulta::MontarTextoLog() {
  return "Versão Layout: " + versao + " \r\nIdentificador: " + cteChave_ +
         " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(TpAmb) +
         " \r\nVersão Aplicativo: " + verAplic + " \r\nStatus Código: " + std::to_string(cStat) +
         " \r\nStatus Descrição: " + XMotivo + " \r\nUF: " + fiscal::SiglaDoCodigoUF(cUF) +
         " \r\nChave Acesso: " + cteChave_ +
         " \r\nRecebimento: " + fiscal::DataHoraParaTexto(DhRecbto, "DD/MM/YYYY hh:nn:ss") +
         " \r\nProtocolo: " + Protocolo + " \r\nDigest Value: " + protCTe_->digVal + " \r\n";
}

std::string TCTeConsulta::MontarPrefixoArquivo() {
  return rtl::Trim(cteChave_);
}

bool TCTeConsulta::AdotarAutorizacao(Conhecimento& Documento) {
  SetCTeChave(Documento.NumID());
  exigirDigest_ = true;
  bool respondeu = false;
  try {
    respondeu = Executar();
  } catch (...) {
    exigirDigest_ = false;
    throw;
  }
  exigirDigest_ = false;
  if (!respondeu || xmlProtCTe_.empty()) return false;
  const fiscal::TProcCTe& proc = Documento.CTe().procCTe();
  return TZefoCTe::cStatProcessado(proc.cStat) && !proc.nProt.empty() &&
         proc.digVal == Documento.CTe().signature().DigestValue;
}

}  // namespace cte

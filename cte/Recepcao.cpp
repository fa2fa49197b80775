#include "cte/Recepcao.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "cte/CTeProcessado.h"
#include "cte/Conhecimentos.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeException.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::tcDatHor;
using fiscal::tcInt;
using fiscal::tcStr;

// More protocols than a batch (50 documents) can bring: the rest of a longer answer is not read.
constexpr int kMaxProtocolos = 1000;

// Characters of a UTF-8 text (code points).
size_t Caracteres(const std::string& t) {
  return static_cast<size_t>(std::count_if(
      t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text with the start and end tags of the element `de` (under a namespace prefix or not)
// naming `para` instead, the prefix kept; its mentions in texts, CDATA sections included, stay.
std::string RenomearElemento(const std::string& t, std::string_view de, std::string_view para) {
  const std::string tags = fiscal::SemMarcacaoEmCDATA(t);
  std::string saida;
  size_t copiado = 0;
  for (size_t p = 0;;) {
    const TagDeElemento inicio = InicioDeElemento(tags, de, p);
    const TagDeElemento fim = FimDeElemento(tags, de, p);
    const bool ehFim = fim.Achada() && (!inicio.Achada() || fim.pos < inicio.pos);
    const TagDeElemento& tag = ehFim ? fim : inicio;
    if (!tag.Achada()) break;
    // The name follows the '<' (or "</") and the prefix with its ':'.
    const size_t nome =
        tag.pos + (ehFim ? 2 : 1) + (tag.prefixo.empty() ? 0 : tag.prefixo.size() + 1);
    saida.append(t, copiado, nome - copiado);
    saida += para;
    copiado = nome + de.size();
    p = copiado;
  }
  return saida.append(t, copiado);
}

// Whether a refusal says the authority already holds this very document: 204 (duplicate), or
// 539 (duplicate with another key) when the key it names, "[chCTe:<digits>]", is this one. Its
// answer was lost; the authority's record is then consulted instead of sending again.
bool DuplicidadeDoDocumento(int cStat, const std::string& xMotivo, const std::string& chave) {
  if (cStat == 204) return true;
  if (cStat != 539) return false;
  const size_t p = xMotivo.find("chCTe:");
  if (p == std::string::npos) return false;
  std::string digitos;
  for (size_t i = p + 6; i < xMotivo.size() && digitos.size() <= 44; ++i) {
    if (xMotivo[i] >= '0' && xMotivo[i] <= '9')
      digitos += xMotivo[i];
    else if (xMotivo[i] != ' ')
      break;
  }
  return digitos == chave;
}

// The document a protocol names: only a key of exactly 44 digits, nothing around them, equal
// to the document's. A key with a path or other characters names no document.
Conhecimento* DocumentoDaChave(TConhecimentos& docs, const std::string& chave) {
  if (chave.size() != 44 ||
      !std::all_of(chave.begin(), chave.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return nullptr;
  for (int i = 0; i < docs.Count(); ++i)
    if (docs.Items(i).NumID() == chave) return &docs.Items(i);
  return nullptr;
}

// A key from the server as a message shows it: bounded, since nothing bounds it in the answer.
std::string ChaveNaMensagem(const std::string& chave) {
  constexpr size_t kMaxCaracteres = 60;
  return Caracteres(chave) > kMaxCaracteres ? rtl::Utf8Substr(chave, 0, kMaxCaracteres) + "..."
                                            : chave;
}

// The protocols of an answer that cannot be applied, and why: a key of no document of the
// batch, or a key given more than one protocol (contradictory, so none of them is trusted).
// Returns the message naming each such key (empty when all apply) and fills `recusadas`.
std::string ProtocolosRecusados(const TProtCTeCollection& protocolos, TConhecimentos& docs,
                                std::set<std::string>& recusadas) {
  std::map<std::string, int> vezes;
  for (int i = 0; i < protocolos.Count(); ++i) ++vezes[protocolos[i].chCTe];
  std::string mensagem;
  for (const auto& [chave, n] : vezes) {
    if (!DocumentoDaChave(docs, chave)) {
      mensagem +=
          "Protocolo para chave que não pertence ao lote: " + ChaveNaMensagem(chave) + "\r\n";
    } else if (n > 1) {
      recusadas.insert(chave);
      mensagem += "Chave " + chave + " com " + std::to_string(n) +
                  " protocolos na mesma resposta: nenhum foi aplicado\r\n";
    }
  }
  // A protocol of the other environment is not the document's, whatever its key.
  for (int i = 0; i < protocolos.Count(); ++i) {
    const std::string& chave = protocolos[i].chCTe;
    Conhecimento* doc = DocumentoDaChave(docs, chave);
    if (!doc || recusadas.count(chave) > 0 ||
        !ProtocoloDeOutroAmbiente(protocolos[i].XMLprotCTe, doc->CTe().ide().tpAmb))
      continue;
    recusadas.insert(chave);
    mensagem += "Protocolo de outro ambiente para a chave " + chave + ": não foi aplicado\r\n";
  }
  return mensagem;
}

std::string PrefixoNumerico(const std::string& numero) {
  const std::string n = rtl::Trim(numero);
  return NumeroLoteValido(n) ? n : std::string();
}

// The receipt query for one receipt number, in the service's writer options.
std::string PedidoRecibo(const TCTeWebService& servico, fiscal::TpcnTipoAmbiente tpAmb,
                         const std::string& recibo) {
  TConsReciCTe cons;
  cons.tpAmb = tpAmb;
  cons.nRec = recibo;
  cons.Versao = servico.VersaoServico;
  servico.AplicarOpcoesGerador(cons.Gerador.Opcoes());
  cons.GerarXML();
  return cons.Gerador.ArquivoFormatoXML;
}

// Reads the receipt answer kept in the service's RetWS and copies its header to the service
// (the receipt polling and the single receipt query keep the same fields).
template <class TServico>
void LerRetornoRecibo(TServico& servico, TRetConsReciCTe& r) {
  r.Leitor.Arquivo = TextoDaResposta(servico.RetWS, {"retConsReciCTe"});
  servico.ExigirMensagem(r.LerXML(), "retConsReciCTe");
  servico.versao = r.versao;
  servico.TpAmb = r.tpAmb;
  servico.verAplic = r.verAplic;
  servico.cStat = r.cStat;
  servico.cUF = r.cUF;
  servico.xMotivo = r.xMotivo;
  servico.cMsg = r.cMsg;
  servico.xMsg = r.xMsg;
  servico.Msg = servico.xMotivo;
  // The answer of another receipt tells nothing of this batch's documents: a defect of the
  // answer, raised as FalharResposta does.
  const std::string nRec = rtl::Trim(r.nRec);
  if (!nRec.empty() && nRec != rtl::Trim(servico.Recibo))
    throw fiscal::EZefoDFeException("resposta de outro recibo (nRec " + ChaveNaMensagem(nRec) +
                                    ", pedido " + rtl::Trim(servico.Recibo) + ")");
}

// Empties the answer fields LerRetornoRecibo fills (but the environment and the state).
template <class TServico>
void LimparRetornoRecibo(TServico& servico) {
  servico.versao.clear();
  servico.verAplic.clear();
  servico.cStat = 0;
  servico.xMotivo.clear();
  servico.cMsg = 0;
  servico.xMsg.clear();
}

// The log text of a receipt answer; the polling adds the authority's message.
std::string TextoLogRecibo(const TRetConsReciCTe& r, bool comMensagem) {
  std::string texto =
      "Versão Layout: " + r.versao + " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(r.tpAmb) +
      " \r\nVersão Aplicativo: " + r.verAplic + " \r\nRecibo: " + r.nRec +
      " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
      " \r\nUF: " + fiscal::SiglaDoCodigoUF(r.cUF) + " \r\n";
  if (comMensagem) texto += "cMsg: " + std::to_string(r.cMsg) + " \r\nxMsg: " + r.xMsg + " \r\n";
  return texto;
}

}  // namespace

bool NumeroLoteValido(const std::string& numero) {
  return !numero.empty() && numero.size() <= 15 && fiscal::ValorEhNumerico(numero);
}

// ---- readers and writers ----

bool TretEnvCTe::LerXml() {
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</protCTe >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    if (Leitor.rExtrai(1, "retEnviCte").empty()) return false;
    versao = Leitor.rAtributo("versao").AsString();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(Leitor, "tpAmb"));
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
    verAplic = Texto(Leitor, "verAplic");
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Texto(Leitor, "xMotivo");
    infRec.nRec = Texto(Leitor, "nRec");
    infRec.dhRecbto = DataInformativa(Leitor, "dhRecbto", tcDatHor);
    infRec.tMed = Leitor.rCampo(tcInt, "tMed").AsInteger();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TConsReciCTe::GerarXML() {
  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("consReciCTe xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(fiscal::tcStr, "BP03", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(fiscal::tcEsp, "BP04", "nRec", 15, 15, 1, nRec, "Numero do recibo");
  Gerador.wGrupo("/consReciCTe");
  return Gerador.ListaDeAlertas.Count() == 0;
}

bool TRetConsReciCTe::LerXML() {
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</protCTe >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    if (Leitor.rExtrai(1, "retConsReciCTe").empty()) return false;
    // Each protocol repeats the answer's field names (its status above all): the answer's own
    // are read with the protocols left out, so that one it lacks is not taken from the first.
    Leitor.Grupo = SemGrupos(Leitor.Grupo, {"protCTe", "infProt"});
    versao = Leitor.rAtributo("versao").AsString();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(Leitor, "tpAmb"));
    verAplic = Texto(Leitor, "verAplic");
    nRec = Texto(Leitor, "nRec");
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Texto(Leitor, "xMotivo");
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
    cMsg = Leitor.rCampo(tcInt, "cMsg").AsInteger();
    xMsg = Texto(Leitor, "xMsg");
    if (cStat == 104) {
      for (int n = 1; n <= kMaxProtocolos && !Leitor.rExtrai(1, "protCTe", "", n).empty(); ++n) {
        TProtCTeCollectionItem& p = ProtCTe.Add();
        p.XMLprotCTe = Leitor.Grupo;
        if (Leitor.rExtrai(2, "infProt").empty()) continue;
        LerInfProt(Leitor, p);
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the batch road's common part ----

TCTeServicoLote::TCTeServicoLote(TZefoCTe& AOwner, TConhecimentos& AConhecimentos)
    : TCTeWebService(AOwner), FConhecimentos(AConhecimentos) {}

void TCTeServicoLote::PrepararServico() {
  if (FConhecimentos.Count() > 0)
    FVersaoDF = FConhecimentos.Items(0).CTe().infCTe().versao >= 3 ? fiscal::ve300 : fiscal::ve200;
  else
    FVersaoDF = FPZefoCTe.Configuracoes().Geral().VersaoDF();
  TCTeWebService::PrepararServico();
}

void TCTeServicoLote::AplicarAmbienteConfigurado() {
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) {
    TpAmb = conf->WebServices().Ambiente;
    cUF = conf->WebServices().UFCodigo();
  }
}

void TCTeServicoLote::DefinirURL() {
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  fiscal::TModeloCTe modelo = conf.Geral().ModeloDF();
  if (FConhecimentos.Count() > 0) {
    const fiscal::TIde& ide = FConhecimentos.Items(0).CTe().ide();
    bool ok = false;
    const fiscal::TModeloCTe m = fiscal::CodigoParaModeloCTe(std::to_string(ide.modelo), ok);
    if (ok) modelo = m;
    cUF = ide.cUF;
    if (ide.tpAmb != conf.WebServices().Ambiente)
      throw EZefoCTeException(
          "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
          "(Configuracoes.WebServices.Ambiente)");
  } else {
    cUF = conf.WebServices().UFCodigo();
  }
  TpAmb = conf.WebServices().Ambiente;
  VersaoServico.clear();
  URL.clear();
  const std::string secao = SecaoPorEmissao(cUF);
  double versao = fiscal::VersaoCTeParaNumero(FVersaoDF);
  FPZefoCTe.LerServicoDeParams(fiscal::ModeloCTeParaNome(modelo), secao, TpAmb,
                               fiscal::LayOutCTeParaNomeServico(Layout), versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

// ---- reception ----

TCTeRecepcao::TCTeRecepcao(TZefoCTe& AOwner, TConhecimentos& AConhecimentos)
    : TCTeServicoLote(AOwner, AConhecimentos),
      retEnvCTe_(std::make_unique<TretEnvCTe>()),
      cteRetornoOS_(std::make_unique<TRetConsSitCTe>()) {}

TCTeRecepcao::~TCTeRecepcao() = default;

bool TCTeRecepcao::OS() const {
  return FPZefoCTe.Configuracoes().Geral().ModeloDF() == fiscal::moCTeOS;
}

std::string TCTeRecepcao::Lote() const {
  return rtl::Trim(lote_);
}

void TCTeRecepcao::Clear() {
  TCTeServicoLote::Clear();
  AplicarServico(OS() ? TServicoCTe::RecepcaoOS : TServicoCTe::Recepcao);
  Recibo.clear();
  versao.clear();
  verAplic.clear();
  cStat = 0;
  xMotivo.clear();
  dhRecbto = 0;
  TMed = 0;
  AplicarAmbienteConfigurado();
  retEnvCTe_ = std::make_unique<TretEnvCTe>();
  cteRetornoOS_ = std::make_unique<TRetConsSitCTe>();
}

void TCTeRecepcao::DefinirURL() {
  Layout = OS() ? fiscal::LayCTeRecepcaoOS : fiscal::LayCTeRecepcao;
  TCTeServicoLote::DefinirURL();
}

void TCTeRecepcao::DefinirServicoEAction() {
  DefinirServicoEActionDe(OS() ? TServicoCTe::RecepcaoOS : TServicoCTe::Recepcao);
}

void TCTeRecepcao::DefinirDadosMsg() {
  // The number names the saved files and travels in the batch: digits only.
  if (!NumeroLoteValido(Lote()))
    throw EZefoCTeException("Número do lote inválido: \"" + lote_ +
                            "\". Informe de 1 a 15 dígitos.");
  const int n = FConhecimentos.Count();
  if (OS()) {
    if (n > 1)
      LancarExcecao(
          "ERRO: Conjunto de CT-e OS transmitidos (máximo de 1 CT-e OS) excedido. Quantidade "
          "atual: " +
          std::to_string(n));
    DadosMsg = n > 0 ? ExtrairElementoCTe(FConhecimentos.Items(0).XMLAssinado()) : std::string();
  } else {
    std::string documentos;
    for (int i = 0; i < n; ++i)
      documentos += ExtrairElementoCTe(FConhecimentos.Items(i).XMLAssinado());
    DadosMsg = "<enviCTe xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + VersaoServico +
               "\"><idLote>" + Lote() + "</idLote>" + documentos + "</enviCTe>";
  }
  const size_t tamanho = Caracteres(DadosMsg);
  if (tamanho > kMaxDadosRecepcao)
    LancarExcecao("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: " +
                  std::to_string(tamanho / 1024) + " Kbytes");
  Recibo.clear();
}

bool TCTeRecepcao::TratarResposta() {
  RetWS = SepararResultado(OS() ? TServicoCTe::RecepcaoOS : TServicoCTe::Recepcao);
  if (!OS()) {
    retEnvCTe_->Leitor.Arquivo = TextoDaResposta(RetWS, {"retEnviCte"});
    ExigirMensagem(retEnvCTe_->LerXml(), "retEnviCte");
    versao = retEnvCTe_->versao;
    TpAmb = retEnvCTe_->tpAmb;
    verAplic = retEnvCTe_->verAplic;
    cStat = retEnvCTe_->cStat;
    xMotivo = retEnvCTe_->xMotivo;
    cUF = retEnvCTe_->cUF;
    dhRecbto = retEnvCTe_->infRec.dhRecbto;
    TMed = retEnvCTe_->infRec.tMed;
    Msg = xMotivo;
    Recibo = rtl::Trim(retEnvCTe_->infRec.nRec);
    return ServicoCTe(TServicoCTe::Recepcao).Sucesso(cStat);
  }

  // The message as the reader takes it (an answer sent escaped, as text, decoded once), its root
  // named as the situation reader's: only its tags, not texts that mention it (a reason).
  std::string texto =
      XMLDaResposta(RetWS, {"retCTeOS", "retEnviOS", "retConsReciCTe", "retConsSitCTe"});
  for (const char* raiz : {"retCTeOS", "retEnviOS", "retConsReciCTe"})
    if (InicioDeElemento(fiscal::SemMarcacaoEmCDATA(fiscal::SemComentariosXML(texto, false)), raiz)
            .Achada()) {
      texto = RenomearElemento(texto, raiz, "retConsSitCTe");
      break;
    }
  TRetConsSitCTe& r = *cteRetornoOS_;
  r.Leitor.Arquivo = TextoDaResposta(texto, {"retConsSitCTe"});
  ExigirMensagem(r.LerXml(), "retCTeOS");
  versao = r.versao;
  TpAmb = r.tpAmb;
  verAplic = r.verAplic;
  cUF = r.cUF;
  Recibo.clear();
  cStat = r.protCTe().cStat > 0 ? r.protCTe().cStat : r.cStat;
  xMotivo = !r.protCTe().xMotivo.empty() ? r.protCTe().xMotivo : r.xMotivo;
  Msg = xMotivo;
  return TZefoCTe::cStatProcessado(r.protCTe().cStat);
}

bool TCTeRecepcao::Executar() {
  const bool resultado = TCTeServicoLote::Executar();
  // Applied once the call is over, so a refused digest raises as itself. A protocol that names
  // no document of the call confirms nothing: the call has failed.
  if (resultado && OS()) {
    TRetConsSitCTe& r = *cteRetornoOS_;
    const Conhecimento* doc = DocumentoDaChave(FConhecimentos, r.protCTe().chCTe);
    if (doc && ProtocoloDeOutroAmbiente(r.XMLprotCTe, doc->CTe().ide().tpAmb)) {
      Msg = "Protocolo de outro ambiente para a chave " + doc->NumID() + ": não foi aplicado";
      return false;
    }
  }
  if (resultado && OS() && !AplicarProtocoloOS()) {
    Msg = "Protocolo para chave que não pertence ao lote: " +
          ChaveNaMensagem(cteRetornoOS_->protCTe().chCTe);
    return false;
  }
  if (!resultado && OS()) return AdotarDuplicidadeOS();
  return resultado;
}

bool TCTeRecepcao::AdotarDuplicidadeOS() {
  // The one document of the call, when the refusal carries no protocol naming it.
  Conhecimento* doc = DocumentoDaChave(FConhecimentos, cteRetornoOS_->protCTe().chCTe);
  if (!doc && FConhecimentos.Count() == 1) doc = &FConhecimentos.Items(0);
  if (!doc || !DuplicidadeDoDocumento(cStat, xMotivo, doc->NumID()) ||
      !FPZefoCTe.WebServices().Consulta().AdotarAutorizacao(*doc))
    return false;
  cStat = doc->CTe().procCTe().cStat;
  Msg = xMotivo = doc->CTe().procCTe().xMotivo;
  return true;
}

bool TCTeRecepcao::AplicarProtocoloOS() {
  TRetConsSitCTe& r = *cteRetornoOS_;
  fiscal::TProcCTe& prot = r.protCTe();
  Conhecimento* doc = DocumentoDaChave(FConhecimentos, prot.chCTe);
  if (!doc) return false;
  if (FPZefoCTe.Configuracoes().Geral().ValidarDigest && !prot.digVal.empty() &&
      prot.digVal != doc->CTe().signature().DigestValue)
    throw EZefoCTeException("DigestValue do documento " + doc->NumID() + " não confere.");
  fiscal::TGeradorOpcoes opcoes;
  AplicarOpcoesGerador(opcoes);
  const std::string processado = GerarCTeProcessado(
      doc->XMLAssinado(), r.XMLprotCTe, VersaoDoProcessado(*doc, VersaoServico), &opcoes);
  fiscal::TProcCTe& proc = doc->CTe().procCTe();
  proc.cStat = prot.cStat;
  proc.chCTe = prot.chCTe;
  proc.dhRecbto = prot.dhRecbto;
  proc.nProt = prot.nProt;
  proc.digVal = prot.digVal;
  proc.xMotivo = prot.xMotivo;
  proc.tpAmb = r.tpAmb;
  proc.verAplic = r.verAplic;
  doc->SetXMLOriginal(processado);
  SalvarCTeProcessado(*doc);
  return true;
}

std::string TCTeRecepcao::MontarTextoLog() {
  if (!OS())
    return "Versão Layout: " + retEnvCTe_->versao +
           " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(retEnvCTe_->tpAmb) +
           " \r\nVersão Aplicativo: " + retEnvCTe_->verAplic +
           " \r\nStatus Código: " + std::to_string(retEnvCTe_->cStat) +
           " \r\nStatus Descrição: " + retEnvCTe_->xMotivo +
           " \r\nUF: " + fiscal::SiglaDoCodigoUF(retEnvCTe_->cUF) +
           " \r\nRecibo: " + retEnvCTe_->infRec.nRec +
           " \r\nRecebimento: " + DataHoraOuVazio(retEnvCTe_->infRec.dhRecbto) +
           " \r\nTempo Médio: " + std::to_string(retEnvCTe_->infRec.tMed) + " \r\n";
  TRetConsSitCTe& r = *cteRetornoOS_;
  return "Versão Layout: " + r.versao +
         " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(r.tpAmb) +
         " \r\nVersão Aplicativo: " + r.verAplic + " \r\nStatus Código: " + std::to_string(cStat) +
         " \r\nStatus Descrição: " + xMotivo + " \r\nUF: " + fiscal::SiglaDoCodigoUF(r.cUF) +
         " \r\ndhRecbto: " + DataHoraOuVazio(r.protCTe().dhRecbto) + " \r\nchCTe: " + r.chCTe +
         " \r\n";
}

std::string TCTeRecepcao::MontarPrefixoArquivo() {
  std::string prefixo;
  if (OS() && !Recibo.empty()) {
    ArqResp = "pro-rec";
    prefixo = PrefixoNumerico(Recibo);
  } else {
    if (OS()) ArqResp = "pro-lot";
    prefixo = PrefixoNumerico(Lote());
  }
  return prefixo.empty() ? TCTeServicoLote::MontarPrefixoArquivo() : prefixo;
}

// ---- receipt polling ----

TCTeRetRecepcao::TCTeRetRecepcao(TZefoCTe& AOwner, TConhecimentos& AConhecimentos)
    : TCTeServicoLote(AOwner, AConhecimentos) {}

TCTeRetRecepcao::~TCTeRetRecepcao() = default;

void TCTeRetRecepcao::Clear() {
  TCTeServicoLote::Clear();
  AplicarServico(TServicoCTe::RetRecepcao);
  LimparRetornoRecibo(*this);
  Protocolo.clear();
  ChaveCTe.clear();
  AplicarAmbienteConfigurado();
  if (cteRetorno_) {
    // The documents named by the earlier answer lose what it gave them.
    for (int i = 0; i < cteRetorno_->ProtCTe.Count(); ++i) {
      const std::string chave = fiscal::ExtrairDigitos(cteRetorno_->ProtCTe[i].chCTe);
      for (int j = 0; j < FConhecimentos.Count(); ++j) {
        Conhecimento& c = FConhecimentos.Items(j);
        if (c.NumID() != chave) continue;
        fiscal::TProcCTe& p = c.CTe().procCTe();
        p.verAplic.clear();
        p.chCTe.clear();
        p.dhRecbto = 0;
        p.nProt.clear();
        p.digVal.clear();
        p.cStat = 0;
        p.xMotivo.clear();
      }
    }
  }
  cteRetorno_ = std::make_unique<TRetConsReciCTe>();
}

void TCTeRetRecepcao::DefinirURL() {
  Layout = fiscal::LayCTeRetRecepcao;
  TCTeServicoLote::DefinirURL();
}

void TCTeRetRecepcao::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::RetRecepcao);
}

void TCTeRetRecepcao::DefinirDadosMsg() {
  DadosMsg = PedidoRecibo(*this, FPZefoCTe.Configuracoes().WebServices().Ambiente, Recibo);
}

bool TCTeRetRecepcao::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::RetRecepcao);
  LerRetornoRecibo(*this, *cteRetorno_);
  return cStat == 105;
}

bool TCTeRetRecepcao::Executar() {
  FPZefoCTe.SetStatus(fiscal::stCTeRetRecepcao);
  try {
    const dfe::TWebServicesConf& ws = FPZefoCTe.Configuracoes().WebServices();
    rtl::ISleeper& sono = rtl::GetSleeper();
    if (ws.AguardarConsultaRet > 0) sono.Sleep(ws.AguardarConsultaRet);
    const unsigned intervalo = std::max(ws.IntervaloTentativas(), 1000u);
    bool processando = TCTeServicoLote::Executar();
    for (int repeticoes = 0; processando && repeticoes < ws.Tentativas(); ++repeticoes) {
      sono.Sleep(intervalo);
      processando = TCTeServicoLote::Executar();
    }
  } catch (...) {
    FPZefoCTe.SetStatus(fiscal::stCTeIdle);
    throw;
  }
  FPZefoCTe.SetStatus(fiscal::stCTeIdle);
  return cStat == 104 && AplicarProtocolos();
}

bool TCTeRetRecepcao::AplicarProtocolos() {
  TProtCTeCollection& protocolos = cteRetorno_->ProtCTe;
  if (protocolos.Count() > 0) Msg = xMotivo = protocolos[0].xMotivo;
  const bool validarDigest = FPZefoCTe.Configuracoes().Geral().ValidarDigest;
  std::set<std::string> recusadas;
  const std::string recusados = ProtocolosRecusados(protocolos, FConhecimentos, recusadas);
  for (int i = 0; i < protocolos.Count(); ++i) {
    const TProtCTeCollectionItem& p = protocolos[i];
    Conhecimento* doc = DocumentoDaChave(FConhecimentos, p.chCTe);
    if (!doc || recusadas.count(p.chCTe) > 0) continue;
    if (validarDigest && !p.digVal.empty() && p.digVal != doc->CTe().signature().DigestValue)
      throw EZefoCTeException("DigestValue do documento " + doc->NumID() + " não confere.");
    fiscal::TProcCTe& proc = doc->CTe().procCTe();
    proc.tpAmb = p.tpAmb;
    proc.verAplic = p.verAplic;
    proc.chCTe = p.chCTe;
    proc.dhRecbto = p.dhRecbto;
    proc.nProt = p.nProt;
    proc.digVal = p.digVal;
    proc.cStat = p.cStat;
    proc.xMotivo = p.xMotivo;
    if (p.cStat == 100 || p.cStat == 110 || p.cStat == 150 || p.cStat == 301) {
      doc->SetXMLOriginal(GerarCTeProcessado(doc->XMLAssinado(), p.XMLprotCTe,
                                             VersaoDoProcessado(*doc, VersaoServico)));
      SalvarCTeProcessado(*doc);
    }
    if (DuplicidadeDoDocumento(p.cStat, p.xMotivo, doc->NumID()))
      FPZefoCTe.WebServices().Consulta().AdotarAutorizacao(*doc);
  }

  bool algumConfirmado = false;
  std::string naoConfirmados;
  for (int i = 0; i < FConhecimentos.Count(); ++i) {
    Conhecimento& c = FConhecimentos.Items(i);
    if (c.Confirmado()) {
      algumConfirmado = true;
    } else {
      naoConfirmados +=
          std::to_string(c.CTe().ide().nCT) + "->" + c.CTe().procCTe().xMotivo + "\r\n";
    }
  }
  if (!naoConfirmados.empty()) Msg = "Conhecimento(s) não confirmados:\r\n" + naoConfirmados;
  if (!recusados.empty()) Msg += (naoConfirmados.empty() && !Msg.empty() ? "\r\n" : "") + recusados;
  if (protocolos.Count() > 0) {
    ChaveCTe = protocolos[0].chCTe;
    Protocolo = protocolos[0].nProt;
    cStat = protocolos[0].cStat;
  }
  return algumConfirmado;
}

std::string TCTeRetRecepcao::MontarTextoLog() {
  return TextoLogRecibo(*cteRetorno_, true);
}

std::string TCTeRetRecepcao::MontarPrefixoArquivo() {
  // The number comes from the authority's answer: it names files only when it is a number.
  const std::string prefixo = PrefixoNumerico(Recibo);
  return prefixo.empty() ? TCTeServicoLote::MontarPrefixoArquivo() : prefixo;
}

// ---- single receipt query ----

TCTeRecibo::TCTeRecibo(TZefoCTe& AOwner, TConhecimentos& AConhecimentos)
    : TCTeServicoLote(AOwner, AConhecimentos) {}

TCTeRecibo::~TCTeRecibo() = default;

void TCTeRecibo::Clear() {
  TCTeServicoLote::Clear();
  AplicarServico(TServicoCTe::Recibo);
  LimparRetornoRecibo(*this);
  AplicarAmbienteConfigurado();
  cteRetorno_ = std::make_unique<TRetConsReciCTe>();
}

void TCTeRecibo::DefinirURL() {
  Layout = fiscal::LayCTeRetRecepcao;
  TCTeServicoLote::DefinirURL();
}

void TCTeRecibo::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::Recibo);
}

void TCTeRecibo::DefinirDadosMsg() {
  DadosMsg = PedidoRecibo(*this, TpAmb, Recibo);
}

bool TCTeRecibo::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::Recibo);
  LerRetornoRecibo(*this, *cteRetorno_);
  return ServicoCTe(TServicoCTe::Recibo).Sucesso(cStat);
}

std::string TCTeRecibo::MontarTextoLog() {
  return TextoLogRecibo(*cteRetorno_, false);
}

}  // namespace cte

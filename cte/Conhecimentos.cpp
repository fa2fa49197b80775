#include "cte/Conhecimentos.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "cte/CTeProcessado.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/Leitor.h"
#include "fiscal/TextUtil.h"
#include "fiscal/TimeZone.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

constexpr char kQuebra[] = "\r\n";
constexpr char kDeclaracaoUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The modal elements, each validated against its own schema in the CT-e namespace.
struct ElementoModal {
  fiscal::TSchemaCTe schema;
  const char* elemento;
};
constexpr ElementoModal kElementosModais[] = {
    {fiscal::schcteModalAereo, "aereo"},         {fiscal::schcteModalAquaviario, "aquav"},
    {fiscal::schcteModalDutoviario, "duto"},     {fiscal::schcteModalFerroviario, "ferrov"},
    {fiscal::schcteModalRodoviario, "rodo"},     {fiscal::schcteMultiModal, "multimodal"},
    {fiscal::schcteModalRodoviarioOS, "rodoOS"},
};

// The elements that wrap a processed document.
constexpr std::string_view kEnvelopes[] = {"cteProc", "procCTe", "cteOSProc", "procCTeOS"};

// The blanks XML allows between a tag's parts.
bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether an element name read up to `pos` of the text ends there: a blank, ">" or "/" follows.
bool FimDoNome(const std::string& texto, size_t pos) {
  return pos < texto.size() && (Branco(texto[pos]) || texto[pos] == '>' || texto[pos] == '/');
}

bool ComecaCom(const std::string& texto, size_t pos, const char* prefixo) {
  return texto.compare(pos, std::char_traits<char>::length(prefixo), prefixo) == 0;
}

// Position of the first element of the text, past blanks, processing instructions and comments.
size_t PrimeiroElemento(const std::string& t) {
  size_t pos = 0;
  for (;;) {
    pos = t.find_first_not_of(" \t\r\n", pos);
    if (pos == std::string::npos) return pos;
    const bool instrucao = ComecaCom(t, pos, "<?");
    if (!instrucao && !ComecaCom(t, pos, "<!--")) return pos;
    const std::string_view fimMarca = instrucao ? "?>" : "-->";
    const size_t fim = t.find(fimMarca, pos + (instrucao ? 2 : 4));
    if (fim == std::string::npos) return std::string::npos;
    pos = fim + fimMarca.size();
  }
}

// The start tag at `pos` when it is a processed document's envelope, under a namespace prefix
// ("<ns2:cteProc") or not; its local name is left in `nome`. Not found otherwise.
TagDeElemento EnvelopeEm(const std::string& t, size_t pos, std::string_view& nome) {
  if (pos >= t.size() || t[pos] != '<') return {};
  size_t fimNome = pos + 1;
  while (fimNome < t.size() && !Branco(t[fimNome]) && t[fimNome] != '>' && t[fimNome] != '/')
    ++fimNome;
  if (!FimDoNome(t, fimNome)) return {};
  std::string_view local = std::string_view(t).substr(pos + 1, fimNome - pos - 1);
  if (const size_t dois = local.find(':'); dois != std::string_view::npos)
    local.remove_prefix(dois + 1);
  for (const std::string_view e : kEnvelopes) {
    if (local != e) continue;
    const TagDeElemento tag = InicioDeElemento(t, e, pos);
    if (tag.pos != pos) return {};
    nome = e;
    return tag;
  }
  return {};
}

// The length of the first document of T: up to its own end tag, or up to the end tag of the
// processed document that wraps it. Zero when T holds no whole document. Either may be written
// under a namespace prefix ("</cte:CTe>") or with blanks in front of its '>' ("</CTe >").
size_t TamanhoPrimeiroDocumento(const std::string& t) {
  const TagDeElemento cte = FimDeElemento(t, "CTe");
  const TagDeElemento cteOS = FimDeElemento(t, "CTeOS");
  if (!cte.Achada() && !cteOS.Achada()) return 0;
  const TagDeElemento& documento = cte.pos < cteOS.pos ? cte : cteOS;
  const size_t fimDocumento = documento.pos + documento.tamanho;
  const size_t inicio = PrimeiroElemento(t);
  std::string_view nome;
  const TagDeElemento envelope =
      inicio == std::string::npos ? TagDeElemento() : EnvelopeEm(t, inicio, nome);
  if (envelope.Achada()) {
    const TagDeElemento fim =
        FimDeElementoQualificado(t, envelope.NomeQualificado(nome), fimDocumento);
    if (fim.Achada()) return fim.pos + fim.tamanho;
  }
  return fimDocumento;
}

// The text without the start tag of the wrapper that the consultation writes around a processed
// document and its events ("<key>-CTeDFe.xml": CTeDFe holding procCTe, then procEventoCTe), so
// that the processed document inside is the text's first element and loads with its protocol.
// Its end tag stays behind the events. Any other text is returned as it is.
std::string SemEmbrulhoCTeDFe(std::string t) {
  const size_t inicio = PrimeiroElemento(t);
  static constexpr std::string_view kEmbrulho = "<CTeDFe";
  if (inicio == std::string::npos || t.compare(inicio, kEmbrulho.size(), kEmbrulho) != 0 ||
      !FimDoNome(t, inicio + kEmbrulho.size()))
    return t;
  const size_t fimTag = t.find('>', inicio);
  if (fimTag == std::string::npos || t[fimTag - 1] == '/') return t;
  return t.erase(inicio, fimTag + 1 - inicio);
}

// Whether nothing but blanks, the XML declaration and the start tag of a processed document's
// envelope lies in front of `inicio`. The envelope's tag holds no reference, which the tag reader
// would decode into markup.
bool SoEnvelopeAntes(const std::string& X, size_t inicio) {
  if (inicio == std::string::npos) return true;  // no document: the verifier tells
  size_t p = X.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  auto brancos = [&] {
    while (p < inicio && Branco(X[p])) ++p;
  };
  brancos();
  if (X.compare(p, 5, "<?xml") == 0) {
    const size_t fim = X.find("?>", p);
    if (fim == std::string::npos || fim > inicio) return false;
    p = fim + 2;
    brancos();
  }
  if (p == inicio) return true;
  std::string_view nome;
  const bool envelope = EnvelopeEm(X, p, nome).Achada();
  const size_t fimTag = X.find('>', p);
  if (!envelope || fimTag == std::string::npos || fimTag >= inicio ||
      X.find_first_of("&<", p + 1) < fimTag)
    return false;
  p = fimTag + 1;
  brancos();
  return p == inicio;
}

// The elements of a processed document's protocol (its signature's included) and of the
// envelopes: nothing the document's reader takes for a group of the document.
constexpr std::string_view kElementosDoProtocolo =
    "|protCTe|infProt|tpAmb|verAplic|chCTe|dhRecbto|nProt|digVal|cStat|xMotivo|infFisco|cMsg|xMsg"
    "|Signature|SignedInfo|CanonicalizationMethod|SignatureMethod|Reference|Transforms|Transform"
    "|DigestMethod|DigestValue|SignatureValue|KeyInfo|X509Data|X509Certificate"
    "|cteProc|procCTe|cteOSProc|procCTeOS|";

// Whether what follows the document's end (at `fim`) holds only elements of a protocol and the
// envelope's end, without references but "&amp;" (which the tag reader would decode into markup),
// comments, instructions or CDATA sections.
bool SoProtocoloDepois(std::string_view X, size_t fim) {
  if (fim > X.size()) return true;  // no document: the verifier tells
  const std::string_view resto = X.substr(fim);
  for (size_t e = resto.find('&'); e != std::string_view::npos; e = resto.find('&', e + 1))
    if (resto.compare(e, 5, "&amp;") != 0) return false;
  for (size_t p = resto.find('<'); p != std::string_view::npos; p = resto.find('<', p + 1)) {
    size_t inicio = p + 1;
    if (inicio < resto.size() && resto[inicio] == '/') ++inicio;
    const size_t fimNome = resto.find_first_of(" \t\r\n/>", inicio);
    if (fimNome == std::string_view::npos) return false;
    std::string_view nome = resto.substr(inicio, fimNome - inicio);
    if (const size_t prefixo = nome.find(':'); prefixo != std::string_view::npos)
      nome.remove_prefix(prefixo + 1);
    if (nome.empty() || nome.find('|') != std::string_view::npos ||
        kElementosDoProtocolo.find("|" + std::string(nome) + "|") == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

// ---- Conhecimento ----

Conhecimento::Conhecimento(TConhecimentos& Collection)
    : colecao_(Collection),
      cte_(std::make_unique<fiscal::TCTe>()),
      cteW_(std::make_unique<fiscal::TCTeW>(*cte_)),
      cteR_(std::make_unique<fiscal::TCTeR>(*cte_)) {
  const TConfiguracoesCTe& conf = Configuracoes();
  fiscal::TIde& ide = cte_->ide();
  ide.modelo = conf.Geral().ModeloDFCodigo();
  cte_->infCTe().versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  ide.tpCTe = fiscal::tcNormal;
  ide.verProc = "ZefoCTe";
  ide.tpAmb = conf.WebServices().Ambiente;
  ide.tpEmis = conf.Geral().FormaEmissao;
  ide.indGlobalizado = fiscal::tiNao;
  cte_->infCTeNorm().infCteSub().indAlteraToma = fiscal::tiNao;
  if (TZefoCTeDACTEClass* dacte = Componente().DACTE()) ide.tpImp = dacte->TipoDACTE;
}

Conhecimento::~Conhecimento() = default;

TZefoCTe& Conhecimento::Componente() const {
  return colecao_.ZefoCTe();
}

TConfiguracoesCTe& Conhecimento::Configuracoes() const {
  return Componente().Configuracoes();
}

void Conhecimento::SetXMLOriginal(const std::string& AValue) {
  xmlOriginal_ = fiscal::GarantirXMLUTF8(AValue);
  // Another system may write the signature under a prefix of its own ("<ds:Signature"): the
  // document is signed all the same, and is not to be signed again here.
  if (fiscal::ContemAssinatura(xmlOriginal_) ||
      InicioDeElemento(xmlOriginal_, "Signature").Achada())
    xmlAssinado_ = xmlOriginal_;
  else
    xmlAssinado_.clear();
}

const std::string& Conhecimento::XMLAssinado() {
  if (xmlAssinado_.empty()) Assinar();
  return xmlAssinado_;
}

bool Conhecimento::Confirmado() const {
  return TZefoCTe::cStatConfirmado(cte_->procCTe().cStat);
}
bool Conhecimento::Processado() const {
  return TZefoCTe::cStatProcessado(cte_->procCTe().cStat);
}
bool Conhecimento::Cancelado() const {
  return TZefoCTe::cStatCancelado(cte_->procCTe().cStat);
}

std::string Conhecimento::NumID() const {
  return rtl::Trim(fiscal::ExtrairDigitos(cte_->infCTe().Id));
}

std::string Conhecimento::GerarXML() {
  const std::string idAnterior = cte_->infCTe().Id;
  const TConfiguracoesCTe& conf = Configuracoes();
  fiscal::TGeradorOpcoes& opcoes = cteW_->Gerador().Opcoes();
  opcoes.FormatoAlerta = conf.Geral().FormatoAlerta();
  opcoes.RetirarAcentos = conf.Geral().RetirarAcentos;
  opcoes.RetirarEspacos = conf.Geral().RetirarEspacos;
  opcoes.IdentarXML = conf.Geral().IdentarXML;
  cteW_->Opcoes().NormatizarMunicipios = conf.Arquivos().NormatizarMunicipios;
  cteW_->Opcoes().PathArquivoMunicipios = conf.Arquivos().PathArquivoMunicipios;
  fiscal::ConfFusoHorario().Assign(conf.WebServices().TimeZoneConf());

  cteW_->GerarXml();
  SetXMLOriginal(cteW_->Gerador().ArquivoFormatoXML);

  if (!nomeArq_.empty() && cte_->infCTe().Id != idAnterior)
    SetNomeArq(
        CalcularNomeArquivoCompleto("", std::filesystem::path(nomeArq_).parent_path().string()));
  alertas_ = cteW_->Gerador().ListaDeAlertas.Text();
  return xmlOriginal_;
}

void Conhecimento::Assinar() {
  TZefoCTe& componente = Componente();
  if (!componente.OnAntesDeAssinar()) componente.SSL().ValidarCNPJCertificado(cte_->emit().CNPJ);

  const std::string xml = fiscal::GarantirXMLUTF8(GerarXML());
  const bool os = Configuracoes().Geral().ModeloDF() == fiscal::moCTeOS;
  xmlAssinado_ = componente.SSL().Assinar(xml, os ? "CTeOS" : "CTe", "infCte", "", "", "", "");
  xmlOriginal_ = xmlAssinado_;

  fiscal::TLeitor leitor;
  leitor.Arquivo = xmlAssinado_;
  leitor.Grupo = xmlAssinado_;
  fiscal::TSignature& sig = cte_->signature();
  sig.URI = leitor.rAtributo("Reference URI=").AsString();
  sig.DigestValue = leitor.rCampo(fiscal::tcStr, "DigestValue").AsString();
  sig.SignatureValue = leitor.rCampo(fiscal::tcStr, "SignatureValue").AsString();
  sig.X509Certificate = leitor.rCampo(fiscal::tcStr, "X509Certificate").AsString();

  const TArquivosConfCTe& arquivos = Configuracoes().Arquivos();
  // A file loaded with other documents or more than this one is not this document's to replace.
  const std::string arquivo =
      nomeArq_.empty() || nomeArqCompartilhado_ ? CalcularNomeArquivoCompleto() : nomeArq_;
  // A document signed again (sent again after its answer was lost) leaves the authority's
  // processed record it may already have on disk as it is.
  if (arquivos.Salvar && !arquivos.SalvarApenasCTeProcessados && !GuardaCTeProcessado(arquivo))
    componente.Gravar(arquivo, xmlAssinado_, "", true);
}

std::string Conhecimento::DocumentoSemEnvelope(const std::string& X) const {
  const bool os = cte_->ide().modelo == 67;
  const std::string abertura = os ? "<CTeOS" : "<CTe";
  // Written by another system its root may carry a namespace prefix ("<cte:CTe").
  const TagDeElemento raiz = InicioDeElemento(X, os ? "CTeOS" : "CTe");
  const std::string qualificado = raiz.NomeQualificado(os ? "CTeOS" : "CTe");
  const std::string fim = "</" + qualificado + ">";
  const size_t inicio = raiz.pos;
  const size_t fimDoc = inicio == std::string::npos ? inicio : X.find(fim, inicio);
  const size_t fimTag = inicio == std::string::npos ? inicio : X.find('>', inicio);
  if (fimDoc == std::string::npos || fimTag == std::string::npos || fimTag > fimDoc)
    return fiscal::ExtrairDeclaracaoXML(X) + abertura + " xmlns" +
           fiscal::TextoEntre(X, abertura + " xmlns", fim) + fim;
  std::string documento = X.substr(inicio, fimDoc + fim.size() - inicio);
  // Inside a processed document it may inherit the namespace (or its prefix's) from the
  // envelope, and the prefixes of its inner elements (the signature's "ds:") too; standing alone
  // it declares them, which leaves its canonical form (and so its signature) as it was.
  if (!DeclaraPrefixo(std::string_view(documento).substr(0, fimTag - inicio), raiz.prefixo))
    documento.insert(
        1 + qualificado.size(),
        (raiz.prefixo.empty() ? std::string(" xmlns") : " xmlns:" + std::string(raiz.prefixo)) +
            "=\"" + Componente().GetNameSpaceURI() + "\"");
  documento.insert(1 + qualificado.size(),
                   fiscal::DeclaracoesHerdadas(documento, std::string_view(X).substr(0, inicio)));
  return fiscal::ExtrairDeclaracaoXML(X) + documento;
}

void Conhecimento::Validar() {
  TZefoCTe& componente = Componente();
  // Blanks in front of a tag's '>' (another system's form) and comments change nothing the
  // schema checks, but the groups below are cut by their plain tags, which a comment may hold (a
  // modal commented out).
  const std::string X0 = fiscal::SemBrancosNoFimDasTags(
      fiscal::SemComentariosXML(xmlAssinado_.empty() ? xmlOriginal_ : xmlAssinado_));

  std::string modal = rtl::Trim(fiscal::TextoEntre(X0, "<infModal", "</infModal>"));
  const fiscal::TSchemaCTe schemaModal = componente.IdentificaSchemaModal(X0);
  for (const ElementoModal& m : kElementosModais) {
    if (m.schema != schemaModal) continue;
    const std::string e = m.elemento;
    // The element's content, whatever attributes its start tag carries (another system may
    // declare the namespace on it again).
    // Under a namespace prefix ("<cte:rodo>") the element keeps it, declared on it.
    std::string conteudo;
    const TagDeElemento abre = InicioDeElemento(X0, e);
    const std::string q = abre.NomeQualificado(e);
    const size_t inicio = abre.pos;
    const size_t fimTag = inicio == std::string::npos ? inicio : X0.find('>', inicio);
    const size_t fim = fimTag == std::string::npos ? fimTag : X0.find("</" + q + ">", fimTag);
    if (fim != std::string::npos) conteudo = X0.substr(fimTag + 1, fim - fimTag - 1);
    const std::string declaracao =
        abre.prefixo.empty() ? std::string(" xmlns") : " xmlns:" + std::string(abre.prefixo);
    modal = "<" + q + declaracao + "=\"" + componente.GetNameSpaceURI() + "\">" +
            rtl::Trim(conteudo) + "</" + q + ">";
  }
  modal = kDeclaracaoUTF8 + modal;

  const fiscal::TIde& ide = cte_->ide();
  bool okModelo = false;
  const bool os =
      fiscal::CodigoParaModeloCTe(std::to_string(ide.modelo), okModelo) == fiscal::moCTeOS &&
      okModelo;
  const std::string X = DocumentoSemEnvelope(X0);
  const fiscal::TLayOutCTe layout = os ? fiscal::LayCTeRecepcaoOS : fiscal::LayCTeRecepcao;

  const auto falhar = [&](const std::string& prefixo, const std::string& msg) {
    erroValidacao_ = prefixo + std::to_string(ide.nCT) + kQuebra + alertas_;
    erroValidacaoCompleto_ = erroValidacao_ + kQuebra + msg;
    throw EZefoCTeException(Configuracoes().Geral().ExibirErroSchema ? erroValidacaoCompleto_
                                                                     : erroValidacao_);
  };

  const bool tipoComModal = ide.tpCTe == fiscal::tcNormal || ide.tpCTe == fiscal::tcSubstituto;
  const bool validaModal =
      tipoComModal && (ide.modelo == 57 || (ide.modelo == 67 && ide.modal == fiscal::mdRodoviario &&
                                            ide.tpServ != fiscal::tsTranspValores));
  std::string msg;
  if (validaModal && !componente.SSL().Validar(
                         modal, componente.GerarNomeArqSchemaModal(X0, cte_->infCTe().versao), msg))
    falhar("Falha na validação do Modal do Conhecimento: ", msg);

  msg.clear();
  if (!componente.SSL().Validar(X, componente.GerarNomeArqSchema(layout, cte_->infCTe().versao),
                                msg))
    falhar("Falha na validação dos dados do Conhecimento: ", msg);
}

bool Conhecimento::VerificarAssinatura() {
  const std::string& texto = XMLAssinado();
  const std::string X = DocumentoSemEnvelope(texto);
  std::string msg;
  // The signature covers the document alone, while its values were read from the whole text:
  // whatever lies in front of the document would be read first, and a group the document lacks
  // would be read from wherever it lies.
  const bool os = cte_->ide().modelo == 67;
  const TagDeElemento raiz = InicioDeElemento(texto, os ? "CTeOS" : "CTe");
  const size_t inicio = raiz.pos;
  const std::string fim = "</" + raiz.NomeQualificado(os ? "CTeOS" : "CTe") + ">";
  const size_t fimDoc = inicio == std::string::npos ? inicio : texto.find(fim, inicio);
  const bool soEnvelope = SoEnvelopeAntes(texto, inicio);
  const bool soProtocolo =
      SoProtocoloDepois(texto, fimDoc == std::string::npos ? fimDoc : fimDoc + fim.size());
  if (!soEnvelope) msg = "Erro: Documento assinado com conteúdo antes do elemento assinado";
  if (soEnvelope && !soProtocolo)
    msg = "Erro: Documento assinado com conteúdo depois do elemento assinado";
  const bool ok = soEnvelope && soProtocolo &&
                  Componente().SSL().VerificarAssinatura(X, msg, "infCte", "", "", "", "");
  if (!ok)
    erroValidacao_ =
        "Falha na validação da assinatura do Conhecimento: " + std::to_string(cte_->ide().nCT) +
        kQuebra + msg;
  return ok;
}

bool Conhecimento::ValidarRegrasdeNegocios() {
  const fiscal::TIde& ide = cte_->ide();
  const TConfiguracoesCTe& conf = Configuracoes();
  std::string erros;
  const auto regra = [&erros](bool falhou, const char* mensagem) {
    if (falhou) erros += std::string(mensagem) + kQuebra;
  };

  // Id holds "CTe" before the key, so key position p is Id position p + 3 (both from 1).
  const std::string& id = cte_->infCTe().Id;
  int ano = 0, mes = 0, dia = 0;
  rtl::DecodeDate(ide.dhEmi, ano, mes, dia);
  const struct {
    size_t posicao;
    std::string esperado;
  } partes[] = {
      {4, fiscal::InteiroComZeros(ide.cUF, 2)},
      {6, fiscal::InteiroComZeros(ano, 4).substr(2, 2)},
      {8, fiscal::InteiroComZeros(mes, 2)},
      {10, fiscal::CompletarADireita(fiscal::ExtrairDigitos(cte_->emit().CNPJ), 14, U'0')},
      {24, std::to_string(ide.modelo)},
      {26, fiscal::InteiroComZeros(ide.serie, 3)},
      {29, fiscal::InteiroComZeros(ide.nCT, 9)},
      {38, fiscal::TipoEmissaoParaCodigo(ide.tpEmis)},
      {39, fiscal::InteiroComZeros(ide.cCT, 8)},
  };
  bool chaveOk = true;
  for (const auto& p : partes) {
    const std::string atual =
        p.posicao - 1 < id.size() ? id.substr(p.posicao - 1, p.esperado.size()) : std::string();
    if (atual != p.esperado) {
      chaveOk = false;
      break;
    }
  }
  regra(!chaveOk,
        "502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos "
        "campos correspondentes");
  regra(conf.WebServices().Ambiente != ide.tpAmb,
        "252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente do "
        "CT-e difere do ambiente do Web Service)");
  regra(ide.serie > 889,
        "503-Rejeição: Série utilizada fora da faixa permitida no Web Service (0-889)");
  regra(std::to_string(cte_->emit().enderEmit().cMun).substr(0, 2) !=
            std::to_string(conf.WebServices().UFCodigo()),
        "226-Rejeição: Código da UF do Emitente diverge da UF autorizadora");

  if (erros.empty()) {
    erroRegrasdeNegocios_.clear();
    return true;
  }
  erroRegrasdeNegocios_ =
      "Erro(s) nas Regras de negócios do Conhecimento: " + std::to_string(ide.nCT) + kQuebra +
      erros;
  return false;
}

bool Conhecimento::LerXML(const std::string& AXML) {
  // Decoded once, here: the original kept and the model read are the same text.
  const std::string texto = fiscal::TextoDoXML(AXML);
  SetXMLOriginal(texto);
  cteR_->Leitor().Arquivo = TextoParaOLeitor(texto);
  cteR_->LerXml();
  // The authority's protocol is written again as received: cut from the text itself, not from
  // the reader's, where an "&amp;" is already a bare "&" that would make the document malformed.
  fiscal::TProcCTe& protocolo = cte_->procCTe();
  if (!protocolo.XMLLido.empty()) {
    fiscal::TLeitor recebido;
    // Without comments, as the reader read it: an old protocol commented out is not this one.
    recebido.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(texto));
    protocolo.XMLLido = recebido.rExtrai(1, "protCTe");
    // Prefixes its signature inherits from the envelope go with it into the document made
    // again; only the envelope's start tag, in front of the document, declares for it.
    const TagDeElemento cte = InicioDeElemento(recebido.Arquivo, "CTe");
    const TagDeElemento cteOS = InicioDeElemento(recebido.Arquivo, "CTeOS");
    const size_t inicioDocumento = std::min(cte.pos, cteOS.pos);
    if (protocolo.XMLLido.starts_with("<protCTe") && inicioDocumento != std::string::npos)
      protocolo.XMLLido.insert(
          8, fiscal::DeclaracoesHerdadas(
                 protocolo.XMLLido, std::string_view(recebido.Arquivo).substr(0, inicioDocumento)));
  }
  return true;
}

std::string Conhecimento::CalcularNomeArquivoCompleto(std::string NomeArquivo,
                                                      std::string PathArquivo) {
  if (NomeArquivo.empty()) {
    const std::string id = NumID();
    if (id.empty()) throw EZefoCTeException("ID Inválido. Impossível Salvar XML");
    NomeArquivo = id + "-cte.xml";
  }
  if (!std::filesystem::path(NomeArquivo).parent_path().empty()) {
    PathArquivo.clear();
  } else if (PathArquivo.empty()) {
    TArquivosConfCTe& arquivos = Configuracoes().Arquivos();
    const rtl::TDateTime data = arquivos.EmissaoPathCTe ? cte_->ide().dhEmi : rtl::Now();
    PathArquivo = files::CaminhoComBarra(arquivos.GetPathCTe(data, cte_->emit().CNPJ, 0));
  } else {
    PathArquivo = files::CaminhoComBarra(PathArquivo);
  }
  return PathArquivo + NomeArquivo;
}

bool Conhecimento::GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo) {
  if (xmlOriginal_.empty()) GerarXML();
  SetNomeArq(CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo));
  return Componente().Gravar(nomeArq_, xmlOriginal_, "", true);
}

bool Conhecimento::GravarStream(std::stringstream& AStream) {
  if (xmlOriginal_.empty()) GerarXML();
  AStream.str(std::string());
  AStream.clear();
  AStream << xmlOriginal_;
  AStream.seekg(0);
  return true;
}

void Conhecimento::Imprimir() {
  Componente().ExigirDACTE().ImprimirDACTE(cte_.get());
}

void Conhecimento::ImprimirPDF() {
  Componente().ExigirDACTE().ImprimirDACTEPDF(cte_.get());
}

void Conhecimento::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                               const rtl::TStringList* sMensagem, bool EnviaPDF,
                               const rtl::TStringList* sCC, const rtl::TStringList* Anexos,
                               const rtl::TStringList* sReplyTo) {
  TZefoCTe& componente = Componente();
  if (!componente.MAIL()) throw EZefoCTeException("Componente ZefoMail não associado");
  std::stringstream stream;
  GravarStream(stream);
  if (EnviaPDF && componente.DACTE()) {
    TZefoCTeDACTEClass& impressora = *componente.DACTE();
    componente.EnviarEmailComPDFImpresso(
        sPara, sAssunto, sMensagem, sCC, Anexos, &stream, NumID() + "-cte.xml", sReplyTo,
        files::CaminhoComBarra(impressora.PathPDF()) + NumID() + "-cte.pdf",
        [&] { impressora.ImprimirDACTEPDF(cte_.get()); });
    return;
  }
  componente.EnviarEmail(sPara, sAssunto, sMensagem, sCC, Anexos, &stream, NumID() + "-cte.xml",
                         sReplyTo);
}

// ---- TConhecimentos ----

namespace {
TZefoCTe& ExigirDono(TZefoCTe* AOwner) {
  if (!AOwner) throw EZefoCTeException("AOwner deve ser do tipo TZefoCTe");
  return *AOwner;
}
}  // namespace

TConhecimentos::TConhecimentos(TZefoCTe* AOwner) : owner_(ExigirDono(AOwner)) {}

TConhecimentos::~TConhecimentos() = default;

Conhecimento& TConhecimentos::Add() {
  itens_.push_back(std::make_unique<Conhecimento>(*this));
  return *itens_.back();
}

Conhecimento& TConhecimentos::Insert(int Index) {
  if (Index < 0 || Index > Count())
    throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  auto it = itens_.insert(itens_.begin() + Index, std::make_unique<Conhecimento>(*this));
  return **it;
}

Conhecimento& TConhecimentos::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return *itens_[static_cast<size_t>(Index)];
}

void TConhecimentos::Assinar() {
  for (auto& c : itens_) c->Assinar();
}

void TConhecimentos::Validar() {
  for (auto& c : itens_) c->Validar();
}

void TConhecimentos::GerarCTe() {
  for (auto& c : itens_) c->GerarXML();
}

bool TConhecimentos::VerificarAssinatura(std::string& Erros) {
  Erros.clear();
  if (itens_.empty()) {
    Erros = "Nenhum CTe carregado";
    return false;
  }
  for (auto& c : itens_)
    if (!c->VerificarAssinatura()) Erros += c->ErroValidacao() + kQuebra;
  return Erros.empty();
}

bool TConhecimentos::ValidarRegrasdeNegocios(std::string& Erros) {
  Erros.clear();
  for (auto& c : itens_)
    if (!c->ValidarRegrasdeNegocios()) Erros += c->ErroRegrasdeNegocios() + kQuebra;
  return Erros.empty();
}

void TConhecimentos::Imprimir() {
  owner_.ExigirDACTE().ImprimirDACTE(nullptr);
}

void TConhecimentos::ImprimirPDF() {
  owner_.ExigirDACTE().ImprimirDACTEPDF(nullptr);
}

bool TConhecimentos::LoadFromString(const std::string& AXMLString, bool AGerarCTe) {
  std::string resto;
  return Carregar(AXMLString, AGerarCTe, resto);
}

bool TConhecimentos::Carregar(const std::string& AXMLString, bool AGerarCTe, std::string& resto) {
  // A comment is no content, though one may hold a document's end tag, where the text would be
  // cut otherwise; the signatures leave comments out.
  std::string t = SemEmbrulhoCTeDFe(
      fiscal::SemComentariosXML(fiscal::XMLUTF8ParaTexto(fiscal::TextoDoXML(AXMLString))));
  for (size_t n = TamanhoPrimeiroDocumento(t); n > 0; n = TamanhoPrimeiroDocumento(t)) {
    const std::string documento = t.substr(0, n);
    t = rtl::Trim(std::string_view(t).substr(n));
    Conhecimento& c = Add();
    try {
      c.LerXML(documento);
      if (AGerarCTe) c.GerarXML();
    } catch (...) {
      // A text the reader refuses leaves no half-read document behind.
      itens_.pop_back();
      throw;
    }
  }
  resto = std::move(t);
  return Count() > 0;
}

bool TConhecimentos::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarCTe) {
  const std::string bytes = fiscal::LerBytesArquivoXml(CaminhoArquivo);
  const int antes = Count();
  std::string resto;
  const bool ok = Carregar(bytes, AGerarCTe, resto);
  // A file that holds more than one document, or more than the document (the events that the
  // consultation keeps beside it in "<key>-CTeDFe.xml"), is no document's own file.
  const bool compartilhado = Count() - antes > 1 || !resto.empty();
  if (ok)
    for (int i = antes; i < Count(); ++i) Items(i).SetNomeArq(CaminhoArquivo, compartilhado);
  return ok;
}

bool TConhecimentos::LoadFromStream(std::istream& AStream, bool AGerarCTe) {
  AStream.clear();
  AStream.seekg(0);
  const std::string bytes = rtl::ReadStreamBytes(AStream);
  return LoadFromString(bytes, AGerarCTe);
}

bool TConhecimentos::GravarXML(const std::string& PathNomeArquivo) {
  const std::filesystem::path p(PathNomeArquivo);
  std::string nome = p.filename().string();
  const std::string pasta = p.parent_path().string();
  // One name cannot hold several documents: each then takes its default name.
  if (Count() > 1) nome.clear();
  bool ok = true;
  for (auto& c : itens_) {
    if (!ok) break;
    ok = c->GravarXML(nome, pasta);
  }
  return ok;
}

}  // namespace cte

#include "cte/CTeWebServices.h"

#include <array>
#include <vector>

#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "cte/ConsultaCadastro.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/EnvEvento.h"
#include "cte/EnvioWebService.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"
#include "dfe/RespostaSoap.h"
#include "fiscal/DFeException.h"
#include "fiscal/Leitor.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace cte {

namespace {

using enum TPrefixoServico;

bool Status107(int c) {
  return c == 107;
}
bool Recebido(int c) {
  return c == 103;
}
bool Processado(int c) {
  return c == 104;
}
bool ProcessadoOuCancelado(int c) {
  return TZefoCTe::cStatProcessado(c) || TZefoCTe::cStatCancelado(c);
}
bool Inutilizado(int c) {
  return c == 102;
}
bool CadastroEncontrado(int c) {
  return c == 111 || c == 112;
}
bool EventoRegistrado(int c) {
  return c == 134 || c == 135 || c == 136;
}
bool DocumentosLocalizados(int c) {
  return c == 137 || c == 138;
}
bool Sempre(int) {
  return true;
}

// The reception's answer comes under one of these names, depending on the authority.
constexpr TServicoCTeInfo::TElementos kRespostasRecepcao{
    "cteRecepcaoLoteResult", "cteRecepcaoOSResult", "cteOSRecepcaoResult", "cteRecepcaoOSCTResult"};

// In the order of TServicoCTe.
constexpr std::array<TServicoCTeInfo, 11> kServicos{{
    {.Status = fiscal::stCTeStatusServico,
     .Layout = fiscal::LayCTeStatusServico,
     .ArqEnv = "ped-sta",
     .ArqResp = "sta",
     .NomeServico = "CteStatusServico",
     .Acao = "/cteStatusServicoCT",
     .ElementosResposta = {"cteStatusServicoCTResult"},
     .Prefixo = DataHora,
     .Sucesso = Status107},
    {.Status = fiscal::stCTeRecepcao,
     .Layout = fiscal::LayCTeRecepcao,
     .ArqEnv = "env-lot",
     .ArqResp = "rec",
     .NomeServico = "CteRecepcao",
     .Acao = "/cteRecepcaoLote",
     .ElementosResposta = kRespostasRecepcao,
     .Prefixo = Lote,
     .Sucesso = Recebido},
    {.Status = fiscal::stCTeRecepcao,
     .Layout = fiscal::LayCTeRecepcaoOS,
     .ArqEnv = "env-lot",
     .ArqResp = "pro-lot",
     .NomeServico = "CteRecepcaoOS",
     .Acao = "/cteOSRecepcao",
     .ElementosResposta = kRespostasRecepcao,
     .Prefixo = LoteOuRecibo,
     .Sucesso = TZefoCTe::cStatProcessado},
    {.Status = fiscal::stCTeRetRecepcao,
     .Layout = fiscal::LayCTeRetRecepcao,
     .ArqEnv = "ped-rec",
     .ArqResp = "pro-rec",
     .NomeServico = "CteRetRecepcao",
     .Acao = "/cteRetRecepcao",
     .ElementosResposta = {"cteRetRecepcaoResult"},
     .Prefixo = Recibo,
     .Sucesso = Processado},
    {.Status = fiscal::stCTeRecibo,
     .Layout = fiscal::LayCTeRetRecepcao,
     .ArqEnv = "ped-rec",
     .ArqResp = "pro-rec",
     .NomeServico = "CteRetRecepcao",
     .Acao = "/cteRetRecepcao",
     .ElementosResposta = {"cteRetRecepcaoResult"},
     .Prefixo = DataHora,
     .Sucesso = Processado},
    {.Status = fiscal::stCTeConsulta,
     .Layout = fiscal::LayCTeConsulta,
     .ArqEnv = "ped-sit",
     .ArqResp = "sit",
     .NomeServico = "CteConsulta",
     .Acao = "/cteConsultaCT",
     .ElementosResposta = {"cteConsultaCTResult"},
     .Prefixo = Chave,
     .Sucesso = ProcessadoOuCancelado},
    {.Status = fiscal::stCTeInutilizacao,
     .Layout = fiscal::LayCTeInutilizacao,
     .ArqEnv = "ped-inu",
     .ArqResp = "inu",
     .NomeServico = "CteInutilizacao",
     .Acao = "/cteInutilizacaoCT",
     .ElementosResposta = {"cteInutilizacaoCTResult"},
     .Prefixo = IdInutilizacao,
     .Sucesso = Inutilizado},
    // The registry names its NF-e namespace and action itself.
    {.Status = fiscal::stCTeCadastro,
     .Layout = fiscal::LayCTeCadastro,
     .ArqEnv = "ped-cad",
     .ArqResp = "cad",
     .NomeServico = "",
     .Acao = "",
     .ElementosResposta = {"consultaCadastro2Result"},
     .Prefixo = DataHora,
     .Sucesso = CadastroEncontrado},
    {.Status = fiscal::stCTeEvento,
     .Layout = fiscal::LayCTeEvento,
     .ArqEnv = "ped-eve",
     .ArqResp = "eve",
     .NomeServico = "CteRecepcaoEvento",
     .Acao = "/cteRecepcaoEvento",
     .ElementosResposta = {"cteRecepcaoEventoResult"},
     .Prefixo = IdLote,
     .Sucesso = EventoRegistrado},
    {.Status = fiscal::stCTeDistDFeInt,
     .Layout = fiscal::LayCTeDistDFeInt,
     .ArqEnv = "con-dist-dfe",
     .ArqResp = "dist-dfe",
     .NomeServico = "CTeDistribuicaoDFe",
     .Acao = "/cteDistDFeInteresse",
     .ElementosResposta = {"cteDistDFeInteresseResult"},
     .Prefixo = DataHora,
     .Sucesso = DocumentosLocalizados},
    // The generic sender: its address, namespace and action are the caller's; nothing saved.
    {.Status = fiscal::stCTeEnvioWebService,
     .Layout = fiscal::LayCTeStatusServico,
     .ArqEnv = "",
     .ArqResp = "",
     .NomeServico = "",
     .Acao = "",
     .ElementosResposta = {"soap:Body"},
     .Prefixo = DataHora,
     .Sucesso = Sempre},
}};

// The services' names in the messages of failed calls, in the order of TServicoCTe.
constexpr std::array<const char*, 11> kNomesServicos{
    "Status Serviço",     "Recepção de Lote",          "Recepção de CT-e OS", "Retorno de Recepção",
    "Consulta de Recibo", "Consulta Situação do CT-e", "Inutilização",        "Consulta Cadastro",
    "Recepção de Evento", "Distribuição de DFe",       "Envio WebService"};

bool CaractereDeNome(char c) {
  return rtl::IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
}

bool FimDeNome(std::string_view t, size_t q) {
  return q < t.size() && (t[q] == '>' || t[q] == '/' || t[q] == ' ' || t[q] == '\t' ||
                          t[q] == '\r' || t[q] == '\n');
}

}  // namespace

std::string ConteudoSobQualquerPrefixo(std::string_view xml, std::string_view nome) {
  // "soap:Body" names the local name Body.
  if (const size_t dp = nome.rfind(':'); dp != std::string_view::npos) nome.remove_prefix(dp + 1);
  if (nome.empty()) return {};
  for (size_t p = xml.find(nome); p != std::string_view::npos; p = xml.find(nome, p + 1)) {
    if (p == 0 || !FimDeNome(xml, p + nome.size())) continue;
    // Back over the prefix and its colon to the '<' of a start tag.
    size_t a = p;
    if (xml[a - 1] == ':') {
      --a;
      while (a > 0 && CaractereDeNome(xml[a - 1])) --a;
      if (a == p - 1) continue;
    }
    if (a == 0 || xml[a - 1] != '<') continue;
    const std::string fecha = "</" + std::string(xml.substr(a, p - a)) + std::string(nome);
    const size_t fimTag = xml.find('>', p);
    if (fimTag == std::string_view::npos) return {};
    // The search goes on past what was scanned, so that a hostile answer costs one pass.
    if (xml[fimTag - 1] == '/') {
      p = fimTag;
      continue;
    }
    size_t f = xml.find(fecha, fimTag);
    while (f != std::string_view::npos && !FimDeNome(xml, f + fecha.size()))
      f = xml.find(fecha, f + 1);
    if (f == std::string_view::npos) return {};
    const std::string_view conteudo = rtl::TrimView(xml.substr(fimTag + 1, f - fimTag - 1));
    if (!conteudo.empty()) return std::string(conteudo);
    p = f;
  }
  return {};
}

const TServicoCTeInfo& ServicoCTe(TServicoCTe servico) {
  return kServicos.at(static_cast<size_t>(servico));
}

std::string DataHoraOuVazio(rtl::TDateTime valor) {
  return valor == 0 ? std::string() : fiscal::DataHoraParaTexto(valor, "DD/MM/YYYY hh:nn:ss");
}

std::string LerArquivoMensagem(const std::string& CaminhoArquivo) {
  try {
    return fiscal::LerBytesArquivoXml(CaminhoArquivo);
  } catch (const rtl::EInOutError& e) {
    throw rtl::EInOutError("Não foi possível ler o arquivo: " + e.Message());
  }
}

// ---- base of the CT-e services ----

TCTeWebService::TCTeWebService(TZefoCTe& AOwner) : TDFeWebService(AOwner), FPZefoCTe(AOwner) {}

TCTeWebService::~TCTeWebService() = default;

void TCTeWebService::Inicializar() {
  Clear();
  configuracaoLigada_ = true;
  Layout = fiscal::LayCTeStatusServico;
  HeaderElement = "cteCabecMsg";
  BodyElement = "cteDadosMsg";
}

TConfiguracoesCTe* TCTeWebService::ConfiguracoesCTe() const {
  return configuracaoLigada_ ? &FPZefoCTe.Configuracoes() : nullptr;
}

void TCTeWebService::Clear() {
  TDFeWebService::Clear();
  Status = fiscal::stCTeIdle;
  FPZefoCTe.SSL().SetUseCertificateHTTP(true);
}

void TCTeWebService::AplicarServico(TServicoCTe servico) {
  const TServicoCTeInfo& s = ServicoCTe(servico);
  servicoAplicado_ = servico;
  Status = s.Status;
  Layout = s.Layout;
  ArqEnv = s.ArqEnv;
  ArqResp = s.ArqResp;
}

std::string TCTeWebService::MontarTextoErro(const std::exception&) {
  if (!servicoAplicado_) return {};
  return std::string("WebService ") + kNomesServicos.at(static_cast<size_t>(*servicoAplicado_)) +
         ":";
}

void TCTeWebService::FalharResposta(const std::string& defeito) {
  // Executar's failure handling puts the service's name (MontarTextoErro) before it, in the
  // raised text and in Msg.
  throw fiscal::EZefoDFeException(defeito);
}

std::string TCTeWebService::SepararResultado(TServicoCTe servico) {
  std::string resultado = SepararResposta(servico);
  if (!resultado.empty()) return resultado;
  std::vector<std::string> nomes;
  for (const char* e : ServicoCTe(servico).ElementosResposta)
    if (e) nomes.emplace_back(e);
  FalharResposta(dfe::DefeitoResposta(RetornoWS, nomes, FPZefoCTe.SSL().HTTPResultCode()));
}

void TCTeWebService::ExigirMensagem(bool lida, const std::string& raiz) {
  if (lida) return;
  const int http = FPZefoCTe.SSL().HTTPResultCode();
  FalharResposta("resposta sem o elemento " + raiz +
                 (http > 0 ? " (HTTP " + std::to_string(http) + ")" : ""));
}

void TCTeWebService::DefinirServicoEActionDe(TServicoCTe servico) {
  const TServicoCTeInfo& s = ServicoCTe(servico);
  Servico = MontarUrlWsdl() + s.NomeServico;
  SoapAction = Servico + s.Acao;
}

std::string TCTeWebService::SepararResposta(TServicoCTe servico) const {
  std::vector<std::string> nomes;
  for (const char* e : ServicoCTe(servico).ElementosResposta)
    if (e) nomes.emplace_back(e);
  // A comment is no content, though a result commented out inside one (an old answer left in
  // the body) has the tags searched for.
  // CDATA sections stay here: a server may send the whole answer as one, which is then that
  // answer's text (the readers take any other section's markup as text).
  const std::string resposta = fiscal::SemComentariosXML(RetornoWS, false);
  std::string resultado = fiscal::LerPrimeiraTagPreenchida(nomes, resposta);
  // Servers that write the element under a prefix of their own ("ns3:", "env:", none for a
  // default namespace) answer the same message.
  for (size_t i = 0; i < nomes.size() && resultado.empty(); ++i)
    resultado = ConteudoSobQualquerPrefixo(resposta, nomes[i]);
  constexpr std::string_view kAbre = "<![CDATA[";
  constexpr std::string_view kFecha = "]]>";
  const std::string_view inteiro = rtl::TrimView(resultado);
  if (inteiro.starts_with(kAbre) && inteiro.find(kFecha) == inteiro.size() - kFecha.size())
    return std::string(inteiro.substr(kAbre.size(), inteiro.size() - kAbre.size() - kFecha.size()));
  return resultado;
}

std::string TCTeWebService::SecaoPorEmissao(int cUF) const {
  switch (FPZefoCTe.Configuracoes().Geral().FormaEmissao) {
    case fiscal::teSVCRS:
      return "SVC-RS";
    case fiscal::teSVCSP:
      return "SVC-SP";
    default:
      return fiscal::SiglaDoCodigoUF(cUF);
  }
}

void TCTeWebService::PrepararServico() {
  TDFeWebService::PrepararServico();
  FPZefoCTe.SetStatus(Status);
}

void TCTeWebService::DefinirURL() {
  VersaoServico.clear();
  URL.clear();
  double versao = 0;
  FPZefoCTe.LerServicoDeParams(Layout, versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

std::string TCTeWebService::GerarVersaoDadosSoap() {
  if (VersaoServico.empty()) VersaoServico = FPZefoCTe.LerVersaoDeParams(Layout);
  return "<versaoDados>" + VersaoServico + "</versaoDados>";
}

void TCTeWebService::EncerrarServico() {
  FPZefoCTe.SetStatus(fiscal::stCTeIdle);
}

// ---- the set of services ----

TWebServices::TWebServices(TZefoCTe& AOwner)
    : zefoCTe_(AOwner),
      statusServico_(CriarServico<TCTeStatusServico>(AOwner)),
      enviar_(CriarServico<TCTeRecepcao>(AOwner, AOwner.Conhecimentos())),
      retorno_(CriarServico<TCTeRetRecepcao>(AOwner, AOwner.Conhecimentos())),
      recibo_(CriarServico<TCTeRecibo>(AOwner, AOwner.Conhecimentos())),
      consulta_(CriarServico<TCTeConsulta>(AOwner, AOwner.Conhecimentos())),
      inutilizacao_(CriarServico<TCTeInutilizacao>(AOwner)),
      consultaCadastro_(CriarServico<TCTeConsultaCadastro>(AOwner)),
      distribuicaoDFe_(CriarServico<TDistribuicaoDFe>(AOwner)),
      envioWebService_(CriarServico<TCTeEnvioWebService>(AOwner)),
      envEvento_(CriarServico<TCTeEnvEvento>(AOwner, AOwner.EventoCTe())) {}

TWebServices::~TWebServices() = default;

bool TWebServices::Envia(const std::string& ALote) {
  TCTeRecepcao& envio = *enviar_;
  TCTeRetRecepcao& retorno = *retorno_;
  // The receipt of an earlier batch belongs to other documents: a failed reception must not
  // leave it on show.
  retorno.Clear();
  retorno.Recibo.clear();
  envio.SetLote(ALote);
  // A failure the log handler takes still ends the send as one.
  if (!envio.Executar()) {
    static_cast<TCTeWebService&>(envio).LancarExcecao(envio.Msg);
    return false;
  }
  retorno.Recibo = rtl::Trim(envio.Recibo);
  // A batch received without a receipt number cannot be asked for: querying an empty number
  // only earns a refusal of the query itself.
  if (retorno.Recibo.empty()) {
    static_cast<TCTeWebService&>(envio).LancarExcecao(
        "Lote recebido sem o número do recibo (nRec): consulte a situação de cada CT-e pela "
        "chave.");
    return false;
  }
  if (!retorno.Executar()) {
    static_cast<TCTeWebService&>(retorno).LancarExcecao(retorno.Msg);
    return false;
  }
  return true;
}

bool TWebServices::EnviaOS(const std::string& ALote) {
  TCTeRecepcao& envio = *enviar_;
  // The CT-e OS is answered by the reception itself: the receipt answer of an earlier batch
  // belongs to other documents and would be read as this send's.
  TCTeRetRecepcao& retorno = *retorno_;
  retorno.Clear();
  retorno.Recibo.clear();
  envio.SetLote(ALote);
  if (!envio.Executar()) {
    static_cast<TCTeWebService&>(envio).LancarExcecao(envio.Msg);
    return false;
  }
  return true;
}

void TWebServices::Inutiliza(const std::string& CNPJ, const std::string& AJustificativa,
                             int32_t Ano, int32_t Modelo, int32_t Serie, int32_t NumeroInicial,
                             int32_t NumeroFinal) {
  const std::string digitos = fiscal::ExtrairDigitos(CNPJ);
  if (!fiscal::CNPJEhValido(digitos)) throw EZefoCTeException("CNPJ: " + digitos + ", inválido.");
  TCTeInutilizacao& inu = *inutilizacao_;
  inu.CNPJ = digitos;
  inu.Modelo = Modelo;
  inu.Serie = Serie;
  inu.Ano = Ano;
  inu.NumeroInicial = NumeroInicial;
  inu.NumeroFinal = NumeroFinal;
  inu.SetJustificativa(AJustificativa);
  if (!inu.Executar()) static_cast<TCTeWebService&>(inu).LancarExcecao(inu.Msg);
}

}  // namespace cte

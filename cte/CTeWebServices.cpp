#include "cte/CTeWebServices.h"

#include <array>
#include <vector>

#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"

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
    {fiscal::stCTeStatusServico,
     fiscal::LayCTeStatusServico,
     "ped-sta",
     "sta",
     "CteStatusServico",
     "/cteStatusServicoCT",
     {"cteStatusServicoCTResult"},
     DataHora,
     Status107},
    {fiscal::stCTeRecepcao, fiscal::LayCTeRecepcao, "env-lot", "rec", "CteRecepcao",
     "/cteRecepcaoLote", kRespostasRecepcao, Lote, Recebido},
    {fiscal::stCTeRecepcao, fiscal::LayCTeRecepcaoOS, "env-lot", "pro-lot", "CteRecepcaoOS",
     "/cteOSRecepcao", kRespostasRecepcao, LoteOuRecibo, TZefoCTe::cStatProcessado},
    {fiscal::stCTeRetRecepcao,
     fiscal::LayCTeRetRecepcao,
     "ped-rec",
     "pro-rec",
     "CteRetRecepcao",
     "/cteRetRecepcao",
     {"cteRetRecepcaoResult"},
     Recibo,
     Processado},
    {fiscal::stCTeRecibo,
     fiscal::LayCTeRetRecepcao,
     "ped-rec",
     "pro-rec",
     "CteRetRecepcao",
     "/cteRetRecepcao",
     {"cteRetRecepcaoResult"},
     DataHora,
     Processado},
    {fiscal::stCTeConsulta,
     fiscal::LayCTeConsulta,
     "ped-sit",
     "sit",
     "CteConsulta",
     "/cteConsultaCT",
     {"cteConsultaCTResult"},
     Chave,
     ProcessadoOuCancelado},
    {fiscal::stCTeInutilizacao,
     fiscal::LayCTeInutilizacao,
     "ped-inu",
     "inu",
     "CteInutilizacao",
     "/cteInutilizacaoCT",
     {"cteInutilizacaoCTResult"},
     IdInutilizacao,
     Inutilizado},
    {fiscal::stCTeCadastro,
     fiscal::LayCTeCadastro,
     "ped-cad",
     "cad",
     "",
     "",
     {"consultaCadastro2Result"},
     DataHora,
     CadastroEncontrado},
    {fiscal::stCTeEvento,
     fiscal::LayCTeEvento,
     "ped-eve",
     "eve",
     "CteRecepcaoEvento",
     "/cteRecepcaoEvento",
     {"cteRecepcaoEventoResult"},
     IdLote,
     EventoRegistrado},
    {fiscal::stCTeDistDFeInt,
     fiscal::LayCTeDistDFeInt,
     "con-dist-dfe",
     "dist-dfe",
     "CTeDistribuicaoDFe",
     "/cteDistDFeInteresse",
     {"cteDistDFeInteresseResult"},
     DataHora,
     DocumentosLocalizados},
    {fiscal::stCTeEnvioWebService,
     fiscal::LayCTeStatusServico,
     "",
     "",
     "",
     "",
     {"soap:Body"},
     DataHora,
     Sempre},
}};

}  // namespace

const TServicoCTeInfo& ServicoCTe(TServicoCTe servico) {
  return kServicos.at(static_cast<size_t>(servico));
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
  Status = s.Status;
  Layout = s.Layout;
  ArqEnv = s.ArqEnv;
  ArqResp = s.ArqResp;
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
  return fiscal::LerPrimeiraTagPreenchida(nomes, RetornoWS);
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
    : zefoCTe_(AOwner), statusServico_(CriarServico<TCTeStatusServico>(AOwner)) {}

TWebServices::~TWebServices() = default;

}  // namespace cte

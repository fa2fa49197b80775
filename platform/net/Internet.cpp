#include "platform/net/Internet.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/crypto/OpenSSLInit.h"
#include "platform/rtl/Handle.h"
#include "platform/rtl/TextView.h"

namespace net {

namespace {

thread_local uint32_t tUltimoErro = 0;

constexpr int kConexaoPadrao = 60000;
constexpr int kDadosPadrao = 30000;

void IniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    crypto::IniciarOpenSSL();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool MesmoNome(std::string_view a, std::string_view b) {
  // Names of schemes and headers are ASCII; their case is ASCII case in every locale.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), rtl::AsciiEqualIgnoreCase);
}

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

uint32_t ErroDoCurl(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      return erro::kTimeout;
    case CURLE_URL_MALFORMAT:
      return erro::kUrlInvalida;
    // Only http and https addresses are ever built: the transport says this of an answer
    // without a status line (HTTP/0.9), which is no answer to the post, not of the address.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return erro::kConexaoAbortada;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return erro::kNomeNaoResolvido;
    case CURLE_COULDNT_CONNECT:
      return erro::kFalhaConexao;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return erro::kCanalSeguro;
    case CURLE_SSL_CERTPROBLEM:
      return erro::kCertificadoCliente;
    case CURLE_FILESIZE_EXCEEDED:
      return erro::kRespostaGrande;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
      return erro::kConexaoAbortada;
    default:
      return erro::kFalhaInterna;
  }
}

// TLS version bounds of libcurl for a set of protocol flags; false when no TLS version is in it
// (SSL 2.0 and 3.0 are gone from the TLS library).
bool LimitesTLS(uint32_t flags, long& versao) {
  static const std::pair<uint32_t, long> tabela[] = {
      {protocolo::kTLS1, CURL_SSLVERSION_TLSv1_0},
      {protocolo::kTLS1_1, CURL_SSLVERSION_TLSv1_1},
      {protocolo::kTLS1_2, CURL_SSLVERSION_TLSv1_2},
      {protocolo::kTLS1_3, CURL_SSLVERSION_TLSv1_3},
  };
  static const long maximos[] = {CURL_SSLVERSION_MAX_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_1,
                                 CURL_SSLVERSION_MAX_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_3};
  int menor = -1, maior = -1;
  for (int i = 0; i < 4; ++i)
    if (flags & tabela[i].first) {
      if (menor < 0) menor = i;
      maior = i;
    }
  if (menor < 0) return false;
  versao = tabela[menor].second | maximos[maior];
  return true;
}

struct Transferencia {
  CURL* curl = nullptr;
  bool seguro = false;
  std::string* resposta;
  size_t limite = kMaxResposta;
  bool grande = false;
  bool corpo = false;    // the answer's body has begun
  size_t cabecalho = 0;  // bytes of the header lines received
  bool cabecalhoGrande = false;
  bool ocioso = false;
  int limiteOcioso = 0;  // ms
  curl_off_t ultimoRecebido = -1, ultimoEnviado = -1;
  std::chrono::steady_clock::time_point ultimaAtividade = std::chrono::steady_clock::now();
  const TCertificadoCliente* certificado = nullptr;
  uint32_t erroCertificado = 0;
};

size_t Escrever(char* dados, size_t, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  t->corpo = true;
  if (t->resposta->size() + n > t->limite) {
    t->grande = true;
    return 0;  // the transfer stops with a write error
  }
  t->resposta->append(dados, n);
  return n;
}

// The transport bounds each header line, not how many there are: a server sending short lines
// without end would only be stopped by the time-out, or by the transport's own larger bound,
// reported as a connection error. The lines together get the bound one line has.
size_t Cabecalho(char*, size_t, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  t->cabecalho += n;
  if (t->cabecalho > CURL_MAX_HTTP_HEADER) {
    t->cabecalhoGrande = true;
    return 0;  // the transfer stops with a write error
  }
  return n;
}

int Progresso(void* usuario, curl_off_t, curl_off_t recebido, curl_off_t, curl_off_t enviado) {
  auto* t = static_cast<Transferencia*>(usuario);
  const auto agora = std::chrono::steady_clock::now();
  // Until the connection (and its TLS handshake) stands, the connect time-out is the one that
  // counts.
  curl_off_t conectado = 0;
  curl_easy_getinfo(t->curl, t->seguro ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                    &conectado);
  if (conectado == 0 || recebido != t->ultimoRecebido || enviado != t->ultimoEnviado) {
    t->ultimoRecebido = recebido;
    t->ultimoEnviado = enviado;
    t->ultimaAtividade = agora;
    return 0;
  }
  if (agora - t->ultimaAtividade > std::chrono::milliseconds(t->limiteOcioso)) {
    t->ocioso = true;
    return 1;
  }
  return 0;
}

CURLcode PrepararTLS(CURL*, void* sslctx, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  const TCertificadoCliente* c = t->certificado;
  if (c == nullptr) return CURLE_OK;
  if (c->certificado == nullptr || c->chave == nullptr) {
    t->erroCertificado = erro::kCertificadoCliente;
    return CURLE_SSL_CERTPROBLEM;
  }
  bool ok = SSL_CTX_use_certificate(ctx, c->certificado) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, c->chave) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  for (X509* x : c->cadeia)
    if (ok && x != nullptr) ok = SSL_CTX_add1_chain_cert(ctx, x) == 1;
  if (!ok) {
    t->erroCertificado = erro::kChavePrivada;
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

using CurlPtr = rtl::CHandle<CURL, curl_easy_cleanup>;
using ListaPtr = rtl::CHandle<curl_slist, curl_slist_free_all>;

}  // namespace

uint32_t LastError() {
  return tUltimoErro;
}

void SetLastError(uint32_t codigo) {
  tUltimoErro = codigo;
}

std::string TextoDoErro(uint32_t codigo) {
  switch (codigo) {
    case erro::kRespostaGrande:
      return "A resposta do servidor excede o limite de " +
             std::to_string(kMaxResposta / (1024 * 1024)) + " MiB";
    case erro::kTimeout:
      return "TimeOut de Requisição";
    case erro::kCabecalhoGrande:
      return "O cabeçalho da resposta do servidor excede o limite de " +
             std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB";
    default:
      return {};
  }
}

bool TPartesURL::Seguro() const {
  return MesmoNome(protocolo, "https");
}

bool TPartesURL::EsquemaConhecido() const {
  return Seguro() || MesmoNome(protocolo, "http");
}

bool TPartesURL::PortaNumerica(uint16_t& numero) const {
  if (porta.empty() || porta.size() > 5 ||
      !std::all_of(porta.begin(), porta.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int n = std::stoi(porta);
  if (n <= 0 || n > 65535) return false;
  numero = static_cast<uint16_t>(n);
  return true;
}

std::string TPartesURL::HostComPorta() const {
  const bool padrao = Seguro() ? porta == "443" : porta == "80";
  // An IPv6 address keeps its brackets, or its last group would read as the port.
  const std::string nome = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return padrao ? nome : nome + ":" + porta;
}

TPartesURL SepararURL(std::string_view url) {
  TPartesURL p;
  std::string_view resto = url;
  // A "://" further on, in the path or the query, names no scheme of this address.
  if (const size_t i = resto.find("://");
      i != std::string_view::npos && i < resto.find_first_of("/?#")) {
    p.protocolo = std::string(resto.substr(0, i));
    resto.remove_prefix(i + 3);
  }
  if (p.protocolo.empty()) p.protocolo = "http";
  // The host part ends at the path, the query or the fragment, whichever comes first: an "@"
  // or ":" in a query written right after the host names no user and no port.
  const size_t fim = resto.find_first_of("/?#");
  std::string_view autoridade = resto.substr(0, fim);
  const std::string_view depois =
      fim == std::string_view::npos ? std::string_view() : resto.substr(fim);
  p.caminho = depois.starts_with('/') ? std::string(depois) : "/" + std::string(depois);
  if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos)
    autoridade.remove_prefix(arroba + 1);
  size_t dp = autoridade.rfind(':');
  if (!autoridade.empty() && autoridade[0] == '[') {
    const size_t fecha = autoridade.find(']');
    if (fecha != std::string_view::npos && (dp == std::string_view::npos || dp < fecha))
      dp = std::string_view::npos;
    p.host = std::string(
        autoridade.substr(1, (fecha == std::string_view::npos ? autoridade.size() : fecha) - 1));
  } else {
    p.host = std::string(autoridade.substr(0, dp));
  }
  if (dp != std::string_view::npos) p.porta = std::string(autoridade.substr(dp + 1));
  if (p.porta.empty()) p.porta = p.Seguro() ? "443" : "80";
  if (p.host.empty()) p.host = "localhost";
  return p;
}

bool LerProxyDoUsuario(std::string& proxy) {
  proxy.clear();
  return true;
}

bool TemMetodoTLS(const char* nome) {
  IniciarCurl();
  return dlsym(RTLD_DEFAULT, nome) != nullptr;
}

std::string VersaoTLS() {
  return OpenSSL_version(OPENSSL_VERSION);
}

// ---------------------------------------------------------------------------------------------

TSessao::TSessao(std::string agente, std::string proxy)
    : agente_(std::move(agente)), proxy_(std::move(proxy)) {
  IniciarCurl();
}

void TSessao::DefinirTimeouts(int, int conectar, int enviar, int receber) {
  conectar_ = std::max(conectar, 0);
  enviar_ = std::max(enviar, 0);
  receber_ = std::max(receber, 0);
}

int TSessao::TimeoutDados() const {
  const int t = std::max(enviar_, receber_);
  return t > 0 ? t : kDadosPadrao;
}

int TSessao::TimeoutTotal() const {
  return std::max(conectar_ > 0 ? conectar_ : kConexaoPadrao, TimeoutDados());
}

bool TSessao::DefinirProtocolos(uint32_t flags) {
  if ((flags & protocolo::kTodos) == 0) {
    SetLastError(erro::kOpcaoInvalida);
    return false;
  }
  protocolos_ = flags;
  return true;
}

TConexao::TConexao(const TSessao& sessao, std::string host, uint16_t porta)
    : sessao_(sessao), host_(std::move(host)), porta_(porta) {}

TRequisicao::TRequisicao(const TConexao& conexao, std::string verbo, std::string caminho,
                         bool seguro)
    : conexao_(conexao), verbo_(std::move(verbo)), caminho_(std::move(caminho)), seguro_(seguro) {
  if (caminho_.empty() || caminho_[0] != '/') caminho_.insert(0, "/");
}

TRequisicao::~TRequisicao() = default;

bool TRequisicao::DefinirCertificado(const TCertificadoCliente* certificado) {
  if (!seguro_) {
    SetLastError(erro::kOpcaoInvalida);
    return false;
  }
  certificado_ = certificado;
  return true;
}

bool TRequisicao::AdicionarCabecalhos(std::string_view bloco, bool substituir) {
  std::vector<std::pair<std::string, std::string>> novos;
  while (!bloco.empty()) {
    size_t fim = bloco.find('\n');
    std::string_view linha = bloco.substr(0, fim);
    bloco.remove_prefix(fim == std::string_view::npos ? bloco.size() : fim + 1);
    linha = Aparar(linha);
    if (linha.empty()) continue;
    const size_t dp = linha.find(':');
    if (dp == std::string_view::npos || Aparar(linha.substr(0, dp)).empty()) {
      SetLastError(erro::kParametroInvalido);
      return false;
    }
    novos.emplace_back(std::string(Aparar(linha.substr(0, dp))),
                       std::string(Aparar(linha.substr(dp + 1))));
  }
  for (auto& [nome, valor] : novos) {
    auto it = std::find_if(cabecalhos_.begin(), cabecalhos_.end(),
                           [&, &n = nome](const auto& h) { return MesmoNome(h.first, n); });
    if (it == cabecalhos_.end())
      cabecalhos_.emplace_back(std::move(nome), std::move(valor));
    else if (substituir)
      it->second = std::move(valor);
  }
  return true;
}

bool TRequisicao::Enviar(std::string_view corpo) {
  corpo_.assign(corpo);
  return Executar();
}

bool TRequisicao::IniciarEnvio(size_t tamanhoTotal) {
  corpo_.clear();
  anunciado_ = tamanhoTotal;
  iniciado_ = true;
  return true;
}

bool TRequisicao::EscreverDados(std::string_view dados) {
  if (!iniciado_ || corpo_.size() + dados.size() > anunciado_) {
    SetLastError(erro::kParametroInvalido);
    return false;
  }
  corpo_.append(dados);
  return true;
}

bool TRequisicao::ReceberResposta() {
  if (!iniciado_ || corpo_.size() != anunciado_) {
    SetLastError(erro::kParametroInvalido);
    return false;
  }
  iniciado_ = false;
  return Executar();
}

bool TRequisicao::Executar() {
  respondida_ = false;
  status_ = 0;
  tipoConteudo_.clear();
  resposta_.clear();
  lido_ = 0;

  CurlPtr curl(curl_easy_init());
  if (!curl) {
    SetLastError(erro::kFalhaInterna);
    return false;
  }
  CURL* c = curl.get();
  const TSessao& sessao = conexao_.Sessao();
  std::string host = conexao_.Host();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url = std::string(seguro_ ? "https://" : "http://") + host + ":" +
                          std::to_string(conexao_.Porta()) + caminho_;

  Transferencia t;
  t.curl = c;
  t.seguro = seguro_;
  t.resposta = &resposta_;
  t.limite = limite_;
  t.limiteOcioso = sessao.TimeoutDados();
  t.certificado = certificado_;

  ListaPtr lista;
  auto incluir = [&](const std::string& linha) {
    curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
    if (nova != nullptr) {
      (void)lista.release();
      lista.reset(nova);
    }
  };
  bool temTipo = false;
  for (const auto& [nome, valor] : cabecalhos_) {
    temTipo = temTipo || MesmoNome(nome, "Content-Type");
    // libcurl reads "Name;" as a header with an empty value.
    incluir(valor.empty() ? nome + ";" : nome + ": " + valor);
  }
  // Only what the caller asked for: no default type, no "Accept", no "Expect: 100-continue".
  if (!temTipo) incluir("Content-Type:");
  incluir("Accept:");
  incluir("Expect:");

  const long versaoHttp = CURL_HTTP_VERSION_1_1;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, versaoHttp);
  curl_easy_setopt(c, CURLOPT_USERAGENT, sessao.Agente().c_str());
  if (verbo_ == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verbo_.c_str());
  }
  if (verbo_ == "POST" || !corpo_.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo_.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo_.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Escrever);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Cabecalho);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limite_));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progresso);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(sessao.TimeoutConexao() > 0 ? sessao.TimeoutConexao() : kConexaoPadrao));
  // Silence is not the only way to hold a caller: a server sending a byte now and then would
  // keep the idle check content for ever.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(sessao.TimeoutTotal()));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);

  // Only the session's proxy: an empty text keeps libcurl from reading the environment, and
  // the empty exception list keeps the environment's from applying.
  // A proxy named without a port ("host" or "host:") listens on 80.
  std::string proxy = sessao.Proxy();
  if (!proxy.empty() && proxy.back() == ':') proxy.pop_back();
  if (!proxy.empty()) proxy = "http://" + proxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (!proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(c, CURLOPT_PROXYPORT, 80L);
    if (!usuarioProxy_.empty() || !senhaProxy_.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, usuarioProxy_.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, senhaProxy_.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
  }

  if (seguro_) {
    long versao = 0;
    if (!LimitesTLS(sessao.Protocolos(), versao)) {
      SetLastError(erro::kCanalSeguro);
      return false;
    }
    curl_easy_setopt(c, CURLOPT_SSLVERSION, versao);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, PrepararTLS);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  }

  const CURLcode r = curl_easy_perform(c);
  long codigo = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
  long codigoProxy = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &codigoProxy);
  if (r != CURLE_OK) {
    // A proxy that refuses the tunnel answers with a status of its own, which the caller reads
    // as the answer's.
    if (codigoProxy >= 300 && codigo == 0 && !t.grande && !t.ocioso && !t.cabecalhoGrande) {
      resposta_.clear();
      status_ = static_cast<uint32_t>(codigoProxy);
      respondida_ = true;
      return true;
    }
    resposta_.clear();
    uint32_t e = ErroDoCurl(r);
    // The transport refuses a header line above its bound as if memory had run out.
    if ((r == CURLE_OUT_OF_MEMORY && !t.corpo) || t.cabecalhoGrande) e = erro::kCabecalhoGrande;
    if (t.grande) e = erro::kRespostaGrande;
    if (t.ocioso) e = erro::kTimeout;
    if (t.erroCertificado != 0) e = t.erroCertificado;
    SetLastError(e);
    return false;
  }
  char* tipo = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &tipo);
  tipoConteudo_ = tipo != nullptr ? tipo : "";
  status_ = static_cast<uint32_t>(codigo);
  respondida_ = true;
  return true;
}

bool TRequisicao::LerDados(char* destino, size_t tamanho, size_t& lidos) {
  lidos = 0;
  if (!respondida_) {
    SetLastError(erro::kHandleErrado);
    return false;
  }
  lidos = std::min(tamanho, resposta_.size() - lido_);
  std::copy_n(resposta_.data() + lido_, lidos, destino);
  lido_ += lidos;
  return true;
}

bool TRequisicao::CodigoStatus(uint32_t& codigo) const {
  if (!respondida_) {
    SetLastError(erro::kCabecalhoAusente);
    return false;
  }
  codigo = status_;
  return true;
}

}  // namespace net

#include "dfe/ZefoIntegrador.h"

#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "fiscal/CodePageUtil.h"
#include "fiscal/Leitor.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Handle.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace dfe {

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutPadrao = 30;
constexpr int64_t kIntervaloRenovacaoMs = 5000;
constexpr unsigned kPausaEntreConsultasMs = 100;
constexpr unsigned kPausaAposListarMs = 50;
constexpr unsigned kPausaEntreLeiturasMs = 500;
constexpr int kLeituras = 5;

bool Existe(const std::string& arquivo) {
  std::error_code ec;
  return fs::exists(arquivo, ec);
}

void Apagar(const std::string& arquivo) {
  std::error_code ec;
  fs::remove(arquivo, ec);
}

// Nothing here locks a file while the program writes it, so an answer may be met half-written:
// only a well-formed document counts as read.
bool DocumentoCompleto(const std::string& texto) {
  if (texto.empty()) return false;
  rtl::CHandle<xmlDoc, xmlFreeDoc> doc(xmlReadMemory(
      texto.data(), static_cast<int>(texto.size()), "resposta.xml", "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC));
  return doc != nullptr;
}

// Whether the answer in the reader's text names the session: its number written in decimal,
// blanks around it allowed. The folder is shared: an answer whose number cannot be read (empty,
// another sign, stray characters, a broken character reference) is nobody's; read by its digits
// alone it would be taken by session 0, or "-77" by session 77, and must not end the wait of
// every session either.
bool RespostaDaSessao(fiscal::TLeitor& leitor, int numeroSessao) {
  try {
    if (leitor.rExtrai(1, "Identificador").empty()) return false;
    const std::string numero = rtl::Trim(leitor.rCampo(fiscal::tcStr, "Valor").AsString());
    const size_t inicio = numero.starts_with('-') ? 1 : 0;
    if (numero.size() == inicio ||
        numero.find_first_not_of("0123456789", inicio) != std::string::npos)
      return false;
    long long valor = 0;
    return rtl::TryStrToInt64(numero, valor) && valor == numeroSessao;
  } catch (const rtl::Exception&) {
    return false;
  }
}

// The command file written for a wait. It is removed on every way out of the wait that leaves it
// untaken, a failure included (a log handler that throws, memory running out): the program must
// never find a command nobody waits for.
class ComandoPendente {
 public:
  ComandoPendente(TZefoIntegrador& owner, std::string arquivo)
      : owner_(owner), arquivo_(std::move(arquivo)) {}
  ~ComandoPendente() {
    try {
      Retirar();
    } catch (...) {
      // Already leaving through a failure: the file still goes, the log line may not.
      Apagar(arquivo_);
    }
  }
  ComandoPendente(const ComandoPendente&) = delete;
  ComandoPendente& operator=(const ComandoPendente&) = delete;

  const std::string& Arquivo() const { return arquivo_; }
  void Trocar(std::string arquivo) { arquivo_ = std::move(arquivo); }
  // Removes the file if the program has not taken it.
  void Retirar() {
    if (arquivo_.empty()) return;
    if (Existe(arquivo_)) {
      owner_.DoLog("Apagando arquivo: " + arquivo_);
      Apagar(arquivo_);
    }
    arquivo_.clear();
  }

 private:
  TZefoIntegrador& owner_;
  std::string arquivo_;
};

}  // namespace

// ---- TComandoIntegrador ----

TComandoIntegrador::TComandoIntegrador(TZefoIntegrador& AOwner)
    : owner_(AOwner),
      pastaInput_(files::CaminhoComBarra(rtl::PastaDeDados() + "Integrador/Input/")),
      pastaOutput_(files::CaminhoComBarra(rtl::PastaDeDados() + "Integrador/Output/")) {}

void TComandoIntegrador::SetPastaInput(const std::string& value) {
  if (value != pastaInput_) pastaInput_ = files::CaminhoComBarra(value);
}

void TComandoIntegrador::SetPastaOutput(const std::string& value) {
  if (value != pastaOutput_) pastaOutput_ = files::CaminhoComBarra(value);
}

void TComandoIntegrador::Clear() {
  erro_.clear();
  resposta_.clear();
  erroTimeout_ = false;
  integradorResposta_.Clear();
}

void TComandoIntegrador::LevantarExcecao(const std::string& msg) {
  owner_.DoLog("EComandoIntegradorException: " + msg);
  throw EComandoIntegradorException(msg);
}

std::string TComandoIntegrador::EnviaComando(int numeroSessao, const std::string& Nome,
                                             const std::string& Comando, int TimeOutComando) {
  Clear();
  // Answers taken before that are gone or changed since need no longer be remembered.
  std::erase_if(respostasTomadas_, [](const RespostaTomada& r) {
    std::error_code ec;
    return fs::last_write_time(r.arquivo, ec) != r.alteracao || ec;
  });
  const std::string nomeArquivo = rtl::LowerCase(Nome) + "-" + rtl::IntToStr(numeroSessao);
  // The command must land in the input folder, whatever the name holds.
  if (nomeArquivo.find_first_of(std::string("/\0", 2)) != std::string::npos)
    LevantarExcecao("Nome de arquivo inválido: " + nomeArquivo);
  const std::string base = pastaInput_ + nomeArquivo;
  ComandoPendente atual(owner_, CriarArquivo(base, Comando));

  const int segundos = TimeOutComando > 0 ? TimeOutComando : Timeout > 0 ? Timeout : kTimeoutPadrao;
  // Measured on the monotonic clock: setting the wall clock must not cut or stretch the wait.
  const int64_t inicio = rtl::GetClock().MonotonicMs();
  const int64_t limite = inicio + static_cast<int64_t>(segundos) * 1000;
  int64_t proximaRenovacao = inicio + kIntervaloRenovacaoMs;
  int64_t agora = inicio;

  std::string resposta = AguardaArqResposta(numeroSessao, limite, atual.Arquivo());
  while (resposta.empty() && agora < limite) {
    rtl::GetSleeper().Sleep(kPausaEntreConsultasMs);
    resposta = AguardaArqResposta(numeroSessao, limite, atual.Arquivo());
    agora = rtl::GetClock().MonotonicMs();
    if (agora > proximaRenovacao) {
      proximaRenovacao = agora + kIntervaloRenovacaoMs;
      // Still there: the program did not take it; write it again under a new name.
      if (Existe(atual.Arquivo())) {
        owner_.DoLog("Apagando arquivo não processado: " + atual.Arquivo());
        // Written again only when this removal took it away: one the program took meanwhile, or
        // one that stays and may still be taken, must not reach the program twice (a payment
        // sent twice).
        std::error_code ec;
        if (fs::remove(atual.Arquivo(), ec))
          atual.Trocar(
              CriarArquivo(base + "-" + rtl::FormatDateTime("hhnnss", rtl::Now()), Comando));
      }
    }
  }

  atual.Retirar();
  if (resposta.empty()) {
    erroTimeout_ = true;
    LevantarExcecao("Sem Resposta do Integrador");
  }

  owner_.DoLog("RespostaIntegrador: " + resposta);
  resposta_ = resposta;
  integradorResposta_.LerResposta(resposta);
  return ExtrairResposta(resposta);
}

std::string TComandoIntegrador::CriarArquivo(const std::string& nome, const std::string& comando) {
  // The name is the method's and the session's and has no extension of its own: a dot in a
  // method name must not cut the session number away, or two sessions would share one file.
  const std::string temporario = nome + ".tmp";
  owner_.DoLog("Criando arquivo: " + temporario);
  // Renamed only once whole, so the program never reads a half-written command.
  const std::string final = nome + ".xml";
  // The folder is shared and the name foreseeable: a link standing under it must not carry the
  // command to where it points, nor a pipe hold the writer.
  files::LiberarNomeDeArquivo(temporario);
  // An empty command is refused rather than written as an empty file.
  if (comando.empty()) LevantarExcecao("Erro ao criar o arquivo: " + temporario);
  // A file left under the name (by an earlier failure, or a hard link to a file elsewhere) goes,
  // and the command is written to a file of its own: one written into what stood there would
  // change the file it shares, and a link put there meanwhile would be followed.
  Apagar(temporario);
  std::error_code ec;
  try {
    files::WriteNewFile(temporario, rtl::Utf8ToCp1252(comando));
    if (!Existe(temporario)) LevantarExcecao("Erro ao criar o arquivo: " + temporario);
    owner_.DoLog("Renomeando arquivo: " + temporario + " para: " + final);
    fs::rename(temporario, final, ec);
  } catch (...) {
    // A command that is never renamed, or one written in part (the disk full), is of no use to
    // anyone.
    Apagar(temporario);
    throw;
  }
  if (ec) {
    Apagar(temporario);
    LevantarExcecao("Erro ao renomear o arquivo: " + temporario + " para: " + final);
  }
  return final;
}

std::string TComandoIntegrador::LerArquivoResposta(const std::string& arquivo, int64_t limite) {
  for (int tentativa = 1; tentativa <= kLeituras; ++tentativa) {
    // Files that never become whole (left by a program that died writing them) must not hold
    // the caller past the time-out: once it is reached, each file gets a single try.
    if (tentativa > 1) {
      if (rtl::GetClock().MonotonicMs() >= limite) break;
      rtl::GetSleeper().Sleep(kPausaEntreLeiturasMs);
    }
    std::error_code ec;
    const fs::file_status estado = fs::status(arquivo, ec);
    // Gone, or nothing an answer could be: no use trying again.
    if (ec || !fs::is_regular_file(estado)) return {};
    const std::uintmax_t tamanho = fs::file_size(arquivo, ec);
    if (ec || tamanho > kTamanhoMaximoResposta) return {};
    try {
      const std::string bytes = rtl::ReadFileBytes(arquivo, kTamanhoMaximoResposta);
      // Grown past the bound since its size was looked at: refused like one found too large.
      if (bytes.size() > kTamanhoMaximoResposta) return {};
      rtl::TStringList linhas;
      linhas.SetText(rtl::TStringList::DecodeBytes(bytes));
      const std::string texto = linhas.Text();
      if (DocumentoCompleto(texto)) return texto;
    } catch (const rtl::Exception&) {
      // Unreadable for now (in use, or removed meanwhile): try again.
    }
  }
  return {};
}

std::string TComandoIntegrador::AguardaArqResposta(int numeroSessao, int64_t limite,
                                                   const std::string& comando) {
  owner_.DoLog(rtl::DateTimeToStr(rtl::Now()) +
               " - AguardaArqResposta, sessao: " + rtl::IntToStr(numeroSessao));
  rtl::TStringList arquivos;
  files::ListarArquivos(files::CaminhoComBarra(pastaOutput_) + "*.xml", arquivos, true);
  rtl::GetSleeper().Sleep(kPausaAposListarMs);

  fiscal::TLeitor leitor;
  for (const std::string& arquivo : arquivos.Items()) {
    // With both folders one, the command itself carries the session number: it is no answer.
    std::error_code ec;
    if (fs::equivalent(arquivo, comando, ec)) continue;
    // Looked at before the reading, so that a change made while it is read is never taken for
    // the state of the text read.
    const fs::file_time_type alteracao = fs::last_write_time(arquivo, ec);
    if (ec) continue;
    leitor.Arquivo = LerArquivoResposta(arquivo, limite);
    if (!RespostaDaSessao(leitor, numeroSessao)) continue;
    if (JaTomada(arquivo, alteracao, leitor.Arquivo)) continue;
    std::string resultado = rtl::Trim(leitor.Arquivo);
    Apagar(arquivo);
    // Where it cannot be removed it stays, and must not answer a later command of this number.
    if (Existe(arquivo))
      respostasTomadas_.push_back(
          {arquivo, alteracao, leitor.Arquivo.size(), std::hash<std::string>{}(leitor.Arquivo)});
    return resultado;
  }
  return {};
}

bool TComandoIntegrador::JaTomada(const std::string& arquivo, fs::file_time_type alteracao,
                                  const std::string& texto) const {
  return std::any_of(
      respostasTomadas_.begin(), respostasTomadas_.end(), [&](const RespostaTomada& r) {
        return r.arquivo == arquivo && r.alteracao == alteracao && r.tamanho == texto.size() &&
               r.resumo == std::hash<std::string>{}(texto);
      });
}

std::string TComandoIntegrador::ExtrairResposta(const std::string& resposta) {
  fiscal::TLeitor leitor;
  // A comment is no content, though what the program left commented out (an old result or
  // error) has the tags looked for.
  leitor.Arquivo = fiscal::SemComentariosXML(resposta);
  std::string resultado;
  if (!leitor.rExtrai(1, "retorno").empty())
    resultado = leitor.rCampo(fiscal::tcStr, "retorno").AsString();
  else if (!leitor.rExtrai(1, "Resposta").empty())
    resultado = leitor.rCampo(fiscal::tcStr, "Resposta").AsString();
  const std::string erro = leitor.rExtrai(1, "Erro");
  if (!erro.empty()) erro_ = erro;
  if (resultado.empty() && erro_.empty()) resultado = resposta;
  return resultado;
}

// ---- TZefoIntegrador ----

TZefoIntegrador::TZefoIntegrador()
    : comando_(std::make_unique<TComandoIntegrador>(*this)),
      parametro_(gerador_),
      metodo_(gerador_) {
  Clear();
}

TZefoIntegrador::~TZefoIntegrador() = default;

void TZefoIntegrador::Clear() {
  numeroSessao_ = 0;
  NomeMetodo.clear();
  NomeComponente.clear();
  parametros_.Clear();
}

void TZefoIntegrador::SetNomeMetodo(const std::string& ANomeMetodo, bool Homologacao) {
  NomeMetodo = Homologacao ? "H" + ANomeMetodo : ANomeMetodo;
}

int TZefoIntegrador::GerarNumeroSessao() {
  numeroSessao_ = static_cast<int>(rtl::Random(999999));
  if (OnGetNumeroSessao) {
    const int sorteado = numeroSessao_;
    OnGetNumeroSessao(numeroSessao_);
    if (numeroSessao_ <= 0) numeroSessao_ = sorteado;
  }
  return numeroSessao_;
}

std::string TZefoIntegrador::MontarComando() {
  gerador_.ArquivoFormatoXML.clear();
  gerador_.ArquivoFormatoTXT.clear();
  gerador_.ListaDeAlertas.Clear();
  metodo_.AdicionarParametros = true;
  metodo_.GerarMetodo(numeroSessao_, NomeComponente, NomeMetodo);
  for (int i = 0; i < parametros_.Count(); ++i) {
    const std::string valor = parametros_.ValueFromIndex(i);
    // Markup the caller wrapped in CDATA goes as it is.
    parametro_.GerarParametro(parametros_.Names(i), valor, fiscal::tcStr,
                              valor.find("<![CDATA[") == std::string::npos);
  }
  metodo_.FinalizarMetodo();
  return gerador_.ArquivoFormatoXML;
}

void TZefoIntegrador::LevantarExcecao(const std::string& msg) {
  DoLog("EIntegradorException: " + msg);
  throw EIntegradorException(msg);
}

std::string TZefoIntegrador::Enviar(bool AdicionarNumeroSessao) {
  respostas_.Clear();
  comando_->Clear();
  GerarNumeroSessao();
  const std::string sessao = rtl::IntToStr(numeroSessao_);
  if (AdicionarNumeroSessao) parametros_.Insert(0, "numeroSessao=" + sessao);

  const std::string comando = MontarComando();
  if (NomeMetodo.empty()) LevantarExcecao("NomeMetodo não definido");
  const std::string nome = NomeMetodo + "-" + rtl::FormatDateTime("yyyymmddhhnnss", rtl::Now());

  DoLog("Sessão: " + sessao + ", Dados: " + comando);
  std::string resposta = comando_->EnviaComando(numeroSessao_, nome, comando, 0);
  DoLog("Sessão: " + sessao + ", Resposta: " + resposta);

  if (resposta.empty())
    LevantarExcecao(comando_->Erro().empty() ? "Sem resposta do Integrador" : comando_->Erro());
  if (resposta.starts_with("\\\"")) resposta.erase(0, 2);
  fiscal::DividirTextoDelimitado(resposta, '|', respostas_);
  return resposta;
}

std::string TZefoIntegrador::ConsultarNumeroSessaoIntegrador(int ANumeroSessao) {
  const std::string numero = rtl::IntToStr(ANumeroSessao);
  DoLog("ConsultarNumeroSessaoIntegrador( " + numero + " )");
  Clear();
  NomeComponente = "ConsultaNumeroSessao";
  NomeMetodo = "numeroSessao";
  parametros_.SetValues("numeroSessao", numero);
  return Enviar(false);
}

template <class TResposta, class TRequisicao>
std::unique_ptr<TResposta> TZefoIntegrador::EnviarRequisicao(TRequisicao& requisicao,
                                                             const char* metodo) {
  auto resposta = std::make_unique<TResposta>();
  requisicao.Identificador = GerarNumeroSessao();
  const std::string comando = requisicao.AsXMLString();
  DoLog(std::string(metodo) + "( " + comando + " )");
  const std::string retorno = comando_->EnviaComando(numeroSessao_, metodo, comando, 0);
  resposta->SetXML(fiscal::NormalizarParaAnsi(retorno));
  return resposta;
}

std::unique_ptr<TRespostaPagamento> TZefoIntegrador::EnviarPagamento(TEnviarPagamento& Pagamento) {
  return EnviarRequisicao<TRespostaPagamento>(Pagamento, "EnviarPagamento");
}

std::unique_ptr<TRespostaStatusPagamento> TZefoIntegrador::EnviarStatusPagamento(
    TStatusPagamento& StatusPagamento) {
  return EnviarRequisicao<TRespostaStatusPagamento>(StatusPagamento, "EnviarStatusPagamento");
}

std::unique_ptr<TRespostaVerificarStatusValidador> TZefoIntegrador::VerificarStatusValidador(
    TVerificarStatusValidador& AVerificarStatusValidador) {
  return EnviarRequisicao<TRespostaVerificarStatusValidador>(AVerificarStatusValidador,
                                                             "VerificarStatusValidador");
}

std::unique_ptr<TRetornoRespostaFiscal> TZefoIntegrador::RespostaFiscal(
    TRespostaFiscal& ARespostaFiscal) {
  return EnviarRequisicao<TRetornoRespostaFiscal>(ARespostaFiscal, "RespostaFiscal");
}

void TZefoIntegrador::DoLog(const std::string& AString) {
  bool tratado = false;
  if (OnGravarLog) OnGravarLog(AString, tratado);
  if (tratado || ArqLOG.empty()) return;
  const std::string linha =
      rtl::FormatDateTime("dd/mm/yy hh:nn:ss:zzz", rtl::Now()) + " - " + AString;
  files::RegistrarLog(ArqLOG, rtl::Utf8ToCp1252(linha));
}

}  // namespace dfe

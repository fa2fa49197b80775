// File-exchange channel to an external integration program: a command document is written into
// an input folder (as ".tmp", then renamed to ".xml", so the program never meets a half-written
// command) and the answer carrying the same session number is awaited in an output folder,
// read and deleted. Answers of other sessions are left where they are.
//
// Waits go through the process sleeper and are measured on the clock's monotonic time, so a
// change of the wall clock neither cuts nor stretches them. Everything runs on the caller's
// thread; a component is not safe to use from several threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dfe/VFPe.h"
#include "dfe/VFPeW.h"
#include "dfe/ZefoDFe.h"
#include "dfe/ZefoIntegradorResposta.h"
#include "fiscal/Component.h"
#include "fiscal/Gerador.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/StringList.h"

namespace dfe {

class TZefoIntegrador;

// Raised by the component.
class EIntegradorException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Raised by the command object (the file protocol).
class EComandoIntegradorException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// May replace the drawn session number; 0 or less keeps the drawn one.
using TZefoIntegradorGetNumeroSessao = std::function<void(int& NumeroSessao)>;

class TComandoIntegrador {
 public:
  // Answer files larger than this are never taken: no answer of the program comes near it.
  static constexpr std::uintmax_t kTamanhoMaximoResposta = 64u << 20;

  // The owner receives the log lines. The folders default to "Integrador/Input/" and
  // "Integrador/Output/" under the data root.
  explicit TComandoIntegrador(TZefoIntegrador& AOwner);

  // Stored trimmed with a trailing separator (when it differs from the current one).
  const std::string& PastaInput() const { return pastaInput_; }
  void SetPastaInput(const std::string& value);
  const std::string& PastaOutput() const { return pastaOutput_; }
  void SetPastaOutput(const std::string& value);

  // Seconds to wait for an answer; 0 or less means 30.
  int Timeout = 30;
  bool ErroTimeout() const { return erroTimeout_; }
  // The answer's Erro group, tags included.
  const std::string& Erro() const { return erro_; }
  // The last answer document, trimmed.
  const std::string& Resposta() const { return resposta_; }
  TIntegradorResposta& IntegradorResposta() { return integradorResposta_; }
  const TIntegradorResposta& IntegradorResposta() const { return integradorResposta_; }

  void Clear();
  // Writes the command under PastaInput, named lower-cased Nome, "-" and the session number,
  // and waits for the answer of that session: TimeOutComando seconds when positive, else
  // Timeout. A command the program has not taken after 5 seconds is written again under a name
  // ending in "-" and the time as HHNNSS. An answer taken is removed; one that cannot be removed
  // is not taken again by this object while it stays unchanged. Returns the answer's retorno,
  // else its Resposta, else (without an Erro group) the whole answer. Raises
  // EComandoIntegradorException when the command file cannot be created or renamed, when Nome
  // holds a folder part, and with
  // "Sem Resposta do Integrador" (ErroTimeout true) when no answer comes in time; the file
  // system's errors of writing the command reach the caller as rtl::EInOutError.
  std::string EnviaComando(int numeroSessao, const std::string& Nome, const std::string& Comando,
                           int TimeOutComando = 0);

 private:
  std::string CriarArquivo(const std::string& nome, const std::string& comando);
  // limite: the end of the wait on the monotonic clock, after which nothing is tried again;
  // comando: the command file waiting to be taken, never taken for its own answer.
  std::string AguardaArqResposta(int numeroSessao, int64_t limite, const std::string& comando);
  // The file's text once it holds a whole document; empty after five tries, or after one once
  // `limite` has passed, and at once for a file longer than kTamanhoMaximoResposta (however it
  // grows while read).
  std::string LerArquivoResposta(const std::string& arquivo, int64_t limite);
  std::string ExtrairResposta(const std::string& resposta);
  [[noreturn]] void LevantarExcecao(const std::string& msg);

  // An answer taken whose file could not be removed (an output folder this user may only read),
  // as it was when taken: its time of change and its text's length and hash.
  struct RespostaTomada {
    std::string arquivo;
    std::filesystem::file_time_type alteracao;
    size_t tamanho;
    size_t resumo;
  };
  // Whether the file, as it is read now, is an answer already taken by an earlier wait.
  bool JaTomada(const std::string& arquivo, std::filesystem::file_time_type alteracao,
                const std::string& texto) const;

  TZefoIntegrador& owner_;
  // Answers left where they were after being taken: never taken again, by a later command with
  // the same session number. An entry goes once its file is removed or changed.
  std::vector<RespostaTomada> respostasTomadas_;
  std::string pastaInput_;
  std::string pastaOutput_;
  bool erroTimeout_ = false;
  std::string erro_;
  std::string resposta_;
  TIntegradorResposta integradorResposta_;
};

class TZefoIntegrador : public fiscal::TZefoComponent {
 public:
  TZefoIntegrador();
  ~TZefoIntegrador() override;

  std::string About() const { return "ZefoIntegrador Ver: 0.1.0"; }
  // Log file; empty: none.
  std::string ArqLOG;
  TZefoGravarLog OnGravarLog;
  TZefoIntegradorGetNumeroSessao OnGetNumeroSessao;

  const std::string& PastaInput() const { return comando_->PastaInput(); }
  void SetPastaInput(const std::string& value) { comando_->SetPastaInput(value); }
  const std::string& PastaOutput() const { return comando_->PastaOutput(); }
  void SetPastaOutput(const std::string& value) { comando_->SetPastaOutput(value); }
  int Timeout() const { return comando_->Timeout; }
  void SetTimeout(int value) { comando_->Timeout = value; }
  bool ErroTimeout() const { return comando_->ErroTimeout(); }
  TComandoIntegrador& ComandoIntegrador() { return *comando_; }

  // Fields of the last answer, split at "|".
  const rtl::TStringList& Respostas() const { return respostas_; }
  const std::string& ErroResposta() const { return comando_->Erro(); }
  const std::string& UltimaResposta() const { return comando_->Resposta(); }
  // Lines of name "=" value, sent in order.
  rtl::TStringList& Parametros() { return parametros_; }
  int NumeroSessao() const { return numeroSessao_; }

  std::string NomeComponente;
  std::string NomeMetodo;
  // "H" before the name for the test environment.
  void SetNomeMetodo(const std::string& ANomeMetodo, bool Homologacao);

  // NumeroSessao 0, names empty, no parameters.
  void Clear();
  // Draws a session number from the process generator (0 to 999998), which OnGetNumeroSessao
  // may replace.
  int GerarNumeroSessao();
  // Sends NomeComponente.NomeMetodo with Parametros (a "numeroSessao" line first on request)
  // and returns the answer, its fields in Respostas. Raises EIntegradorException without a
  // method name or without an answer (with the answer's Erro group when it has one), and the
  // command object's exceptions.
  std::string Enviar(bool AdicionarNumeroSessao);
  std::string ConsultarNumeroSessaoIntegrador(int ANumeroSessao);

  // The validator's operations: the request's Identificador becomes the session number.
  // Failures of the exchange propagate; the caller owns the answer.
  std::unique_ptr<TRespostaPagamento> EnviarPagamento(TEnviarPagamento& Pagamento);
  std::unique_ptr<TRespostaStatusPagamento> EnviarStatusPagamento(
      TStatusPagamento& StatusPagamento);
  std::unique_ptr<TRespostaVerificarStatusValidador> VerificarStatusValidador(
      TVerificarStatusValidador& AVerificarStatusValidador);
  std::unique_ptr<TRetornoRespostaFiscal> RespostaFiscal(TRespostaFiscal& ARespostaFiscal);

  // To OnGravarLog and, unless the handler takes it, to ArqLOG with the time before it.
  void DoLog(const std::string& AString);

 private:
  std::string MontarComando();
  template <class TResposta, class TRequisicao>
  std::unique_ptr<TResposta> EnviarRequisicao(TRequisicao& requisicao, const char* metodo);
  [[noreturn]] void LevantarExcecao(const std::string& msg);

  fiscal::TGerador gerador_;
  std::unique_ptr<TComandoIntegrador> comando_;
  TParametro parametro_;
  TMetodo metodo_;
  rtl::TStringList parametros_;
  rtl::TStringList respostas_;
  int numeroSessao_ = 0;
};

}  // namespace dfe

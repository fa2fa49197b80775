// The file-exchange channel driven through the clock and sleeper seams: the test plays the
// integration program from the sleeper, so nothing really waits.
#include "dfe/ZefoIntegrador.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ComponenteTeste.h"
#include "IntegradorTeste.h"
#include "TempoSimulado.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;
using teste::NomesEm;
using teste::RespostaDoIntegrador;

constexpr int kSessao = 123456;

struct Canal : ::testing::Test {
  testsupport::ScratchDir dir;
  teste::PastaDeDadosTemporaria dados{dir.Path().string()};
  teste::TempoSimulado tempo{rtl::EncodeDateTime(2018, 3, 7, 10, 11, 12, 0)};
  fs::path entrada = dir.Path() / "Integrador" / "Input";
  fs::path saida = dir.Path() / "Integrador" / "Output";
  std::unique_ptr<TZefoIntegrador> integrador;
  std::vector<std::string> log;

  void SetUp() override {
    fs::create_directories(entrada);
    fs::create_directories(saida);
    integrador = std::make_unique<TZefoIntegrador>();
    integrador->OnGravarLog = [this](const std::string& linha, bool&) { log.push_back(linha); };
    integrador->OnGetNumeroSessao = [](int& n) { n = kSessao; };
  }
  void TearDown() override { integrador.reset(); }

  // The program answers on the n-th sleep.
  void ResponderNaPausa(size_t n, const std::string& resposta,
                        const std::string& nome = "resposta.xml") {
    tempo.AoDormir = [this, n, resposta, nome] {
      if (tempo.Pausas().size() == n) testsupport::WriteFile(saida / nome, resposta);
    };
  }
  bool Registrado(const std::string& linha) const {
    return std::find(log.begin(), log.end(), linha) != log.end();
  }
  int Contar(const std::string& prefixo) const {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefixo); }));
  }
};

TEST_F(Canal, DefaultFoldersLieUnderTheDataRootAndSettersAddTheSeparator) {
  EXPECT_EQ(integrador->PastaInput(), entrada.string() + "/");
  EXPECT_EQ(integrador->PastaOutput(), saida.string() + "/");
  EXPECT_EQ(integrador->Timeout(), 30);
  integrador->SetPastaInput("  " + dir / "in" + "  ");
  integrador->SetPastaOutput(dir / "out/");
  EXPECT_EQ(integrador->PastaInput(), dir / "in/");
  EXPECT_EQ(integrador->PastaOutput(), dir / "out/");
}

TEST_F(Canal, TheCommandLandsUnderItsNameAndTheAnswerOfALaterPollIsTaken) {
  // Answers that are not this session's stay where they are.
  const std::string outra =
      RespostaDoIntegrador(5, "<Resposta><retorno>outra</retorno></Resposta>");
  const std::string texto =
      RespostaDoIntegrador(kSessao, "<Resposta><retorno>ok|1</retorno></Resposta>");
  testsupport::WriteFile(saida / "outra.xml", outra);
  testsupport::WriteFile(saida / "resposta.txt", texto);

  integrador->NomeComponente = "Comp";
  integrador->NomeMetodo = "M";
  integrador->Parametros().Add("a=1");
  integrador->Parametros().Add("texto=x < y & z");
  integrador->Parametros().Add("bruto=<![CDATA[<b>negrito</b>]]>");

  std::set<std::string> entradaNaPausa;
  std::string comando;
  const std::string corpo =
      "<IntegradorResposta><Codigo>AP</Codigo><Valor>Arquivo processado</Valor>"
      "</IntegradorResposta><Resposta><retorno>ok|1</retorno></Resposta>";
  tempo.AoDormir = [&] {
    // Third sleep: after the listing of the second poll, so the answer is met by the third.
    if (tempo.Pausas().size() != 3) return;
    entradaNaPausa = NomesEm(entrada);
    comando = testsupport::ReadFile(entrada / "m-20180307101112-123456.xml");
    testsupport::WriteFile(saida / "resposta.xml", RespostaDoIntegrador(kSessao, corpo));
  };

  EXPECT_EQ(integrador->Enviar(true), "ok|1");
  EXPECT_EQ(entradaNaPausa, std::set<std::string>{"m-20180307101112-123456.xml"});
  EXPECT_EQ(teste::ComandoLidoPeloPython(comando),
            (std::vector<std::string>{
                "sessao=123456", "componente=Comp", "metodo=M", "parametro numeroSessao=123456",
                "parametro a=1", "parametro texto=x < y & z", "parametro bruto=<b>negrito</b>"}));
  EXPECT_EQ(integrador->Respostas().Items(), (std::vector<std::string>{"ok", "1"}));
  EXPECT_EQ(integrador->UltimaResposta(), rtl::Trim(RespostaDoIntegrador(kSessao, corpo)));
  EXPECT_EQ(integrador->ComandoIntegrador().IntegradorResposta().Identificador, kSessao);
  EXPECT_EQ(integrador->ComandoIntegrador().IntegradorResposta().Codigo, "AP");
  EXPECT_EQ(integrador->ComandoIntegrador().IntegradorResposta().Valor, "Arquivo processado");
  EXPECT_FALSE(integrador->ErroTimeout());

  EXPECT_EQ(NomesEm(saida), (std::set<std::string>{"outra.xml", "resposta.txt"}));
  EXPECT_EQ(testsupport::ReadFile(saida / "outra.xml"), outra);
  // Not taken by the program: removed once answered.
  EXPECT_TRUE(NomesEm(entrada).empty());
  EXPECT_TRUE(
      Registrado("Apagando arquivo: " + (entrada / "m-20180307101112-123456.xml").string()));
  EXPECT_EQ(Contar("Sessão: 123456, Dados: <Integrador>"), 1);
  EXPECT_EQ(Contar("Criando arquivo: "), 1);
}

TEST_F(Canal, AnUnansweredCommandIsRenewedEveryFiveSecondsThenTimesOut) {
  integrador->NomeMetodo = "M";
  integrador->SetTimeout(12);
  std::vector<std::string> vistos;
  tempo.AoDormir = [&] {
    for (const std::string& nome : NomesEm(entrada))
      if (vistos.empty() || vistos.back() != nome) vistos.push_back(nome);
  };
  try {
    integrador->Enviar(false);
    FAIL() << "no exception";
  } catch (const EComandoIntegradorException& e) {
    EXPECT_STREQ(e.what(), "Sem Resposta do Integrador");
  }
  EXPECT_TRUE(integrador->ErroTimeout());
  // Polls every 150 ms: the first renewal at 5.15 s, the second at 10.25 s.
  EXPECT_EQ(vistos, (std::vector<std::string>{"m-20180307101112-123456.xml",
                                              "m-20180307101112-123456-101117.xml",
                                              "m-20180307101112-123456-101122.xml"}));
  EXPECT_EQ(Contar("Apagando arquivo não processado: "), 2);
  EXPECT_TRUE(NomesEm(entrada).empty());
  EXPECT_GE(tempo.Decorrido(), 12000);
  EXPECT_LT(tempo.Decorrido(), 12150);
  EXPECT_TRUE(Registrado("EComandoIntegradorException: Sem Resposta do Integrador"));
}

TEST_F(Canal, ACommandTakenJustBeforeItsRenewalIsNotWrittenAgain) {
  // The program takes the command between the look that finds it still there and its removal.
  const fs::path tomados = dir.Path() / "tomados";
  fs::create_directories(tomados);
  int tomadas = 0;
  integrador->OnGravarLog = [&](const std::string& linha, bool&) {
    log.push_back(linha);
    const std::string prefixo = "Apagando arquivo não processado: ";
    if (linha.starts_with(prefixo))
      fs::rename(linha.substr(prefixo.size()), tomados / std::to_string(++tomadas));
  };
  integrador->NomeMetodo = "M";
  std::set<std::string> vistos;
  tempo.AoDormir = [&] {
    for (const std::string& nome : NomesEm(entrada)) vistos.insert(nome);
    // Answered a while after taking it.
    if (tempo.Decorrido() >= 8000 && !fs::exists(saida / "r.xml") && tomadas > 0)
      testsupport::WriteFile(saida / "r.xml",
                             RespostaDoIntegrador(kSessao, "<retorno>uma vez</retorno>"));
  };
  EXPECT_EQ(integrador->Enviar(false), "uma vez");
  EXPECT_EQ(tomadas, 1);
  EXPECT_EQ(NomesEm(tomados), std::set<std::string>{"1"});
  EXPECT_EQ(vistos, std::set<std::string>{"m-20180307101112-123456.xml"});
  EXPECT_TRUE(NomesEm(entrada).empty());
}

TEST_F(Canal, ADotInTheNameKeepsTheSessionInTheFileName) {
  // Two sessions of one dotted method name must not write the same file.
  struct Caso {
    int sessao;
    const char* nome;
    std::vector<std::string> arquivos;
  };
  const Caso casos[] = {
      {7, "Enviar.Pagamento", {"enviar.pagamento-7.xml", "enviar.pagamento-7-101117.xml"}},
      {8, "Enviar.Pagamento", {"enviar.pagamento-8.xml", "enviar.pagamento-8-101123.xml"}},
      {9, "v1.2.", {"v1.2.-9.xml", "v1.2.-9-101129.xml"}},
  };
  integrador->SetTimeout(6);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> vistos;
    tempo.AoDormir = [&] {
      for (const std::string& nome : NomesEm(entrada))
        if (vistos.empty() || vistos.back() != nome) vistos.push_back(nome);
    };
    EXPECT_THROW(integrador->ComandoIntegrador().EnviaComando(c.sessao, c.nome, "<x/>"),
                 EComandoIntegradorException);
    EXPECT_EQ(vistos, c.arquivos);
    EXPECT_TRUE(NomesEm(entrada).empty());
  }
}

TEST_F(Canal, TheWaitIsMeasuredOnTheMonotonicClock) {
  struct Caso {
    int timeOutComando, timeout;
    double saltoDoRelogio;  // days the wall clock is set at the first sleep
    int64_t esperaMs;
  };
  const Caso casos[] = {
      {0, 0, 0, 30000},       {0, -3, 0, 30000}, {3, 7, 0, 3000},    {0, 7, 0, 7000},
      {0, 7, 1.0 / 24, 7000}, {0, 7, -1, 7000},  {0, 7, 10.0, 7000},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message()
                 << c.timeOutComando << " " << c.timeout << " " << c.saltoDoRelogio);
    integrador->SetTimeout(c.timeout);
    bool saltou = false;
    tempo.AoDormir = [&] {
      if (!saltou) tempo.AjustarParede(c.saltoDoRelogio);
      saltou = true;
    };
    const int64_t inicio = tempo.Decorrido();
    EXPECT_THROW(integrador->ComandoIntegrador().EnviaComando(1, "Cmd", "<x/>", c.timeOutComando),
                 EComandoIntegradorException);
    EXPECT_TRUE(integrador->ErroTimeout());
    EXPECT_GE(tempo.Decorrido() - inicio, c.esperaMs);
    EXPECT_LT(tempo.Decorrido() - inicio, c.esperaMs + 150);
  }
}

TEST_F(Canal, AHalfWrittenAnswerIsLeftAndReadAgainLater) {
  integrador->NomeMetodo = "M";
  const std::string inteira = RespostaDoIntegrador(
      kSessao, "<Resposta><retorno>" + std::string(3000, 'a') + "|fim</retorno></Resposta>");
  bool completada = false;
  bool presenteAoCompletar = false;
  tempo.AoDormir = [&] {
    if (tempo.Pausas().size() == 1)
      testsupport::WriteFile(saida / "r.xml", inteira.substr(0, inteira.size() / 2));
    // Long enough for several polls to meet it half-written.
    if (!completada && tempo.Decorrido() >= 6000) {
      presenteAoCompletar = fs::exists(saida / "r.xml");
      testsupport::WriteFile(saida / "r.xml", inteira);
      completada = true;
    }
  };
  integrador->Enviar(false);
  EXPECT_TRUE(presenteAoCompletar);
  EXPECT_EQ(integrador->Respostas().Items(),
            (std::vector<std::string>{std::string(3000, 'a'), "fim"}));
  EXPECT_FALSE(fs::exists(saida / "r.xml"));
}

TEST_F(Canal, AnswersThatNeverBecomeWholeDoNotStretchTheWait) {
  // Left behind by a program that died while writing them: each is tried again and again, but
  // the wait still ends at the time-out, however many there are.
  const std::string inteira = RespostaDoIntegrador(5, "<retorno>x</retorno>");
  for (int i = 0; i < 30; ++i)
    testsupport::WriteFile(saida / ("morta" + std::to_string(i) + ".xml"),
                           inteira.substr(0, inteira.size() / 2));
  struct Caso {
    int timeout;
    bool respondida;  // the program answers at the first sleep
  };
  for (const Caso& c : {Caso{1, false}, Caso{3, false}, Caso{2, true}}) {
    SCOPED_TRACE(testing::Message() << c.timeout << " " << c.respondida);
    integrador->Clear();
    integrador->NomeMetodo = "M";
    integrador->SetTimeout(c.timeout);
    const size_t pausas = tempo.Pausas().size();
    tempo.AoDormir = [&] {
      if (c.respondida && tempo.Pausas().size() == pausas + 1)
        testsupport::WriteFile(saida / "zresposta.xml",
                               RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"));
    };
    const int64_t inicio = tempo.Decorrido();
    if (c.respondida) {
      EXPECT_EQ(integrador->Enviar(false), "ok");
    } else {
      EXPECT_THROW(integrador->Enviar(false), EComandoIntegradorException);
      EXPECT_TRUE(integrador->ErroTimeout());
    }
    EXPECT_LT(tempo.Decorrido() - inicio, c.timeout * 1000 + 1000);
    EXPECT_TRUE(NomesEm(entrada).empty());
  }
  EXPECT_EQ(NomesEm(saida).size(), 30u);
}

TEST_F(Canal, AnOversizedAnswerIsNeverTaken) {
  integrador->NomeMetodo = "M";
  integrador->SetTimeout(1);
  const std::string texto = RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>");
  testsupport::WriteFile(saida / "grande.xml", texto);
  // Sparse: the size is what counts, not what lies behind the answer.
  fs::resize_file(saida / "grande.xml", TComandoIntegrador::kTamanhoMaximoResposta + 1);
  EXPECT_THROW(integrador->Enviar(false), EComandoIntegradorException);
  EXPECT_TRUE(fs::exists(saida / "grande.xml"));
  // Within the bound the same answer is taken.
  fs::resize_file(saida / "grande.xml", texto.size());
  EXPECT_EQ(integrador->Enviar(false), "ok");
}

TEST_F(Canal, AnAnswerLongerThanItsSizeSaidIsNotTaken) {
  // A file that grows after its size was looked at must still be read only up to the bound. The
  // kernel's page map of this process stands in for it: it says it holds nothing and reads on
  // far beyond the bound.
  const fs::path mapa = "/proc/self/pagemap";
  std::error_code ec;
  if (!fs::is_regular_file(mapa, ec) || fs::file_size(mapa, ec) != 0 || ec)
    GTEST_SKIP() << "no page map of this process to read";
  fs::create_symlink(mapa, saida / "crescente.xml");
  integrador->NomeMetodo = "M";
  ResponderNaPausa(1, RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"), "z.xml");
  EXPECT_EQ(integrador->Enviar(false), "ok");
  EXPECT_EQ(NomesEm(saida), std::set<std::string>{"crescente.xml"});
}

TEST_F(Canal, AnAnswerWhoseNumberCannotBeReadIsLeftForOthers) {
  // Well-formed documents whose session number holds a character reference to no character
  // (in a comment, where the parser leaves it alone): they answer nobody, and the wait goes on
  // to the answer behind them.
  const std::string numeros[] = {"5<!-- &#0; -->", "<!-- &#x110000; -->123456",
                                 "<!-- &#xZZ; -->123456"};
  for (const std::string& numero : numeros) {
    SCOPED_TRACE(numero);
    const std::string alheia = "<Integrador><Identificador><Valor>" + numero +
                               "</Valor></Identificador><retorno>alheia</retorno></Integrador>";
    testsupport::WriteFile(saida / "a.xml", alheia);
    integrador->Clear();
    integrador->NomeMetodo = "M";
    ResponderNaPausa(tempo.Pausas().size() + 1,
                     RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"), "z.xml");
    EXPECT_EQ(integrador->Enviar(false), "ok");
    EXPECT_EQ(NomesEm(saida), std::set<std::string>{"a.xml"});
    EXPECT_EQ(testsupport::ReadFile(saida / "a.xml"), alheia);
  }
}

TEST_F(Canal, AnAnswerIsTakenOnlyByTheSessionItsNumberNames) {
  struct Caso {
    int sessao;
    std::string numero;  // the answer's Identificador/Valor
    bool tomada;
  };
  const Caso casos[] = {
      {kSessao, "123456", true},
      {kSessao, " \r\n123456 ", true},
      {kSessao, "0123456", true},
      {kSessao, "&#49;23456", true},
      {-5, "-5", true},
      {kSessao, "-123456", false},
      {kSessao, "12a3456", false},
      {kSessao, "123.456", false},
      {kSessao, "123456x", false},
      {kSessao, "+-123456", false},
      // Session 0 is drawn like any other; an answer without a number is not its answer.
      {0, "", false},
      {0, "abc", false},
      {0, "99999999999", false},
      {0, "-", false},
      {0, "0", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.sessao << " '" << c.numero << "'");
    fs::remove_all(saida);
    fs::create_directories(saida);
    const std::string resposta = "<Integrador><Identificador><Valor>" + c.numero +
                                 "</Valor></Identificador><retorno>r</retorno></Integrador>";
    testsupport::WriteFile(saida / "r.xml", resposta);
    integrador->ComandoIntegrador().Timeout = 1;
    std::string obtida = "(nenhuma)";
    try {
      obtida = integrador->ComandoIntegrador().EnviaComando(c.sessao, "Cmd", "<x/>");
    } catch (const EComandoIntegradorException&) {
      EXPECT_TRUE(integrador->ErroTimeout());
    }
    EXPECT_EQ(obtida, c.tomada ? "r" : "(nenhuma)");
    if (c.tomada)
      EXPECT_TRUE(NomesEm(saida).empty());
    else
      EXPECT_EQ(testsupport::ReadFile(saida / "r.xml"), resposta);
  }
  // The empty-element form of the number is no number either.
  testsupport::WriteFile(saida / "r.xml",
                         "<Integrador><Identificador><Valor/></Identificador></Integrador>");
  EXPECT_THROW(integrador->ComandoIntegrador().EnviaComando(0, "Cmd", "<x/>"),
               EComandoIntegradorException);
  EXPECT_TRUE(fs::exists(saida / "r.xml"));
}

TEST_F(Canal, TheCommandIsNeverWrittenThroughWhatStandsUnderItsTemporaryName) {
  const fs::path fora = dir.Path() / "fora.txt";
  testsupport::WriteFile(fora, "original");
  const auto temporario = [&] {
    return entrada / ("m-" + rtl::FormatDateTime("yyyymmddhhnnss", tempo.Parede()) + "-123456.tmp");
  };
  // Links left in the shared input folder, to a file and to a name not yet taken, outside it.
  for (const fs::path& alvo : {fora, dir.Path() / "novo.txt"}) {
    SCOPED_TRACE(alvo);
    fs::create_symlink(alvo, temporario());
    integrador->Clear();
    integrador->NomeMetodo = "M";
    std::string comando;
    bool comum = false;
    const size_t pausa = tempo.Pausas().size() + 1;
    tempo.AoDormir = [&] {
      if (tempo.Pausas().size() != pausa) return;
      for (const std::string& nome : NomesEm(entrada)) {
        comum = fs::is_regular_file(fs::symlink_status(entrada / nome));
        comando = testsupport::ReadFile(entrada / nome);
      }
      testsupport::WriteFile(saida / "r.xml",
                             RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"));
    };
    EXPECT_EQ(integrador->Enviar(false), "ok");
    EXPECT_TRUE(comum);
    EXPECT_NE(comando.find("<Metodo Nome=\"M\">"), std::string::npos);
    EXPECT_TRUE(NomesEm(entrada).empty());
  }
  EXPECT_EQ(testsupport::ReadFile(fora), "original");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "novo.txt")));

  // A second name of a file outside (a hard link): the command goes to a file of its own, and
  // the file outside keeps its bytes.
  fs::create_hard_link(fora, temporario());
  integrador->Clear();
  integrador->NomeMetodo = "M";
  std::string comando;
  const size_t pausa = tempo.Pausas().size() + 1;
  tempo.AoDormir = [&] {
    if (tempo.Pausas().size() != pausa) return;
    for (const std::string& nome : NomesEm(entrada))
      comando = testsupport::ReadFile(entrada / nome);
    testsupport::WriteFile(saida / "r.xml", RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"));
  };
  EXPECT_EQ(integrador->Enviar(false), "ok");
  EXPECT_NE(comando.find("<Metodo Nome=\"M\">"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(fora), "original");
  EXPECT_EQ(fs::hard_link_count(fora), 1u);
  EXPECT_TRUE(NomesEm(entrada).empty());

  // A pipe would take the command away (or, once full, hold the writer for ever): refused.
  ASSERT_EQ(mkfifo(temporario().c_str(), 0600), 0);
  integrador->Clear();
  integrador->NomeMetodo = "M";
  tempo.AoDormir = nullptr;
  const size_t pausas = tempo.Pausas().size();
  EXPECT_THROW(integrador->Enviar(false), rtl::EInOutError);
  EXPECT_EQ(tempo.Pausas().size(), pausas);
  EXPECT_EQ(NomesEm(entrada), std::set<std::string>{temporario().filename().string()});
}

TEST_F(Canal, ACommandWrittenInPartIsNotLeftBehind) {
  // The disk fills up while the command is written: the limit on the size of written files
  // stands in for it (the signal it sends is ignored, so the write fails instead).
  struct LimiteDeTamanho {
    rlimit anterior{};
    void (*sinal)(int) = SIG_DFL;
    explicit LimiteDeTamanho(rlim_t bytes) {
      getrlimit(RLIMIT_FSIZE, &anterior);
      sinal = signal(SIGXFSZ, SIG_IGN);
      rlimit novo = anterior;
      novo.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &novo);
    }
    ~LimiteDeTamanho() {
      setrlimit(RLIMIT_FSIZE, &anterior);
      signal(SIGXFSZ, sinal);
    }
  };
  const std::string comando = "<x>" + std::string(200000, 'a') + "</x>";
  {
    LimiteDeTamanho limite(65536);
    EXPECT_THROW(integrador->ComandoIntegrador().EnviaComando(1, "Cmd", comando), rtl::EInOutError);
  }
  EXPECT_TRUE(NomesEm(entrada).empty());
  EXPECT_TRUE(tempo.Pausas().empty());
}

TEST_F(Canal, AnEmptyCommandDoesNotSendAnEarlierTemporaryFile) {
  // Left by an earlier run that died before renaming it.
  testsupport::WriteFile(entrada / "cmd-9.tmp", "<velho/>");
  integrador->ComandoIntegrador().Timeout = 1;
  bool enviado = false;
  tempo.AoDormir = [&] { enviado = enviado || fs::exists(entrada / "cmd-9.xml"); };
  try {
    integrador->ComandoIntegrador().EnviaComando(9, "Cmd", "");
    ADD_FAILURE() << "no exception";
  } catch (const EComandoIntegradorException& e) {
    EXPECT_EQ(e.what(), "Erro ao criar o arquivo: " + (entrada / "cmd-9.tmp").string());
  }
  EXPECT_FALSE(enviado);
  EXPECT_FALSE(fs::exists(entrada / "cmd-9.xml"));
  EXPECT_FALSE(integrador->ErroTimeout());
}

TEST_F(Canal, WithOneFolderForBothTheCommandIsNotItsOwnAnswer) {
  // The command carries the session number as an answer does: met in the output folder it must
  // not be taken for the program's answer, nor removed before the program sees it.
  for (const fs::path& saidaIgual : {entrada, entrada / "." / ""}) {
    SCOPED_TRACE(saidaIgual);
    integrador->SetPastaOutput(saidaIgual.string());
    integrador->Clear();
    integrador->NomeMetodo = "M";
    integrador->SetTimeout(1);
    std::set<std::string> vistos;
    tempo.AoDormir = [&] {
      for (const std::string& nome : NomesEm(entrada)) vistos.insert(nome);
    };
    EXPECT_THROW(integrador->Enviar(false), EComandoIntegradorException);
    EXPECT_TRUE(integrador->ErroTimeout());
    EXPECT_FALSE(vistos.empty());
    // The program's answer in that folder is taken.
    integrador->Clear();
    integrador->NomeMetodo = "M";
    const size_t pausa = tempo.Pausas().size() + 2;
    tempo.AoDormir = [&] {
      if (tempo.Pausas().size() == pausa)
        testsupport::WriteFile(entrada / "z.xml",
                               RespostaDoIntegrador(kSessao, "<retorno>ok</retorno>"));
    };
    EXPECT_EQ(integrador->Enviar(false), "ok");
    EXPECT_TRUE(NomesEm(entrada).empty());
  }
}

// An answer in an output folder this user may only read stays after it is taken. The exchange
// runs in a child process, under another user when the test runs as root, whom permissions do
// not stop; the child tells by its exit status which step went wrong.
TEST_F(Canal, AnAnswerThatCannotBeRemovedAnswersNoLaterCommandOfItsNumber) {
  if (geteuid() == 0)
    for (fs::path p = dir.Path().parent_path(); p != p.root_path(); p = p.parent_path())
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "the other user cannot reach " << p;
  const fs::path resposta = saida / "r.xml";
  testsupport::WriteFile(resposta, RespostaDoIntegrador(kSessao, "<retorno>primeira</retorno>"));
  // The program may still write the file, not the folder.
  fs::permissions(resposta, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                               fs::perms::others_exec));
  for (const fs::path& p : {dir.Path(), dir.Path() / "Integrador", entrada})
    fs::permissions(p, fs::perms::all);
  fs::permissions(saida, fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write));

  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(10);
    int etapa = 1;
    try {
      TComandoIntegrador& comando = integrador->ComandoIntegrador();
      comando.Timeout = 1;
      // Taken, and left where it is.
      if (comando.EnviaComando(kSessao, "Cmd", "<x/>") != "primeira" || !fs::exists(resposta))
        _exit(etapa);
      // A later command of the same number: that answer is not its answer.
      etapa = 2;
      try {
        comando.EnviaComando(kSessao, "Cmd", "<x/>");
        _exit(etapa);
      } catch (const EComandoIntegradorException&) {
        if (!comando.ErroTimeout()) _exit(etapa);
      }
      // The program writes its answer over the old one: that is taken.
      etapa = 3;
      const size_t pausa = tempo.Pausas().size() + 1;
      tempo.AoDormir = [&] {
        if (tempo.Pausas().size() == pausa)
          testsupport::WriteFile(resposta,
                                 RespostaDoIntegrador(kSessao, "<retorno>segunda</retorno>"));
      };
      if (comando.EnviaComando(kSessao, "Cmd", "<x/>") != "segunda") _exit(etapa);
    } catch (...) {
      _exit(20 + etapa);
    }
    _exit(0);
  }
  int estado = 0;
  ASSERT_EQ(waitpid(filho, &estado, 0), filho);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
}

TEST_F(Canal, AnAbandonedWaitLeavesNoCommandBehind) {
  // A log handler that fails (and, once failing, fails on every line, as when memory has run
  // out) or a failing pause abandons the wait: the program must not find a command nobody waits
  // for, nor a half-made one.
  struct Cancelado {};
  struct Caso {
    const char* linha;  // the log line at which the handler starts failing; null: the pause
    int vez;            // at its n-th occurrence (the n-th pause)
  };
  const Caso casos[] = {
      {"AguardaArqResposta", 1},
      {"AguardaArqResposta", 20},
      {"Apagando arquivo não processado: ", 1},
      {"Renomeando arquivo: ", 1},
      {"Renomeando arquivo: ", 2},
      {"Apagando arquivo: ", 1},
      {nullptr, 5},
      {nullptr, 40},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << (c.linha ? c.linha : "pause") << " " << c.vez);
    fs::remove_all(entrada);
    fs::create_directories(entrada);
    integrador->Clear();
    integrador->NomeMetodo = "M";
    integrador->SetTimeout(7);
    int vistas = 0;
    integrador->OnGravarLog = [&](const std::string& linha, bool&) {
      if (c.linha != nullptr && linha.find(c.linha) != std::string::npos) ++vistas;
      if (c.linha != nullptr && vistas >= c.vez) throw Cancelado{};
    };
    const size_t pausas = tempo.Pausas().size();
    tempo.AoDormir = [&] {
      if (c.linha == nullptr && tempo.Pausas().size() == pausas + c.vez) throw std::bad_alloc();
    };
    try {
      integrador->Enviar(false);
      ADD_FAILURE() << "no exception";
    } catch (const Cancelado&) {
      EXPECT_NE(c.linha, nullptr);
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(c.linha, nullptr);
    }
    if (c.linha != nullptr) EXPECT_GE(vistas, c.vez);
    EXPECT_TRUE(NomesEm(entrada).empty());
  }
}

TEST_F(Canal, AnswersAreTakenApartAsTheProgramWritesThem) {
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string resultado;  // empty: Enviar fails with `erro`
    std::vector<std::string> respostas;
    std::string erro;
  };
  const std::string semGrupos = "<Outro>z</Outro>";
  const Caso casos[] = {
      {"a leading backslash and quote are dropped",
       "<Resposta><retorno>\\\"a|b| c ||</retorno></Resposta>",
       "a|b| c ||",
       {"a", "b", " c ", "", ""},
       ""},
      {"retorno before Resposta", "<Resposta>r1<retorno>r2</retorno></Resposta>", "r2", {"r2"}, ""},
      {"Resposta without retorno",
       "<Resposta>x|y &amp; z</Resposta>",
       "x|y & z",
       {"x", "y & z"},
       ""},
      {"neither: the whole answer",
       semGrupos,
       rtl::Trim(RespostaDoIntegrador(kSessao, semGrupos)),
       {rtl::Trim(RespostaDoIntegrador(kSessao, semGrupos))},
       ""},
      {"only Erro",
       "<Erro><Codigo>7</Codigo><Valor>falhou</Valor></Erro>",
       "",
       {},
       "<Erro><Codigo>7</Codigo><Valor>falhou</Valor></Erro>"},
      // What the program left commented out ('>' and tags inside) is no answer.
      {"an old result and an old error commented out",
       "<!-- a > b <Erro><Codigo>7</Codigo></Erro> --><Resposta><!-- <retorno>velho</retorno> "
       "--><retorno>novo|1</retorno></Resposta>",
       "novo|1",
       {"novo", "1"},
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    integrador->Clear();
    integrador->NomeMetodo = "M";
    ResponderNaPausa(tempo.Pausas().size() + 1, RespostaDoIntegrador(kSessao, c.corpo));
    if (!c.resultado.empty()) {
      EXPECT_EQ(integrador->Enviar(false), c.resultado);
      EXPECT_EQ(integrador->Respostas().Items(), c.respostas);
      continue;
    }
    try {
      integrador->Enviar(false);
      ADD_FAILURE() << "no exception";
    } catch (const EIntegradorException& e) {
      EXPECT_EQ(e.what(), c.erro);
    }
    EXPECT_EQ(integrador->ErroResposta(), c.erro);
    EXPECT_FALSE(integrador->ErroTimeout());
  }
}

TEST_F(Canal, WithoutAMethodNameEnviarFailsAfterBuildingTheCommand) {
  integrador->NomeComponente = "Comp";
  integrador->Parametros().Add("x=1");
  try {
    integrador->Enviar(true);
    FAIL() << "no exception";
  } catch (const EIntegradorException& e) {
    EXPECT_STREQ(e.what(), "NomeMetodo não definido");
  }
  EXPECT_EQ(integrador->NumeroSessao(), kSessao);
  EXPECT_EQ(integrador->Parametros().Items(),
            (std::vector<std::string>{"numeroSessao=123456", "x=1"}));
  EXPECT_TRUE(Registrado("EIntegradorException: NomeMetodo não definido"));
  EXPECT_TRUE(NomesEm(entrada).empty());
  EXPECT_TRUE(tempo.Pausas().empty());
}

TEST_F(Canal, TheSessionHandlerMayOnlyReplaceTheDrawnNumberWithAPositiveOne) {
  struct Caso {
    bool comHandler;
    int devolvido;
    bool ficaSorteado;
  };
  for (const Caso& c :
       {Caso{false, 0, true}, Caso{true, 0, true}, Caso{true, -5, true}, Caso{true, 77, false}}) {
    SCOPED_TRACE(c.devolvido);
    testsupport::ScopedRandom semente(42u);
    const int sorteado = static_cast<int>(rtl::LcgRandom(42u).Random(999999));
    int recebido = -1;
    integrador->OnGetNumeroSessao = nullptr;
    if (c.comHandler)
      integrador->OnGetNumeroSessao = [&](int& n) {
        recebido = n;
        n = c.devolvido;
      };
    EXPECT_EQ(integrador->GerarNumeroSessao(), c.ficaSorteado ? sorteado : c.devolvido);
    EXPECT_EQ(integrador->NumeroSessao(), c.ficaSorteado ? sorteado : c.devolvido);
    EXPECT_EQ(recebido, c.comHandler ? sorteado : -1);
  }
}

TEST_F(Canal, AskingForASessionSendsItAsTheOnlyParameter) {
  integrador->Parametros().Add("resto=1");
  std::string comando;
  tempo.AoDormir = [&] {
    if (tempo.Pausas().size() != 1) return;
    for (const std::string& nome : NomesEm(entrada))
      comando = testsupport::ReadFile(entrada / nome);
    testsupport::WriteFile(saida / "r.xml",
                           RespostaDoIntegrador(kSessao, "<retorno>ativa</retorno>"));
  };
  EXPECT_EQ(integrador->ConsultarNumeroSessaoIntegrador(77), "ativa");
  EXPECT_EQ(teste::ComandoLidoPeloPython(comando),
            (std::vector<std::string>{"sessao=123456", "componente=ConsultaNumeroSessao",
                                      "metodo=numeroSessao", "parametro numeroSessao=77"}));
  EXPECT_TRUE(Registrado("ConsultarNumeroSessaoIntegrador( 77 )"));
}

TEST_F(Canal, AMethodNameWithAFolderPartWritesNothing) {
  integrador->NomeMetodo = "../fora";
  EXPECT_THROW(integrador->Enviar(false), EComandoIntegradorException);
  EXPECT_EQ(NomesEm(dir.Path()), std::set<std::string>{"Integrador"});
  EXPECT_TRUE(NomesEm(entrada).empty());
  integrador->SetNomeMetodo("Consultar", true);
  EXPECT_EQ(integrador->NomeMetodo, "HConsultar");
  integrador->SetNomeMetodo("Consultar", false);
  EXPECT_EQ(integrador->NomeMetodo, "Consultar");
}

TEST_F(Canal, LogLinesGoToTheFileUnlessTheHandlerTakesThem) {
  integrador->ArqLOG = dir / "integrador.log";
  integrador->OnGravarLog = [](const std::string& linha, bool& tratado) {
    tratado = linha.starts_with("tratada");
  };
  integrador->DoLog("Ação 1");
  integrador->DoLog("tratada");
  integrador->DoLog("fim");
  EXPECT_EQ(testsupport::ReadFile(dir / "integrador.log"),
            "07/03/18 10:11:12:000 - A\xE7\xE3o 1\r\n07/03/18 10:11:12:000 - fim\r\n");
  EXPECT_EQ(integrador->About(), "ZefoIntegrador Ver: 0.1.0");
}

}  // namespace
}  // namespace dfe

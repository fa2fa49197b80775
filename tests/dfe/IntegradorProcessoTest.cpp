// The file-exchange channel in real time against a python3 stand-in for the integration program
// (tests/dfe/integrador.py), started and stopped by process id for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IntegradorTeste.h"
#include "dfe/ZefoIntegrador.h"
#include "platform/rtl/Text.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;

// True if the n characters from inicio are all digits. A text that is too short gives false before
// any character is read, so callers need not check the length first.
bool Digitos(const std::string& texto, size_t inicio, size_t n) {
  if (texto.size() < inicio + n) return false;
  for (size_t i = inicio; i < inicio + n; ++i)
    if (texto[i] < '0' || texto[i] > '9') return false;
  return true;
}

// "m-" and the date and time (14 digits), "-" and the session, then, for a renewed command, "-"
// and the time (6 digits); ".xml".
bool NomeDoComando(const std::string& nome, int sessao, bool renovado) {
  // For session 777 this is "-777", so fim is 2 + 14 + 4 = 20. A plain name has ".xml" from 20. A
  // renewed one has "-" at 20, six digits from 21 and ".xml" from 27, 31 characters in all.
  const std::string meio = "-" + std::to_string(sessao);
  const size_t fim = 2 + 14 + meio.size();
  // The order protects the later calls: 14 digits from position 2 prove at least 16 characters, so
  // compare cannot start past the end, and a matching session proves that fim lies within the
  // name.
  if (!nome.starts_with("m-") || !Digitos(nome, 2, 14) || nome.compare(16, meio.size(), meio) != 0)
    return false;
  if (!renovado) return nome.substr(fim) == ".xml";
  // The exact length is tested first, so the index and the substring that follow stay in range and
  // extra characters are refused.
  return nome.size() == fim + 7 + 4 && nome[fim] == '-' && Digitos(nome, fim + 1, 6) &&
         nome.substr(fim + 7) == ".xml";
}

// Holds the two folders and the channel. The folder paths are built from the scratch folder, which
// therefore has to be declared before them.
struct Programa : ::testing::Test {
  testsupport::ScratchDir dir;
  fs::path entrada = dir.Path() / "in";
  fs::path saida = dir.Path() / "out";
  TZefoIntegrador integrador;

  void SetUp() override {
    // The folders have to exist before a test starts the program, which gets their paths on its
    // command line.
    fs::create_directories(entrada);
    fs::create_directories(saida);
    integrador.SetPastaInput(entrada.string());
    integrador.SetPastaOutput(saida.string());
    integrador.SetTimeout(20);
  }
  // Starts the program on the two folders; extra arguments change its behaviour. The caller keeps
  // the returned object for as long as the program has to answer.
  std::unique_ptr<testsupport::LocalServer> Iniciar(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"python3", std::string(TRELM_TEST_DIR) + "/integrador.py",
                                  entrada.string(), saida.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<testsupport::LocalServer>(argv);
  }
  // The program's report, once it has stopped: the names it read, and whether each was whole.
  static std::vector<std::string> Lidos(testsupport::LocalServer& programa, bool& todosInteiros) {
    // Stopping comes first so that the report is complete when it is read.
    programa.Stop();
    std::vector<std::string> nomes;
    todosInteiros = true;
    for (const std::string& linha : testsupport::Lines(programa.Output())) {
      if (!linha.starts_with("LIDO ")) continue;
      const size_t espaco = linha.rfind(' ');
      // In "LIDO a.xml 1" the name starts at 5 and ends before the last space, and the final "1"
      // says the file was whole. One other value makes the overall result false. Without any such
      // line it stays true, so the tests also check the names.
      nomes.push_back(linha.substr(5, espaco - 5));
      todosInteiros = todosInteiros && linha.substr(espaco + 1) == "1";
    }
    return nomes;
  }
};

TEST_F(Programa, CommandsAndAnswersCrossOnlyWhole) {
  auto programa = Iniciar();
  integrador.NomeComponente = "Comp";
  // A long value makes the answer long enough to be met half-written.
  const std::string longo(4000, 'x');
  std::vector<int> sessoes;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    integrador.NomeMetodo = "M";
    // The same channel object is used for three commands, so the parameters of the previous one
    // have to be removed.
    integrador.Parametros().Clear();
    integrador.Parametros().Add("ordem=" + std::to_string(i));
    integrador.Parametros().Add("longo=" + longo);
    integrador.Enviar(true);
    const std::string sessao = std::to_string(integrador.NumeroSessao());
    sessoes.push_back(integrador.NumeroSessao());
    // The program sends back what it read, so this compares the whole way there and back. The
    // session number is among the parameters because Enviar was called with true.
    EXPECT_EQ(integrador.Respostas().Items(),
              (std::vector<std::string>{"Comp", "M", "numeroSessao=" + sessao,
                                        "ordem=" + std::to_string(i), "longo=" + longo}));
    EXPECT_EQ(integrador.ComandoIntegrador().IntegradorResposta().Identificador,
              integrador.NumeroSessao());
  }
  bool inteiros = false;
  const std::vector<std::string> lidos = Lidos(*programa, inteiros);
  EXPECT_TRUE(inteiros) << programa->Output();
  ASSERT_EQ(lidos.size(), 3u) << programa->Output();
  // The report lists the commands in the order they were sent, so each name is matched with the
  // session of its own round.
  for (size_t i = 0; i < lidos.size(); ++i)
    EXPECT_TRUE(NomeDoComando(lidos[i], sessoes[i], false)) << lidos[i];
  // Both sides clean up: no command is left unread and no answer is left behind after it was
  // taken.
  EXPECT_TRUE(teste::NomesEm(entrada).empty());
  EXPECT_TRUE(teste::NomesEm(saida).empty());
}

TEST_F(Programa, ARenewedCommandStillGetsItsAnswer) {
  // The program leaves the command alone until it is written again under a renewed name.
  auto programa = Iniciar({"--so-renovados"});
  integrador.NomeComponente = "Comp";
  integrador.NomeMetodo = "M";
  // Called with false, so the session number is not among the parameters and the answer holds just
  // the component and the method.
  integrador.Enviar(false);
  EXPECT_EQ(integrador.Respostas().Items(), (std::vector<std::string>{"Comp", "M"}));
  bool inteiros = false;
  const std::vector<std::string> lidos = Lidos(*programa, inteiros);
  EXPECT_TRUE(inteiros);
  // One name is reported, and it has the renewed form, so the answer belongs to the second writing
  // of the command and is still accepted for the same session.
  ASSERT_EQ(lidos.size(), 1u) << programa->Output();
  EXPECT_TRUE(NomeDoComando(lidos[0], integrador.NumeroSessao(), true)) << lidos[0];
  EXPECT_TRUE(teste::NomesEm(entrada).empty());
}

TEST_F(Programa, APaymentRoundTrips) {
  auto programa = Iniciar();
  // The program puts fields of the request into the answer, so the checks below show that values
  // cross in both directions.
  TEnviarPagamento pagamento;
  pagamento.ChaveAcessoValidador = kChaveAcessoValidadorFixa;
  pagamento.ChaveRequisicao = "req-77";
  pagamento.Estabelecimento = "Loja";
  pagamento.SerialPOS = "POS";
  pagamento.CNPJ = "11222333000181";
  pagamento.ValorTotalVenda = 12.5;
  pagamento.CodigoMoeda = "BRL";
  pagamento.OrigemPagamento = "Balcao";
  std::unique_ptr<TRespostaPagamento> resposta = integrador.EnviarPagamento(pagamento);
  ASSERT_NE(resposta, nullptr);
  // EnviarPagamento writes the session number into the object passed in, so it is read from there
  // afterwards.
  EXPECT_EQ(pagamento.Identificador, integrador.NumeroSessao());
  EXPECT_EQ(resposta->IDPagamento, pagamento.Identificador + 1);
  // The value 12.5 travels with a decimal comma, whatever notation the source code uses.
  EXPECT_EQ(resposta->Mensagem, "12,5");
  EXPECT_EQ(resposta->StatusPagamento, "req-77");
  EXPECT_EQ(resposta->IntegradorResposta.Identificador, pagamento.Identificador);
  EXPECT_EQ(resposta->IntegradorResposta.Codigo, "AP");
  EXPECT_EQ(resposta->IntegradorResposta.Valor, "Pagamento recebido");
  bool inteiros = false;
  // A payment's file is named after its kind and the session, without the date and time of other
  // commands.
  EXPECT_EQ(Lidos(*programa, inteiros),
            std::vector<std::string>{"enviarpagamento-" + std::to_string(pagamento.Identificador) +
                                     ".xml"});
  // Set by the call of Lidos above, so it has to be checked after it.
  EXPECT_TRUE(inteiros);
}

}  // namespace
}  // namespace dfe

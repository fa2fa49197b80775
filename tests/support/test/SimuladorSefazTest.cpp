// The tax-authority simulator's fixture: the service table it writes, its control channel, and
// that it leaves neither process nor folder behind. Its checks and answers are tested by
// sefaz_simulador_test.py.
#include "tests/support/SimuladorSefaz.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

// A CA of its own (an EC key: made at once).
const ScratchDir& Ac() {
  static ScratchDir dir;
  static const bool feita = [] {
    const CommandResult r = RunCommand(
        "cd " + Quote(dir.Path().string()) +
        " && export OPENSSL_CONF=/dev/null && openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt -days 30 -subj '/CN=AC' "
        "-addext basicConstraints=critical,CA:true");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
  }();
  (void)feita;
  return dir;
}

TEST(SimuladorSefaz, TableControlAndCleanUp) {
  pid_t pid = -1;
  std::string pasta;
  {
    // The schemas are read only when a request comes.
    SimuladorSefaz sim({Ac() / "ca.crt", Ac() / "ca.key", Ac() / "sem-schemas"});
    pid = sim.Servidor().Process().Pid();
    pasta = sim.Pasta();

    const std::string ini = ReadFile(sim.GravarIniServicos());
    std::set<std::string> secoes;
    size_t chaves = 0;
    for (size_t i = 0, j; (j = ini.find('\n', i)) != std::string::npos; i = j + 1) {
      const std::string l = ini.substr(i, j - i);
      if (l.size() > 2 && l.front() == '[') secoes.insert(l.substr(1, l.size() - 2));
      const size_t igual = l.find('=');
      if (igual != std::string::npos) {
        ++chaves;
        const std::string chave = l.substr(0, igual);
        EXPECT_EQ(l.substr(igual + 1), sim.Url(chave.substr(0, chave.rfind('_')))) << l;
      }
    }
    // Both models, the 27 states, the shared and contingency sections and the national one,
    // both environments; 20 keys each.
    EXPECT_EQ(secoes.size(), 2u * 32 * 2);
    EXPECT_TRUE(secoes.count("CTeOS_SVC-RS_H"));
    EXPECT_TRUE(secoes.count("CTe_AN_P"));
    EXPECT_EQ(chaves, secoes.size() * 20);

    EXPECT_EQ(sim.Controlar("/falhas", R"({"tipo": "queda"})")["pendentes"].number, 1);
    const Json estado = sim.Controlar("/estado");
    EXPECT_EQ(estado["lotes"].kind, Json::Kind::Object);
    EXPECT_THROW(sim.Controlar("/outro", "{}"), std::runtime_error);
    EXPECT_THROW(sim.Controlar("/estado", "{não é JSON"), std::runtime_error);
    EXPECT_TRUE(sim.Registro().empty());
  }
  EXPECT_NE(kill(pid, 0), 0) << "the simulator still runs";
  EXPECT_FALSE(std::filesystem::exists(pasta));
}

}  // namespace
}  // namespace testsupport

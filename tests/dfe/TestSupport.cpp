#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace dfe::teste {

Saida Executar(const std::string& comando) {
  testsupport::CommandResult r = testsupport::RunCommand(comando, testsupport::Stderr::Discard);
  return Saida{r.status, std::move(r.output)};
}

std::string ExecutarOk(const std::string& comando) {
  Saida s = Executar(comando);
  EXPECT_EQ(s.status, 0) << comando;
  while (!s.texto.empty() && (s.texto.back() == '\n' || s.texto.back() == '\r')) s.texto.pop_back();
  return s.texto;
}

std::string Fixture(const std::string& nome) {
  return std::string(TRELM_TEST_DIR) + "/fixtures/" + nome;
}

const std::string& PastaPki() {
  static const std::string pasta = [] {
    const std::string script = std::string(TRELM_TEST_DIR) + "/make_pki.sh";
    const std::string versao = std::to_string(std::hash<std::string>{}(LerArquivo(script)));
    const fs::path final = fs::path(TRELM_BINARY_DIR) / "test-data" / ("dfe-pki-" + versao);
    if (fs::exists(final / "pronto")) return final.string();

    // Test processes run in parallel: one makes the PKI, the others wait for it.
    std::error_code ec;
    fs::create_directories(final.parent_path(), ec);
    const std::string trava = final.string() + ".lock";
    const int fd = open(trava.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    if (!fs::exists(final / "pronto")) {
      const fs::path temporaria = final.string() + ".tmp" + std::to_string(getpid());
      fs::remove_all(temporaria, ec);
      fs::create_directories(temporaria, ec);
      const std::string comando = "bash " + Aspas(script) + " " + Aspas(temporaria.string());
      const testsupport::CommandResult r = testsupport::RunCommand(comando);
      if (r.status != 0) {
        if (fd >= 0) close(fd);
        fs::remove_all(temporaria, ec);
        ADD_FAILURE() << "make_pki.sh failed: " << r.output;
        return final.string();
      }
      fs::remove_all(final, ec);
      fs::rename(temporaria, final);
    }
    if (fd >= 0) close(fd);
    return final.string();
  }();
  return pasta;
}

std::string ArquivoPki(const std::string& nome) {
  return PastaPki() + "/" + nome;
}

}  // namespace dfe::teste

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace dfe::teste {

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void GravarArquivo(const std::string& caminho, const std::string& conteudo) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << conteudo;
}

std::string PastaTemporaria() {
  static std::atomic<int> contador{0};
  std::random_device rd;
  fs::path p =
      fs::temp_directory_path() / ("trelm-dfe-" + std::to_string(getpid()) + "-" +
                                   std::to_string(contador++) + "-" + std::to_string(rd()));
  fs::create_directories(p);
  return p.string();
}

Saida Executar(const std::string& comando) {
  Saida s;
  FILE* pipe = popen((comando + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return s;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) s.texto.append(buffer, n);
  int r = pclose(pipe);
  s.status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
  return s;
}

std::string ExecutarOk(const std::string& comando) {
  Saida s = Executar(comando);
  EXPECT_EQ(s.status, 0) << comando;
  while (!s.texto.empty() && (s.texto.back() == '\n' || s.texto.back() == '\r')) s.texto.pop_back();
  return s.texto;
}

std::string Aspas(const std::string& texto) {
  std::string r = "'";
  for (char c : texto) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string Fixture(const std::string& nome) {
  return std::string(TRELM_TEST_DIR) + "/fixtures/" + nome;
}

const std::string& PastaPki() {
  static const std::string pasta = [] {
    const std::string script = std::string(TRELM_TEST_DIR) + "/make_pki.sh";
    const std::string versao = std::to_string(std::hash<std::string>{}(LerArquivo(script)));
    fs::path base = fs::temp_directory_path();
    fs::path final = base / ("trelm-dfe-pki-" + std::to_string(getuid()) + "-" + versao);
    if (fs::exists(final / "pronto")) return final.string();

    // Test processes run in parallel: one makes the PKI, the others wait for it.
    std::string trava = final.string() + ".lock";
    int fd = open(trava.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    if (!fs::exists(final / "pronto")) {
      std::string temporaria = PastaTemporaria();
      std::string comando = "bash " + Aspas(script) + " " + Aspas(temporaria) + " >/dev/null";
      if (std::system(comando.c_str()) != 0) {
        if (fd >= 0) close(fd);
        ADD_FAILURE() << "make_pki.sh failed";
        return final.string();
      }
      std::error_code ec;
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

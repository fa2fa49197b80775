/*
 * Checks how the data folder is chosen from environment variables, how preparing it creates the
 * folder and publishes it as the data root, and how the program folder can be replaced. The first
 * two tests change the environment through a guard object whose destructor undoes the changes. The
 * data root and the program folder are process-wide settings outside that guard, so the tests that
 * set them clear them with an empty string at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "app/Caminhos.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Sets environment variables for a test and puts the former values back.
class Ambiente {
 public:
  ~Ambiente() {
    for (const auto& [nome, valor] : antes_) {
      // An empty optional means the variable did not exist before, so it is removed rather than
      // left behind as an empty string.
      if (valor)
        setenv(nome.c_str(), valor->c_str(), 1);
      else
        unsetenv(nome.c_str());
    }
  }
  void Definir(const std::string& nome, const char* valor) {
    // Only the first change of a name is recorded; a later one in the same test would otherwise
    // save a test value as the original.
    if (!antes_.count(nome)) {
      const char* v = std::getenv(nome.c_str());
      antes_[nome] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    if (valor != nullptr)
      setenv(nome.c_str(), valor, 1);
    else
      unsetenv(nome.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> antes_;
};

TEST(CaminhosTest, DataRootFromTheEnvironment) {
  const struct {
    const char* variavel;
    const char* xdg;
    const char* home;
    const char* esperado;
  } casos[] = {
      {"/srv/trelm", "/x/share", "/home/a", "/srv/trelm/"},
      {"/srv/trelm/", nullptr, nullptr, "/srv/trelm/"},
      {nullptr, "/x/share", "/home/a", "/x/share/TrelmCTe/"},
      {"", "/x/share", "/home/a", "/x/share/TrelmCTe/"},
      {nullptr, "relativo/share", "/home/a", "/home/a/.local/share/TrelmCTe/"},
      {nullptr, nullptr, "/home/a", "/home/a/.local/share/TrelmCTe/"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : casos) {
    // A fresh guard per row restores the environment before the next row starts.
    Ambiente a;
    a.Definir(app::kVariavelPastaDeDados, c.variavel);
    a.Definir("XDG_DATA_HOME", c.xdg);
    a.Definir("HOME", c.home);
    EXPECT_EQ(app::PastaDeDadosDoAmbiente(), c.esperado)
        << (c.variavel ? c.variavel : "-") << " " << (c.xdg ? c.xdg : "-");
  }
}

TEST(CaminhosTest, PreparingMakesThePrivateFolderAndSetsTheDataRoot) {
  testsupport::ScratchDir scratch;
  // Neither level exists yet, so preparing has to create the parent as well.
  const fs::path pasta = scratch.Path() / "a" / "b";
  {
    Ambiente a;
    a.Definir(app::kVariavelPastaDeDados, pasta.c_str());
    EXPECT_EQ(app::PrepararPastaDeDados(), pasta.string() + "/");
    EXPECT_EQ(rtl::PastaDeDados(), pasta.string() + "/");
    EXPECT_EQ(app::NaPastaDeDados("UltmCTe.xml"), pasta.string() + "/UltmCTe.xml");
    EXPECT_EQ(fs::status(pasta).permissions() & fs::perms::all, fs::perms::owner_all);
    // A second start finds it and leaves its permissions alone.
    fs::permissions(pasta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(app::PrepararPastaDeDados(), pasta.string() + "/");
    EXPECT_NE(fs::status(pasta).permissions() & fs::perms::group_read, fs::perms::none);

    // A file where the folder should be is refused.
    testsupport::WriteFile(scratch.Path() / "arquivo", "x");
    a.Definir(app::kVariavelPastaDeDados, (scratch.Path() / "arquivo").c_str());
    EXPECT_THROW(app::PrepararPastaDeDados(), rtl::EInOutError);
    // With all three variables unset the folder comes out as "", and preparing must throw instead
    // of going on with it.
    a.Definir(app::kVariavelPastaDeDados, nullptr);
    a.Definir("XDG_DATA_HOME", nullptr);
    a.Definir("HOME", nullptr);
    EXPECT_THROW(app::PrepararPastaDeDados(), rtl::EInOutError);
  }
  rtl::DefinirPastaDeDados("");
}

TEST(CaminhosTest, ProgramFolderSeam) {
  EXPECT_EQ(app::PastaDoPrograma(), rtl::PastaDoExecutavel());
  app::DefinirPastaDoPrograma("/tmp/teste");
  EXPECT_EQ(app::ArquivoDoPrograma("TrelmCte.ini"), "/tmp/teste/TrelmCte.ini");
  app::DefinirPastaDoPrograma("");
  // The override "/tmp/teste" got its separator added, while the executable's folder already ends
  // in one.
  EXPECT_EQ(app::ArquivoDoPrograma("temp.xml"), rtl::PastaDoExecutavel() + "temp.xml");
}

}  // namespace

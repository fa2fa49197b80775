// The program itself, started as the run command starts it, on a virtual X server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/BancoDeDados.h"
#include "app/DM1.h"
#include "engine/dataset/Table.h"
#include "tests/support/Display.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

// The toolkit's run-time folder for the program, in the scratch folder (private, as it wants).
fs::path PastaDeExecucao(const testsupport::ScratchDir& scratch) {
  const fs::path run = scratch.Path() / "run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  return run;
}

// Presses Enter on the first of the windows xdotool found (its output), again while the box has
// not taken it yet, until the program ends; its exit status, or -2 if it never ended.
int AceitarCaixa(const std::string& display, const std::string& janelas,
                 testsupport::ChildProgram& programa) {
  const std::string janela = janelas.substr(0, janelas.find('\n'));
  int status = -2;
  for (int tentativa = 0; tentativa < 30 && status == -2; ++tentativa) {
    RunCommand(display + "xdotool windowfocus --sync " + janela + " key Return",
               testsupport::Stderr::Discard);
    status = programa.Wait(std::chrono::seconds(1));
  }
  return status;
}

TEST(ProgramaTest, StartsItsWindowOnAnXServerAndEndsCleanlyOnSigterm) {
  testsupport::ScratchDir scratch;
  testsupport::XvfbDisplay x;
  const fs::path run = PastaDeExecucao(scratch);
  const std::string saida = scratch / "saida.txt";
  testsupport::ChildProgram programa(
      {TRELM_PROGRAM},
      {"DISPLAY=" + x.Name(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + run.string(),
       "XDG_DATA_HOME=" + (scratch / "share"),
       "TRELMCTE_DATA_DIR=", "HOME=" + scratch.Path().string()},
      saida);
  const std::string display = "DISPLAY=" + Quote(x.Name()) + " ";
  const auto janela =
      // The pattern stays ASCII: xdotool matches it as a regular expression in the caller's
      // locale, and under the POSIX locale of a bare system an accented letter never matches.
      RunCommand(display + "timeout 120 xdotool search --sync --onlyvisible --name " +
                     Quote("^TrelmCTe - Vers"),
                 testsupport::Stderr::Discard);
  ASSERT_EQ(janela.status, 0) << testsupport::ReadFile(saida);
  EXPECT_FALSE(janela.output.empty());
  const auto nome = RunCommand(display + "xdotool getwindowname " +
                               janela.output.substr(0, janela.output.find('\n')));
  EXPECT_EQ(nome.output.rfind("TrelmCTe - Versão 2018.2", 0), 0u) << nome.output;

  // A screenshot once the window has drawn itself (the screen of a new X server is black).
  const std::string png = scratch / "tela.png";
  double brilho = 0;
  for (int tentativa = 0; tentativa < 60 && brilho < 0.2; ++tentativa) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(RunCommand(display + "import -window root " + Quote(png)).status, 0);
    const auto media = RunCommand("convert " + Quote(png) + " -format '%[fx:mean]' info:");
    brilho = media.status == 0 ? std::atof(media.output.c_str()) : 0;
  }
  EXPECT_GE(brilho, 0.2) << "the window never drew itself";
  // Kept beside the build for whoever reviews the window.
  fs::copy_file(png, fs::path(TRELM_BINARY_DIR) / "TrelmCTe-janela.png",
                fs::copy_options::overwrite_existing);

  // The data root was made on first start, readable by the user alone.
  const fs::path dados = scratch.Path() / "share" / "TrelmCTe";
  EXPECT_TRUE(fs::is_directory(dados));
  EXPECT_EQ(fs::status(dados).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_TRUE(programa.Running());
  // Ends through its loop: the leak checker of sanitizer builds runs and must find nothing.
  EXPECT_EQ(programa.Stop(std::chrono::seconds(60)), 0) << testsupport::ReadFile(saida);

  // The first start made the database file with its tables and every municipality.
  const fs::path banco = dados / "Dados" / "TrelmCTe.qor";
  ASSERT_TRUE(fs::is_regular_file(banco));
  app::TDM1 dm(banco.string());
  qor::TQorTable munc;
  munc.SetSessionName(app::kNomeSessao);
  munc.SetDatabaseName(app::kNomeBanco);
  munc.SetTableName("TABELA_MUNC");
  munc.Open();
  EXPECT_EQ(munc.RecordCount(), 5570);
  EXPECT_EQ(dm.TbMoto().RecordCount(), 0);
}

// A database file that cannot be opened ends the start with an error box that names the file:
// the engine's own words ("Decrypt page error. Check CRC failed. PageNo: 4", "Invalid database
// format") said neither that it was the database nor where it lies, so the operator could not
// tell what to bring back from a copy. The file is left as it was.
TEST(ProgramaTest, ADatabaseFileThatCannotBeOpenedIsNamedInTheStartError) {
  testsupport::ScratchDir scratch;
  testsupport::XvfbDisplay x;
  const fs::path run = PastaDeExecucao(scratch);
  const fs::path dados = scratch.Path() / "dados";
  const std::string arquivo = (dados / "Dados" / "TrelmCTe.qor").string();
  { app::TDM1 dm(arquivo); }
  const std::string bom = testsupport::ReadFile(arquivo);
  std::string danificado = bom;
  for (size_t i = 20000; i < 20008; ++i) danificado[i] ^= 0x5A;
  const struct {
    const char* caso;
    std::string bytes;
  } casos[] = {
      {"pagina danificada", danificado}, {"cortado", bom.substr(0, bom.size() / 2)}, {"vazio", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    testsupport::WriteFile(arquivo, c.bytes);
    const std::string saida = scratch / "saida.txt";
    testsupport::ChildProgram programa(
        {TRELM_PROGRAM},
        {"DISPLAY=" + x.Name(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + run.string(),
         "TRELMCTE_DATA_DIR=" + dados.string(), "HOME=" + scratch.Path().string()},
        saida);
    // The error is written before its box is shown; the box's OK ends the program.
    std::string erro;
    for (int tentativa = 0; tentativa < 240 && erro.find('\n') == std::string::npos; ++tentativa) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      erro = testsupport::ReadFile(saida);
    }
    EXPECT_EQ(erro.rfind("TrelmCTe: Não foi possível abrir o banco de dados " + arquivo + ": ", 0),
              0u)
        << erro;
    const std::string display = "DISPLAY=" + Quote(x.Name()) + " ";
    const auto caixa = RunCommand(
        display + "timeout 60 xdotool search --sync --onlyvisible --name " + Quote("^TrelmCTe$"),
        testsupport::Stderr::Discard);
    EXPECT_EQ(caixa.status, 0);
    EXPECT_EQ(AceitarCaixa(display, caixa.output, programa), 1) << testsupport::ReadFile(saida);
    programa.Stop();
    EXPECT_EQ(testsupport::ReadFile(arquivo), c.bytes);
  }
}

// A data folder that cannot be made (its path runs through a file, an unmounted share) ends the
// start with the error in a box, as an unusable database does: the program ended at once with a
// line on standard error, which no one starting it from the desktop sees, so it seemed not to
// start at all.
TEST(ProgramaTest, ADataFolderThatCannotBeMadeIsShownInABox) {
  testsupport::ScratchDir scratch;
  testsupport::XvfbDisplay x;
  const fs::path run = PastaDeExecucao(scratch);
  testsupport::WriteFile(scratch / "arquivo", "");
  const std::string dados = scratch / "arquivo/dados";
  const std::string saida = scratch / "saida.txt";
  testsupport::ChildProgram programa(
      {TRELM_PROGRAM},
      {"DISPLAY=" + x.Name(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + run.string(),
       "TRELMCTE_DATA_DIR=" + dados, "HOME=" + scratch.Path().string()},
      saida);
  const std::string display = "DISPLAY=" + Quote(x.Name()) + " ";
  const auto caixa = RunCommand(
      display + "timeout 30 xdotool search --sync --onlyvisible --name " + Quote("^TrelmCTe$"),
      testsupport::Stderr::Discard);
  ASSERT_EQ(caixa.status, 0) << "no box; the program wrote: " << testsupport::ReadFile(saida);
  const std::string erro = testsupport::ReadFile(saida);
  EXPECT_EQ(erro.rfind("TrelmCTe: Não foi possível criar a pasta de dados " + dados + "/: ", 0), 0u)
      << erro;
  EXPECT_EQ(AceitarCaixa(display, caixa.output, programa), 1) << testsupport::ReadFile(saida);
}

}  // namespace

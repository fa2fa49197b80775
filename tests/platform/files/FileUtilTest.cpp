#include "platform/files/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/rtl/Exception.h"
#include "tests/support/TestSupport.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

std::string ReadBytes(const fs::path& p) {
  return testsupport::ReadFile(p);
}

TEST(FileUtil, PathsWithSeparator) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"  \t", ""}, {" /tmp/xml ", "/tmp/xml/"}, {"/tmp/xml/", "/tmp/xml/"}, {"a", "a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaminhoComBarra(c.in), c.out) << "[" << c.in << "]";

  const std::string app = PastaDoAplicativo();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  EXPECT_TRUE(fs::exists(app + "fiscal_tests")) << app;
}

TEST(FileUtil, ListsByMaskIgnoringCase) {
  ScratchDir dir;
  for (const char* name :
       {"NFe1.XML", "nfe2.xml", "outro.txt", ".oculto.xml", "semext", "Situação.XML", "nfe10.xml"})
    testsupport::WriteFile(dir.Path() / name, "x");
  fs::create_directory(dir.Path() / "pasta.xml");
  const std::string folder = dir.Path().string() + "/";

  const struct {
    std::string mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.xml", {".oculto.xml", "NFe1.XML", "nfe10.xml", "nfe2.xml", "pasta.xml", "Situação.XML"}},
      {"NFE?.xml", {"NFe1.XML", "nfe2.xml"}},
      {"nfe*", {"NFe1.XML", "nfe10.xml", "nfe2.xml"}},
      {"SITUAÇÃO.xml", {"Situação.XML"}},
      {"*.*",
       {".oculto.xml", "NFe1.XML", "nfe10.xml", "nfe2.xml", "outro.txt", "pasta.xml", "semext",
        "Situação.XML"}},
      {"*o*t*", {".oculto.xml", "outro.txt"}},
      {"nada*", {}},
      {"", {}},
  };
  rtl::TStringList list;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    list.Add("left over from an earlier call");
    ListarArquivos(folder + c.mask, list);
    EXPECT_EQ(list.Items(), c.names);
    EXPECT_EQ(ExisteArquivoPorMascara(folder + c.mask), !c.names.empty());
  }

  ListarArquivos(folder + "nfe?.xml", list, true);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{folder + "NFe1.XML", folder + "nfe2.xml"}));

  ListarArquivos(folder + "falta/*.xml", list, true);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(ExisteArquivoPorMascara(folder + "falta/*.*"));
}

TEST(FileUtil, WritesReplacesAndAppends) {
  ScratchDir dir;
  const std::string file = dir / "saida.xml";
  EscreverArquivo(file, "primeira versão, mais longa");
  SobrescreverArquivo(file, "curta");
  EXPECT_EQ(ReadBytes(file), "curta");
  EscreverArquivo(file, "linha", true, true);
  EscreverArquivo(file, std::string("\x00\xFF", 2), true, false);
  EXPECT_EQ(ReadBytes(file), std::string("curtalinha\r\n\x00\xFF", 14));
  EscreverArquivo(file, "nova", false, true);
  EXPECT_EQ(ReadBytes(file), "nova\r\n");

  // Nothing at all for an empty name or empty bytes.
  EscreverArquivo(dir / "vazio.txt", "", true, true, true);
  EscreverArquivo("", "dados", true, true, true);
  EXPECT_FALSE(fs::exists(dir / "vazio.txt"));

  const std::string nested = dir / "a/b/c/doc.xml";
  EXPECT_THROW(EscreverArquivo(nested, "x"), rtl::EInOutError);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EscreverArquivo(nested, "x", true, false, true);
  EXPECT_EQ(ReadBytes(nested), "x");

  // A folder cannot be made below a file.
  EXPECT_THROW(EscreverArquivo(dir / "saida.xml/sub/x.xml", "x", false, false, true),
               rtl::EInOutError);
}

TEST(FileUtil, SecondWriterIsRefusedWithoutHarmingTheFile) {
  ScratchDir dir;
  const std::string file = dir / "uso.txt";
  SobrescreverArquivo(file, "conteúdo de outro processo");
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(SobrescreverArquivo(file, "x"), rtl::EInOutError);
  EXPECT_THROW(EscreverArquivo(file, "x", true, true), rtl::EInOutError);
  EXPECT_EQ(ReadBytes(file), "conteúdo de outro processo");
  close(fd);
  EscreverArquivo(file, "!", true);
  EXPECT_EQ(ReadBytes(file), "conteúdo de outro processo!");
}

TEST(FileUtil, ANewFileIsWrittenOnlyWhereNothingStands) {
  ScratchDir dir;
  const std::string novo = dir / "novo.tmp";
  WriteNewFile(novo, "comando");
  EXPECT_EQ(ReadBytes(novo), "comando");
  // Whatever stands under the name stays as it was, and nothing is written where a link points.
  const std::string fora = dir / "fora.txt";
  testsupport::WriteFile(fora, "original");
  fs::create_symlink(fora, dir / "link.tmp");
  fs::create_symlink(dir / "nenhum.txt", dir / "pendente.tmp");
  fs::create_hard_link(fora, dir / "par.tmp");
  ASSERT_EQ(mkfifo((dir / "fila.tmp").c_str(), 0600), 0);
  for (const char* nome : {"novo.tmp", "link.tmp", "pendente.tmp", "par.tmp", "fila.tmp"}) {
    SCOPED_TRACE(nome);
    EXPECT_THROW(WriteNewFile(dir / nome, "outro"), rtl::EInOutError);
  }
  EXPECT_EQ(ReadBytes(novo), "comando");
  EXPECT_EQ(ReadBytes(fora), "original");
  EXPECT_FALSE(fs::exists(dir / "nenhum.txt"));
  EXPECT_THROW(WriteNewFile(dir / "falta/x.tmp", "x"), rtl::EInOutError);
}

TEST(FileUtil, LogLinesAreAppendedAndFailuresSwallowed) {
  ScratchDir dir;
  const std::string log = dir / "cte.log";
  RegistrarLog(log, "Enviando lote 1");
  RegistrarLog(log, "Resposta: 103\tOK\r\n", true);
  RegistrarLog(log, "");  // no bytes, no line
  EXPECT_EQ(ReadBytes(log), "Enviando lote 1\r\nResposta: 103[TAB]OK[CR][LF]\r\n");

  // A missing folder is not created for a log line, and nothing escapes to the caller.
  const std::string missing = dir / "falta/cte.log";
  EXPECT_NO_THROW(RegistrarLog(missing, "linha"));
  EXPECT_FALSE(fs::exists(dir / "falta"));
  EXPECT_NO_THROW(RegistrarLog("", "linha"));

  const int fd = open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_NO_THROW(RegistrarLog(log, "perdida"));
  close(fd);
  RegistrarLog(log, "fim");
  EXPECT_EQ(ReadBytes(log), "Enviando lote 1\r\nResposta: 103[TAB]OK[CR][LF]\r\nfim\r\n");
}

// Files written whole or not at all: what the target holds after a commit and after a writer that
// gave up, for a new name, an earlier file with its own mode, a symbolic link, a device and a
// name at the longest a folder takes.
TEST(FileUtil, ReplacementFileReplacesOnlyOnCommit) {
  ScratchDir dir;
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.Path())) out.insert(e.path().filename());
    return out;
  };
  auto write = [](const std::string& path, const std::string& bytes) {
    testsupport::WriteFile(path, bytes);
  };
  const std::string antigo = dir / "antigo.pdf";
  write(antigo, "velho");
  ASSERT_EQ(::chmod(antigo.c_str(), 0640), 0);
  ::symlink("antigo.pdf", (dir / "atalho.pdf").c_str());
  ::symlink("futuro.pdf", (dir / "pendente.pdf").c_str());
  const std::string longo = dir / (std::string(250, 'a') + "ção");  // 254 bytes
  const struct {
    const char* nome;
    std::string target, reads;  // the file read back afterwards
    bool commit;
    std::string expected;
  } cases[] = {
      {"new name, dropped", dir / "novo.pdf", dir / "novo.pdf", false, ""},
      {"new name", dir / "novo.pdf", dir / "novo.pdf", true, "dados"},
      {"earlier file, dropped", antigo, antigo, false, "velho"},
      {"earlier file", antigo, antigo, true, "dados"},
      {"through a link", dir / "atalho.pdf", antigo, true, "outros"},
      {"through a link waiting for its file", dir / "pendente.pdf", dir / "futuro.pdf", true,
       "dados"},
      {"longest name", longo, longo, true, "dados"},
  };
  for (const auto& c : cases) {
    {
      TReplacementFile file(c.target);
      ASSERT_TRUE(file.Create()) << c.nome << ": " << std::strerror(file.LastError());
      EXPECT_NE(file.Path(), c.target) << c.nome;
      write(file.Path(), c.expected.empty() ? "parcial" : c.expected);
      if (c.commit) EXPECT_TRUE(file.Commit()) << c.nome;
    }
    EXPECT_EQ(ReadBytes(c.reads), c.expected) << c.nome;
  }
  EXPECT_EQ(fs::status(antigo).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(dir / "atalho.pdf"));
  EXPECT_TRUE(fs::is_symlink(dir / "pendente.pdf"));
  EXPECT_EQ(names(), (std::set<std::string>{"antigo.pdf", "atalho.pdf", "futuro.pdf", "novo.pdf",
                                            "pendente.pdf", fs::path(longo).filename()}));

  // What cannot be replaced is written as it is; a folder that is not there gives no file.
  TReplacementFile device("/dev/null");
  ASSERT_TRUE(device.Create());
  EXPECT_EQ(device.Path(), "/dev/null");
  EXPECT_TRUE(device.Commit());
  for (const std::string& target : {dir / "falta/x.pdf", antigo + "/x.pdf", std::string()}) {
    TReplacementFile file(target);
    EXPECT_FALSE(file.Create()) << target;
    EXPECT_NE(file.LastError(), 0) << target;
  }
}

// The new file is written through the descriptor it was made with: a link put under its name
// afterwards (the folder may be shared) gets none of its bytes, and the commit that would move
// that link over the target is refused.
TEST(FileUtil, ReplacementFileWritesWhatItMadeNotWhatItsNameHolds) {
  ScratchDir dir;
  const std::string fora = dir / "fora.txt";
  testsupport::WriteFile(fora, "intocado");
  const std::string antigo = dir / "antigo.xml";
  testsupport::WriteFile(antigo, "velho");
  for (const TTargetLink modo : {TTargetLink::Follow, TTargetLink::Replace}) {
    std::string nome;
    {
      TReplacementFile file(antigo, modo);
      ASSERT_TRUE(file.Create());
      nome = file.Path();
      ASSERT_EQ(::unlink(nome.c_str()), 0);
      ASSERT_EQ(::symlink(fora.c_str(), nome.c_str()), 0);
      EXPECT_TRUE(file.Write("dados"));
      EXPECT_FALSE(file.Commit());
      EXPECT_EQ(file.LastError(), ESTALE);
    }
    EXPECT_EQ(ReadBytes(fora), "intocado");
    EXPECT_EQ(ReadBytes(antigo), "velho");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nome)));
  }
}

// A target in a folder others may write to: a link under the name is replaced by the file,
// never followed, whether it names a file or nothing yet; an earlier regular file is replaced
// with its mode kept; a pipe or a folder under the name is refused.
TEST(FileUtil, ReplacementFileReplacingTheLinkAtTheTarget) {
  ScratchDir dir;
  const std::string fora = dir / "fora.txt";
  testsupport::WriteFile(fora, "intocado");
  ::symlink(fora.c_str(), (dir / "atalho.xml").c_str());
  ::symlink((dir / "novo-fora.txt").c_str(), (dir / "pendente.xml").c_str());
  testsupport::WriteFile(dir / "antigo.xml", "velho");
  ASSERT_EQ(::chmod((dir / "antigo.xml").c_str(), 0640), 0);
  for (const char* nome : {"atalho.xml", "pendente.xml", "antigo.xml", "novo.xml"}) {
    TReplacementFile file(dir / nome, TTargetLink::Replace);
    ASSERT_TRUE(file.Create()) << nome;
    EXPECT_TRUE(file.Write("dados")) << nome;
    EXPECT_TRUE(file.Commit()) << nome << ": " << std::strerror(file.LastError());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / nome))) << nome;
    EXPECT_EQ(ReadBytes(dir / nome), "dados") << nome;
  }
  EXPECT_EQ(ReadBytes(fora), "intocado");
  EXPECT_FALSE(fs::exists(dir / "novo-fora.txt"));
  EXPECT_EQ(fs::status(dir / "antigo.xml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_EQ(::mkfifo((dir / "fila.xml").c_str(), 0600), 0);
  fs::create_directory(dir / "pasta.xml");
  for (const char* nome : {"fila.xml", "pasta.xml"}) {
    TReplacementFile file(dir / nome, TTargetLink::Replace);
    EXPECT_FALSE(file.Create()) << nome;
    EXPECT_EQ(file.LastError(), EINVAL) << nome;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fila.xml"));
  EXPECT_TRUE(fs::is_directory(dir / "pasta.xml"));
}

// Links are followed one after another to a file or to the free name the last one waits on; links
// that go round give nothing.
TEST(FileUtil, NameThroughLinks) {
  ScratchDir dir;
  testsupport::WriteFile(dir / "arquivo", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink("../arquivo", dir / "sub/relativo");
  fs::create_symlink(dir / "sub/relativo", dir / "absoluto");
  fs::create_symlink("falta/novo", dir / "pendente");
  fs::create_symlink("volta", dir / "ida");
  fs::create_symlink("ida", dir / "volta");
  const struct {
    std::string name, expected;
  } cases[] = {
      {dir / "arquivo", dir / "arquivo"},
      {dir / "livre", dir / "livre"},
      {dir / "sub/relativo", dir / "sub/../arquivo"},
      {dir / "absoluto", dir / "sub/../arquivo"},
      {dir / "pendente", dir / "falta/novo"},
  };
  for (const auto& c : cases) EXPECT_EQ(NomeAtravesDosLinks(c.name), c.expected) << c.name;
  errno = 0;
  EXPECT_EQ(NomeAtravesDosLinks(dir / "ida"), "");
  EXPECT_EQ(errno, ELOOP);
}

// A file the users of a group share (an exported table, a saved document, a PDF set so by whoever
// keeps the folder) stays theirs when it is written again: the new file took the writer's own
// group, so the others lost the file they could read or write before.
TEST(FileUtil, ReplacementFileKeepsTheModeAndGroupOfTheFileItReplaces) {
  ScratchDir dir;
  const gid_t grupo = testsupport::OtherGroup();
  const std::string antigo = dir / "antigo.xml";
  ::symlink("antigo.xml", (dir / "atalho.xml").c_str());
  for (const TTargetLink modo : {TTargetLink::Follow, TTargetLink::Replace}) {
    for (const mode_t bits : {0640, 0664, 0600, 02770}) {
      SCOPED_TRACE(std::to_string(int(modo)) + " " + std::to_string(bits));
      testsupport::WriteFile(antigo, "velho");
      ASSERT_EQ(::chown(antigo.c_str(), static_cast<uid_t>(-1), grupo), 0);
      ASSERT_EQ(::chmod(antigo.c_str(), bits), 0);
      TReplacementFile file(modo == TTargetLink::Follow ? dir / "atalho.xml" : antigo, modo);
      ASSERT_TRUE(file.Create());
      EXPECT_TRUE(file.Write("dados"));
      ASSERT_TRUE(file.Commit()) << std::strerror(file.LastError());
      struct stat st {};
      ASSERT_EQ(::lstat(antigo.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, bits);
      EXPECT_EQ(st.st_gid, grupo);
      EXPECT_EQ(ReadBytes(antigo), "dados");
    }
  }
}

}  // namespace
}  // namespace files

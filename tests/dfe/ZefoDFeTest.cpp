/*
 * Tests the document component through a fixture that gives each test its own component, scratch
 * folder and log. Much of it is about saving: which folder is chosen, what bytes are written, and
 * that a failed save leaves the earlier file and anything a link points to untouched. The rest
 * covers error reporting, the search for schema files by version, ownership of the configuration,
 * and the settings handed to the SSL facade. Failures pass through the fixture's log handler,
 * whose answer decides between an exception and a plain false.
 */
#include "dfe/ZefoDFe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ComponenteTeste.h"
#include "fiscal/DFeException.h"
#include "tests/support/OpenPause.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;
using teste::DFeTeste;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with expected text fails instead of throwing.
std::string Ler(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed at the end of the statement. It creates no folder:
// with the parent missing, nothing is written and nothing is reported.
void Tocar(const std::string& caminho) {
  std::ofstream(caminho) << "<xs:schema/>";
}

// Members are destroyed in reverse order, so dir, declared first, outlives the component that
// works in it.
struct Componente : ::testing::Test {
  testsupport::ScratchDir dir;
  std::unique_ptr<DFeTeste> dfe = CriarComponente<DFeTeste>();
  std::vector<std::string> log;
  // Answer given to the component for each logged error: false lets it raise, true makes the
  // failing call return normally. It is read when the handler runs, so a test may change it
  // midway.
  bool tratar = false;

  void SetUp() override {
    dfe->Configuracoes().Arquivos().SetPathSalvar(dir / "docs");
    dfe->OnGerarLog = [this](const std::string& linha, bool& tratado) {
      log.push_back(linha);
      tratado = tratar;
    };
  }
};

TEST_F(Componente, GravarChoosesTheFolderAndWritesUtf8WithADeclaration) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // Neither "outra" nor "cheia" exists beforehand, so saving has to create the folders too. The
  // marker case expects every "<->" gone, both inside the element and after it.
  struct Caso {
    const char* nome;
    std::string arquivo, aPath, conteudo;
    bool ehUTF8;
    std::string destino, esperado;
  } casos[] = {
      {"bare name goes to PathSalvar", "a.xml", "", "<a>ç</a>", false, dir / "docs/a.xml",
       decl + "<a>ç</a>"},
      {"bare name with aPath", "b.xml", dir / "outra", "<b/>", false, dir / "outra/b.xml",
       decl + "<b/>"},
      {"full name ignores aPath", dir / "cheia/c.xml", dir / "outra", "<c/>", true,
       dir / "cheia/c.xml", decl + "<c/>"},
      {"declared UTF-8 kept", "d.xml", "", decl + "<d/>", true, dir / "docs/d.xml", decl + "<d/>"},
      {"marker removed", "e.xml", "", "<e><-><->x</e><-><->", true, dir / "docs/e.xml",
       decl + "<e>x</e>"},
      {"other declaration replaced", "f.xml", "", "<?xml version=\"1.0\"?><f/>", false,
       dir / "docs/f.xml", decl + "<f/>"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The argument order differs from the field order of Caso: the content comes before the path.
    EXPECT_TRUE(dfe->Gravar(c.arquivo, c.conteudo, c.aPath, c.ehUTF8));
    EXPECT_EQ(Ler(c.destino), c.esperado);
  }
}

TEST_F(Componente, GravarFailuresRaiseOrReturnFalseWhenHandled) {
  // tratar is still false, so the error is raised, yet it must have been logged first.
  try {
    dfe->Gravar("", "<a/>");
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Erro ao salvar.\r\nNome de arquivo não informado");
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "ERRO: Erro ao salvar.\r\nNome de arquivo não informado");

  // A file where the folder should be.
  Tocar(dir / "ocupado");
  // The failure comes from a regular file standing in the folder's place, which stops even root,
  // unlike a permission.
  tratar = true;
  EXPECT_FALSE(dfe->Gravar(dir / "ocupado/x.xml", "<a/>"));
  ASSERT_EQ(log.size(), 2u);
  // rfind with position 0 is a starts-with test; the cause after the line break comes from the
  // system and is not compared.
  EXPECT_EQ(log[1].rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << log[1];
}

TEST_F(Componente, GravarThatFailsMidwayLeavesTheEarlierFileWhole) {
  tratar = true;
  const std::string anterior = "<cteProc><protCTe>100</protCTe></cteProc>";
  ASSERT_TRUE(dfe->Gravar("doc.xml", anterior));
  const std::string gravado = Ler(dir / "docs/doc.xml");
  const std::string maior = "<CTe>" + std::string(4000, 'x') + "</CTe>";
  {
    // The saved file has 79 bytes (38 of declaration, 41 of document), so the limit is 89, while
    // the new text needs 4049 and breaks off partway. The block ends the limit before the later
    // save, which must succeed.
    const testsupport::ScopedFileSizeLimit limite(gravado.size() + 10);
    EXPECT_FALSE(dfe->Gravar("doc.xml", maior));
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << log[0];
  EXPECT_EQ(Ler(dir / "docs/doc.xml"), gravado);
  // Nothing of the failed write stays in the folder.
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(dir / "docs")) nomes.push_back(e.path().filename());
  EXPECT_EQ(nomes, std::vector<std::string>{"doc.xml"});

  // Once it can be written, it is.
  EXPECT_TRUE(dfe->Gravar("doc.xml", maior));
  EXPECT_NE(Ler(dir / "docs/doc.xml").find(maior), std::string::npos);
}

TEST_F(Componente, GravarWritesNothingThroughALinkLeftUnderTheName) {
  fs::create_directories(dir / "docs");
  std::ofstream(dir / "fora.txt") << "intocado";
  fs::create_symlink(dir / "fora.txt", dir / "docs/12345-cte.xml");
  // A link to a name that does not exist yet would make a file outside the folder too.
  fs::create_symlink(dir / "novo-fora.txt", dir / "docs/12345-ped-inu.xml");
  struct Caso {
    const char* nome;
    std::string arquivo, aPath;
  } casos[] = {
      {"bare name in PathSalvar", "12345-cte.xml", ""},
      {"full name", dir / "docs/12345-cte.xml", ""},
      {"bare name with aPath", "12345-ped-inu.xml", dir / "docs"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_TRUE(dfe->Gravar(c.arquivo, "<CTe/>", c.aPath, true));
  }
  EXPECT_EQ(Ler(dir / "fora.txt"), "intocado");
  // exists() follows links, so this looks at the target itself: the dangling link must not have
  // brought it into being.
  EXPECT_FALSE(fs::exists(dir / "novo-fora.txt"));
  for (const char* nome : {"docs/12345-cte.xml", "docs/12345-ped-inu.xml"}) {
    SCOPED_TRACE(nome);
    // symlink_status does not follow links, so this holds only if the name itself is now a file; a
    // plain status would also accept a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / nome)));
    EXPECT_EQ(Ler(dir / nome), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CTe/>");
  }
}

// The file is made beside its name and moved over it; a link put under that new file's name once
// it is made (here while its first open waits) is not written through: the earlier document
// stays, the file the link names keeps its bytes and the failure is reported.
TEST_F(Componente, GravarWritesNothingThroughALinkPutUnderItsNewFile) {
  tratar = true;
  fs::create_directories(dir / "docs");
  // Saved before the watch starts, so this file's own opens cannot trigger the swap below.
  ASSERT_TRUE(dfe->Gravar("12345-cte.xml", "<CTe>anterior</CTe>", "", true));
  const std::string anterior = Ler(dir / "docs/12345-cte.xml");
  std::ofstream(dir / "fora.txt") << "intocado";
  int trocados = 0;
  testsupport::OpenPause pausa(dir / "docs", [&](const std::string& path) {
    const std::string nome = fs::path(path).filename().string();
    // The new file's name is the final name between dots, with a leading one. Only its first open
    // triggers the swap; later opens pass untouched.
    if (trocados > 0 || nome.rfind(".12345-cte.xml.", 0) != 0) return;
    ++trocados;
    // The link takes the very path being opened while the opener is held, so the open that resumes
    // meets the link.
    fs::remove(path);
    fs::create_symlink(dir / "fora.txt", path);
  });
  if (!pausa.Available()) GTEST_SKIP() << "watching opens needs root (fanotify)";
  EXPECT_FALSE(dfe->Gravar("12345-cte.xml", "<CTe>novo</CTe>", "", true));
  // Shows that the swap really took place, so the refusal above is due to the link.
  EXPECT_EQ(trocados, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << log[0];
  EXPECT_EQ(Ler(dir / "fora.txt"), "intocado");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "docs/12345-cte.xml")));
  EXPECT_EQ(Ler(dir / "docs/12345-cte.xml"), anterior);
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(dir / "docs")) nomes.push_back(e.path().filename());
  // The planted link must be gone as well, leaving just the earlier document.
  EXPECT_EQ(nomes, std::vector<std::string>{"12345-cte.xml"});
}

TEST_F(Componente, GravarOverAPipeOrAFolderFailsAndWritesNothingIntoIt) {
  tratar = true;
  // Creates "docs" along the way, which mkfifo needs on the next lines.
  fs::create_directories(dir / "docs/pasta.xml");
  const std::string fila = dir / "docs/fila.xml";
  ASSERT_EQ(mkfifo(fila.c_str(), 0600), 0);
  // A reader on the pipe, so that a writer opening it does not wait.
  const int leitor = ::open(fila.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(leitor, 0);
  EXPECT_FALSE(dfe->Gravar("fila.xml", "<CTe/>"));
  char lido[64];
  // With no writer the read gives 0, and with a silent one -1; either way no byte reached the
  // pipe.
  EXPECT_LE(::read(leitor, lido, sizeof lido), 0);
  ::close(leitor);
  EXPECT_FALSE(dfe->Gravar("pasta.xml", "<CTe/>"));
  ASSERT_EQ(log.size(), 2u);
  for (const std::string& linha : log)
    EXPECT_EQ(linha.rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << linha;
  // Neither may be replaced by a regular file, which moving a new file over the name could do to
  // the pipe.
  EXPECT_TRUE(fs::is_fifo(fila));
  EXPECT_TRUE(fs::is_directory(dir / "docs/pasta.xml"));
}

TEST_F(Componente, GerarExceptionAppendsTheCauseAndRaisesUnlessHandled) {
  const rtl::Exception causa("falhou");
  EXPECT_THROW(dfe->GerarException("Contexto", &causa), fiscal::EZefoDFeException);
  tratar = true;
  EXPECT_NO_THROW(dfe->GerarException("Contexto", &causa));
  // The line is the same whether the error is raised or handled: context, line break, then the
  // cause's message.
  EXPECT_EQ(log,
            (std::vector<std::string>{"ERRO: Contexto\r\nfalhou", "ERRO: Contexto\r\nfalhou"}));
}

TEST_F(Componente, AchaArquivoSchemaPicksTheExactOrNewestNotAboveTheAskedVersion) {
  // The version goes in as the one asked for and comes out as the one found. Asking 3.00 with 2.00
  // and 4.00 present gives 2.00; with only 4.00 the name comes back empty and the version 0.
  struct Caso {
    const char* nome;
    std::vector<std::string> arquivos;
    double pedida;
    std::string arquivo;
    double versao;
  } casos[] = {
      {"exact among two", {"cte_v2.00.xsd", "cte_v3.00.xsd"}, 3.00, "cte_v3.00.xsd", 3.00},
      {"older when newer only above",
       {"cte_v2.00.xsd", "cte_v4.00.xsd"},
       3.00,
       "cte_v2.00.xsd",
       2.00},
      {"nothing when only newer", {"cte_v4.00.xsd"}, 3.00, "", 0},
      {"comma version", {"cte_v2,50.xsd"}, 3.00, "cte_v2,50.xsd", 2.50},
      {"version 0 takes the plain name", {"CTe.xsd", "cte_v3.00.xsd"}, 0, "CTe.xsd", 0},
      {"no search without a version", {"cte_v3.00.xsd"}, 0, "", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A fresh folder for each case keeps the files of one from being candidates in the next.
    testsupport::ScratchDir pasta;
    for (const auto& a : c.arquivos) Tocar(pasta / a);
    auto comp = CriarComponente<DFeTeste>();
    comp->Configuracoes().Arquivos().SetPathSchemas(pasta.Path().string());
    double versao = c.pedida;
    // A non-empty start value shows that the search clears the name when it finds nothing.
    std::string arq = "antes";
    comp->AchaArquivoSchema("CTe", versao, arq);
    EXPECT_EQ(arq, c.arquivo.empty() ? "" : pasta / c.arquivo);
    EXPECT_DOUBLE_EQ(versao, c.versao);
  }
}

TEST_F(Componente, AchaArquivoSchemaFindsTheOfficialSchema) {
  const std::string pasta = teste::Compartilhado("schemas/PL_CTe_300");
  EXIGIR_COMPARTILHADO(pasta);
  dfe->Configuracoes().Arquivos().SetPathSchemas(pasta);
  double versao = 3.00;
  std::string arq;
  dfe->AchaArquivoSchema("CTe", versao, arq);
  EXPECT_EQ(arq, pasta + "/cte_v3.00.xsd");
  EXPECT_TRUE(fs::is_regular_file(arq));
  EXPECT_DOUBLE_EQ(versao, 3.00);
}

TEST_F(Componente, AchaArquivoSchemaRefusesAFolderWithoutSchemas) {
  // The test never creates this folder. It is set without a trailing slash, but the message is
  // expected to show one.
  dfe->Configuracoes().Arquivos().SetPathSchemas(dir / "vazia");
  double versao = 3.00;
  std::string arq;
  try {
    dfe->AchaArquivoSchema("CTe", versao, arq);
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Nenhum arquivo de Schema encontrado na pasta: \r\n" + (dir / "vazia/"));
  }
}

TEST_F(Componente, ReplacingTheConfigurationFreesTheFormerOne) {
  struct Vigiada : teste::ConfTeste {
    using ConfTeste::ConfTeste;
    // Reports the destruction through the pointer, so liberada must be set before the object can
    // be freed, and the flag must outlive it.
    ~Vigiada() override { *liberada = true; }
    bool* liberada = nullptr;
  };
  bool primeira = false, segunda = false;
  auto c1 = CriarConfiguracoes<Vigiada>(dfe.get());
  c1->liberada = &primeira;
  dfe->SetConfiguracoes(std::move(c1));
  auto c2 = CriarConfiguracoes<Vigiada>(dfe.get());
  c2->liberada = &segunda;
  dfe->SetConfiguracoes(std::move(c2));
  // The second replacement frees the first configuration and must leave its successor alive until
  // the component itself goes.
  EXPECT_TRUE(primeira);
  EXPECT_FALSE(segunda);
  dfe.reset();
  EXPECT_TRUE(segunda);
}

TEST_F(Componente, ConfigurationOwnerMustBeADocumentComponent) {
  // A plain component, not a TZefoDFe, so the constructor has to refuse it as owner.
  fiscal::TZefoComponent outro;
  try {
    TConfiguracoes conf(&outro);
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Owner de TConfiguracoes deve ser do tipo TZefoDFe");
  }
}

TEST_F(Componente, MailingWithoutALinkedMailComponentIsRefused) {
  try {
    // The fixture links no mail component, so the call must stop with this message.
    dfe->EnviarEmail("a@b.com", "assunto");
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Componente ZefoMail não associado");
  }
}

TEST_F(Componente, TheFacadeReceivesTheConfigurationAtCreation) {
  // The test has set nothing yet, so this value can only have reached the facade while the
  // component was being created.
  EXPECT_EQ(dfe->SSL().NameSpaceURI(), "http://www.portalfiscal.inf.br/cte");
  EXPECT_EQ(dfe->About(), "ZefoDFe Ver: 0.1.0a");
  // Later settings reach it through the configuration's setters.
  dfe->Configuracoes().WebServices().SetTimeOut(1234);
  dfe->Configuracoes().Certificados().SetSenha("abc");
  EXPECT_EQ(dfe->SSL().TimeOut(), 1234);
  EXPECT_EQ(dfe->SSL().Senha(), "abc");
}

}  // namespace
}  // namespace dfe

// The data module on the database file: the first start makes the file with its tables and the
// whole municipality list, later starts open the same file with what was typed, a file that
// cannot serve is refused and left as it is, and the registry query is live.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/BancoDeDados.h"
#include "app/DM1.h"
#include "app/Municipios.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "fiscal/StateCodes.h"
#include "platform/dataset/Fields.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace formulario {
namespace {

namespace fs = std::filesystem;

std::string Ler(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A table of the data module's database opened on its own.
std::unique_ptr<qor::TQorTable> AbrirTabela(const std::string& nome) {
  auto t = std::make_unique<qor::TQorTable>();
  t->SetSessionName(app::kNomeSessao);
  t->SetDatabaseName(app::kNomeBanco);
  t->SetTableName(nome);
  t->Open();
  return t;
}

TEST(PrimeiraPartida, CriaOArquivoAsTabelasETodosOsMunicipios) {
  BancoDeTeste banco(BancoDeTeste::Origem::PrimeiraPartida);
  const fs::path arquivo = banco.Arquivo();
  ASSERT_TRUE(fs::is_regular_file(arquivo));
  // Built beside under another name, then given its own: nothing else is left in the folder.
  std::vector<std::string> naPasta;
  for (const auto& e : fs::directory_iterator(arquivo.parent_path()))
    naPasta.push_back(e.path().filename().string());
  EXPECT_EQ(naPasta, std::vector<std::string>{"TrelmCTe.qor"});

  app::TDM1& dm = banco.DM();
  EXPECT_TRUE(dm.QorDatabase1().Connected());
  EXPECT_TRUE(dm.QorDatabase1().MultiUser);
  EXPECT_EQ(dm.QorDatabase1().MaxConnections, 500);
  EXPECT_EQ(dm.QorDatabase1().SessionName(), "TrelmCTe");
  EXPECT_EQ(dm.QorDatabase1().Session(), &dm.QorSession1());
  std::vector<std::string> tabelas;
  dm.QorDatabase1().GetTablesList(tabelas);
  std::set<std::string> esperadas = {"CADPFPJ", "TABELA_MUNC"};
  for (const std::string& t : app::TDM1::NomesDasTabelas()) esperadas.insert(t);
  EXPECT_EQ(std::set<std::string>(tabelas.begin(), tabelas.end()), esperadas);
  for (const std::string& t : app::TDM1::NomesDasTabelas()) {
    EXPECT_TRUE(dm.TabelaPorNome(t)->Active()) << t;
    EXPECT_EQ(dm.TabelaPorNome(t)->RecordCount(), 0) << t;
  }

  // Every municipality: a valid code under its state, the spelling without accents derived
  // from the name, no alternative spelling; each code once.
  auto munc = AbrirTabela("TABELA_MUNC");
  EXPECT_EQ(munc->RecordCount(), 5570);
  std::map<std::string, std::pair<std::string, std::string>> lidos;  // code -> name, state
  for (munc->First(); !munc->Eof(); munc->Next()) {
    const std::string codigo = munc->FieldByName("CODMUNCIBGE").AsString();
    const std::string nome = munc->FieldByName("MUNC").AsString();
    const std::string uf = munc->FieldByName("CODUF").AsString();
    SCOPED_TRACE(codigo + " " + nome);
    ASSERT_EQ(codigo.size(), 7u);
    EXPECT_TRUE(fiscal::CodigoMunicipioEhValido(std::stoll(codigo)));
    EXPECT_EQ(codigo.substr(0, 2), uf);
    EXPECT_TRUE(fiscal::CodigoUFEhValido(std::stoi(uf)));
    EXPECT_EQ(munc->FieldByName("GRAFIA_SEM_ACENTO").AsString(), app::GrafiaSemAcento(nome));
    EXPECT_TRUE(munc->FieldByName("GRAFIA_ALTERNATIVA").IsNull() ||
                munc->FieldByName("GRAFIA_ALTERNATIVA").AsString().empty());
    EXPECT_TRUE(lidos.emplace(codigo, std::make_pair(nome, uf)).second);
  }
  EXPECT_EQ(lidos.at("3550308").first, "São Paulo");
  EXPECT_EQ(lidos.at("5300108").first, "Brasília");

  // The same list as the IBGE one the resource is made from.
  const fs::path ibge = fs::path(TRELM_SHARED_DIR) / "reference" / "municipios-ibge.tsv";
  TRELM_REQUIRE_SHARED(ibge, "IBGE municipality list");
  std::istringstream tsv(Ler(ibge));
  std::string linha;
  std::getline(tsv, linha);
  size_t n = 0;
  while (std::getline(tsv, linha)) {
    std::vector<std::string> c;
    std::istringstream campos(linha);
    for (std::string campo; std::getline(campos, campo, '\t');) c.push_back(campo);
    ASSERT_EQ(c.size(), 4u) << linha;
    ++n;
    const auto it = lidos.find(c[0]);
    ASSERT_NE(it, lidos.end()) << c[0];
    EXPECT_EQ(it->second, std::make_pair(c[3], c[1])) << c[0];
  }
  EXPECT_EQ(n, lidos.size());
}

TEST(PrimeiraPartida, AGrafiaSemAcentoTiraOsAcentosEPoeMaiusculas) {
  const std::pair<const char*, const char*> casos[] = {
      {"São João d'Aliança", "SAO JOAO D'ALIANCA"},
      {"Açaílândia", "ACAILANDIA"},
      {"ÁÀÂÃÄ éêë íï óôõö úü ç ñ ý ÿ", "AAAAA EEE II OOOO UU C N Y Y"},
      {"Æther Øl ß 𝄞", "ÆTHER ØL ß 𝄞"},
      {"", ""}};
  for (const auto& [nome, esperado] : casos) EXPECT_EQ(app::GrafiaSemAcento(nome), esperado);
}

TEST(ProximaPartida, AbreOMesmoArquivoComAsLinhasDigitadas) {
  BancoDeTeste banco;
  {
    app::TDM1& dm = banco.DM();
    Linha(dm.TbMoto(), {{"CPF", "11144477735"}, {"Nome", "JOSÉ DA SILVA"}});
    Linha(dm.TbDocAnt(), {{"CNPJCPF", kCnpjDocAnt1}});
    Linha(dm.TbDocAnt2(), {{"Serie", "7"}});
    Linha(dm.QuryPFPJ(), {{"CNPJCPF", kCnpjRem}, {"RazaoSocial", "D'ÁVILA TRANSPORTES"}});
    // A row left half typed is dropped with the program, as the grid would drop it.
    dm.TbDup().Append();
    dm.TbDup().FieldByName("nDup").SetText("001");
  }
  struct stat antes {};
  ASSERT_EQ(stat(banco.Arquivo().c_str(), &antes), 0);
  app::TDM1& dm = banco.Reabrir();
  struct stat depois {};
  ASSERT_EQ(stat(banco.Arquivo().c_str(), &depois), 0);
  EXPECT_EQ(depois.st_ino, antes.st_ino);  // the same file, not a new one

  EXPECT_EQ(Linhas(dm.TbMoto()), std::vector<std::string>{"CPF=11144477735|Nome=JOSÉ DA SILVA|"});
  dm.TbDocAnt().First();
  EXPECT_EQ(dm.TbDocAnt().FieldByName("TIPODOC").AsString(), "CNPJ");
  ASSERT_EQ(dm.TbDocAnt2().RecordCount(), 1);
  EXPECT_EQ(dm.TbDocAnt2().FieldByName("CNPJCPF").AsString(), kCnpjDocAnt1);
  EXPECT_EQ(dm.TbDup().RecordCount(), 0);
  dm.QuryPFPJ().First();
  EXPECT_EQ(dm.QuryPFPJ().FieldByName("RazaoSocial").AsString(), "D'ÁVILA TRANSPORTES");
  EXPECT_EQ(AbrirTabela("TABELA_MUNC")->RecordCount(), 5570);  // not filled a second time
}

// A file that cannot serve the module: the engine's error, and the file as it was.
TEST(ProximaPartida, UmArquivoQueNaoServeEhRecusadoESemMudanca) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "TrelmCTe.qor";
  const std::string lixo(8192, 'x');
  testsupport::WriteFile(arquivo, lixo);
  EXPECT_ANY_THROW(app::TDM1 dm(arquivo));
  EXPECT_EQ(Ler(arquivo), lixo);

  // One table missing: refused, and nothing created in the file.
  const std::string outro = pasta / "SemMoto.qor";
  { app::TDM1 dm(outro); }
  {
    qor::TQorSession sessao;
    sessao.SetSessionName("Teste");
    sessao.SetActive(true);
    qor::TQorDatabase banco;
    banco.SetSessionName("Teste");
    banco.SetDatabaseName("Teste");
    banco.SetDatabaseFileName(outro);
    banco.Password = app::kSenhaBanco;
    banco.Open();
    qor::TQorTable moto;
    moto.SetSessionName("Teste");
    moto.SetDatabaseName("Teste");
    moto.SetTableName("Moto");
    moto.DeleteTable();
    banco.Close();
  }
  try {
    app::TDM1 dm(outro);
    ADD_FAILURE() << "opened without Moto";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Moto"), std::string::npos) << e.what();
  }
  {
    qor::TQorSession sessao;
    sessao.SetSessionName("Teste");
    sessao.SetActive(true);
    qor::TQorDatabase banco;
    banco.SetSessionName("Teste");
    banco.SetDatabaseName("Teste");
    banco.SetDatabaseFileName(outro);
    banco.Password = app::kSenhaBanco;
    EXPECT_FALSE(banco.TableExists("Moto"));
    banco.Close();
  }

  // Another password: refused.
  const std::string senha = pasta / "Senha.qor";
  {
    qor::TQorSession sessao;
    sessao.SetSessionName("Teste");
    sessao.SetActive(true);
    qor::TQorDatabase banco;
    banco.SetSessionName("Teste");
    banco.SetDatabaseName("Teste");
    banco.SetDatabaseFileName(senha);
    banco.Password = "outra";
    banco.CreateDatabase();
  }
  const std::string bytes = Ler(senha);
  EXPECT_ANY_THROW(app::TDM1 dm(senha));
  EXPECT_EQ(Ler(senha), bytes);
}

// A file or a folder the workstation may not write: the start is refused naming it and why, and
// the file stays as it was. Before, the engine opened a read-only file read-only, so that every
// row typed was refused with "Cannot modify a read-only dataset", and in a read-only folder the
// first row posted failed the storage ("no change is accepted until the database is closed and
// opened again") without a word of the folder. The data module runs in a process of its own,
// under another user when the test runs as root, whom permissions do not stop.
TEST(ProximaPartida, UmArquivoOuUmaPastaQueNaoPodeSerGravadaEhRecusadaNaPartida) {
  std::vector<std::string> comando = {TRELM_DM1_WORKER};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed under root";
    comando.insert(comando.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  testsupport::ScratchDir pasta;
  if (geteuid() == 0)
    for (fs::path p = pasta.Path().parent_path(); p != p.root_path(); p = p.parent_path())
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "the other user cannot reach " << p;
  fs::permissions(pasta.Path(), fs::perms::all);
  const fs::path dados = pasta.Path() / "Dados";
  const std::string arquivo = (dados / "TrelmCTe.qor").string();
  { app::TDM1 dm(arquivo); }
  const std::string bytes = Ler(arquivo);
  constexpr fs::perms kLeitura =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  constexpr fs::perms kGravacao =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  constexpr fs::perms kEntrada =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const struct {
    const char* caso;
    fs::perms arquivo, pasta;
    const char* recusa;  // the answer's start; nullptr: opens and posts
  } casos[] = {
      {"arquivo", kLeitura, fs::perms::all, "err O banco de dados "},
      {"pasta", kLeitura | kGravacao, kLeitura | kEntrada, "err A pasta "},
      {"gravavel", kLeitura | kGravacao, fs::perms::all, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    fs::permissions(arquivo, c.arquivo);
    fs::permissions(dados, c.pasta);
    testsupport::WorkerProcess estacao(comando);
    const std::string resposta = estacao.Call("abrir " + arquivo);
    if (c.recusa == nullptr) {
      EXPECT_EQ(resposta, "ok");
      EXPECT_EQ(estacao.Ok("pfpj CNPJCPF=33000167000101 RazaoSocial=ALFA"), "");
      EXPECT_EQ(estacao.Ok("pfpjlinhas"), "ALFA");
    } else {
      EXPECT_EQ(resposta.rfind(c.recusa, 0), 0u) << resposta;
      EXPECT_NE(resposta.find(c.caso == std::string("arquivo") ? arquivo : dados.string()),
                std::string::npos)
          << resposta;
      EXPECT_NE(resposta.find("não pode ser gravad"), std::string::npos) << resposta;
      EXPECT_EQ(Ler(arquivo), bytes);
    }
    EXPECT_EQ(estacao.Stop(), 0);
  }
  fs::permissions(dados, fs::perms::owner_all);
}

// A first start killed while it built the file left its half-built copy ("TrelmCTe.qor.novo-<pid>",
// megabytes, with its journal) in the folder for good: every later start made its own and left
// the old one. The starts that find or make the file remove the copies of programs that are gone,
// and leave those of a program still running, which may be building its own.
TEST(ProximaPartida, AsCopiasDeUmaPrimeiraPartidaInterrompidaSaoRemovidas) {
  testsupport::ScratchDir pasta;
  const fs::path dados = pasta.Path() / "Dados";
  const std::string arquivo = (dados / "TrelmCTe.qor").string();
  // The numbers of two processes that have ended.
  std::vector<pid_t> mortos;
  for (int i = 0; i < 2; ++i) {
    const pid_t filho = fork();
    if (filho == 0) _exit(0);
    ASSERT_GT(filho, 0);
    ASSERT_EQ(waitpid(filho, nullptr, 0), filho);
    mortos.push_back(filho);
  }
  const std::string morto = ".novo-" + std::to_string(mortos[0]);
  // A journal whose copy is gone already.
  const std::string diarioSozinho =
      qor::JournalFileName(arquivo + ".novo-" + std::to_string(mortos[1]));
  // The copy of a program still running (this one's parent).
  const std::string vivo = ".novo-" + std::to_string(getppid());
  // The first start makes the file, the second finds it.
  for (const char* partida : {"primeira", "segunda"}) {
    SCOPED_TRACE(partida);
    fs::create_directories(dados);
    for (const std::string& nome :
         {arquivo + morto, qor::JournalFileName(arquivo + morto), arquivo + vivo,
          arquivo + ".novo-x", pasta / "Dados/outro", diarioSozinho})
      testsupport::WriteFile(nome, std::string(4096, 'x'));
    { app::TDM1 dm(arquivo); }
    std::set<std::string> naPasta;
    for (const auto& e : fs::directory_iterator(dados))
      naPasta.insert(e.path().filename().string());
    EXPECT_EQ(naPasta, (std::set<std::string>{"TrelmCTe.qor", "TrelmCTe.qor" + vivo,
                                              "TrelmCTe.qor.novo-x", "outro"}));
  }
}

TEST(ProximaPartida, ACriacaoNaoSubstituiUmArquivoQueOutroProgramaFez) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "Dados/TrelmCTe.qor";
  qor::TQorSession sessao;
  sessao.SetSessionName("Teste");
  sessao.SetActive(true);
  EXPECT_TRUE(app::CriarBancoDeDados(arquivo, sessao));
  const std::string bytes = Ler(arquivo);
  EXPECT_FALSE(app::CriarBancoDeDados(arquivo, sessao));
  EXPECT_EQ(Ler(arquivo), bytes);
}

// The name reached through a link to the database on a shared folder, made by no workstation yet:
// the file is made where the link leads and the link stays. The link was taken for a file made by
// another program, so no database was made and the start failed on a file that was not there.
TEST(PrimeiraPartida, UmLinkParaUmArquivoQueAindaNaoExisteRecebeOArquivo) {
  testsupport::ScratchDir pasta;
  fs::create_directories(pasta.Path() / "Dados");
  const std::string arquivo = pasta / "Dados/TrelmCTe.qor";
  fs::create_symlink("../Rede/Compartilhado.qor", arquivo);
  qor::TQorSession sessao;
  sessao.SetSessionName("Teste");
  sessao.SetActive(true);
  EXPECT_TRUE(app::CriarBancoDeDados(arquivo, sessao));
  EXPECT_TRUE(fs::is_symlink(arquivo));
  const std::string alvo = pasta / "Rede/Compartilhado.qor";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(alvo)));
  const std::string bytes = Ler(alvo);
  EXPECT_FALSE(app::CriarBancoDeDados(arquivo, sessao));
  EXPECT_EQ(Ler(alvo), bytes);
  std::set<std::string> nomes;
  for (const auto& e : fs::recursive_directory_iterator(pasta.Path()))
    nomes.insert(e.path().lexically_relative(pasta.Path()).string());
  EXPECT_EQ(nomes, (std::set<std::string>{"Dados", "Dados/TrelmCTe.qor", "Rede",
                                          "Rede/Compartilhado.qor"}));
}

TEST(RegistroPFPJ, AConsultaEhVivaEOrdenadaPelaRazaoSocialComVinteCampos) {
  BancoDeTeste banco;
  app::TDM1& dm = banco.DM();
  qor::TQorQuery& q = dm.QuryPFPJ();
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(q.RequestLive());
  EXPECT_FALSE(q.ReadOnly());
  EXPECT_EQ(q.SQL().Text(), "SELECT * FROM CADPFPJ\r\nORDER BY RazaoSocial\r\n");
  EXPECT_EQ(q.FieldCount(), 20);
  for (const app::TColunaBanco& c : app::TabelaCadPFPJ().colunas) {
    db::TField* campo = dm.CampoPFPJ(c.nome);
    ASSERT_NE(campo, nullptr) << c.nome;
    EXPECT_EQ(campo->Name(), std::string("QuryPFPJ") + c.nome);
    EXPECT_EQ(campo->DataSet(), &q);
    EXPECT_EQ(campo->Size(), c.tamanho) << c.nome;
  }
  EXPECT_EQ(dm.DSCadPFPJ().DataSet(), &q);
  for (const char* nome : {"ZETA LOG", "ALFA CARGAS", "beta express"})
    Linha(q, {{"CNPJCPF", kCnpjRem}, {"RazaoSocial", nome}, {"Isento", "N"}});
  // Posted rows are in CADPFPJ; the query run again lists them by name.
  auto cad = AbrirTabela("CADPFPJ");
  EXPECT_EQ(cad->RecordCount(), 3);
  q.Close();
  q.Open();
  std::vector<std::string> nomes;
  for (q.First(); !q.Eof(); q.Next()) nomes.push_back(q.FieldByName("RazaoSocial").AsString());
  EXPECT_EQ(nomes, (std::vector<std::string>{"ALFA CARGAS", "beta express", "ZETA LOG"}));
}

}  // namespace
}  // namespace formulario

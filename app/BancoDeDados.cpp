#include "app/BancoDeDados.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/Caminhos.h"
#include "app/Municipios.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr qor::TQorAdvancedFieldType T = qor::aftString;
constexpr qor::TQorAdvancedFieldType I = qor::aftInteger;
constexpr qor::TQorAdvancedFieldType D = qor::aftDouble;  // decimal: amounts and quantities
constexpr qor::TQorAdvancedFieldType Dt = qor::aftDate;

// The database component that builds a new file: a name of its own, so that it never meets the
// data module's.
constexpr const char* kNomeBancoNovo = "DBTrelmCteNovo";

void Remover(const std::string& arquivo) {
  std::error_code ec;
  fs::remove(arquivo, ec);
  fs::remove(qor::JournalFileName(arquivo), ec);
}

// The copies that starts killed while they built the file left beside it ("<arquivo>.novo-<pid>"
// and its journal), once the file is in place: a program that is gone never finishes its copy,
// and one still running gives its copy up when it finds the file there.
void RemoverCopiasAbandonadas(const std::string& arquivo) {
  std::error_code ec;
  const fs::path caminho(arquivo);
  const std::string prefixo = caminho.filename().string() + ".novo-";
  fs::path pasta = caminho.parent_path();
  if (pasta.empty()) pasta = ".";
  // A journal left alone is found by its own name.
  const std::string sufixoDoDiario = qor::JournalFileName("x").substr(1);
  std::vector<std::string> copias;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.compare(0, prefixo.size(), prefixo) != 0) continue;
    const size_t fimDoNumero = nome.find_first_not_of("0123456789", prefixo.size());
    const std::string numero = nome.substr(prefixo.size(), fimDoNumero - prefixo.size());
    const std::string resto = fimDoNumero == std::string::npos ? "" : nome.substr(fimDoNumero);
    if (numero.empty() || numero.size() > 9 || (!resto.empty() && resto != sufixoDoDiario))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(numero));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    copias.push_back((pasta / (prefixo + numero)).string());
  }
  for (const std::string& copia : copias) Remover(copia);
}

// Makes the tables in the open database and fills TABELA_MUNC.
void CriarTabelas(qor::TQorSession& sessao) {
  std::vector<const TTabelaBanco*> todas;
  for (const TTabelaBanco& t : TabelasDoDocumento()) todas.push_back(&t);
  todas.push_back(&TabelaCadPFPJ());
  todas.push_back(&TabelaMunicipios());
  for (const TTabelaBanco* definicao : todas) {
    qor::TQorTable tabela;
    tabela.SetSessionName(sessao.SessionName());
    tabela.SetDatabaseName(kNomeBancoNovo);
    tabela.SetTableName(definicao->nome);
    DefinirTabela(tabela, *definicao);
    tabela.CreateTable();
  }
  qor::TQorTable municipios;
  municipios.SetSessionName(sessao.SessionName());
  municipios.SetDatabaseName(kNomeBancoNovo);
  municipios.SetTableName(TabelaMunicipios().nome);
  municipios.Open();
  const TResultadoImportacao r = ImportarMunicipios(municipios, ListaDeMunicipios());
  if (!r.Importou())  // the list is the program's own: a refusal is a fault of the build
    throw rtl::Exception("A lista de municípios embutida foi recusada: " + r.recusas.front());
  municipios.Close();
}

}  // namespace

std::string ArquivoDoBanco() {
  return NaPastaDeDados(kArquivoBanco);
}

const std::vector<TTabelaBanco>& TabelasDoDocumento() {
  // A code column is as wide as its code, so that a grid's pick-list entry ("01-KG") is stored
  // as its code ("01"). DocAnt2 follows DocAnt by CNPJCPF through its index.
  static const std::vector<TTabelaBanco> tabelas = {
      {"InfCargaCTe", {{"CodUnidMed", T, 2}, {"TipoMedida", T, 20}, {"Qtde", D, 0}}, {}},
      {"InfNF",
       {{"nRoma", T, 20},
        {"nPed", T, 20},
        {"mod", T, 2},
        {"Serie", T, 3},
        {"nDoc", T, 20},
        {"dEmi", Dt, 0},
        {"vBC", D, 0},
        {"vIcms", D, 0},
        {"vBCST", D, 0},
        {"vST", D, 0},
        {"vProd", D, 0},
        {"vNF", D, 0},
        {"nCFOP", I, 0},
        {"nPeso", D, 0},
        {"PIN", T, 9},
        {"dPrev", Dt, 0}},
       {}},
      {"InfNFe", {{"Chave", T, 44}, {"PIN", T, 9}, {"dPrev", Dt, 0}}, {}},
      {"InfOutros",
       {{"tpDoc", T, 2},
        {"DescOutros", T, 100},
        {"nDoc", T, 20},
        {"dEmi", Dt, 0},
        {"VDocFisc", D, 0},
        {"dPrev", Dt, 0}},
       {}},
      {"DocAnt",
       {{"CNPJCPF", T, 20}, {"TIPODOC", T, 4}, {"IE", T, 20}, {"UF", T, 2}, {"RazaoSocial", T, 60}},
       {}},
      {"DocAnt2",
       {{"CNPJCPF", T, 20},
        {"Chave", T, 44},
        {"TipoDoc", T, 2},
        {"Serie", T, 3},
        {"SubSerie", T, 2},
        {"NumrDoc", I, 0},
        {"DtEmissao", Dt, 0}},
       {{"IdxDocAnt2CNPJCPF", "CNPJCPF", 0}}},
      {"SeguroCarga",
       {{"Resp", T, 1},
        {"Seguradora", T, 30},
        {"Apolice", T, 20},
        {"Averbacao", T, 20},
        {"VlrCarga", D, 0}},
       {}},
      {"ProdPerig",
       {{"nONU", T, 4},
        {"xNomeAE", T, 150},
        {"xClaRisco", T, 40},
        {"grEmb", T, 6},
        {"qTotProd", T, 20},
        {"qVolTipo", T, 60},
        {"PontoFulgor", T, 6}},
       {}},
      {"VeicNovos",
       {{"Chassi", T, 17},
        {"cCor", T, 4},
        {"xCor", T, 40},
        {"cMod", T, 6},
        {"vUnit", D, 0},
        {"vFrete", D, 0}},
       {}},
      {"Dup", {{"nDup", T, 60}, {"dVenc", Dt, 0}, {"vDup", D, 0}}, {}},
      {"Moto", {{"CPF", T, 11}, {"Nome", T, 60}}, {}},
  };
  return tabelas;
}

const TTabelaBanco& TabelaCadPFPJ() {
  // Ordered by name for the registry query and its search form.
  static const TTabelaBanco tabela = {
      "CADPFPJ",
      {{"CNPJCPF", T, 20},  {"TipoDoc", T, 4},      {"IE", T, 20},           {"Isento", T, 1},
       {"Suframa", T, 9},   {"RazaoSocial", T, 60}, {"NomeFantasia", T, 60}, {"Logradouro", T, 60},
       {"Numero", T, 60},   {"Complemento", T, 60}, {"Bairro", T, 60},       {"Cep", T, 8},
       {"Telefone", T, 14}, {"Celular", T, 14},     {"Pais", T, 60},         {"cPais", T, 4},
       {"UF", T, 2},        {"Municipio", T, 60},   {"cMunicipio", T, 7},    {"Email", T, 120}},
      {{"IdxCadPFPJRazaoSocial", "RazaoSocial", 0}}};
  return tabela;
}

const TTabelaBanco& TabelaMunicipios() {
  // One row per code; the search lists by alternative spelling, then name.
  static const TTabelaBanco tabela = {"TABELA_MUNC",
                                      {{"CODMUNCIBGE", T, kTamanhoCodigoMunicipio},
                                       {"MUNC", T, kTamanhoNomeMunicipio},
                                       {"GRAFIA_ALTERNATIVA", T, kTamanhoNomeMunicipio},
                                       {"GRAFIA_SEM_ACENTO", T, kTamanhoNomeMunicipio},
                                       {"CODUF", T, kTamanhoCodigoUF}},
                                      {{"PkTabelaMunc", "CODMUNCIBGE", db::ixPrimary},
                                       {"IdxTabelaMuncGrafiaMunc", "GRAFIA_ALTERNATIVA;MUNC", 0}}};
  return tabela;
}

void DefinirTabela(qor::TQorTable& tabela, const TTabelaBanco& definicao) {
  tabela.AdvFieldDefs().Clear();
  tabela.AdvIndexDefs().Clear();
  for (const TColunaBanco& c : definicao.colunas)
    tabela.AdvFieldDefs().Add(c.nome, c.tipo, c.tamanho);
  for (const TIndiceBanco& i : definicao.indices)
    tabela.AdvIndexDefs().Add(i.nome, i.campos, i.opcoes);
}

bool CriarBancoDeDados(const std::string& nome, qor::TQorSession& sessao) {
  // A link under the name (to the database on a shared folder) has the file made where it leads,
  // beside which the copy is built: the link stays, and every workstation reaching the file
  // through it opens the one made.
  const std::string arquivo = files::NomeAtravesDosLinks(nome);
  if (arquivo.empty())
    throw rtl::EInOutError("Não foi possível criar o banco de dados " + nome + ": " +
                           std::strerror(errno));
  std::error_code ec;
  if (fs::exists(arquivo, ec)) {
    RemoverCopiasAbandonadas(arquivo);
    return false;
  }
  const fs::path pasta = fs::path(arquivo).parent_path();
  files::CriarPasta(pasta.string());
  // Built under a name of this process, then linked to the real name, which fails when the
  // name is taken: a second program starting at the same time keeps the first one's file.
  const std::string novo = arquivo + ".novo-" + std::to_string(getpid());
  Remover(novo);
  {
    qor::TQorDatabase banco(&sessao);
    banco.SetDatabaseName(kNomeBancoNovo);
    banco.SetSessionName(sessao.SessionName());
    banco.SetDatabaseFileName(novo);
    banco.Password = kSenhaBanco;
    banco.MultiUser = false;
    banco.Exclusive = true;
    try {
      banco.CreateDatabase();
      banco.Open();
      CriarTabelas(sessao);
      banco.Close();
    } catch (...) {
      try {
        banco.Close();
      } catch (...) {  // the file goes anyway
      }
      Remover(novo);
      throw;
    }
  }
  const bool ligado = link(novo.c_str(), arquivo.c_str()) == 0;
  const int erro = errno;
  if (!ligado && erro != EEXIST) {
    // A file system without hard links: a plain rename, guarded by the check above.
    if (!fs::exists(arquivo, ec) && rename(novo.c_str(), arquivo.c_str()) == 0) {
      RemoverCopiasAbandonadas(arquivo);
      return true;
    }
  }
  Remover(novo);
  if (!ligado && erro != EEXIST && !fs::exists(arquivo, ec))
    throw rtl::EInOutError("Não foi possível criar o banco de dados " + arquivo + ": " +
                           std::strerror(erro));
  RemoverCopiasAbandonadas(arquivo);
  return ligado;
}

}  // namespace app

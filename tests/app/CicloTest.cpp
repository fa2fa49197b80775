// The workstation's cycle from end to end, against SQLite on the same rows.
//
// An SQL script (tests/app/ciclo/TabelasDaEstacao.sql) makes the workstation's thirteen tables
// in a new enciphered multi-user database file, and the program's own import fills TABELA_MUNC
// with a third of the built-in municipality list; the same script and list go into SQLite. Two
// filler programs (ciclo_preenchedor), each a data module of its own, type their seeded rows
// (tests/app/CicloDados.h) into the file through the tables and the registry query, one round
// (a row of each table) per transaction, while this program, a third workstation, runs the two
// search forms over and over. One filler, chosen by the seed, is killed (SIGKILL) a seeded moment
// after a seeded commit and started again.
//
// The rule for the killed filler: the file keeps exactly the batches whose commit had finished,
// so the restarted filler finds its units up to its last commit (the last one it reported, or
// the next one when the kill came between the commit and its report) and types the rest again;
// the rows expected at the end are therefore every unit of both fillers, each once, less what
// this workstation deletes (below). SQLite gets
// those rows as the data module stores them (untouched numeric cells 0, a new DocAnt row's
// TIPODOC "CNPJ", a DocAnt2 row's CNPJCPF from its DocAnt row).
//
// While the fillers type, the municipality searches equal SQLite's and every registry search
// lists, in its order, only rows that match it, each a whole row that SQLite has, once; and
// this workstation edits registry rows in the search form's grid and deletes issuers of
// previous documents (with their DocAnt2 rows) of the filler that is not killed, as SQLite does.
// Afterwards every table equals SQLite's as a multiset of rows, and every search equals SQLite's
// query in its order and its rows; then the file is compacted, and all of it holds again, with
// the file still enciphered and a filler opening it beside this workstation finding its units.
// Texts order by the engine's own comparison on the SQLite side, and Upper there is Qt's
// upper-casing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/BancoDeDados.h"
#include "app/CadPJPF.h"
#include "app/Caminhos.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "app/Municipios.h"
#include "app/PesqMun.h"
#include "engine/core/QorVariant.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Keyboard.h"
#include "tests/app/CicloDados.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace ciclo {
namespace {

namespace fs = std::filesystem;
using Linhas = std::vector<std::string>;

// The seed of the rows, of the filler killed and of the moment; TRELM_CICLO_SEMENTE gives another.
const uint64_t kSemente = [] {
  const char* s = std::getenv("TRELM_CICLO_SEMENTE");
  return s != nullptr && *s != '\0' ? std::strtoull(s, nullptr, 10) : uint64_t{20261213};
}();
constexpr int kUnidades = 20 * kUnidadesPorRodada;  // per filler
// One round (a row of each table) per transaction: both fillers take the tables' locks in the
// same order, so neither waits for a lock the other holds while it waits for one of its own.
constexpr int kLote = kUnidadesPorRodada;

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The script's statements, without their comment lines.
std::vector<std::string> Comandos(const std::string& script) {
  std::vector<std::string> out;
  std::string atual;
  std::istringstream in(script);
  for (std::string linha; std::getline(in, linha);) {
    if (linha.rfind("--", 0) == 0) continue;
    for (char c : linha) {
      if (c == ';') {
        out.push_back(atual);
        atual.clear();
      } else {
        atual += c;
      }
    }
    atual += '\n';
  }
  if (atual.find_first_not_of(" \n") != std::string::npos) out.push_back(atual);
  return out;
}

std::string Formatar(const char* formato, double v) {
  char b[64];
  std::snprintf(b, sizeof b, formato, v);
  return b;
}

// One cell of the engine as the comparison writes it.
std::string Texto(const db::TField& f) {
  if (f.IsNull()) return "<null>";
  switch (f.DataType()) {
    case db::ftDate:
    case db::ftDateTime: {
      int a = 0, m = 0, d = 0;
      rtl::DecodeDate(f.AsDateTime(), a, m, d);
      char b[16];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", a, m, d);
      return b;
    }
    case db::ftFloat:
    case db::ftCurrency:
    case db::ftBCD:
      return Formatar("%.2f", f.AsFloat());
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftWord:
    case db::ftLargeint:
    case db::ftAutoInc:
      return std::to_string(f.AsLargeInt());
    default:
      return f.AsString();
  }
}

// The current row of a dataset, "NAME=value|..." with the names upper-cased.
std::string LinhaAtual(db::TDataSet& ds) {
  std::string linha;
  for (int i = 0; i < ds.FieldCount(); ++i)
    linha += rtl::AnsiUpperCase(ds.Fields(i).FieldName()) + "=" + Texto(ds.Fields(i)) + "|";
  return linha;
}

// A search's answer: the sort keys in the order given, and the rows as a multiset.
struct Resultado {
  Linhas chaves;
  Linhas linhas;
  bool operator==(const Resultado&) const = default;
};

Resultado LerResultado(db::TDataSet& ds, const std::vector<std::string>& colunasDaOrdem) {
  Resultado r;
  if (!ds.Active()) return r;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string chave;
    for (const std::string& c : colunasDaOrdem) chave += Texto(ds.FieldByName(c)) + "|";
    r.chaves.push_back(chave);
    r.linhas.push_back(LinhaAtual(ds));
  }
  std::sort(r.linhas.begin(), r.linhas.end());
  ds.First();
  return r;
}

// -1, 0 or 1 as the engine orders the two texts (an empty one first).
int CompararComoOMotor(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
  qor::TQorVariant x, y;
  x.SetAsAnsiString(rtl::Utf8ToCp1252(a));
  y.SetAsAnsiString(rtl::Utf8ToCp1252(b));
  const qor::TQorCompareResult c = x.Compare(y, false, false, false);
  return c == qor::cmprEqual ? 0 : c == qor::cmprLower ? -1 : 1;
}

// SQLite in memory, texts ordered by the engine's comparison (collation ENGINE), Upper by Qt,
// LIKE case-sensitive as the engine's.
class Sqlite {
 public:
  Sqlite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite3_create_collation(db_, "ENGINE", SQLITE_UTF8, nullptr, &CompararComoOMotor);
    sqlite3_create_function(db_, "upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            &Maiusculas, nullptr, nullptr);
    Executar("PRAGMA case_sensitive_like = ON");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Executar(const std::string& sql) {
    char* erro = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
      const std::string texto = erro ? erro : "?";
      sqlite3_free(erro);
      throw std::runtime_error("SQLite: " + texto + " em " + sql);
    }
  }

  // One row; an empty text is stored as NULL, as the engine stores it.
  void Incluir(const std::string& tabela, const std::vector<std::pair<std::string, Valor>>& cols) {
    std::string nomes, marcas;
    for (const auto& c : cols) {
      nomes += (nomes.empty() ? "[" : ", [") + c.first + "]";
      marcas += marcas.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* st =
        Preparar("INSERT INTO " + tabela + " (" + nomes + ") VALUES (" + marcas + ")");
    for (size_t i = 0; i < cols.size(); ++i) {
      const Valor& v = cols[i].second;
      const int k = static_cast<int>(i) + 1;
      switch (v.tipo) {
        case Valor::Nulo:
          sqlite3_bind_null(st, k);
          break;
        case Valor::Texto:
          if (v.texto.empty())
            sqlite3_bind_null(st, k);
          else
            sqlite3_bind_text(st, k, v.texto.c_str(), -1, SQLITE_TRANSIENT);
          break;
        case Valor::Inteiro:
          sqlite3_bind_int64(st, k, v.inteiro);
          break;
        case Valor::Decimal:
          sqlite3_bind_double(st, k, v.ComoDouble());
          break;
        case Valor::Data: {
          char b[16];
          std::snprintf(b, sizeof b, "%04d-%02d-%02d", v.ano, v.mes, v.dia);
          sqlite3_bind_text(st, k, b, -1, SQLITE_TRANSIENT);
          break;
        }
      }
    }
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

  // A statement with text parameters; the rows it changed.
  int Alterar(const std::string& sql, const std::vector<std::string>& parametros) {
    sqlite3_stmt* st = Preparar(sql);
    for (size_t i = 0; i < parametros.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i) + 1, parametros[i].c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    return sqlite3_changes(db_);
  }

  Resultado Consultar(const std::string& sql, const std::vector<std::string>& parametros,
                      const std::vector<std::string>& colunasDaOrdem) {
    sqlite3_stmt* st = Preparar(sql);
    for (size_t i = 0; i < parametros.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i) + 1, parametros[i].c_str(), -1, SQLITE_TRANSIENT);
    Resultado r;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::map<std::string, std::string> celulas;
      std::string linha;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const std::string nome = rtl::AnsiUpperCase(sqlite3_column_name(st, i));
        std::string v;
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            v = "<null>";
            break;
          case SQLITE_INTEGER:
            v = std::to_string(sqlite3_column_int64(st, i));
            break;
          case SQLITE_FLOAT:
            v = Formatar("%.2f", sqlite3_column_double(st, i));
            break;
          default:
            v = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
        celulas[nome] = v;
        linha += nome + "=" + v + "|";
      }
      std::string chave;
      for (const std::string& c : colunasDaOrdem) chave += celulas[rtl::AnsiUpperCase(c)] + "|";
      r.chaves.push_back(chave);
      r.linhas.push_back(linha);
    }
    sqlite3_finalize(st);
    std::sort(r.linhas.begin(), r.linhas.end());
    return r;
  }

 private:
  sqlite3_stmt* Preparar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error("SQLite: " + std::string(sqlite3_errmsg(db_)) + " em " + sql);
    return st;
  }
  static int CompararComoOMotor(void*, int n1, const void* s1, int n2, const void* s2) {
    return ciclo::CompararComoOMotor(std::string(static_cast<const char*>(s1), size_t(n1)),
                                     std::string(static_cast<const char*>(s2), size_t(n2)));
  }
  static void Maiusculas(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    const QByteArray u =
        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(args[0])))
            .toUpper()
            .toUtf8();
    sqlite3_result_text(ctx, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_ = nullptr;
};

// A third of the built-in municipality list (its header and every third line), which keeps the
// searches' answers varied at a third of the work.
std::string ListaDoCiclo() {
  std::istringstream in{std::string(app::ListaDeMunicipios())};
  std::string out, linha;
  for (int i = 0; std::getline(in, linha); ++i)
    if (i % 3 == 0) out += linha + "\n";
  return out;
}

// The definitions the program itself makes its tables with, by name.
const app::TTabelaBanco& Definicao(const std::string& nome) {
  for (const app::TTabelaBanco& t : app::TabelasDoDocumento())
    if (nome == t.nome) return t;
  if (nome == app::TabelaCadPFPJ().nome) return app::TabelaCadPFPJ();
  return app::TabelaMunicipios();
}

std::vector<std::string> NomesDasTabelas() {
  std::vector<std::string> n = app::TDM1::NomesDasTabelas();
  n.emplace_back("CADPFPJ");
  n.emplace_back("TABELA_MUNC");
  return n;
}

// A unit as the data module stores it: every column of its table, numeric cells it left
// untouched 0, TIPODOC of a new DocAnt row "CNPJ", CNPJCPF of a DocAnt2 row its DocAnt row's.
std::vector<std::pair<std::string, Valor>> ComoGravada(const Unidade& u) {
  std::vector<std::pair<std::string, Valor>> out;
  for (const app::TColunaBanco& c : Definicao(u.tabela).colunas) {
    Valor v;
    if (c.tipo == qor::aftInteger) v = Valor::I(0);
    if (c.tipo == qor::aftDouble) v = Valor::Centavos(0);
    if (u.tabela == "DocAnt" && std::string(c.nome) == "TIPODOC") v = Valor::T("CNPJ");
    if (u.tabela == "DocAnt2" && std::string(c.nome) == "CNPJCPF") v = Valor::T(u.mestre);
    for (const Coluna& dado : u.colunas)
      if (dado.nome == c.nome && dado.valor.tipo != Valor::Nulo) v = dado.valor;
    out.emplace_back(c.nome, v);
  }
  return out;
}

struct BuscaMunicipio {
  const char* codigo;
  const char* descricao;
};
// Lower case with an accent, a code prefix, a quote, a cedilla in capitals, both edits (the
// description wins), nothing found.
const BuscaMunicipio kBuscasMunicipio[] = {{"", "são paulo"}, {"35", ""},         {"", "d'o"},
                                           {"", "ÇA"},        {"2927", "lvador"}, {"", "zzz"}};

struct BuscaPessoa {
  const char* edit;  // nullptr: the whole registry
  const char* coluna;
  const char* texto;
};
const BuscaPessoa kBuscasPessoa[] = {{nullptr, nullptr, ""},
                                     {"EdtCNPJCPF", "CNPJCPF", "0001"},
                                     {"EdtIE", "IE", "ISENTO"},
                                     {"EdtRazaoSocial", "RazaoSocial", "Ltda"},
                                     {"EdtRazaoSocial", "RazaoSocial", "d'Á"},
                                     {"EdtRazaoSocial", "RazaoSocial", "ana"}};

const std::vector<std::string> kOrdemMunicipios = {"GRAFIA_ALTERNATIVA", "MUNC"};
const std::vector<std::string> kOrdemPessoas = {"RazaoSocial"};

class Ciclo : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(pasta_.Path().string());
    rtl::DefinirPastaDeDados((pasta_.Path() / "dados/").string());
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    tecladoAnterior_ = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(false));
    arquivo_ = pasta_ / "Dados/TrelmCTe.qor";
    fs::create_directories(pasta_.Path() / "Dados");
  }
  void TearDown() override {
    FecharEstacao();
    principal_.reset();
    widgets::SetKeyboard(std::move(tecladoAnterior_));
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  // The file by the script, in a database component of its own, multi-user and enciphered with
  // the workstation's password; TABELA_MUNC by the program's import of its built-in list.
  void CriarPeloScript(const std::string& script) {
    qor::TQorDatabase banco;
    banco.SetDatabaseName("DBCicloScript");
    banco.SetDatabaseFileName(arquivo_);
    banco.Password = app::kSenhaBanco;
    banco.MultiUser = true;
    banco.CreateDatabase();
    banco.Open();
    for (const std::string& comando : Comandos(script)) {
      qor::TQorQuery q;
      q.SetDatabaseName("DBCicloScript");
      q.SetSQL(comando);
      q.ExecSQL();
    }
    qor::TQorTable municipios;
    municipios.SetDatabaseName("DBCicloScript");
    municipios.SetTableName("TABELA_MUNC");
    municipios.Open();
    const app::TResultadoImportacao r = app::ImportarMunicipios(municipios, ListaDoCiclo());
    EXPECT_TRUE(r.Importou());
    EXPECT_EQ(r.incluidos, 1856);
    municipios.Close();
    banco.Close();
  }

  void CarregarSqlite(const std::string& script) {
    sqlite_.Executar(script);
    std::vector<std::string> recusas;
    sqlite_.Executar("BEGIN");
    for (const app::TMunicipio& m : app::LerMunicipios(ListaDoCiclo(), recusas))
      sqlite_.Incluir("TABELA_MUNC", {{"CODMUNCIBGE", Valor::T(m.CODMUNCIBGE)},
                                      {"MUNC", Valor::T(m.MUNC)},
                                      {"GRAFIA_ALTERNATIVA", Valor::T(m.GRAFIA_ALTERNATIVA)},
                                      {"GRAFIA_SEM_ACENTO", Valor::T(m.GRAFIA_SEM_ACENTO)},
                                      {"CODUF", Valor::T(m.CODUF)}});
    for (int p = 1; p <= 2; ++p)
      for (int n = 0; n < kUnidades; ++n) {
        const Unidade u = GerarUnidade(kSemente, p, n);
        sqlite_.Incluir(u.tabela, ComoGravada(u));
      }
    sqlite_.Executar("COMMIT");
    EXPECT_TRUE(recusas.empty());
  }

  // This program as a workstation: its data module, the main window and the two search forms.
  void AbrirEstacao() {
    dm_ = std::make_unique<app::TDM1>(arquivo_);
    app::DM1 = dm_.get();
    if (!principal_) principal_ = std::make_unique<app::TFrm_TrelmCTe>();
    pesqMun_ = std::make_unique<app::TPesqMunicipios>(*principal_);
    pesqCad_ = std::make_unique<app::TPesqCadPJPF>(*principal_, dm_->QuryPFPJ(), dm_->DSCadPFPJ());
  }
  void FecharEstacao() {
    pesqCad_.reset();
    pesqMun_.reset();
    app::DM1 = nullptr;
    dm_.reset();
  }

  Resultado BuscarMunicipio(const BuscaMunicipio& b) {
    pesqMun_->EdtCodigo()->setText(QString::fromUtf8(b.codigo));
    pesqMun_->EdtDescricao()->setText(QString::fromUtf8(b.descricao));
    pesqMun_->findChild<QPushButton*>("BttnPesquisar")->click();
    return LerResultado(pesqMun_->IBQuryMunicipios(), kOrdemMunicipios);
  }
  Resultado MunicipioNoSqlite(const BuscaMunicipio& b) {
    const bool porDescricao = *b.descricao != '\0';
    return sqlite_.Consultar(std::string("SELECT * FROM TABELA_MUNC WHERE UPPER(") +
                                 (porDescricao ? "MUNC" : "CODMUNCIBGE") +
                                 ") LIKE UPPER(?) ORDER BY GRAFIA_ALTERNATIVA COLLATE ENGINE, "
                                 "MUNC COLLATE ENGINE",
                             {std::string("%") + (porDescricao ? b.descricao : b.codigo) + "%"},
                             kOrdemMunicipios);
  }
  Resultado BuscarPessoa(const BuscaPessoa& b) {
    pesqCad_->EdtCNPJCPF()->clear();
    pesqCad_->EdtIE()->clear();
    pesqCad_->EdtRazaoSocial()->clear();
    if (b.edit != nullptr)
      pesqCad_->findChild<QLineEdit*>(b.edit)->setText(QString::fromUtf8(b.texto));
    const size_t mostradas = dialogos_->Shown.size();
    pesqCad_->findChild<QPushButton*>("BttnPesquisar")->click();
    // A search that failed said why in a message box: that is the fault to report.
    for (size_t i = mostradas; i < dialogos_->Shown.size(); ++i)
      ADD_FAILURE() << "the search showed: " << dialogos_->Shown[i].text;
    return LerResultado(dm_->QuryPFPJ(), kOrdemPessoas);
  }
  Resultado PessoaNoSqlite(const BuscaPessoa& b) {
    if (b.edit == nullptr)
      return sqlite_.Consultar("SELECT * FROM CADPFPJ ORDER BY RazaoSocial COLLATE ENGINE", {},
                               kOrdemPessoas);
    return sqlite_.Consultar(std::string("SELECT * FROM CADPFPJ WHERE ") + b.coluna +
                                 " LIKE ? ORDER BY RazaoSocial COLLATE ENGINE",
                             {std::string("%") + b.texto + "%"}, kOrdemPessoas);
  }

  // Every table equal to SQLite's as a multiset of rows, read through table components of the
  // data module's database (DocAnt2 whole, not through its master link).
  void CompararTabelas() {
    for (const std::string& nome : NomesDasTabelas()) {
      SCOPED_TRACE(nome);
      qor::TQorTable t;
      t.SetSessionName(app::kNomeSessao);
      t.SetDatabaseName(app::kNomeBanco);
      t.SetTableName(nome);
      t.Open();
      Linhas motor;
      for (t.First(); !t.Eof(); t.Next()) motor.push_back(LinhaAtual(t));
      t.Close();
      std::sort(motor.begin(), motor.end());
      const Linhas esperado = sqlite_.Consultar("SELECT * FROM " + nome, {}, {}).linhas;
      EXPECT_EQ(motor.size(), esperado.size());
      EXPECT_TRUE(motor == esperado) << Diferenca(motor, esperado);
    }
  }

  // Every search of both forms equal to SQLite's, and OK copying the first row found.
  void CompararPesquisas() {
    for (const BuscaMunicipio& b : kBuscasMunicipio) {
      SCOPED_TRACE(std::string("municipio ") + b.codigo + "/" + b.descricao);
      const Resultado esperado = MunicipioNoSqlite(b);
      const Resultado achado = BuscarMunicipio(b);
      EXPECT_EQ(achado.chaves, esperado.chaves);
      EXPECT_TRUE(achado.linhas == esperado.linhas) << Diferenca(achado.linhas, esperado.linhas);
      if (!esperado.linhas.empty()) {
        pesqMun_->findChild<QPushButton*>("BttnOK")->click();
        EXPECT_EQ(principal_->VG_Mun_Descricao + "|",
                  esperado.chaves.front().substr(esperado.chaves.front().find('|') + 1));
      }
    }
    for (const BuscaPessoa& b : kBuscasPessoa) {
      SCOPED_TRACE(std::string("pessoa ") + (b.coluna ? b.coluna : "-") + " " + b.texto);
      const Resultado esperado = PessoaNoSqlite(b);
      const Resultado achado = BuscarPessoa(b);
      EXPECT_EQ(achado.chaves, esperado.chaves);
      EXPECT_TRUE(achado.linhas == esperado.linhas) << Diferenca(achado.linhas, esperado.linhas);
      if (!esperado.linhas.empty()) {
        pesqCad_->VG_TipoPesquisa = "DESTINATARIO";
        pesqCad_->findChild<QPushButton*>("BttnOK")->click();
        EXPECT_EQ(principal_->Controle<QLineEdit>("EdtDestRazSoc")->text().toStdString() + "|",
                  esperado.chaves.front());
      }
    }
  }

  // While the fillers type: the municipalities as SQLite has them (the table does not change);
  // each registry search in its order, lists only rows that match it, and each row whole and
  // once, as SQLite has it at the end. (The registry query is live: a row that another
  // workstation commits while the result is read shows or not depending on where it sorts, so
  // no snapshot of a moment is asked for.)
  void PesquisarDuranteOPreenchimento() {
    for (const BuscaMunicipio& b : {kBuscasMunicipio[0], kBuscasMunicipio[2]}) {
      const Resultado achado = BuscarMunicipio(b);
      EXPECT_TRUE(achado == MunicipioNoSqlite(b)) << b.descricao;
    }
    if (registroFinal_.empty()) LerRegistroFinal();
    for (const BuscaPessoa& b : kBuscasPessoa) {
      BuscarPessoa(b);
      qor::TQorQuery& q = dm_->QuryPFPJ();
      std::set<std::string> vistas;
      std::string anterior;
      for (q.First(); !q.Eof(); q.Next()) {
        const std::string linha = LinhaAtual(q);
        const std::string razao = q.FieldByName("RazaoSocial").AsString();
        if (b.coluna != nullptr) {
          EXPECT_NE(q.FieldByName(b.coluna).AsString().find(b.texto), std::string::npos)
              << b.coluna << " " << b.texto << ": " << linha;
        }
        EXPECT_TRUE(registroFinal_.count(linha)) << linha;
        EXPECT_TRUE(vistas.insert(razao).second) << "twice: " << razao;
        EXPECT_LE(CompararComoOMotor(anterior, razao), 0) << anterior << " before " << razao;
        anterior = razao;
      }
    }
    ++rodadasDePesquisa_;
  }

  void LerRegistroFinal() {
    registroFinal_.clear();
    for (const std::string& l : PessoaNoSqlite(kBuscasPessoa[0]).linhas) registroFinal_.insert(l);
  }

  // While the fillers type, this workstation changes rows of the filler that is not killed
  // (whose units are never counted again): it edits a registry row in the search form's grid
  // (the live query) and deletes an issuer of previous documents, whose DocAnt2 rows the data
  // module deletes first. SQLite makes the same changes.
  void AlterarDuranteOPreenchimento(int p, int rodadasGravadas) {
    BuscarPessoa(kBuscasPessoa[0]);
    qor::TQorQuery& q = dm_->QuryPFPJ();
    const std::string marca = " P" + std::to_string(p) + "-";
    for (q.First(); !q.Eof(); q.Next()) {
      const std::string razao = q.FieldByName("RazaoSocial").AsString();
      const std::string email = q.FieldByName("Email").AsString();
      if (razao.find(marca) == std::string::npos || email.rfind("editado", 0) == 0) continue;
      const std::string novo = "editado" + std::to_string(alteracoes_) + "@exemplo.com.br";
      q.Edit();
      q.FieldByName("Email").SetAsString(novo);
      q.Post();
      EXPECT_EQ(
          sqlite_.Alterar("UPDATE CADPFPJ SET Email = ? WHERE RazaoSocial = ?", {novo, razao}), 1);
      LerRegistroFinal();
      break;
    }
    // The issuer of every other round, once its round is committed.
    const int rodada = 2 * emitentesApagados_;
    if (rodada < rodadasGravadas) {
      const std::string cnpj = detalhe::CnpjDocAnt(kSemente, p, rodada);
      app::TDM1& dm = *dm_;
      EXPECT_TRUE(dm.TbDocAnt().Locate("CNPJCPF", rtl::Variant(cnpj), 0)) << cnpj;
      EXPECT_EQ(dm.TbDocAnt2().RecordCount(), 2);
      dm.TbDocAnt().Delete();
      EXPECT_EQ(sqlite_.Alterar("DELETE FROM DocAnt2 WHERE CNPJCPF = ?", {cnpj}), 2);
      EXPECT_EQ(sqlite_.Alterar("DELETE FROM DocAnt WHERE CNPJCPF = ?", {cnpj}), 1);
      ++emitentesApagados_;
    }
    ++alteracoes_;
  }

  static std::string Diferenca(const Linhas& a, const Linhas& b) {
    std::vector<std::string> soA, soB;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(soA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(soB));
    std::string s = "only in the file:";
    for (size_t i = 0; i < soA.size() && i < 5; ++i) s += "\n  " + soA[i];
    s += "\nonly in SQLite:";
    for (size_t i = 0; i < soB.size() && i < 5; ++i) s += "\n  " + soB[i];
    return s;
  }

  bool Enciphered() {
    const std::string bytes = LerArquivo(arquivo_);
    EXPECT_GT(bytes.size(), 0u);
    for (const std::string& claro : {std::string("P1-000"), std::string("P2-000"),
                                     std::string("ISENTO"), std::string("Paulista")})
      if (bytes.find(claro) != std::string::npos) return false;
    return true;
  }

  testsupport::ScratchDir pasta_;
  std::string arquivo_;
  widgets::ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  Sqlite sqlite_;
  std::unique_ptr<app::TFrm_TrelmCTe> principal_;
  std::unique_ptr<app::TDM1> dm_;
  std::unique_ptr<app::TPesqMunicipios> pesqMun_;
  std::unique_ptr<app::TPesqCadPJPF> pesqCad_;
  int rodadasDePesquisa_ = 0;
  std::set<std::string> registroFinal_;
  int alteracoes_ = 0;
  int emitentesApagados_ = 0;
};

// One filler program and what it has said.
struct Preenchedor {
  int id = 0;
  std::unique_ptr<testsupport::WorkerProcess> processo;
  int gravadas = 0;  // the units of its last reported commit
  bool fim = false;
  std::string erro;

  void Iniciar(const std::string& arquivo) {
    processo = std::make_unique<testsupport::WorkerProcess>(std::vector<std::string>{
        TRELM_CICLO_PREENCHEDOR, arquivo, std::to_string(id), std::to_string(kSemente),
        std::to_string(kUnidades), std::to_string(kLote)});
  }
  // Takes one line of its output.
  void Tratar(const std::string& linha) {
    if (linha.rfind("c ", 0) == 0)
      gravadas = std::stoi(linha.substr(2));
    else if (linha == "fim")
      fim = true;
    else if (linha.rfind("retoma ", 0) != 0)
      erro = linha;
  }
  // Takes what it has written so far.
  void Ler() {
    for (std::string linha; processo->TryReadLine(linha, std::chrono::milliseconds(0));)
      Tratar(linha);
  }
};

TEST_F(Ciclo, DuasEstacoesPreenchemUmaPesquisaUmaEMortaOArquivoECompactadoETudoIgualAoSQLite) {
  SCOPED_TRACE("semente " + std::to_string(kSemente));
  const std::string script =
      LerArquivo(std::string(TRELM_TEST_DIR) + "/ciclo/TabelasDaEstacao.sql");
  ASSERT_FALSE(script.empty());
  ASSERT_NO_THROW(CriarPeloScript(script));
  ASSERT_NO_THROW(CarregarSqlite(script));
  EXPECT_TRUE(Enciphered());

  AbrirEstacao();
  // The script made the tables the program would make itself.
  for (const std::string& nome : NomesDasTabelas()) {
    SCOPED_TRACE(nome);
    const app::TTabelaBanco& def = Definicao(nome);
    qor::TQorTable t;
    t.SetSessionName(app::kNomeSessao);
    t.SetDatabaseName(app::kNomeBanco);
    t.SetTableName(nome);
    t.Open();
    qor::TQorAdvFieldDefs& campos = t.RestructureFieldDefs();
    ASSERT_EQ(campos.Count(), static_cast<int32_t>(def.colunas.size()));
    for (int32_t i = 0; i < campos.Count(); ++i) {
      const app::TColunaBanco& c = def.colunas[size_t(i)];
      EXPECT_EQ(campos.Defs(i).Name, c.nome);
      EXPECT_EQ(campos.Defs(i).DataType, c.tipo) << c.nome;
      if (c.tipo == qor::aftString) {
        EXPECT_EQ(campos.Defs(i).Size, c.tamanho) << c.nome;
      }
    }
    for (const app::TIndiceBanco& i : def.indices) {
      bool achou = false;
      qor::TQorAdvIndexDefs& indices = t.RestructureIndexDefs();
      for (int32_t k = 0; k < indices.Count(); ++k)
        achou = achou || (rtl::AnsiSameText(indices.Defs(k).Fields, i.campos) &&
                          (indices.Defs(k).Options & db::ixPrimary) == (i.opcoes & db::ixPrimary));
      EXPECT_TRUE(achou) << i.nome;
    }
    t.Close();
  }

  // The two fillers at once; the victim is killed a seeded moment after a seeded commit.
  Preenchedor preenchedores[2];
  for (int i = 0; i < 2; ++i) {
    preenchedores[i].id = i + 1;
    preenchedores[i].Iniciar(arquivo_);
  }
  Preenchedor& vitima = preenchedores[kSemente % 2];
  Preenchedor& outro = preenchedores[1 - kSemente % 2];
  const int alvo = kLote * (2 + static_cast<int>(kSemente % (kUnidades / kLote - 8)));
  const auto atraso = std::chrono::milliseconds(kSemente % 17);
  std::atomic<bool> morta{false};
  bool mortaAntesDoFim = false;
  std::thread vigia([&] {
    // Alone with the victim until it is dead: reads its reports and kills it.
    try {
      while (!vitima.fim && vitima.erro.empty() && vitima.gravadas < alvo)
        vitima.Tratar(vitima.processo->ReadLine(std::chrono::seconds(240)));
      std::this_thread::sleep_for(atraso);
      mortaAntesDoFim = !vitima.fim;
      vitima.processo->Kill();
    } catch (const std::exception& e) {
      vitima.erro = e.what();
    }
    morta = true;
  });
  struct Juntar {
    std::thread& t;
    ~Juntar() {
      if (t.joinable()) t.join();
    }
  } juntar{vigia};

  const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool reiniciada = false;
  while (!(outro.fim && reiniciada && vitima.fim)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "the fillers did not finish";
    PesquisarDuranteOPreenchimento();
    outro.Ler();
    ASSERT_EQ(outro.erro, "");
    AlterarDuranteOPreenchimento(outro.id, outro.gravadas / kUnidadesPorRodada);
    if (morta && !reiniciada) {
      vigia.join();
      ASSERT_EQ(vitima.erro, "");
      EXPECT_TRUE(mortaAntesDoFim) << "the kill came after the last commit";
      vitima.Ler();  // what it wrote before it died
      const int antes = vitima.gravadas;
      vitima.Iniciar(arquivo_);
      const std::string retoma = vitima.processo->ReadLine();
      ASSERT_EQ(retoma.rfind("retoma ", 0), 0u) << retoma;
      const int n = std::stoi(retoma.substr(7));
      // Its last commit, reported or not yet: never a part of a batch.
      EXPECT_TRUE(n == antes || n == std::min(antes + kLote, kUnidades))
          << "reported " << antes << ", found " << n;
      vitima.gravadas = n;
      vitima.fim = false;
      reiniciada = true;
    }
    if (reiniciada) {
      vitima.Ler();
      ASSERT_EQ(vitima.erro, "");
    }
  }
  EXPECT_EQ(outro.processo->Stop(), 0);
  EXPECT_EQ(vitima.processo->Stop(), 0);
  EXPECT_GE(rodadasDePesquisa_, 2);
  EXPECT_GE(emitentesApagados_, 1);

  {
    SCOPED_TRACE("filled");
    dm_->QuryPFPJ().Close();
    CompararTabelas();
    CompararPesquisas();
  }

  // Compacted in place, every workstation closed.
  FecharEstacao();
  {
    qor::TQorDatabase banco;
    banco.SetDatabaseName("DBCicloCompacta");
    banco.SetDatabaseFileName(arquivo_);
    banco.Password = app::kSenhaBanco;
    banco.MultiUser = true;
    EXPECT_TRUE(banco.CompactDatabase());
  }
  EXPECT_FALSE(fs::exists(arquivo_ + ".tmp"));
  EXPECT_TRUE(Enciphered());
  AbrirEstacao();
  {
    // Another workstation opens the compacted file beside this one and finds all its units.
    Preenchedor depois;
    depois.id = vitima.id;
    depois.Iniciar(arquivo_);
    EXPECT_EQ(depois.processo->ReadLine(), "retoma " + std::to_string(kUnidades));
    EXPECT_EQ(depois.processo->ReadLine(), "fim");
    EXPECT_EQ(depois.processo->Stop(), 0);
  }
  {
    SCOPED_TRACE("compacted");
    CompararTabelas();
    CompararPesquisas();
  }
}

}  // namespace
}  // namespace ciclo

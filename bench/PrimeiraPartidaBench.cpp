// The workstation's first start on a machine without its database file, beside SQLite doing the
// same work in the same run:
//
//  - first start: the data module makes "Dados/TrelmCTe.qor" (enciphered, thirteen tables with
//    their indexes) and fills TABELA_MUNC with the 5,570 municipalities of the built-in list in
//    one transaction, then opens the tables and the registry query; against SQLite making a file
//    with the same tables and indexes and inserting the same rows in one transaction
//    (journal_mode=DELETE, synchronous=FULL);
//  - next start: the data module opening the existing file; against SQLite opening its file and
//    counting the municipalities.
//
// Prints the wall milliseconds of each start and the ratio (SQLite's time over the engine's: 1 is
// as fast, below 1 slower). Files go to a folder under TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/BancoDeDados.h"
#include "app/DM1.h"
#include "app/Municipios.h"
#include "bench/BenchRates.h"

namespace {

namespace fs = std::filesystem;

fs::path Pasta() {
  static const fs::path pasta = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp && *tmp ? tmp : "/tmp") /
                 ("trelm-primeira-partida-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return pasta;
}

void Sql(sqlite3* db, const std::string& texto) {
  char* erro = nullptr;
  if (sqlite3_exec(db, texto.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
    std::string e = erro ? erro : "?";
    sqlite3_free(erro);
    throw std::runtime_error("sqlite: " + e);
  }
}

std::string TipoSqlite(qor::TQorAdvancedFieldType t, int tamanho) {
  switch (t) {
    case qor::aftInteger:
      return "INTEGER";
    case qor::aftDouble:
      return "REAL";
    case qor::aftDate:
      return "DATE";
    default:
      return "VARCHAR(" + std::to_string(tamanho) + ")";
  }
}

void CriarSqlite(const std::string& arquivo, const std::vector<app::TMunicipio>& municipios) {
  sqlite3* db = nullptr;
  sqlite3_open(arquivo.c_str(), &db);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> dono(db, sqlite3_close);
  Sql(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA page_size=4096;");
  std::vector<const app::TTabelaBanco*> todas;
  for (const auto& t : app::TabelasDoDocumento()) todas.push_back(&t);
  todas.push_back(&app::TabelaCadPFPJ());
  todas.push_back(&app::TabelaMunicipios());
  Sql(db, "BEGIN");
  for (const app::TTabelaBanco* t : todas) {
    std::string criar = std::string("CREATE TABLE ") + t->nome + " (";
    for (size_t i = 0; i < t->colunas.size(); ++i)
      criar += (i ? ", \"" : "\"") + std::string(t->colunas[i].nome) + "\" " +
               TipoSqlite(t->colunas[i].tipo, t->colunas[i].tamanho);
    Sql(db, criar + ")");
    for (const app::TIndiceBanco& i : t->indices) {
      std::string campos = i.campos;
      for (char& c : campos)
        if (c == ';') c = ',';
      Sql(db, std::string("CREATE ") + (i.opcoes ? "UNIQUE " : "") + "INDEX " + i.nome + " ON " +
                  t->nome + " (" + campos + ")");
    }
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO TABELA_MUNC VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  for (const app::TMunicipio& m : municipios) {
    const std::string* v[] = {&m.CODMUNCIBGE, &m.MUNC, &m.GRAFIA_ALTERNATIVA, &m.GRAFIA_SEM_ACENTO,
                              &m.CODUF};
    for (int i = 0; i < 5; ++i)
      sqlite3_bind_text(st, i + 1, v[i]->c_str(), static_cast<int>(v[i]->size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Sql(db, "COMMIT");
}

void BM_Engine_FirstStart(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    const fs::path pasta = Pasta() / ("e" + std::to_string(n++));
    {
      app::TDM1 dm((pasta / app::kArquivoBanco).string());
      benchmark::DoNotOptimize(dm.QuryPFPJ().Active());
    }
    state.PauseTiming();
    fs::remove_all(pasta);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Engine_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SQLite_FirstStart(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    const fs::path pasta = Pasta() / ("s" + std::to_string(n++));
    fs::create_directories(pasta);
    std::vector<std::string> recusas;
    CriarSqlite((pasta / "TrelmCTe.db").string(),
                app::LerMunicipios(app::ListaDeMunicipios(), recusas));
    state.PauseTiming();
    fs::remove_all(pasta);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Engine_NextStart(benchmark::State& state) {
  const std::string arquivo = (Pasta() / "proxima" / app::kArquivoBanco).string();
  { app::TDM1 dm(arquivo); }
  for (auto _ : state) {
    app::TDM1 dm(arquivo);
    benchmark::DoNotOptimize(dm.QuryPFPJ().Active());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Engine_NextStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_SQLite_NextStart(benchmark::State& state) {
  const fs::path pasta = Pasta() / "proxima-sqlite";
  fs::create_directories(pasta);
  const std::string arquivo = (pasta / "TrelmCTe.db").string();
  std::vector<std::string> recusas;
  CriarSqlite(arquivo, app::LerMunicipios(app::ListaDeMunicipios(), recusas));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(arquivo.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM TABELA_MUNC", -1, &st, nullptr);
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_NextStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  const bool ok = bench::Executar(argc, argv, relatorio);
  std::error_code ec;
  fs::remove_all(Pasta(), ec);
  if (!ok) return 1;
  std::printf("\n%-40s %12s %12s %8s\n", "start (wall time)", "engine ms", "SQLite ms", "ratio");
  const struct {
    const char *what, *engine, *sqlite;
  } pares[] = {
      {"first start: file, tables, 5,570 rows", "BM_Engine_FirstStart", "BM_SQLite_FirstStart"},
      {"next start: open the existing file", "BM_Engine_NextStart", "BM_SQLite_NextStart"},
  };
  auto taxa = [&](const std::string& prefixo) {
    for (const auto& [nome, porSegundo] : relatorio.porSegundo)
      if (nome.rfind(prefixo, 0) == 0) return porSegundo;
    return 0.0;
  };
  for (const auto& p : pares) {
    const double e = taxa(p.engine), q = taxa(p.sqlite);
    if (e > 0 && q > 0)
      std::printf("%-40s %12.1f %12.2f %8.3f\n", p.what, 1000 / e, 1000 / q, e / q);
  }
  return 0;
}

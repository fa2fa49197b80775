// ciclo_preenchedor: one workstation typing the cycle demonstration's rows (tests/app/CicloDados.h)
// into the data module, in a process of its own.
//
//   ciclo_preenchedor <arquivo> <preenchedor> <semente> <unidades> <lote>
//
// Opens the data module on the existing database file, counts the units of its own that the file
// already holds (its marks, table by table) and goes on from there: `lote` units per transaction
// of the database component, each typed as an operator would, through the tables' Append and
// Post (a DocAnt2 row after making its DocAnt row current) and the registry's live query. Writes
// "retoma <n>" first, "c <n>" after each commit (n: the units the file holds now), "fim" at the
// end; "err <message>" and exit status 1 when it cannot go on. A batch refused by the engine
// (a lock another workstation holds past its wait) is rolled back and typed again, a few times.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "app/BancoDeDados.h"
#include "app/DM1.h"
#include "engine/dataset/Database.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"
#include "tests/app/CicloDados.h"

namespace {

// The units of filler `p` the file holds: every table's rows carrying its mark.
int UnidadesGravadas(int p) {
  const std::string marca = "%P" + std::to_string(p) + "-%";
  int total = 0;
  for (const char* tabela : {"InfCargaCTe", "InfNF", "InfNFe", "InfOutros", "DocAnt", "DocAnt2",
                             "SeguroCarga", "ProdPerig", "VeicNovos", "Dup", "Moto", "CADPFPJ"}) {
    qor::TQorQuery q;
    q.SetSessionName(app::kNomeSessao);
    q.SetDatabaseName(app::kNomeBanco);
    q.SetSQL(std::string("SELECT COUNT(*) AS N FROM ") + tabela + " WHERE " +
             ciclo::ColunaDaMarca(tabela) + " LIKE :Marca");
    q.ParamByName("Marca").SetAsString(marca);
    q.Open();
    total += q.FieldByName("N").AsInteger();
    q.Close();
  }
  return total;
}

void PorCampos(db::TDataSet& ds, const ciclo::Unidade& u) {
  for (const ciclo::Coluna& c : u.colunas) {
    db::TField& f = ds.FieldByName(c.nome);
    switch (c.valor.tipo) {
      case ciclo::Valor::Nulo:  // left untouched, as an operator skips a cell
        break;
      case ciclo::Valor::Texto:
        f.SetAsString(c.valor.texto);
        break;
      case ciclo::Valor::Inteiro:
        f.SetAsInteger(static_cast<int>(c.valor.inteiro));
        break;
      case ciclo::Valor::Decimal:
        f.SetAsFloat(c.valor.ComoDouble());
        break;
      case ciclo::Valor::Data:
        f.SetAsDateTime(rtl::EncodeDate(c.valor.ano, c.valor.mes, c.valor.dia));
        break;
    }
  }
}

void Digitar(app::TDM1& dm, const ciclo::Unidade& u) {
  db::TDataSet* ds = nullptr;
  if (u.tabela == "CADPFPJ") {
    ds = &dm.QuryPFPJ();
  } else {
    if (u.tabela == "DocAnt2") {
      // The issuer's row first: DocAnt2 shows and takes the rows of the current DocAnt row.
      if (!dm.TbDocAnt().Locate("CNPJCPF", rtl::Variant(u.mestre), 0))
        throw std::runtime_error("DocAnt sem a linha " + u.mestre);
    }
    ds = dm.TabelaPorNome(u.tabela);
  }
  ds->Append();
  try {
    PorCampos(*ds, u);
    ds->Post();
  } catch (...) {
    ds->Cancel();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "uso: ciclo_preenchedor ARQUIVO PREENCHEDOR SEMENTE UNIDADES LOTE\n";
    return 2;
  }
  const std::string arquivo = argv[1];
  const int p = std::atoi(argv[2]);
  const uint64_t semente = std::strtoull(argv[3], nullptr, 10);
  const int unidades = std::atoi(argv[4]);
  const int lote = std::atoi(argv[5]);
  try {
    app::TDM1 dm(arquivo);
    app::DM1 = &dm;
    int n = UnidadesGravadas(p);
    std::cout << "retoma " << n << std::endl;
    while (n < unidades) {
      const int fim = std::min(n + lote, unidades);
      for (int tentativa = 1;; ++tentativa) {
        try {
          dm.QorDatabase1().StartTransaction();
          for (int k = n; k < fim; ++k) Digitar(dm, ciclo::GerarUnidade(semente, p, k));
          dm.QorDatabase1().Commit();
          break;
        } catch (const std::exception& e) {
          if (dm.QorDatabase1().InTransaction()) dm.QorDatabase1().Rollback();
          if (tentativa == 5) throw;
          std::cerr << "ciclo_preenchedor " << p << ": lote " << n << " de novo: " << e.what()
                    << "\n";
          usleep(20000u * static_cast<unsigned>(tentativa));
        }
      }
      n = fim;
      std::cout << "c " << n << std::endl;
    }
    std::cout << "fim" << std::endl;
    app::DM1 = nullptr;
  } catch (const std::exception& e) {
    app::DM1 = nullptr;
    std::cout << "err " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

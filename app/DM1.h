// The data module: the tables of the repeated parts of the CT-e being edited (cargo quantities,
// documents carried, previous transport documents, insurance, dangerous goods, new vehicles,
// duplicates, drivers), each with the data source that the main window's grids bind.
//
// Until the workstation has its database file the tables are in-memory datasets of the
// framework whose rows last for the run; the window reaches them only as db::TDataSet and
// db::TDataSource, so engine tables can take their place here alone.
//
// Every table's AfterInsert and BeforePost run ZerarCampos; a new DocAnt row gets TIPODOC
// "CNPJ", a new DocAnt2 row the CNPJCPF of the current DocAnt row, and deleting a DocAnt row
// deletes its DocAnt2 rows first. DocAnt2 shows only the rows of the current DocAnt row.
// GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

namespace db {
class TMemDataSet;
}

namespace app {

class TDM1 {
 public:
  // Creates and opens the tables (DataModuleCreate).
  TDM1();
  ~TDM1();
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  db::TDataSet& TbInfCargaCTe() const { return Tabela(kInfCargaCTe); }
  db::TDataSet& TbInfNF() const { return Tabela(kInfNF); }
  db::TDataSet& TbInfNFe() const { return Tabela(kInfNFe); }
  db::TDataSet& TbInfOutros() const { return Tabela(kInfOutros); }
  db::TDataSet& TbDocAnt() const { return Tabela(kDocAnt); }
  db::TDataSet& TbDocAnt2() const { return Tabela(kDocAnt2); }
  db::TDataSet& TbSeguroCarga() const { return Tabela(kSeguroCarga); }
  db::TDataSet& TbProdPerig() const { return Tabela(kProdPerig); }
  db::TDataSet& TbVeicNovos() const { return Tabela(kVeicNovos); }
  db::TDataSet& TbDup() const { return Tabela(kDup); }
  db::TDataSet& TbMoto() const { return Tabela(kMoto); }

  db::TDataSource& DSInfCargaCTe() const { return Fonte(kInfCargaCTe); }
  db::TDataSource& DSInfNF() const { return Fonte(kInfNF); }
  db::TDataSource& DSInfNFe() const { return Fonte(kInfNFe); }
  db::TDataSource& DSInfOutros() const { return Fonte(kInfOutros); }
  db::TDataSource& DSDocAnt() const { return Fonte(kDocAnt); }
  db::TDataSource& DSDocAnt2() const { return Fonte(kDocAnt2); }
  db::TDataSource& DSSeguroCarga() const { return Fonte(kSeguroCarga); }
  db::TDataSource& DSProdPerig() const { return Fonte(kProdPerig); }
  db::TDataSource& DSVeicNovos() const { return Fonte(kVeicNovos); }
  db::TDataSource& DSDup() const { return Fonte(kDup); }
  db::TDataSource& DSMoto() const { return Fonte(kMoto); }

  // The table named as in the database ("InfCargaCTe", "DocAnt2", ...), matched without regard
  // to case; nullptr for another name. Likewise its data source.
  db::TDataSet* TabelaPorNome(const std::string& nome) const;
  db::TDataSource* FontePorNome(const std::string& nome) const;
  // The eleven table names, in creation order.
  static const std::vector<std::string>& NomesDasTabelas();

  // Sets the text of every empty numeric field (integer, floating-point, currency, BCD) of the
  // dataset's current record to "0"; other fields are left alone.
  static void ZerarCampos(db::TDataSet& DataSet);

  // Deletes every row of the table; for DocAnt2 also the rows of no DocAnt row, which its
  // master link hides. Raises what the table raises; rows deleted before stay deleted.
  void EsvaziarTabela(db::TDataSet& tabela);
  void EsvaziarTodasAsTabelas();

  void DataModuleCreate();
  void TbDocAntAfterInsert(db::TDataSet& DataSet);
  void TbDocAnt2AfterInsert(db::TDataSet& DataSet);
  void TbDocAntBeforeDelete(db::TDataSet& DataSet);

 private:
  enum Indice : int {
    kInfCargaCTe,
    kInfNF,
    kInfNFe,
    kInfOutros,
    kDocAnt,
    kDocAnt2,
    kSeguroCarga,
    kProdPerig,
    kVeicNovos,
    kDup,
    kMoto,
    kQuantidade
  };
  db::TDataSet& Tabela(Indice i) const;
  db::TDataSource& Fonte(Indice i) const;

  std::vector<std::unique_ptr<db::TMemDataSet>> tabelas_;
  std::vector<std::unique_ptr<db::TDataSource>> fontes_;
};

// The data module of the running program (set by whoever creates it), as other units reach it.
inline TDM1* DM1 = nullptr;

}  // namespace app

// The data module: the tables of the repeated parts of the CT-e being edited (cargo quantities,
// documents carried, previous transport documents, insurance, dangerous goods, new vehicles,
// duplicates, drivers), each with the data source that the main window's grids bind.
//
// The tables are engine tables of the database file (app/BancoDeDados.h), opened in session
// "TrelmCTe" through the database component QorDatabase1 ("DBTrelmCte", multi-user, up to 500
// connections); their rows stay between runs and are shared by every program that has the file
// open, the engine's record locks keeping their changes apart. The live query QuryPFPJ shows
// the registry CADPFPJ ordered by name through twenty persistent text fields.
//
// A text typed into a text field of a table or of the registry (its Text set, as a grid does)
// that holds a character the file's 8-bit columns cannot keep is refused naming it, instead of
// being stored with "?" in its place. Every table's AfterInsert and BeforePost run ZerarCampos; a
// new DocAnt row gets TIPODOC "CNPJ", a new DocAnt2 row the CNPJCPF of the current DocAnt row
// (which is stored first when it is being typed), and deleting a DocAnt row deletes its DocAnt2
// rows first. DocAnt2 shows only the rows of the current DocAnt row; correcting a DocAnt row's
// CNPJCPF takes its DocAnt2 rows along, and deleting it deletes them, unless another DocAnt row
// still holds that CNPJCPF; DocAnt2 rows without a CNPJCPF go with the next new DocAnt row stored.
// GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

namespace qor {
class TQorDatabase;
class TQorSession;
}  // namespace qor

namespace app {

class TDM1 {
 public:
  // Opens the database file, `arquivoBanco` or else the data root's "Dados/TrelmCTe.qor",
  // creating it first when it is missing (CriarBancoDeDados), then the tables and the query
  // (DataModuleCreate). Raises the engine's error for a file it cannot open (a wrong password,
  // a missing table) and rtl::EInOutError when the file cannot be made, or when the file or its
  // folder may not be written.
  explicit TDM1(const std::string& arquivoBanco = {});
  ~TDM1();
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  qor::TQorTable& TbInfCargaCTe() const { return Tabela(kInfCargaCTe); }
  qor::TQorTable& TbInfNF() const { return Tabela(kInfNF); }
  qor::TQorTable& TbInfNFe() const { return Tabela(kInfNFe); }
  qor::TQorTable& TbInfOutros() const { return Tabela(kInfOutros); }
  qor::TQorTable& TbDocAnt() const { return Tabela(kDocAnt); }
  qor::TQorTable& TbDocAnt2() const { return Tabela(kDocAnt2); }
  qor::TQorTable& TbSeguroCarga() const { return Tabela(kSeguroCarga); }
  qor::TQorTable& TbProdPerig() const { return Tabela(kProdPerig); }
  qor::TQorTable& TbVeicNovos() const { return Tabela(kVeicNovos); }
  qor::TQorTable& TbDup() const { return Tabela(kDup); }
  qor::TQorTable& TbMoto() const { return Tabela(kMoto); }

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

  qor::TQorSession& QorSession1() const { return *qorSession1_; }
  qor::TQorDatabase& QorDatabase1() const { return *qorDatabase1_; }
  // The registry of persons and companies, live ("SELECT * FROM CADPFPJ ORDER BY RazaoSocial").
  qor::TQorQuery& QuryPFPJ() const { return *quryPFPJ_; }
  db::TDataSource& DSCadPFPJ() const { return *dsCadPFPJ_; }
  // The persistent field QuryPFPJ<coluna> ("QuryPFPJCNPJCPF" .. "QuryPFPJEmail"); nullptr for
  // another column.
  db::TField* CampoPFPJ(const std::string& coluna) const;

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

  // Activates the session, connects the database and opens the tables and the query.
  void DataModuleCreate();
  void TbDocAntAfterInsert(db::TDataSet& DataSet);
  void TbDocAnt2BeforeInsert();
  void TbDocAnt2AfterInsert(db::TDataSet& DataSet);
  void TbDocAntBeforeDelete(db::TDataSet& DataSet);
  void TbDocAntAfterEdit(db::TDataSet& DataSet);
  void TbDocAntAfterPost(db::TDataSet& DataSet);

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
  qor::TQorTable& Tabela(Indice i) const;
  db::TDataSource& Fonte(Indice i) const;
  // Closes the query, the tables and the database.
  void Fechar();
  // True when a DocAnt row other than the current one has this CNPJCPF; the current row stays
  // current.
  bool OutraLinhaComCnpj(db::TDataSet& DataSet, const std::string& cnpj);

  std::unique_ptr<qor::TQorDatabase> qorDatabase1_;
  std::unique_ptr<qor::TQorSession> qorSession1_;
  std::vector<std::unique_ptr<qor::TQorTable>> tabelas_;
  std::vector<std::unique_ptr<db::TDataSource>> fontes_;
  std::unique_ptr<qor::TQorQuery> quryPFPJ_;
  // The CNPJCPF of the DocAnt row being edited, as it was when the edit began (empty for a row
  // being inserted).
  std::optional<std::string> chaveDocAntEditada_;
  std::unique_ptr<db::TDataSource> dsCadPFPJ_;
  std::vector<std::unique_ptr<db::TField>> camposPFPJ_;
};

// The data module of the running program (set by whoever creates it), as other units reach it.
inline TDM1* DM1 = nullptr;

}  // namespace app

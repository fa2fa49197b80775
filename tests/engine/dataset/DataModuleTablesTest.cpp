// The workstation's data module on engine tables: the eleven tables made from their advanced
// definitions in session "TrelmCTe", once in the in-memory database and once in a multi-user,
// enciphered database file that a second program reads while the first still has it open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "platform/dataset/DataSource.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

using namespace qor;
using enginetest::CodeOf;

namespace {

// The size counts only for text columns; the others pass 0.
struct TColumn {
  const char* name;
  TQorAdvancedFieldType type;
  int size;
};

// Columns are added in this order when the table is made, so a definition also fixes the column
// order.
struct TTableDef {
  const char* name;
  std::vector<TColumn> columns;
};

constexpr TQorAdvancedFieldType S = aftString;
constexpr TQorAdvancedFieldType I = aftInteger;
constexpr TQorAdvancedFieldType D = aftDouble;
constexpr TQorAdvancedFieldType Dt = aftDate;

// The list is built on the first call and shared afterwards. An entry's position matters: SetUp
// creates the tables in this order, and Table() uses the same index to find them.
const std::vector<TTableDef>& Definitions() {
  static const std::vector<TTableDef> defs = {
      {"InfCargaCTe", {{"CodUnidMed", S, 2}, {"TipoMedida", S, 20}, {"Qtde", D, 0}}},
      {"InfNF",
       {{"mod", S, 2},
        {"Serie", S, 3},
        {"nDoc", S, 20},
        {"dEmi", Dt, 0},
        {"vBC", D, 0},
        {"vNF", D, 0},
        {"nCFOP", I, 0},
        {"dPrev", Dt, 0}}},
      {"InfNFe", {{"Chave", S, 44}, {"PIN", S, 9}, {"dPrev", Dt, 0}}},
      {"InfOutros", {{"tpDoc", S, 2}, {"nDoc", S, 20}, {"dEmi", Dt, 0}, {"VDocFisc", D, 0}}},
      {"DocAnt", {{"CNPJCPF", S, 20}, {"TIPODOC", S, 4}, {"IE", S, 20}, {"UF", S, 2}}},
      {"DocAnt2",
       {{"CNPJCPF", S, 20},
        {"Chave", S, 44},
        {"TipoDoc", S, 2},
        {"Serie", S, 3},
        {"NumrDoc", I, 0},
        {"DtEmissao", Dt, 0}}},
      {"SeguroCarga", {{"Resp", S, 1}, {"Seguradora", S, 30}, {"VlrCarga", D, 0}}},
      {"ProdPerig", {{"nONU", S, 4}, {"xNomeAE", S, 150}}},
      {"VeicNovos", {{"Chassi", S, 17}, {"vUnit", D, 0}, {"vFrete", D, 0}}},
      {"Dup", {{"nDup", S, 60}, {"dVenc", Dt, 0}, {"vDup", D, 0}}},
      {"Moto", {{"CPF", S, 11}, {"Nome", S, 60}}},
  };
  return defs;
}

// Every empty numeric field gets "0"; text and dates stay empty.
void ZerarCampos(db::TDataSet& ds) {
  for (int i = ds.FieldCount() - 1; i >= 0; --i) {
    db::TField& f = ds.Fields(i);
    switch (f.DataType()) {
      case db::ftSmallint:
      case db::ftInteger:
      case db::ftWord:
      case db::ftFloat:
      case db::ftCurrency:
      case db::ftBCD:
        // The test is on the displayed text, so a value already entered is left alone. A field
        // that was cleared reads as empty and gets its zero again when this runs before the post.
        if (f.Text().empty()) f.SetText("0");
        break;
      default:
        break;
    }
  }
}

// SetUp enciphers the file with this; the second program and the second database component must
// give the same one.
constexpr const char* kPassword = "SenhaCTe";

// The parameter picks the storage: false for the in-memory database, true for a file in a scratch
// directory. The tables, handlers and master link are the same for both.
class DataModuleTables : public ::testing::TestWithParam<bool> {
 protected:
  bool OnFile() const { return GetParam(); }

  void SetUp() override {
    // The previous sleeper is kept so that TearDown can put it back; otherwise the replacement
    // would leak into later tests.
    sleeperSaved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    session.SetSessionName("TrelmCTe");
    // In memory InfNF becomes DMT_InfNF. In the file the names stay bare, which is how the second
    // program asks for them.
    prefix = OnFile() ? "" : "DMT_";
    if (OnFile()) {
      file = dir / "trelmcte.qdb";
      // Name, path, sharing and password are set before CreateDatabase. The tables below find this
      // component by its database name, TrelmCTeBase, in the same session.
      database = std::make_unique<TQorDatabase>(&session);
      database->SetDatabaseName("TrelmCTeBase");
      database->SetDatabaseFileName(file);
      database->MultiUser = true;
      database->MaxConnections = 16;
      database->Password = kPassword;
      database->CreateDatabase();
      database->Open();
    }
    for (const TTableDef& def : Definitions()) {
      auto t = std::make_unique<TQorTable>();
      t->SetSessionName("TrelmCTe");
      t->SetDatabaseName(OnFile() ? "TrelmCTeBase" : "MEMORY");
      t->SetTableName(prefix + def.name);
      for (const TColumn& c : def.columns) t->AdvFieldDefs().Add(c.name, c.type, c.size);
      // DocAnt2 is later ordered and linked by CNPJCPF, so it gets an index on that column when it
      // is created.
      if (std::string(def.name) == "DocAnt2") t->AdvIndexDefs().Add("ByCNPJCPF", "CNPJCPF", 0);
      t->CreateTable();
      // The two handlers cover different moments: the first fills a fresh row, the second restores
      // zeros in fields cleared between insert and post.
      t->AfterInsert = [](db::TDataSet& d) { ZerarCampos(d); };
      t->BeforePost = [](db::TDataSet& d) { ZerarCampos(d); };
      tables.push_back(std::move(t));
    }
    // Assigning here replaces the handler set in the loop, so ZerarCampos has to be called again.
    // BeforePost keeps the one from the loop.
    DocAnt().AfterInsert = [](db::TDataSet& d) {
      ZerarCampos(d);
      d.FieldByName("TIPODOC").SetAsString("CNPJ");
    };
    // A new document takes its key from the issuer DocAnt stands on at that moment, so the issuer
    // must be current before anything is appended to DocAnt2.
    DocAnt2().AfterInsert = [this](db::TDataSet& d) {
      ZerarCampos(d);
      d.FieldByName("CNPJCPF").SetAsString(DocAnt().FieldByName("CNPJCPF").AsString());
    };
    // The master link limits DocAnt2 to the current issuer's rows, so this loop empties just that
    // group. A deletion brings up the next row, hence no Next call. It has to run before the
    // issuer goes, while its key still selects the group.
    DocAnt().BeforeDelete = [this](db::TDataSet&) {
      DocAnt2().First();
      while (!DocAnt2().Eof()) DocAnt2().Delete();
    };
    dsDocAnt.SetDataSet(&DocAnt());
    DocAnt2().SetIndexFieldNames("CNPJCPF");
    DocAnt2().SetMasterSource(&dsDocAnt);
    DocAnt2().SetMasterFields("CNPJCPF");
    // DocAnt comes before DocAnt2 in the definitions, so the master is opened ahead of its detail.
    for (auto& t : tables) t->Open();
  }

  void TearDown() override {
    // All tables are closed before the first is deleted. The link and the index choice are taken
    // off as well, so no table is deleted while tied to another.
    for (auto& t : tables) t->Close();
    DocAnt2().SetMasterSource(nullptr);
    for (auto& t : tables) {
      t->SetIndexFieldNames("");
      t->DeleteTable();
    }
    // The table components go before the database they name is closed. In memory runs there is no
    // database component to close.
    tables.clear();
    if (database) database->Close();
    rtl::SetSleeper(std::move(sleeperSaved));
  }

  // Works by position: definition i belongs to tables[i]. An unknown name throws instead of
  // returning some other table.
  TQorTable& Table(const char* name) {
    for (size_t i = 0; i < Definitions().size(); ++i)
      if (std::string(Definitions()[i].name) == name) return *tables[i];
    throw std::runtime_error(name);
  }
  TQorTable& DocAnt() { return Table("DocAnt"); }
  TQorTable& DocAnt2() { return Table("DocAnt2"); }

  // Adds an issuer with one document per series. The issuer is posted first because the insert
  // handler of DocAnt2 copies its key; afterwards DocAnt stands on the new issuer.
  void Emissor(const char* cnpj, std::initializer_list<const char*> series) {
    DocAnt().Append();
    DocAnt().FieldByName("CNPJCPF").SetAsString(cnpj);
    DocAnt().Post();
    for (const char* serie : series) {
      DocAnt2().Append();
      DocAnt2().FieldByName("Serie").SetAsString(serie);
      DocAnt2().Post();
    }
  }
  // Reads through the master link, so the list holds the current issuer's series and not the whole
  // table. It moves DocAnt2 to its end.
  std::vector<std::string> Series() {
    std::vector<std::string> out;
    for (DocAnt2().First(); !DocAnt2().Eof(); DocAnt2().Next())
      out.push_back(DocAnt2().FieldByName("Serie").AsString());
    return out;
  }

  // Members are destroyed in reverse order, so the scratch directory outlasts the database and
  // session declared below it.
  testsupport::ScratchDir dir;
  std::string file;
  std::string prefix;
  TQorSession session;
  // Null when the tables live in memory.
  std::unique_ptr<TQorDatabase> database;
  std::vector<std::unique_ptr<TQorTable>> tables;
  db::TDataSource dsDocAnt;
  std::unique_ptr<rtl::ISleeper> sleeperSaved;
};

TEST_P(DataModuleTables, AppendedRowsGetZerosCodesAndDatesRoundTrip) {
  EXPECT_EQ(tables.size(), 11u);
  TQorTable& carga = Table("InfCargaCTe");
  carga.Append();
  // The column holds 2 characters, so 01-KG is read back as 01 below.
  carga.FieldByName("CodUnidMed").SetText("01-KG");
  carga.FieldByName("TipoMedida").SetText("PESO BRUTO");
  EXPECT_EQ(carga.FieldByName("Qtde").Text(), "0");
  // Undoes the zero given at insert, so the value checked after reopening must come from
  // BeforePost.
  carga.FieldByName("Qtde").Clear();
  carga.Post();
  TQorTable& nf = Table("InfNF");
  nf.Append();
  nf.FieldByName("dEmi").SetAsDateTime(rtl::EncodeDate(2018, 3, 5));
  nf.Post();
  // Closing and reopening makes the checks read stored rows and not the edit buffers.
  carga.Close();
  nf.Close();
  carga.Open();
  nf.Open();
  EXPECT_EQ(carga.FieldByName("CodUnidMed").AsString(), "01");
  EXPECT_FALSE(carga.FieldByName("Qtde").IsNull());
  EXPECT_EQ(carga.FieldByName("Qtde").AsFloat(), 0.0);
  EXPECT_EQ(nf.FieldByName("dEmi").AsDateTime(), rtl::EncodeDate(2018, 3, 5));
  // ZerarCampos passes over dates, so an unset one stays null while the numbers next to it become
  // 0.
  EXPECT_TRUE(nf.FieldByName("dPrev").IsNull());
  for (const char* numeric : {"vBC", "vNF", "nCFOP"}) {
    EXPECT_FALSE(nf.FieldByName(numeric).IsNull()) << numeric;
    EXPECT_EQ(nf.FieldByName(numeric).AsFloat(), 0.0) << numeric;
  }
}

TEST_P(DataModuleTables, DocumentsFollowTheirIssuerAndGoWithIt) {
  Emissor("111", {"a", "b", "c"});
  Emissor("222", {"d"});
  Emissor("333", {"e", "f"});
  EXPECT_EQ(DocAnt().FieldByName("TIPODOC").AsString(), "CNPJ");
  // DocAnt still stands on 333, the last issuer added, so the series of 111 and 222 are hidden.
  EXPECT_EQ(Series(), (std::vector<std::string>{"e", "f"}));
  EXPECT_EQ(DocAnt2().FieldByName("CNPJCPF").AsString(), "333");
  EXPECT_EQ(DocAnt2().FieldByName("NumrDoc").AsInteger(), 0);
  EXPECT_TRUE(DocAnt2().FieldByName("DtEmissao").IsNull());
  ASSERT_TRUE(DocAnt().Locate("CNPJCPF", rtl::Variant("111"), 0));
  EXPECT_EQ(Series(), (std::vector<std::string>{"a", "b", "c"}));
  // BeforeDelete removes a, b and c first, leaving three of the six documents.
  DocAnt().Delete();
  EXPECT_EQ(DocAnt().RecordCount(), 2);
  // Every row left belongs to an issuer that is left.
  DocAnt2().SetMasterSource(nullptr);
  std::vector<std::string> owners;
  for (DocAnt2().First(); !DocAnt2().Eof(); DocAnt2().Next())
    owners.push_back(DocAnt2().FieldByName("CNPJCPF").AsString());
  // The link is gone but the CNPJCPF order remains, so 222 comes ahead of the two rows of 333.
  EXPECT_EQ(owners, (std::vector<std::string>{"222", "333", "333"}));
}

INSTANTIATE_TEST_SUITE_P(Where, DataModuleTables, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// A second program on the file sees the posted rows; while it keeps a table open, adding an
// index, which needs the table alone, is refused.
class DataModuleFile : public DataModuleTables {};

TEST_P(DataModuleFile, ASecondProgramSeesPostedRowsAndKeepsIndexesOff) {
  Emissor("11111111000191", {"1"});
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + file + " session=TrelmCTe password=" + std::string(kPassword));
  const std::string rows = w.Ok("scan DocAnt2");
  // Searching backwards from position 0 can match only at the start, so the reply has to begin
  // with this text.
  EXPECT_EQ(rows.rfind("1 ; ", 0), 0u) << rows;
  EXPECT_NE(rows.find("CNPJCPF=11111111000191"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Serie=1"), std::string::npos) << rows;

  // Adding an index needs the table alone: with the table open here the exclusive lock is
  // refused (20228), with it closed here the exclusive open is (20208).
  TQorTable& docAnt = DocAnt();
  // The worker keeps the table open until the release command further down.
  w.Ok("use DocAnt");
  EXPECT_EQ(CodeOf([&] { docAnt.AddIndex("ByUF", "UF", 0); }), 20228);
  // A refused index leaves the table open and usable here.
  EXPECT_TRUE(docAnt.Active());
  docAnt.Close();
  EXPECT_EQ(CodeOf([&] { docAnt.AddIndex("ByUF", "UF", 0); }), 20208);
  w.Ok("release DocAnt");

  // Another component of this program on the same file holds it the same way.
  TQorSession otherSession;
  // The second session and database use names of their own; what they share with the fixture is
  // the file and its password.
  otherSession.SetSessionName("Outra");
  TQorDatabase other(&otherSession);
  other.SetDatabaseName("OutraBase");
  other.SetDatabaseFileName(file);
  other.MultiUser = true;
  other.Password = kPassword;
  other.Open();
  {
    TQorTable held;
    held.SetSessionName("Outra");
    held.SetDatabaseName("OutraBase");
    held.SetTableName("DocAnt");
    held.Open();
    EXPECT_EQ(held.RecordCount(), 1);
    // The table was closed for the 20208 check. Open again, it meets the lock refusal, 20228, as
    // it did with the worker.
    docAnt.Open();
    EXPECT_EQ(CodeOf([&] { docAnt.AddIndex("ByUF", "UF", 0); }), 20228);
    held.Close();
  }
  other.Close();
  // With the worker and the other component gone, the same call succeeds although docAnt is open
  // here.
  docAnt.AddIndex("ByUF", "UF", 0);
  docAnt.IndexDefs().Update();
  EXPECT_NE(docAnt.IndexDefs().GetIndexForFields("UF", false), nullptr);
}

// Runs with true alone, since a second process needs a file to open.
INSTANTIATE_TEST_SUITE_P(OnFile, DataModuleFile, ::testing::Values(true));

}  // namespace

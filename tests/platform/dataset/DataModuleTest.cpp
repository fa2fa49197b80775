// The workstation's data module as it uses the dataset layer: tables of the document being
// edited, the issuer/previous-document master link, handlers that zero empty numeric fields,
// and the walks that read the tables back.
#include <gtest/gtest.h>

#include "platform/rtl/DateTime.h"
#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

// Every empty numeric field (small integer, integer, word, float, currency, BCD), last to first,
// gets the text "0"; text, date and other fields stay as they are.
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
        // Only empty text is replaced, so an amount already entered survives when the same
        // function runs again from BeforePost. Going through SetText lets each field type make its
        // own zero from "0".
        if (f.Text().empty()) f.SetText("0");
        break;
      default:
        break;
    }
  }
}

// DM1 owns the tables and data sources; the raw pointers beside it only borrow them and hold for
// as long as DM1 keeps the components. Two handlers capture this, so an instance must stay where
// it was built and not be copied or moved.
struct DataModule {
  db::TComponent DM1;
  TVectorDataSet* TbInfCargaCTe;
  TVectorDataSet* TbDocAnt;
  TVectorDataSet* TbDocAnt2;
  TVectorDataSet* TbSeguroCarga;
  db::TDataSource* DSDocAnt;
  db::TDataSource* DSDocAnt2;

  // The raw pointer is taken before the move empties the unique_ptr. Both handlers set here are
  // defaults: the constructor later assigns its own AfterInsert to TbDocAnt and TbDocAnt2, while
  // BeforePost stays in force on all four tables.
  TVectorDataSet* Table(const char* name, const std::vector<Column>& columns) {
    auto made = MakeDataSet(columns);
    made->SetName(name);
    TVectorDataSet* raw = made.get();
    DM1.InsertComponent(std::move(made));
    raw->AfterInsert = [](db::TDataSet& d) { ZerarCampos(d); };
    raw->BeforePost = [](db::TDataSet& d) { ZerarCampos(d); };
    return raw;
  }

  DataModule() {
    DM1.SetName("DM1");
    TbInfCargaCTe = Table(
        "TbInfCargaCTe",
        {{"CodUnidMed", db::ftString, 2}, {"TipoMedida", db::ftString, 30}, {"Qtde", db::ftFloat}});
    TbDocAnt = Table("TbDocAnt", {{"CNPJCPF", db::ftString, 14},
                                  {"TIPODOC", db::ftString, 4},
                                  {"IE", db::ftString, 20},
                                  {"UF", db::ftString, 2},
                                  {"RazaoSocial", db::ftString, 60}});
    TbDocAnt2 = Table("TbDocAnt2", {{"CNPJCPF", db::ftString, 14},
                                    {"Chave", db::ftString, 44},
                                    {"TipoDoc", db::ftString, 2},
                                    {"Serie", db::ftString, 3},
                                    {"SubSerie", db::ftString, 3},
                                    {"NumrDoc", db::ftInteger},
                                    {"DtEmissao", db::ftDate}});
    TbSeguroCarga = Table(
        "TbSeguroCarga",
        {{"Resp", db::ftString, 1}, {"Seguradora", db::ftString, 30}, {"VlrCarga", db::ftBCD}});
    DSDocAnt = db::TComponent::Create<db::TDataSource>(DM1);
    DSDocAnt->SetName("DSDocAnt");
    DSDocAnt->SetDataSet(TbDocAnt);
    DSDocAnt2 = db::TComponent::Create<db::TDataSource>(DM1);
    DSDocAnt2->SetName("DSDocAnt2");
    DSDocAnt2->SetDataSet(TbDocAnt2);
    // From here on TbDocAnt2 shows only the rows whose CNPJCPF equals that of TbDocAnt's current
    // row. RecordCount, Delete and the walks over it work on that view, while Rows() still gives
    // the whole store.
    TbDocAnt2->DetailFields = "CNPJCPF";
    TbDocAnt2->SetMasterSource(DSDocAnt);
    TbDocAnt2->SetMasterFields("CNPJCPF");
    // Assigning AfterInsert replaces the handler Table installed, so the zeroing has to be called
    // again here. This table has only text columns, so the call changes nothing until a numeric
    // one is added.
    TbDocAnt->AfterInsert = [](db::TDataSet& d) {
      ZerarCampos(d);
      d.FieldByName("TIPODOC").SetAsString("CNPJ");
    };
    // A new document takes its key from whichever issuer is current in TbDocAnt, so the caller
    // must be on the right issuer before appending.
    TbDocAnt2->AfterInsert = [this](db::TDataSet& d) {
      ZerarCampos(d);
      d.FieldByName("CNPJCPF").SetAsString(TbDocAnt->FieldByName("CNPJCPF").AsString());
    };
    // Each Delete shrinks the filtered view until its count reaches 0. This must happen before the
    // issuer goes: afterwards another issuer is current, and the loop would empty that one's
    // documents instead.
    TbDocAnt->BeforeDelete = [this](db::TDataSet&) {
      while (TbDocAnt2->RecordCount() > 0) TbDocAnt2->Delete();
    };
    for (auto* t : {TbInfCargaCTe, TbDocAnt, TbDocAnt2, TbSeguroCarga}) t->SetActive(true);
  }

  // The issuer is posted first and stays current, so each document appended after it picks up its
  // key. An empty list leaves an issuer without documents. On return TbDocAnt stands on the new
  // issuer.
  void Emissor(const char* cnpj, std::initializer_list<const char*> documentos) {
    TbDocAnt->Append();
    TbDocAnt->FieldByName("CNPJCPF").SetAsString(cnpj);
    TbDocAnt->Post();
    for (const char* serie : documentos) {
      TbDocAnt2->Append();
      TbDocAnt2->FieldByName("Serie").SetAsString(serie);
      TbDocAnt2->Post();
    }
  }
};

TEST(DataModule, AppendedRowsGetZerosTheirCodesCutAndTheirIssuer) {
  DataModule dm;
  // A grid's pick-list entries store their codes; numeric columns left alone become 0.
  dm.TbInfCargaCTe->Append();
  // CodUnidMed holds two characters, so "01-KG" is cut to its code "01"; Resp below holds one,
  // which turns "1- Expedidor" into "1".
  dm.TbInfCargaCTe->FieldByName("CodUnidMed").SetText("01-KG");
  dm.TbInfCargaCTe->FieldByName("TipoMedida").SetText("PESO BRUTO");
  EXPECT_EQ(dm.TbInfCargaCTe->FieldByName("Qtde").Text(), "0");  // zeroed after insert
  // Removes the zero written after the insert, so the one found after Post can only come from
  // BeforePost.
  dm.TbInfCargaCTe->FieldByName("Qtde").Clear();
  dm.TbInfCargaCTe->Post();  // and again before posting
  EXPECT_EQ(dm.TbInfCargaCTe->FieldByName("CodUnidMed").AsString(), "01");
  EXPECT_EQ(dm.TbInfCargaCTe->FieldByName("Qtde").AsFloat(), 0.0);
  // The value alone might not tell a stored zero from a null, so nullness is checked separately.
  EXPECT_FALSE(dm.TbInfCargaCTe->FieldByName("Qtde").IsNull());
  dm.TbSeguroCarga->Append();
  dm.TbSeguroCarga->FieldByName("Resp").SetText("1- Expedidor");
  dm.TbSeguroCarga->Post();
  EXPECT_EQ(dm.TbSeguroCarga->FieldByName("Resp").AsString(), "1");
  EXPECT_EQ(dm.TbSeguroCarga->FieldByName("VlrCarga").AsCurrency(), rtl::Currency());
  EXPECT_TRUE(dm.TbSeguroCarga->FieldByName("Seguradora").IsNull());

  dm.Emissor("11111111000191", {"1", "2"});
  EXPECT_EQ(dm.TbDocAnt->FieldByName("TIPODOC").AsString(), "CNPJ");
  EXPECT_EQ(dm.TbDocAnt2->RecordCount(), 2);
  dm.TbDocAnt2->First();
  EXPECT_EQ(dm.TbDocAnt2->FieldByName("CNPJCPF").AsString(), "11111111000191");
  EXPECT_EQ(dm.TbDocAnt2->FieldByName("NumrDoc").AsInteger(), 0);
  EXPECT_TRUE(dm.TbDocAnt2->FieldByName("DtEmissao").IsNull());  // dates stay empty
  // The component was named "TbDocAnt2", so the lookup by name ignores case.
  EXPECT_EQ(dm.DM1.FindComponent("tbdocant2"), dm.TbDocAnt2);
}

TEST(DataModule, DeletingAnIssuerDeletesOnlyItsDocuments) {
  DataModule dm;
  dm.Emissor("111", {"a", "b", "c"});
  dm.Emissor("222", {"d"});
  dm.Emissor("333", {"e", "f"});
  // Moves the master back from "333", the last issuer added; the detail view follows at once and
  // holds a, b and c.
  ASSERT_TRUE(dm.TbDocAnt->Locate("CNPJCPF", rtl::Variant("111"), 0));
  EXPECT_EQ(dm.TbDocAnt2->RecordCount(), 3);
  dm.TbDocAnt->Delete();
  EXPECT_EQ(dm.TbDocAnt->RecordCount(), 2);
  // The row after the deleted one becomes current, and the detail view moves on to its single
  // document.
  EXPECT_EQ(dm.TbDocAnt->FieldByName("CNPJCPF").AsString(), "222");
  EXPECT_EQ(ColumnValues(*dm.TbDocAnt2, "Serie"), (std::vector<std::string>{"d"}));
  dm.TbDocAnt->Next();
  EXPECT_EQ(ColumnValues(*dm.TbDocAnt2, "Serie"), (std::vector<std::string>{"e", "f"}));
  // Every stored document still belongs to an issuer that is left.
  std::vector<std::string> left;
  // Rows() is read because it ignores the master link: a document orphaned by the delete would be
  // invisible through the view. Column 0 is CNPJCPF, and six stored documents less three leave
  // three.
  for (size_t i = 0; i < dm.TbDocAnt2->Rows().size(); ++i)
    left.push_back(dm.TbDocAnt2->RowText(i, 0));
  EXPECT_EQ(left, (std::vector<std::string>{"222", "333", "333"}));
}

TEST(DataModule, TheGenerationWalksReadTheTablesBack) {
  DataModule dm;
  dm.TbDocAnt->SetActive(true);  // already open: no effect
  dm.Emissor("999", {});
  dm.TbDocAnt2->Append();
  dm.TbDocAnt2->FieldByName("TipoDoc").SetText("07- ATRE");
  dm.TbDocAnt2->FieldByName("NumrDoc").SetText("123");
  // Day comes first: this is 5 March, compared below with EncodeDate(2018, 3, 5).
  dm.TbDocAnt2->FieldByName("DtEmissao").SetText("05/03/2018");
  dm.TbDocAnt2->Post();
  struct Doc {
    std::string tipo;
    int numero;
    rtl::TDateTime emissao;
    // Kept as a variant so that a Serie never filled in stays null and is not flattened to an
    // empty string.
    rtl::Variant serie;
  };
  std::vector<Doc> docs;
  // Append left the cursor on the new row, so the walk has to return to the start; Next closes
  // each round, after the fields have been read.
  dm.TbDocAnt2->First();
  while (!dm.TbDocAnt2->Eof()) {
    docs.push_back({dm.TbDocAnt2->FieldByName("TipoDoc").Text(),
                    dm.TbDocAnt2->FieldByName("NumrDoc").AsInteger(),
                    dm.TbDocAnt2->FieldByName("DtEmissao").AsDateTime(),
                    dm.TbDocAnt2->FieldByName("Serie").AsVariant()});
    dm.TbDocAnt2->Next();
  }
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].tipo, "07");
  EXPECT_EQ(docs[0].numero, 123);
  EXPECT_EQ(docs[0].emissao, rtl::EncodeDate(2018, 3, 5));
  EXPECT_TRUE(docs[0].serie.IsNull());
}

}  // namespace
}  // namespace dstest

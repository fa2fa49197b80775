// Data sources and links: what a grid of five rows sees, the events links receive, disabled
// controls, master and detail, and the refusal of circular links.
#include <gtest/gtest.h>

#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

// A link that logs what it is told and reads its rows as a grid draws them.
class GridLink : public db::TDataLink {
 public:
  std::string log;
  std::string Rows() {
    std::string out;
    const int active = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      out += (i ? " " : "") + std::string(i == active ? ">" : "") +
             DataSet()->FieldByName("Id").AsString();
    }
    SetActiveRecord(active);
    return out;
  }

 protected:
  void ActiveChanged() override { log += Active() ? "active " : "inactive "; }
  void DataSetChanged() override { log += "changed "; }
  void DataSetScrolled(int distance) override {
    log += "scrolled:" + std::to_string(distance) + " ";
  }
  void EditingChanged() override { log += Editing() ? "editing " : "browsing "; }
  void RecordChanged(db::TField* field) override {
    log += "record:" + (field ? field->FieldName() : std::string("-")) + " ";
  }
};

std::unique_ptr<TVectorDataSet> Numbers(int n) {
  std::vector<std::vector<rtl::Variant>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({i});
  return MakeDataSet({{"Id", db::ftInteger}}, rows);
}

TEST(DataLink, FiveRowGridSeesWhatAGridWould) {
  auto ds = Numbers(12);
  db::TDataSource source;
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetBufferCount(5);
  grid.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), 0);  // closed: no window yet
  ds->Open();
  EXPECT_EQ(ds->BufferCount(), 5);
  EXPECT_EQ(grid.log, "active ");
  EXPECT_EQ(grid.Rows(), ">1 2 3 4 5");
  struct Step {
    std::function<void()> move;
    const char* rows;
    const char* log;
  };
  const Step steps[] = {
      {[&] { ds->MoveBy(4); }, "1 2 3 4 >5", "scrolled:0 "},
      {[&] { ds->Next(); }, "2 3 4 5 >6", "scrolled:1 "},
      {[&] { ds->MoveBy(3); }, "5 6 7 8 >9", "scrolled:3 "},
      {[&] { ds->Last(); }, "8 9 10 11 >12", "changed "},
      {[&] { ds->Prior(); }, "8 9 10 >11 12", "scrolled:0 "},
      {[&] { ds->MoveBy(-4); }, ">7 8 9 10 11", "scrolled:-1 "},
      {[&] { ds->SetRecNo(3); }, "1 2 >3 4 5", "changed "},
      {[&] { ds->First(); }, ">1 2 3 4 5", "changed "},
  };
  for (const Step& s : steps) {
    grid.log.clear();
    s.move();
    EXPECT_EQ(grid.Rows(), s.rows);
    EXPECT_EQ(grid.log, s.log);
  }
  // Editing: state changes and field changes reach the link.
  grid.log.clear();
  ds->Edit();
  ds->FieldByName("Id").SetAsInteger(100);
  ds->Post();
  EXPECT_EQ(grid.log, "editing record:- record:Id browsing changed ");
  EXPECT_EQ(grid.Rows(), ">100 2 3 4 5");
  // Deleting near the end leaves no empty row above.
  ds->Last();
  ds->Delete();
  EXPECT_EQ(grid.Rows(), "7 8 9 10 >11");
  // The window follows the largest link; a smaller one keeps the active row in view.
  grid.SetBufferCount(2);
  EXPECT_EQ(ds->BufferCount(), 2);
  EXPECT_EQ(grid.Rows(), "10 >11");
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 11);
  // A window that grows at the last record takes the records before it, as a grid shown
  // after rows were appended shows them.
  grid.SetBufferCount(4);
  EXPECT_EQ(grid.Rows(), "8 9 10 >11");
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 11);
  grid.log.clear();
  ds->Close();
  EXPECT_EQ(grid.log, "inactive ");
}

TEST(DataLink, DisabledControlsHearOneChangeAtTheEnd) {
  auto ds = Numbers(6);
  db::TDataSource source;
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  int dataChanges = 0;
  source.OnDataChange = [&](db::TDataSource&, db::TField*) { ++dataChanges; };
  ds->Open();
  grid.log.clear();
  dataChanges = 0;
  ds->DisableControls();
  ds->DisableControls();
  while (!ds->Eof()) ds->Next();
  ds->Edit();
  ds->FieldByName("Id").SetAsInteger(60);
  ds->Post();
  ds->EnableControls();
  EXPECT_EQ(grid.log, "");
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->EnableControls();
  EXPECT_EQ(grid.log, "changed ");
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(grid.Rows(), "4 5 >60");
}

TEST(DataLink, DataSourceStateAndDisabling) {
  auto ds = Numbers(2);
  db::TDataSource source;
  std::string states;
  source.OnStateChange = [&](db::TDataSource& s) {
    states += std::to_string(static_cast<int>(s.State())) + " ";
  };
  source.SetDataSet(ds.get());
  ds->Open();
  ds->Edit();
  ds->Cancel();
  source.SetEnabled(false);
  EXPECT_EQ(source.State(), db::TDataSetState::dsInactive);
  source.SetEnabled(true);
  EXPECT_EQ(states, "1 2 1 0 1 ");
  // A data source forgets a dataset that goes.
  ds.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), db::TDataSetState::dsInactive);
}

// The previous-documents pair of the workstation: issuers and their documents.
struct MasterDetail {
  std::unique_ptr<TVectorDataSet> master =
      MakeDataSet({{"CNPJCPF", db::ftString, 14}, {"RazaoSocial", db::ftString, 30}},
                  {{"111", "Alfa"}, {"222", "Beta"}, {"333", "Gama"}, {"444", "Delta"}});
  std::unique_ptr<TVectorDataSet> detail =
      MakeDataSet({{"CNPJCPF", db::ftString, 14}, {"Chave", db::ftString, 10}},
                  {{"111", "a1"}, {"222", "b1"}, {"111", "a2"}, {"333", "c1"}, {"111", "a3"}});
  db::TDataSource masterSource;
  MasterDetail() {
    masterSource.SetDataSet(master.get());
    detail->DetailFields = "CNPJCPF";
    detail->SetMasterSource(&masterSource);
    detail->SetMasterFields("CNPJCPF");
    master->Open();
    detail->Open();
  }
  std::string Keys() {
    std::string out;
    for (const std::string& k : ColumnValues(*detail, "Chave")) out += (out.empty() ? "" : " ") + k;
    return out;
  }
};

TEST(MasterDetailLink, DetailFollowsEveryScrollOfTheMaster) {
  MasterDetail md;
  const std::map<std::string, std::string> expected = {
      {"111", "a1 a2 a3"}, {"222", "b1"}, {"333", "c1"}, {"444", ""}};
  auto check = [&](const char* how) {
    const std::string key = md.master->FieldByName("CNPJCPF").AsString();
    EXPECT_EQ(md.Keys(), expected.at(key)) << how << " to " << key;
    EXPECT_EQ(md.detail->RecordCount(),
              static_cast<int>(std::count(expected.at(key).begin(), expected.at(key).end(), ' ') +
                               (expected.at(key).empty() ? 0 : 1)));
  };
  check("open");
  md.master->Next();
  check("next");
  md.master->Last();
  check("last");
  md.master->Prior();
  check("prior");
  md.master->First();
  check("first");
  md.master->MoveBy(2);
  check("moveby");
  ASSERT_TRUE(md.master->Locate("RazaoSocial", rtl::Variant("Beta"), 0));
  check("locate");
  const db::TBookmark alfa = [&] {
    md.master->First();
    return md.master->GetBookmark();
  }();
  md.master->Last();
  md.master->GotoBookmark(alfa);
  check("bookmark");
  md.master->SetRecNo(3);
  check("recno");
  // A new document inherits nothing by itself: the application copies the key.
  md.master->First();
  md.detail->AfterInsert = [&](db::TDataSet& d) {
    d.FieldByName("CNPJCPF").SetAsString(md.master->FieldByName("CNPJCPF").AsString());
  };
  md.detail->Append();
  md.detail->FieldByName("Chave").SetAsString("a4");
  md.detail->Post();
  EXPECT_EQ(md.Keys(), "a1 a2 a3 a4");
  // Deleting the master's row moves it to the next issuer, and the detail along.
  md.master->Delete();
  EXPECT_EQ(md.master->FieldByName("CNPJCPF").AsString(), "222");
  EXPECT_EQ(md.Keys(), "b1");
  // With the master closed the detail shows every row.
  md.master->Close();
  EXPECT_EQ(md.detail->RecordCount(), 6);
}

TEST(MasterDetailLink, CircularLinksAreRefused) {
  MasterDetail md;
  db::TDataSource detailSource;
  detailSource.SetDataSet(md.detail.get());
  md.master->SetName("TbDocAnt");
  try {
    md.master->SetMasterSource(&detailSource);
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TbDocAnt: Circular datalinks are not allowed");
  }
  EXPECT_THROW(md.detail->SetMasterSource(&detailSource), db::EDatabaseError);
  db::TDataSource other;
  EXPECT_NO_THROW(other.SetDataSet(md.master.get()));  // a second source is no circle
}

}  // namespace
}  // namespace dstest

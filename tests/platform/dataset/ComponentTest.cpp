// Components: ownership, names, notifications, loading, and the database error's text.
#include "platform/dataset/Component.h"

#include <gtest/gtest.h>

#include "platform/dataset/DataSource.h"
#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

// Tests components through a probe that writes each notification, loading and destruction into a
// shared string, so that one comparison checks both what happened and in which order. The probe
// does not own the string, which must outlive it. Its destructor announces the removal before it
// logs its own end, while its name can still be read by those who listen. The later tests use
// datasets, fields and index definitions instead, and check that opening, closing and freeing
// leave nothing behind.
class Probe : public db::TComponent {
 public:
  explicit Probe(std::string* log, db::TComponent* owner = nullptr)
      : db::TComponent(owner), log_(log) {}
  ~Probe() override {
    Destroying();
    NotifyRemoval();
    if (log_) *log_ += "~" + Name() + " ";
  }
  void Loaded() override {
    // The base class clears csLoading here; without this call the component would stay in the
    // loading state.
    db::TComponent::Loaded();
    *log_ += "loaded:" + Name() + " ";
  }

 protected:
  void Notification(db::TComponent* c, db::TOperation op) override {
    *log_ += Name() + (op == db::TOperation::opInsert ? "+" : "-") + c->Name() + " ";
  }

 private:
  std::string* log_;
};

TEST(Component, OwnerFreesWhatItOwnsAndTellsTheOthers) {
  std::string log;
  {
    Probe form(&log);
    form.SetName("Form1");
    auto first = std::make_unique<Probe>(&log, &form);
    first->SetName("A");
    // The name is set before this call because the owner and the components already there are
    // notified from within it, and log the name they see.
    form.InsertComponent(std::move(first));
    auto second = std::make_unique<Probe>(&log, &form);
    second->SetName("B");
    form.InsertComponent(std::move(second));
    EXPECT_EQ(log, "Form1+A Form1+B A+B ");
    // Names are compared without regard to case, which is also why renaming A to "b" fails below.
    EXPECT_EQ(form.FindComponent("b"), form.Components(1));
    EXPECT_EQ(form.FindComponent("C"), nullptr);
    EXPECT_THROW(form.Components(0)->SetName("b"), db::EDatabaseError);
    EXPECT_THROW(form.Components(0)->SetName("1x"), db::EDatabaseError);
    log.clear();
    // Ownership passes to the caller. Form1 and B hear of the removal, but A is not told about
    // itself.
    std::unique_ptr<db::TComponent> taken = form.RemoveComponent(form.FindComponent("A"));
    EXPECT_EQ(log, "Form1-A B-A ");
    EXPECT_EQ(taken->Owner(), nullptr);
    // At the end of the block, taken is destroyed before form, in reverse order of declaration.
    // Once the destructor of Form1 has run, its Notification override can no longer be called, so
    // freeing B logs no "Form1-B".
    log.clear();
  }
  // The taken component goes with its new holder; the owner frees what it still owns after
  // its own destructor body.
  EXPECT_EQ(log, "~A ~Form1 ~B ");
}

TEST(Component, FreeNotificationAndLoading) {
  std::string log;
  Probe watcher(&log);
  watcher.SetName("W");
  {
    Probe watched(&log);
    watched.SetName("X");
    // The two share no owner, so W hears of the end of X only because it asked here.
    watcher.FreeNotification(&watched);
  }
  EXPECT_EQ(log, "W-X ~X ");
  log.clear();
  Probe form(&log);
  form.SetName("F");
  form.Loading();
  EXPECT_TRUE(form.HasState(db::csLoading));
  form.Loaded();
  EXPECT_FALSE(form.HasState(db::csLoading));
  form.SetDesigning(true);
  // The child takes the designing state from its owner, so the state must be set on the form
  // first.
  auto* child = db::TComponent::Create<Probe>(form, &log, &form);
  EXPECT_TRUE(child->HasState(db::csDesigning));
}

TEST(Component, DatabaseErrorNamesTheComponent) {
  db::TComponent c;
  try {
    db::DatabaseError("Missing TableName property", &c);
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Missing TableName property");
  }
  c.SetName("TbDocAnt");
  try {
    db::DatabaseError("Missing TableName property", &c);
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TbDocAnt: Missing TableName property");
  }
  static_assert(std::is_base_of_v<rtl::Exception, db::EDatabaseError>);
}

TEST(Component, DataSetLoadedOpensWhatWasAskedWhileLoading) {
  auto ds = MakeDataSet({{"Id", db::ftInteger}}, {{1}});
  ds->Loading();
  // During loading the request is only remembered; Loaded carries it out.
  ds->SetActive(true);
  EXPECT_FALSE(ds->Active());
  ds->Loaded();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
}

TEST(Component, AFailedOpeningLeavesNoFieldsBehind) {
  auto ds = MakeDataSet({{"A", db::ftInteger}}, {{1}});
  // The stored row has one value, but there are now two definitions.
  ds->FieldDefs().Add("B", db::ftInteger);  // the stored rows no longer fit
  EXPECT_THROW(ds->Open(), db::EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 0);
  ds->FieldDefs().Clear();
  ds->FieldDefs().Add("A", db::ftInteger);
  ds->Open();
  EXPECT_TRUE(ds->DefaultFields());
  // One field and not two: those made by the failed opening must not be counted again.
  EXPECT_EQ(ds->FieldCount(), 1);
  EXPECT_EQ(ds->FieldByName("A").AsInteger(), 1);
}

TEST(Component, IndexDefinitions) {
  auto ds = MakeDataSet({{"CNPJCPF", db::ftString, 14}, {"Nome", db::ftString, 10}});
  auto& defs = ds->IndexDefs();
  defs.Add("PK", "CNPJCPF", db::ixPrimary | db::ixUnique);
  defs.Add("ByNomeDesc", "Nome", db::ixDescending);
  // This reference is used after another Add, so adding a definition must not move the earlier
  // ones.
  db::TIndexDef& both = defs.Add("ByBoth", "Nome;CNPJCPF", 0);
  both.CaseInsFields = "Nome";
  defs.Add("Upper", "Nome", db::ixCaseInsensitive);
  EXPECT_EQ(defs.FindIndexForFields("cnpjcpf").Name, "PK");
  // An index serves when its fields begin with those asked for: "Nome;CNPJCPF" will do for "Nome".
  EXPECT_EQ(defs.FindIndexForFields("Nome").Name, "ByBoth");  // the descending one is skipped
  // CaseInsFields does not make ByBoth count as case-insensitive here; the option on Upper does.
  EXPECT_EQ(defs.GetIndexForFields("Nome", true)->Name, "Upper");
  EXPECT_TRUE(both.IsCaseInsensitive("NOME"));
  EXPECT_FALSE(both.IsCaseInsensitive("CNPJCPF"));
  EXPECT_TRUE(defs.Find("ByNomeDesc").IsDescending("Nome"));
  try {
    defs.FindIndexForFields("Outro");
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Outro'");
  }
  EXPECT_THROW(defs.Find("Nenhum"), db::EDatabaseError);
  EXPECT_THROW(ds->FieldDefs().Add("nome", db::ftInteger), db::EDatabaseError);  // duplicate
}

TEST(Component, AFieldThatGoesClosesItsOpenDataSetFirst) {
  // A detail following its master holds the master's fields; a persistent field freed while
  // the master is open must not stay behind in it to be read at the master's next move.
  db::TComponent form;
  auto* master = db::TComponent::Create<TVectorDataSet>(form);
  master->SetName("Master");
  master->FieldDefs().Add("Id", db::ftInteger);
  master->LoadRow({rtl::Variant(1)});
  master->LoadRow({rtl::Variant(2)});
  auto* id = db::TComponent::Create<db::TIntegerField>(form);
  id->SetFieldName("Id");
  id->SetDataSet(master);
  auto* source = db::TComponent::Create<db::TDataSource>(form);
  source->SetDataSet(master);
  auto* detail = db::TComponent::Create<TVectorDataSet>(form);
  detail->FieldDefs().Add("MasterId", db::ftInteger);
  for (int i : {1, 2, 2}) detail->LoadRow({rtl::Variant(i)});
  detail->DetailFields = "MasterId";
  detail->SetMasterSource(source);
  detail->SetMasterFields("Id");
  std::string log;
  RecordEvents(*master, log);
  master->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 1);

  log.clear();
  // RemoveComponent hands over the field and reset frees it at once, so id must not be used after
  // this line.
  form.RemoveComponent(id).reset();
  EXPECT_EQ(log, "BeforeClose AfterClose");
  EXPECT_FALSE(master->Active());
  EXPECT_EQ(master->FieldCount(), 0);
  // Opened again, the master makes its fields from the definitions and the detail follows.
  master->Open();
  master->Next();
  // The second row of the master has Id 2, which two of the detail's rows (1, 2, 2) carry.
  EXPECT_EQ(master->FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(detail->RecordCount(), 2);

  // A closed dataset just lets the field go.
  master->Close();
  auto* spare = db::TComponent::Create<db::TIntegerField>(form);
  spare->SetFieldName("Id");
  spare->SetDataSet(master);
  log.clear();
  form.RemoveComponent(spare).reset();
  EXPECT_EQ(log, "");
  EXPECT_EQ(master->FieldCount(), 0);
}

}  // namespace
}  // namespace dstest

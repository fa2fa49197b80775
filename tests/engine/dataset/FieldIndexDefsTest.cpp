/*
 * Exercises the conversions between three forms of a table definition: the advanced field and
 * index lists, the engine's own definitions, and the db class definitions. Index text such as
 * "Name;City" is parsed against a field list into engine index columns, and key or unique indexes
 * then yield named constraints. Engine indexes have to be built before the fields are converted,
 * because the field conversion reads them to add their constraints. The way back folds constraints
 * into field properties, matching them to columns by object ID. Bad input is checked by the exact
 * error code it raises.
 */
#include "engine/dataset/FieldIndexDefs.h"

#include <gtest/gtest.h>

#include "engine/core/QorErrors.h"
#include "tests/engine/core/NativeCode.h"

using namespace qor;
using enginetest::CodeOf;

namespace {

// The names and sizes matter to the callers: the tests use "Street" as a column that is missing
// here, and the index columns are matched by name against this list.
db::TFieldDefs People() {
  db::TFieldDefs defs;
  defs.Add("ID", db::ftAutoInc);
  defs.Add("Name", db::ftString, 40);
  defs.Add("City", db::ftString, 30);
  return defs;
}

TEST(AdvDefinitions, IndexConstraintsAreNamedAfterTheirColumns) {
  struct Case {
    unsigned options;
    const char* fields;
    const char* constraint;  // null: none
  } cases[] = {
      {db::ixPrimary, "ID", "C_PK$ID"},
      {db::ixPrimary | db::ixUnique, "Name;City", "C_PK$Name$City"},
      {db::ixUnique, "Name,City", "C_Unique$Name$City"},
      {0, "Name", nullptr},
  };
  const auto fields = People();
  for (const auto& c : cases) {
    TQorIndexDef index;
    // The three lists after the fields are sizes, then case-insensitive columns, then descending
    // columns. TQorAdvIndexDefs::Add takes them in another order: descending, case-insensitive,
    // sizes. All are strings, so the compiler won't catch a swap.
    BuildEngineIndexDef(index, "IX", c.fields, fields, "", "", "", false, c.options);
    TQorConstraintDefs constraints;
    auto* made = CreateConstraintDefFromIndexDef(index, constraints);
    if (!c.constraint) {
      EXPECT_EQ(made, nullptr);
      // An index that is neither primary nor unique must leave the list untouched as well as
      // return null.
      EXPECT_EQ(constraints.Count(), 0);
      continue;
    }
    ASSERT_NE(made, nullptr) << c.fields;
    EXPECT_EQ(made->Name, c.constraint);
    // Primary wins when both options are set: the "Name;City" case has both and gives ctPK with
    // the C_PK prefix, not a second, unique constraint.
    EXPECT_EQ(made->ConstraintType, (c.options & db::ixPrimary) ? ctPK : ctUnique);
    EXPECT_EQ(made->IndexName, "IX");
    EXPECT_EQ(static_cast<int>(made->Columns.size()), index.ColumnCount());
  }
}

TEST(AdvDefinitions, ConstraintNamesAreCutAt255Characters) {
  db::TFieldDefs fields;
  std::string list;
  for (int i = 0; i < 40; ++i) {
    // Every name is 9 characters, Column100 to Column139, so the uncut constraint name would be
    // "C_PK" plus 40 times "$" and a name: 4 + 40 * 10 = 404 characters, well past the limit.
    std::string name = "Column" + std::to_string(100 + i);
    fields.Add(name, db::ftInteger);
    list += (i ? ";" : "") + name;
  }
  TQorIndexDef index;
  BuildEngineIndexDef(index, "PK", list, fields, "", "", "", false, db::ixPrimary);
  TQorConstraintDefs constraints;
  EXPECT_EQ(CreateConstraintDefFromIndexDef(index, constraints)->Name.size(), 255u);
}

TEST(AdvDefinitions, CommasAndSemicolonsGiveTheSameIndex) {
  const auto fields = People();
  TQorIndexDef a, b;
  // The space after the comma is not part of the column name, and the option lists match columns
  // whatever their case: "city" marks City and "NAME" marks Name.
  BuildEngineIndexDef(a, "IX", "Name, City", fields, "30,", "city", "NAME", false, 0);
  BuildEngineIndexDef(b, "IX", "Name;City", fields, "30;", "city", "NAME", false, 0);
  ASSERT_EQ(a.ColumnCount(), 2);
  ASSERT_EQ(b.ColumnCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a.GetIndexColumn(i).FieldName, b.GetIndexColumn(i).FieldName);
    EXPECT_EQ(a.GetIndexColumn(i).Descending, b.GetIndexColumn(i).Descending);
    EXPECT_EQ(a.GetIndexColumn(i).CaseInsensitive, b.GetIndexColumn(i).CaseInsensitive);
    EXPECT_EQ(a.GetIndexColumn(i).MaxIndexedSize, b.GetIndexColumn(i).MaxIndexedSize);
  }
  // Lists name the columns they apply to; an empty size keeps the default 20.
  EXPECT_TRUE(a.GetIndexColumn(0).Descending);
  EXPECT_FALSE(a.GetIndexColumn(1).Descending);
  EXPECT_FALSE(a.GetIndexColumn(0).CaseInsensitive);
  EXPECT_TRUE(a.GetIndexColumn(1).CaseInsensitive);
  EXPECT_EQ(a.GetIndexColumn(0).MaxIndexedSize, 30);
  EXPECT_EQ(a.GetIndexColumn(1).MaxIndexedSize, 20);
}

TEST(AdvDefinitions, OptionsApplyToEveryColumnOnlyWithoutLists) {
  const auto fields = People();
  TQorIndexDef all, listed;
  const unsigned both = db::ixDescending | db::ixCaseInsensitive;
  BuildEngineIndexDef(all, "A", "Name;City", fields, "", "", "", true, both);
  // The same options are passed as above, but here each list names City alone, so the options no
  // longer spread to Name.
  BuildEngineIndexDef(listed, "B", "Name;City", fields, "", "City", "City", false, both);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(all.GetIndexColumn(i).Descending);
    EXPECT_TRUE(all.GetIndexColumn(i).CaseInsensitive);
  }
  EXPECT_TRUE(all.Temporary);
  EXPECT_FALSE(listed.GetIndexColumn(0).Descending);
  EXPECT_FALSE(listed.GetIndexColumn(0).CaseInsensitive);
  EXPECT_TRUE(listed.GetIndexColumn(1).Descending);
}

TEST(AdvDefinitions, BadIndexDefinitionsRaiseTheirCodes) {
  const auto fields = People();
  struct Case {
    const char* name;
    const char* fields;
    const char* sizes;
    // 20048 is an empty index name, 20049 a list without a column (separators and blanks alone
    // count as none), 20050 a column missing from the fields, and 41402 a size that is not a
    // usable number: text, zero, negative or far too large.
    int32_t code;
  } cases[] = {
      {"", "Name", "", 20048},           {"IX", "", "", 20049},        {"IX", " ; , ", "", 20049},
      {"IX", "Name;Street", "", 20050},  {"IX", "Name", "abc", 41402}, {"IX", "Name", "0", 41402},
      {"IX", "Name", "99999999", 41402}, {"IX", "Name", "-3", 41402},
  };
  for (const auto& c : cases) {
    TQorIndexDef index;
    EXPECT_EQ(CodeOf([&] {
                BuildEngineIndexDef(index, c.name, c.fields, fields, c.sizes, "", "", false, 0);
              }),
              c.code)
        << c.name << "/" << c.fields << "/" << c.sizes;
  }
}

TEST(AdvDefinitions, ListsFindAndDeleteIgnoringCase) {
  TQorAdvFieldDefs fields;
  fields.Add("Nome", aftString, 10);
  fields.Add("Cidade", aftString, 10, true);
  // Comparing addresses shows that Find returns the entry held in the list, not a copy.
  EXPECT_EQ(fields.Find("CIDADE"), &fields.Defs(1));
  EXPECT_EQ(fields.Find("Rua"), nullptr);
  // Deleting a missing name is an error, not a no-op, and the code differs by list: 30349 for
  // fields, 20190 for indexes.
  EXPECT_EQ(CodeOf([&] { fields.DeleteFieldDef("Rua"); }), 30349);
  fields.DeleteFieldDef("nome");
  ASSERT_EQ(fields.Count(), 1);
  EXPECT_EQ(fields.Defs(0).Name, "Cidade");
  // One field is left, so index 1 equals the count and is the first one out of range; negative
  // indexes raise the same code.
  EXPECT_EQ(CodeOf([&] { fields.Defs(1); }), 41401);
  EXPECT_EQ(CodeOf([&] { fields.Defs(-1); }), 41401);

  TQorAdvIndexDefs indexes;
  indexes.Add("ByName", "Nome");
  EXPECT_EQ(indexes.Find("BYNAME"), &indexes.Defs(0));
  EXPECT_EQ(CodeOf([&] { indexes.DeleteIndexDef("ByCity"); }), 20190);
  indexes.DeleteIndexDef("byname");
  EXPECT_EQ(indexes.Count(), 0);
}

TEST(AdvDefinitions, AssignSkipsTemporaryIndexesWhenAsked) {
  TQorAdvIndexDefs source;
  source.Add("ByName", "Name");
  source.Add("TEMPORARY_INDEX_1234", "City");  // not marked, skipped by its name
  source.Add("Scratch", "City", 0, true);
  // Skipped although it is not marked and the word stands mid-name in mixed case. A permanent
  // index with "Temporary" in its name is therefore dropped by this filter too.
  source.Add("MyTemporaryOne", "City");
  TQorAdvIndexDefs all, kept;
  all.Assign(source);
  kept.Assign(source, true);
  EXPECT_EQ(all.Count(), 4);
  ASSERT_EQ(kept.Count(), 1);
  EXPECT_EQ(kept.Defs(0).Name, "ByName");
}

TEST(AdvDefinitions, FieldAssignCopiesValuesByValue) {
  TQorAdvFieldDef a;
  a.Name = "Total";
  a.DataType = aftInteger;
  a.MinValue.SetAsInteger(1);
  a.MaxValue.SetAsInteger(9);
  a.BLOBBlockSize = 512;
  TQorAdvFieldDef b;
  b.Assign(a);
  // Changed after the copy: if the two definitions shared the value, b would now read 5 instead of
  // 1.
  a.MinValue.SetAsInteger(5);
  EXPECT_EQ(b.MinValue.AsInteger(), 1);
  EXPECT_EQ(b.MaxValue.AsInteger(), 9);
  EXPECT_EQ(b.BLOBBlockSize, 512);
  EXPECT_EQ(b.Name, "Total");
}

TEST(AdvDefinitions, EngineDefinitionsCarryConstraintsUnlessTemporary) {
  TQorAdvFieldDefs adv;
  auto& id = adv.Add("ID", aftAutoInc, 0, true);
  id.AutoincInitialValue = 100;
  adv.Add("Name", aftString, 40, true);
  auto& qty = adv.Add("Qty", aftInteger);
  qty.MinValue.SetAsInteger(0);  // only a minimum still makes a CHECK
  auto& doc = adv.Add("Doc", aftBlob, 0, false, acaZLIB, 6);
  // Zero stands for "not set" and becomes TQorStream::DefaultBlockSize in the engine definition.
  doc.BLOBBlockSize = 0;

  // Only the columns that the indexes below name are needed here; Qty and Doc have no index.
  const auto fieldDefs = [] {
    db::TFieldDefs f;
    f.Add("ID", db::ftAutoInc);
    f.Add("Name", db::ftString, 40);
    return f;
  }();
  TQorAdvIndexDefs advIndexes;
  advIndexes.Add("PK", "ID", db::ixPrimary);
  advIndexes.Add("UName", "Name", db::ixUnique);
  advIndexes.Add("Plain", "Name");
  TQorIndexDefs indexes;
  AdvIndexDefsToEngineIndexDefs(advIndexes, fieldDefs, indexes);
  ASSERT_EQ(indexes.Count(), 3);

  for (bool temporary : {false, true}) {
    TQorFieldDefs engine;
    TQorConstraintDefs constraints;
    AdvFieldDefsToEngineDefs(adv, engine, indexes, temporary, constraints);
    ASSERT_EQ(engine.Count(), 4);
    EXPECT_EQ(engine.GetDef(0).AutoincInitialValue, 100);
    EXPECT_EQ(engine.GetDef(3).BLOBBlockSize, TQorStream::DefaultBlockSize);
    EXPECT_EQ(engine.GetDef(3).BLOBCompressionAlgorithm, acaZLIB);
    EXPECT_EQ(engine.GetDef(3).BLOBCompressionMode, 6);
    std::vector<std::string> names;
    for (int32_t i = 0; i < constraints.Count(); ++i) names.push_back(constraints.GetDef(i).Name);
    if (temporary) {
      // A temporary table drops the NOT NULL and CHECK constraints but keeps those made from its
      // indexes. "Plain" is neither primary nor unique and adds none in either case.
      EXPECT_EQ(names, (std::vector<std::string>{"C_PK$ID", "C_Unique$Name"}));
    } else {
      // Two NOT NULL for the required ID and Name, one CHECK for Qty, then the primary key and the
      // unique constraint. Those from fields come before those from indexes.
      ASSERT_EQ(constraints.Count(), 5);
      EXPECT_EQ(constraints.GetDef(0).ConstraintType, ctNotNull);
      // ConstraintType tells which subclass an entry is, and the cast relies on it.
      EXPECT_EQ(static_cast<TQorConstraintDefNotNull&>(constraints.GetDef(0)).ColumnName, "ID");
      EXPECT_EQ(constraints.GetDef(1).ConstraintType, ctNotNull);
      EXPECT_EQ(constraints.GetDef(2).ConstraintType, ctCheck);
      auto& check = static_cast<TQorConstraintDefCheck&>(constraints.GetDef(2));
      EXPECT_EQ(check.ColumnName, "Qty");
      EXPECT_EQ(check.MinValue.AsInteger(), 0);
      // The bound that was not given stays null, which keeps it distinct from a bound of 0 like
      // the minimum.
      EXPECT_TRUE(check.MaxValue.IsNull());
      EXPECT_EQ(names[3], "C_PK$ID");
      EXPECT_EQ(names[4], "C_Unique$Name");
    }
  }
}

TEST(AdvDefinitions, EngineDefinitionsComeBackWithTheirConstraints) {
  TQorFieldDefs engine;
  auto& id = engine.AddCreated();
  id.Name = "ID";
  // Constraints refer to columns by this ID, not by name or position, so the IDs must agree with
  // the ColumnObjectID values set below.
  id.ObjectID = 1;
  id.SetFieldDefDataType(aftAutoInc, 0);
  auto& name = engine.AddCreated();
  name.Name = "Name";
  name.ObjectID = 2;
  name.SetFieldDefDataType(aftString, 40);
  auto& guid = engine.AddCreated();
  guid.Name = "G";
  guid.ObjectID = 3;
  guid.SetFieldDefDataType(aftGuid, 38);
  // A compression value of 7 comes back as acaNone instead of being passed through.
  guid.BLOBCompressionAlgorithm = static_cast<TQorCompressionAlgorithm>(7);

  TQorConstraintDefs constraints;
  constraints.AddPK().Name = "C_PK$ID";
  constraints.AddNotNull().ColumnObjectID = 1;
  constraints.AddNotNull().ColumnObjectID = 2;
  auto& check = constraints.AddCheck();
  check.ColumnObjectID = 2;
  check.MaxValue.SetAsInteger(7);

  TQorAdvFieldDefs adv;
  EngineDefsToAdvFieldDefs(engine, engine, constraints, adv);
  ASSERT_EQ(adv.Count(), 3);
  EXPECT_TRUE(adv.Defs(0).Required);
  EXPECT_TRUE(adv.Defs(1).Required);
  EXPECT_FALSE(adv.Defs(2).Required);
  EXPECT_EQ(adv.Defs(1).MaxValue.AsInteger(), 7);
  EXPECT_EQ(adv.Defs(1).Size, 40);
  // The engine's 38 for a GUID column is not carried over; both target forms report size 0, while
  // the string column keeps its 40.
  EXPECT_EQ(adv.Defs(2).Size, 0);
  EXPECT_EQ(adv.Defs(2).BLOBCompressionAlgorithm, acaNone);

  db::TFieldDefs fields;
  EngineDefsToFieldDefs(engine, constraints, fields);
  ASSERT_EQ(fields.Count(), 3);
  EXPECT_FALSE(fields.Items(0).Required);  // an autoincrement column is never required
  EXPECT_TRUE(fields.Items(1).Required);
  EXPECT_EQ(fields.Items(1).Size, 40);
  EXPECT_EQ(fields.Items(2).Size, 0);

  // A constraint on a column that is not there.
  TQorConstraintDefs broken;
  broken.AddNotNull().ColumnObjectID = 99;
  EXPECT_EQ(CodeOf([&] { EngineDefsToAdvFieldDefs(engine, engine, broken, adv); }), 30032);
  // A separate list, since the NOT NULL entry in the first one would raise its own code, 30032,
  // and the CHECK code would not be seen.
  TQorConstraintDefs brokenCheck;
  brokenCheck.AddCheck().ColumnObjectID = 99;
  EXPECT_EQ(CodeOf([&] { EngineDefsToAdvFieldDefs(engine, engine, brokenCheck, adv); }), 30031);
}

TEST(AdvDefinitions, IndexDefinitionsRoundTripThroughTheEngineForm) {
  db::TFieldDefs fields;
  fields.Add("A", db::ftString, 10);
  fields.Add("B", db::ftInteger);
  TQorAdvIndexDefs adv;
  // B is descending, A is case-insensitive, and the size list gives 12 for A and nothing for B.
  adv.Add("PK", "A;B", db::ixPrimary, false, "B", "A", "12;");
  adv.Add("Desc", "A", db::ixDescending);
  TQorIndexDefs engine;
  AdvIndexDefsToEngineIndexDefs(adv, fields, engine);
  TQorAdvIndexDefs back;
  EngineIndexDefsToAdvIndexDefs(engine, back);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Defs(0).Fields, "A;B");
  EXPECT_EQ(back.Defs(0).DescFields, "B");
  EXPECT_EQ(back.Defs(0).CaseInsFields, "A");
  // The way back writes every size out, so the empty entry for B returns as the default 20 and the
  // text differs from the "12;" that went in.
  EXPECT_EQ(back.Defs(0).MaxIndexedSizes, "12;20");
  // Settings made through the column lists do not turn into index-wide options; only the primary
  // flag comes back.
  EXPECT_EQ(back.Defs(0).Options, unsigned(db::ixPrimary));
  // The descending option was given without a list, so it reached the index's single column and
  // returns as that column's name.
  EXPECT_EQ(back.Defs(1).DescFields, "A");

  db::TIndexDefs classDefs;
  AdvIndexDefsToIndexDefs(back, classDefs);
  // In this index A ascends and B descends, and the class form gets the flag only when the whole
  // index descends.
  EXPECT_FALSE(classDefs.Items(0).HasOption(db::ixDescending));
  EXPECT_TRUE(classDefs.Items(1).HasOption(db::ixDescending));  // every column descending
}

TEST(AdvDefinitions, FieldDefExistsComparesUpperCase) {
  const auto fields = People();
  EXPECT_TRUE(FieldDefExists(fields, "name"));
  EXPECT_TRUE(FieldDefExists(fields, "CITY"));
  EXPECT_FALSE(FieldDefExists(fields, "Street"));
}

}  // namespace

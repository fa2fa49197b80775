// The field, index and constraint managers over the test engine: autoincrement counters at every
// width, defaults, the counters' stored block, constraint checks and names, temporary indexes,
// the record bitmap, and refused changes that leave the table as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/LocalBLOBStream.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace enginetest;

int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// ---- autoincrement ---------------------------------------------------------------------------

struct TAutoincCase {
  const char* name;
  TQorAdvancedFieldType type;
  int64_t lastBeforeEdge;  // the counter one step below the field's largest value
  int64_t largest;
};

// Every autoincrement width reaches its largest value, then refuses the next one (it neither
// wraps into the field's low bytes nor repeats an earlier value); cycled, it restarts at the
// minimum.
TEST(FieldManager, AutoincrementAtTheEdgesOfEveryWidth) {
  const TAutoincCase cases[] = {
      {"shortint", aftAutoIncShortint, 126, 127},
      {"smallint", aftAutoIncSmallint, 32766, 32767},
      {"autoinc", aftAutoInc, 2147483646, 2147483647},
      {"integer", aftAutoIncInteger, 2147483646, 2147483647},
      {"largeint", aftAutoIncLargeint, INT64_MAX - 1, INT64_MAX},
      {"byte", aftAutoIncByte, 254, 255},
      {"word", aftAutoIncWord, 65534, 65535},
      {"cardinal", aftAutoIncCardinal, 4294967294LL, 4294967295LL},
  };
  for (const TAutoincCase& k : cases) {
    for (bool cycled : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (cycled ? " cycled" : ""));
      TTestTable t("T", {{"ID", k.type, 0}, {"V", aftInteger, 0}},
                   [&](TQorFieldDefs& f, TQorIndexDefs&, TQorConstraintDefs&) {
                     f.GetDef(0).AutoincInitialValue = k.lastBeforeEdge;
                     f.GetDef(0).AutoincCycled = cycled;
                     f.GetDef(0).AutoincMinValue = 1;
                   });
      TTestCursor& c = *t.Cursor;
      c.StartInsert();
      c.SetInt(1, 1);
      ASSERT_TRUE(c.Post());
      EXPECT_EQ(c.GetInt(0), k.largest);
      EXPECT_EQ(c.LastAutoincValue(0), k.largest);
      c.StartInsert();
      c.SetInt(1, 2);
      const int64_t memory = EngineMemoryManager().TotalMemAllocated();
      if (!cycled) {
        EXPECT_EQ(CodeOf([&] { c.Post(); }), 20160);
        EXPECT_EQ(c.GetRecordCount(), 1);
        EXPECT_EQ(t.Table->GetFieldManager()->LastAutoIncValues()[0], k.largest);
        EXPECT_TRUE(c.IsNull(0));  // the refused record is as it was
        EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory);
      } else {
        ASSERT_TRUE(c.Post());
        EXPECT_EQ(c.GetInt(0), 1);
      }
    }
  }
}

// An explicit value is read with the field's sign; only a larger one moves the counter, and the
// next generated value follows it or, past the field's largest value, is refused.
TEST(FieldManager, ExplicitAutoincrementValuesMoveTheCounterOnlyForward) {
  struct TCase {
    TQorAdvancedFieldType type;
    int64_t given;
    int64_t counterAfter;  // the counter starts at 10
    int64_t largest;
  } cases[] = {
      {aftAutoIncShortint, -3, 10, 127},
      {aftAutoIncShortint, -128, 10, 127},
      {aftAutoIncShortint, 127, 127, 127},
      {aftAutoIncSmallint, -32768, 10, 32767},
      {aftAutoIncSmallint, 300, 300, 32767},
      {aftAutoInc, 5, 10, INT32_MAX},
      {aftAutoInc, 11, 11, INT32_MAX},
      {aftAutoIncInteger, -1, 10, INT32_MAX},
      {aftAutoIncInteger, INT32_MIN, 10, INT32_MAX},
      {aftAutoIncLargeint, INT64_MIN, 10, INT64_MAX},
      {aftAutoIncLargeint, INT64_MAX, INT64_MAX, INT64_MAX},
      {aftAutoIncByte, 200, 200, 255},
      {aftAutoIncByte, 255, 255, 255},
      {aftAutoIncWord, 65535, 65535, 65535},
      {aftAutoIncCardinal, 4000000000LL, 4000000000LL, 4294967295LL},
      {aftAutoIncCardinal, 0, 10, 4294967295LL},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.given));
    TTestTable t("T", {{"ID", k.type, 0}},
                 [&](TQorFieldDefs& f, TQorIndexDefs&, TQorConstraintDefs&) {
                   f.GetDef(0).AutoincInitialValue = 10;
                 });
    TTestCursor& c = *t.Cursor;
    c.StartInsert();
    c.SetInt(0, k.given);
    ASSERT_TRUE(c.Post());
    EXPECT_EQ(c.GetInt(0), k.given);
    EXPECT_EQ(t.Table->GetFieldManager()->LastAutoIncValues()[0], k.counterAfter);
    c.StartInsert();
    if (k.counterAfter < k.largest) {
      ASSERT_TRUE(c.Post());
      EXPECT_EQ(c.GetInt(0), k.counterAfter + 1);
    } else {
      EXPECT_EQ(CodeOf([&] { c.Post(); }), 20160);
      EXPECT_EQ(c.GetRecordCount(), 1);
    }
  }
}

// The Part's own cases: a declared maximum of 5 from 4, cycled or not.
TEST(FieldManager, DeclaredMaximumRefusesOrCycles) {
  for (bool cycled : {false, true}) {
    TTestTable t("T", {{"ID", aftAutoInc, 0}},
                 [&](TQorFieldDefs& f, TQorIndexDefs&, TQorConstraintDefs&) {
                   f.GetDef(0).AutoincInitialValue = 4;
                   f.GetDef(0).AutoincMaxValue = 5;
                   f.GetDef(0).AutoincMinValue = 2;
                   f.GetDef(0).AutoincCycled = cycled;
                 });
    TQorBaseFieldManager& m = *t.Table->GetFieldManager();
    EXPECT_EQ(m.GetNextAutoinc(&t.Session, 0), 5);
    if (cycled)
      EXPECT_EQ(m.GetNextAutoinc(&t.Session, 0), 2);
    else
      EXPECT_EQ(CodeOf([&] { m.GetNextAutoinc(&t.Session, 0); }), 20160);
    EXPECT_EQ(CodeOf([&] { m.IncrementLastAutoinc(7); }), 30402);
    // The session's last value; a multi-user session without one is refused.
    EXPECT_EQ(m.GetLastAutoinc(&t.Session, 0), cycled ? 2 : 5);
    TTestSession other(1);
    other.MultiUser = true;
    EXPECT_EQ(CodeOf([&] { m.GetLastAutoinc(&other, 0); }), 30012);
  }
}

TEST(FieldManager, DefaultLongerThanItsFieldIsRefusedAndTheRecordKept) {
  TTestTable t("T", {{"B", aftInteger, 0}, {"A", aftString, 4}},
               [](TQorFieldDefs& f, TQorIndexDefs&, TQorConstraintDefs&) {
                 f.GetDef(0).DefaultValue.SetAsInteger(42);
               });
  TTestCursor& c = *t.Cursor;
  c.StartInsert();
  EXPECT_EQ(c.GetInt(0), 42);
  EXPECT_TRUE(c.IsNull(1));
  TQorFieldDef& a = t.Table->GetFieldManager()->FieldDefs()->GetDef(1);
  a.DefaultValue.SetAsAnsiString("abcd");  // fits: four characters and the zero
  c.StartInsert();
  EXPECT_EQ(c.GetText(1), "abcd");
  // Too long: refused, and the default of B before it is not left behind either.
  a.DefaultValue.SetAsAnsiString("abcdefghijklmnopqrstuvwxyz");
  c.InternalInitRecord(c.CurrentRecordBuffer, false);
  std::vector<uint8_t> before(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordSize);
  EXPECT_EQ(CodeOf([&] {
              t.Table->GetFieldManager()->ApplyDefaultValuesToRecordBuffer(&t.Session,
                                                                           c.CurrentRecordBuffer);
            }),
            20056);
  EXPECT_EQ(std::vector<uint8_t>(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordSize),
            before);
  EXPECT_TRUE(c.IsNull(0));
}

TEST(FieldManager, StoredCounterBlockIsCheckedBeforeUse) {
  TTestTable t("T", {{"ID", aftAutoInc, 0}, {"N", aftAutoIncLargeint, 0}, {"X", aftInteger, 0}},
               [](TQorFieldDefs& f, TQorIndexDefs&, TQorConstraintDefs&) {
                 f.GetDef(0).AutoincInitialValue = 7;
                 f.GetDef(1).AutoincInitialValue = -9;
               });
  TQorBaseFieldManager& m = *t.Table->GetFieldManager();
  std::vector<uint8_t> buf(64, 0xEE);
  int64_t offset = 3;
  m.SaveMostUpdated(buf.data(), int64_t(buf.size()), offset);
  EXPECT_EQ(offset, 3 + 4 + 3 * 8);
  m.InitLastAutoIncValues();
  m.IncrementLastAutoinc(0);
  int64_t at = 3;
  m.LoadMostUpdated(buf.data(), int64_t(buf.size()), at);
  EXPECT_EQ(at, offset);
  EXPECT_EQ(m.LastAutoIncValues(), (std::vector<int64_t>{7, -9, 0}));

  m.IncrementLastAutoinc(0);  // 8: what must survive every refused load
  const std::vector<int64_t> kept = m.LastAutoIncValues();
  struct TCase {
    int32_t count;
    int64_t bytes;
  } bad[] = {{2, 64}, {4, 64}, {-1, 64}, {INT32_MAX, 64}, {3, 3 + 4 + 3 * 8 - 1}, {3, 5}};
  for (const TCase& k : bad) {
    std::vector<uint8_t> b = buf;
    for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(uint32_t(k.count) >> (8 * i));
    int64_t o = 3;
    EXPECT_EQ(CodeOf([&] { m.LoadMostUpdated(b.data(), k.bytes, o); }), 20164) << k.count;
    EXPECT_EQ(o, 3);
    EXPECT_EQ(m.LastAutoIncValues(), kept);
  }
}

// ---- record buffers --------------------------------------------------------------------------

TEST(FieldManager, RecordBufferHelpers) {
  TTestTable t("T", {{"A", aftInteger, 0}, {"S", aftString, 8}, {"B", aftLargeint, 0}});
  TQorBaseFieldManager& m = *t.Table->GetFieldManager();
  const TQorFieldDefs& f = *m.FieldDefs();
  const int32_t size = f.GetMemoryRecordBufferSize();
  std::vector<uint8_t> r1(size, 0), r2(size, 0);
  int32_t v256 = 256, v512 = 512;
  WriteFieldDataToRecordBuffer(0, f, &v256, r1.data());
  WriteFieldDataToRecordBuffer(0, f, &v512, r2.data());
  EXPECT_FALSE(m.CompareRecordBuffers(r1.data(), r2.data()));  // equal up to the zero byte
  WriteFieldDataToRecordBuffer(0, f, &v256, r2.data());
  EXPECT_TRUE(m.CompareRecordBuffers(r1.data(), r2.data()));
  // An empty text is stored as null.
  char text[9] = {};  // the field's whole width: eight characters and the zero
  WriteFieldDataToRecordBuffer(1, f, text, r1.data());
  EXPECT_TRUE(IsBitSet(1, r1.data()));
  text[0] = 'x';
  WriteFieldDataToRecordBuffer(1, f, text, r1.data());
  EXPECT_FALSE(IsBitSet(1, r1.data()));
  EXPECT_FALSE(m.CompareRecordBuffers(r1.data(), r2.data()));

  std::vector<uint8_t> disk(f.GetDiskRecordBufferSize(), 0xAA), back(size, 0xAA);
  m.MemRecordBufferToDiskRecordBuffer(r1.data(), disk.data());
  m.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  EXPECT_TRUE(m.CompareRecordBuffers(r1.data(), back.data()));

  EXPECT_TRUE(BuffersEqual(r1.data(), back.data(), 0));
  EXPECT_EQ(CodeOf([&] { BuffersEqual(nullptr, r1.data(), 4); }), 10122);
  EXPECT_EQ(CodeOf([&] { BuffersEqual(r1.data(), nullptr, 4); }), 10123);
  EXPECT_FALSE(m.BlobFieldsPresent());
}

// With a BLOB field the two layouts differ (its disk form is the 6-byte reference): a record
// goes to the disk layout and back unchanged, and the fields after the BLOB move.
TEST(FieldManager, DiskAndMemoryLayoutsWithABlobField) {
  TTestTable t("T", {{"A", aftInteger, 0}, {"BL", aftBlob, 0}, {"Z", aftSmallint, 0}});
  TQorBaseFieldManager& m = *t.Table->GetFieldManager();
  const TQorFieldDefs& f = *m.FieldDefs();
  EXPECT_EQ(f.GetDef(1).DiskDataSize, 6);
  EXPECT_LT(f.GetDef(2).DiskOffset, f.GetDef(2).MemoryOffset);
  std::vector<uint8_t> mem(static_cast<size_t>(f.GetMemoryRecordBufferSize()), 0);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 7 + 1);
  mem[0] = 0x02;  // only the BLOB null
  // Bytes of the BLOB's memory slot past its disk size are not part of the record.
  const TQorFieldDef& blob = f.GetDef(1);
  for (int32_t i = blob.DiskDataSize; i < blob.MemoryDataSize; ++i)
    mem[size_t(blob.MemoryOffset + i)] = 0;
  std::vector<uint8_t> disk(static_cast<size_t>(f.GetDiskRecordBufferSize()), 0xAA);
  std::vector<uint8_t> back(mem.size(), 0xAA);
  m.MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
  EXPECT_EQ(
      std::memcmp(disk.data() + f.GetDef(2).DiskOffset, mem.data() + f.GetDef(2).MemoryOffset, 2),
      0);
  m.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  EXPECT_EQ(back, mem);
  EXPECT_TRUE(m.BlobFieldsPresent());
  m.FieldDefs()->GetDef(1).BLOBBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { m.BlobFieldsPresent(); }), 10421);
}

// ---- constraints -----------------------------------------------------------------------------

TEST(ConstraintManager, ChecksNamesAndRefusals) {
  TTestTable t("T", {{"A", aftInteger, 0}, {"B", aftInteger, 0}, {"C", aftInteger, 0}},
               [](TQorFieldDefs&, TQorIndexDefs& i, TQorConstraintDefs& k) {
                 TQorIndexDef& pk = i.AddCreated();
                 pk.Name = "PK_T";
                 pk.AssignByNames({"A", "B"}, {"ASC", "ASC"}, {"CASE", "CASE"});
                 pk.Primary = pk.Unique = true;
                 TQorConstraintDefPrimary& p = k.AddPK();
                 p.Name = "C_PK$A$B";
                 p.IndexName = "PK_T";
                 p.Columns = {{"A", 0}, {"B", 0}};
                 TQorConstraintDefCheck& c1 = k.AddCheck();
                 c1.ColumnName = "C";
                 c1.MinValue.SetAsInteger(1);
                 c1.MaxValue.SetAsInteger(9);
                 TQorConstraintDefCheck& c2 = k.AddCheck();
                 c2.ColumnName = "C";
               });
  TQorBaseConstraintManager& cm = *t.Table->ConstraintManager();
  // Two unnamed checks on one column: the same base name, the second made unique.
  const std::string n1 = cm.ConstraintDefs.GetDef(1).Name, n2 = cm.ConstraintDefs.GetDef(2).Name;
  EXPECT_EQ(n1, "$C_Check$T$C");
  EXPECT_EQ(n2.rfind("$C_Check$T$C", 0), 0u);
  EXPECT_NE(n1, n2);

  TTestCursor& c = *t.Cursor;
  struct TCase {
    const char* what;
    std::optional<int64_t> a, b, c;
    int32_t code;
  } cases[] = {
      {"first record", 1, std::nullopt, 5,
       0},  // one key column null: goes on to the duplicate test
      {"same key with a null", 1, std::nullopt, 5, 30319},
      {"other key", 1, 2, 5, 0},
      {"duplicate", 1, 2, 6, 30319},
      {"all key columns null", std::nullopt, std::nullopt, 5, 30330},
      {"below the minimum", 3, 3, 0, 30029},
      {"above the maximum", 3, 3, 10, 30030},
      {"null is not checked", 3, 3, std::nullopt, 0},
  };
  int64_t count = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    c.StartInsert();
    const std::optional<int64_t> v[] = {k.a, k.b, k.c};
    for (int32_t f = 0; f < 3; ++f)
      if (v[f]) c.SetInt(f, *v[f]);
    EXPECT_EQ(CodeOf([&] { c.Post(); }), k.code);
    if (k.code == 0) ++count;
    EXPECT_EQ(c.GetRecordCount(), count);
    // Without raising, the same check answers false.
    if (k.code != 0) {
      EXPECT_FALSE(cm.CheckConstraints(t.Session.SessionID, c.CurrentRecordBuffer, nullptr, true,
                                       c.CurrentRecordID, false, true));
    }
  }
  // Unique checks can be left out.
  c.StartInsert();
  c.SetInt(0, 1);
  c.SetInt(1, 2);
  EXPECT_TRUE(cm.CheckConstraints(t.Session.SessionID, c.CurrentRecordBuffer, nullptr, true,
                                  c.CurrentRecordID, false, false));

  // A FOREIGN KEY is refused when a table is made, and every check of one raises.
  TQorConstraintDefs withFK;
  withFK.AddNotNull().ConstraintType = ctFK;
  EXPECT_EQ(CodeOf([&] { t.Table->CreateConstraintManager(withFK); }), 30058);
  cm.ConstraintDefs.AddNotNull().ConstraintType = ctFK;
  c.SetInt(0, 50);  // a record that passes every other constraint
  c.SetInt(2, 5);
  EXPECT_EQ(CodeOf([&] {
              cm.CheckConstraints(t.Session.SessionID, c.CurrentRecordBuffer, nullptr, true,
                                  c.CurrentRecordID, false, true);
            }),
            30036);
}

// A stored text that fills its whole column has no zero after it: a CHECK bound is compared
// with the column's bytes alone, not with the next column's ("zz" here) or what lies past them.
TEST(ConstraintManager, ACheckReadsATextFillingItsColumnWithinIt) {
  for (const TQorAdvancedFieldType type : {aftString, aftWideString}) {
    const bool wide = type == aftWideString;
    SCOPED_TRACE(wide ? "wide" : "ansi");
    TTestTable t("T", {{"S", type, 3}, {"N", type, 3}},
                 [&](TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs& k) {
                   TQorConstraintDefCheck& c = k.AddCheck();
                   c.ColumnName = "S";
                   c.MinValue.SetAsAnsiString("aaaa");
                   c.MaxValue.SetAsAnsiString("bbbb");
                 });
    TTestCursor& c = *t.Cursor;
    const TQorFieldDefs& f = *t.Table->GetFieldManager()->FieldDefs();
    const int32_t unit = wide ? 2 : 1;
    ASSERT_EQ(f.GetDef(0).MemoryDataSize, 4 * unit);
    const auto fill = [&](int32_t field, const std::string& chars) {
      std::string bytes;
      for (const char ch : chars) bytes += wide ? std::string{ch, '\0'} : std::string{ch};
      bytes.resize(size_t(f.GetDef(field).MemoryDataSize), '\0');
      std::memcpy(c.CurrentRecordBuffer + f.GetDef(field).MemoryOffset, bytes.data(), bytes.size());
      SetBitValue(false, field, c.CurrentRecordBuffer);
    };
    const struct {
      const char* text;
      int32_t code;
    } cases[] = {{"bbbb", 0}, {"aaaa", 0}, {"abcd", 0}, {"bbbc", 30030}, {"0aaa", 30029}};
    TQorBaseConstraintManager& cm = *t.Table->ConstraintManager();
    for (const auto& k : cases) {
      SCOPED_TRACE(k.text);
      c.StartInsert();
      fill(0, k.text);
      fill(1, "zz");
      EXPECT_EQ(CodeOf([&] {
                  cm.CheckConstraints(t.Session.SessionID, c.CurrentRecordBuffer, nullptr, true,
                                      c.CurrentRecordID, true, true);
                }),
                k.code);
    }
  }
}

TEST(ConstraintManager, NotNullAndIndexConstraints) {
  TTestTable t("T", {{"A", aftInteger, 0}, {"B", aftString, 5}},
               [](TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs& k) {
                 k.AddNotNull().ColumnName = "B";
               });
  TQorBaseConstraintManager& cm = *t.Table->ConstraintManager();
  EXPECT_EQ(cm.ConstraintDefs.GetDef(0).Name, "$C_NotNull$T$B");
  TTestCursor& c = *t.Cursor;
  c.StartInsert();
  c.SetInt(0, 1);
  c.SetText(1, "");  // empty is null
  EXPECT_EQ(CodeOf([&] { c.Post(); }), 30026);
  c.SetText(1, "x");
  EXPECT_TRUE(c.Post());

  // A unique index brings its constraint; dropping the index takes it away.
  const int32_t id = t.AddIndex("U_A", {"A"}, {}, {}, true);
  ASSERT_EQ(cm.ConstraintDefs.Count(), 2);
  EXPECT_EQ(cm.ConstraintDefs.GetDef(1).Name, "C_Unique$A");
  c.StartInsert();
  c.SetInt(0, 1);
  c.SetText(1, "y");
  EXPECT_EQ(CodeOf([&] { c.Post(); }), 30320);
  t.Table->DeleteIndex(id, &c);
  t.Table->ApplyChanges(t.Session.SessionID, false);
  EXPECT_EQ(cm.ConstraintDefs.Count(), 1);
}

}  // namespace

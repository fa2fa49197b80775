/*
 * Exercises the table cursor against in-memory doubles of tables and sessions, from the byte
 * layout of a record up to ranges, filters and saved positions. Most cursor tests build a small
 * table, open a TOpenCursor on it and then work on its one record buffer, often looking at the raw
 * bytes and null bits as well as the values read back. A field's first bit in the null flags and
 * its MemoryOffset locate it in that buffer, so layout, field access and text clearing all depend
 * on the same definitions. Refusals are checked by error number through CodeOf.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/core/MemoryManager.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/TableDoubles.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using tabletest::TBitsBitmap;
using tabletest::TFakeCursor;
using tabletest::TFakeSession;
using tabletest::TRecordTable;

// int32, varchar(10), BLOB.
TRecordTable ThreeFields() {
  return TRecordTable({{"a", aftInteger, 0}, {"b", aftString, 10}, {"c", aftBlob, 0}});
}

// A cursor opened on a table double with a current record buffer of its own.
struct TOpenCursor {
  // The order matters: InternalInitFieldDefs works out the buffer size, the allocation uses it,
  // and only then can the record be initialised and made current. The fields start out null.
  explicit TOpenCursor(TRecordTable& table) : cursor(&table) {
    cursor.InternalInitFieldDefs();
    buffer = cursor.AllocateRecordBuffer();
    cursor.InternalInitRecord(buffer, true);
    cursor.CurrentRecordBuffer = buffer;
  }
  // The buffer is given back through the cursor, which is still alive here because members are
  // destroyed after this body.
  ~TOpenCursor() { cursor.FreeRecordBuffer(buffer); }
  TFakeCursor cursor;
  uint8_t* buffer;
};

// Three null bits fit in one byte, so the fields start at 1. The integer takes 4 bytes (to 5), the
// text 10 characters and a terminator (to 16), and the BLOB slot 10 bytes in memory but 6 on disk,
// giving 26 and 22.
TEST(CursorLayout, ThreeFieldsGiveTheOffsetsAndSizesOfTheRecordAndKeyBuffers) {
  TRecordTable t = ThreeFields();
  std::vector<int32_t> memory, disk;
  for (int32_t i = 0; i < 3; ++i) {
    memory.push_back(t.Fields.GetDef(i).MemoryOffset);
    disk.push_back(t.Fields.GetDef(i).DiskOffset);
  }
  EXPECT_EQ(memory, (std::vector<int32_t>{1, 5, 16}));
  EXPECT_EQ(disk, (std::vector<int32_t>{1, 5, 16}));
  EXPECT_EQ(t.Fields.GetMemoryRecordBufferSize(), 26);
  EXPECT_EQ(t.Fields.GetDiskRecordBufferSize(), 22);

  TFakeCursor c(&t);
  // The bookmark follows the 26 bytes of field data. A key buffer adds 6 bytes to those (32) and a
  // record buffer 7 (33), and calculated fields would start after that.
  c.InternalInitFieldDefs();
  EXPECT_EQ(c.FieldValuesOffset, 1);
  EXPECT_EQ(c.BookmarkOffset, 26);
  EXPECT_EQ(c.KeyOffset, 26);
  EXPECT_EQ(c.KeyBufferSize, 32);
  EXPECT_EQ(c.RecordBufferSize, 33);
  EXPECT_EQ(c.RecordSize, 33);
  EXPECT_EQ(c.CalculatedFieldsOffset, 33);

  // Without fields there is no null byte either, so only the fixed 6 and 7 bytes remain.
  TRecordTable none({});
  TFakeCursor empty(&none);
  empty.InternalInitFieldDefs();
  EXPECT_EQ(empty.FieldValuesOffset, 0);
  EXPECT_EQ(empty.KeyBufferSize, 6);
  EXPECT_EQ(empty.RecordBufferSize, 7);
}

TEST(CursorLayout, RecordAndKeyBuffersComeFromEngineMemoryAndGoBack) {
  // Taken before anything is allocated. The last check runs while the table and cursor are still
  // alive, so it also expects them to hold no engine memory of their own.
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  TRecordTable t = ThreeFields();
  TFakeCursor c(&t);
  c.InternalInitFieldDefs();
  uint8_t* record = c.AllocateRecordBuffer();
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(record), 33);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 33), std::vector<uint8_t>(33, 0));
  uint8_t* key = c.AllocateKeyRecordBuffer();
  // A key buffer starts with its null byte at 255, although only three fields use it, and the
  // other 31 of its 32 bytes at zero.
  c.InternalInitKeyBuffer(key);
  EXPECT_EQ(key[0], 255) << "every null bit set";
  EXPECT_EQ(std::vector<uint8_t>(key + 1, key + 32), std::vector<uint8_t>(31, 0));
  // Record and key buffers go back through the same call, which takes the pointer by reference and
  // sets it to null.
  c.FreeRecordBuffer(record);
  c.FreeRecordBuffer(key);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

// ---- field data of the dataset layer ---------------------------------------------------------

TEST(RecordBufferFieldData, ValuesGoInAndComeOutInTheDatasetLayersForms) {
  // The dataset layer passes some types in wider or narrower forms than the record stores: a
  // shortint as int16, a cardinal as int64, single and extended as double. Writing has to convert
  // one way and reading the other.
  TRecordTable t({{"sh", aftShortint, 0},
                  {"ca", aftCardinal, 0},
                  {"si", aftSingle, 0},
                  {"ex", aftExtended, 0},
                  {"in", aftInteger, 0},
                  {"st", aftString, 5},
                  {"me", aftMemo, 0}});
  std::vector<uint8_t> r = t.NewRecord();
  uint8_t* rb = r.data();
  const int16_t sh = -5;
  const int64_t ca = 0x1FFFFFFF0;  // only the low 32 bits are kept
  const double si = 1.5, ex = 2.25;
  const int32_t in = -70000;
  WriteFieldDataToRecordBuffer(0, t.Fields, &sh, rb);
  WriteFieldDataToRecordBuffer(1, t.Fields, &ca, rb);
  WriteFieldDataToRecordBuffer(2, t.Fields, &si, rb);
  WriteFieldDataToRecordBuffer(3, t.Fields, &ex, rb);
  WriteFieldDataToRecordBuffer(4, t.Fields, &in, rb);
  // The literal supplies 6 bytes with its own terminator, the full size of a 5-character field.
  WriteFieldDataToRecordBuffer(5, t.Fields, "abc\0\0", rb);

  EXPECT_EQ(static_cast<int8_t>(rb[t.Fields.GetDef(0).MemoryOffset]), -5);
  float stored;
  std::memcpy(&stored, rb + t.Fields.GetDef(2).MemoryOffset, 4);
  EXPECT_EQ(stored, 1.5f);
  // The slot holds the 10-byte extended format, so this check relies on a platform whose long
  // double has that format. Zeroing first leaves no stray bytes in the rest of the variable.
  long double storedExtended = 0;
  std::memcpy(&storedExtended, rb + t.Fields.GetDef(3).MemoryOffset, 10);
  EXPECT_EQ(storedExtended, 2.25L);

  int16_t sh2 = 0;
  // Starting with all bits set shows whether the read really clears the upper half.
  int64_t ca2 = -1;
  double si2 = 0, ex2 = 0;
  int32_t in2 = 0;
  char st2[6] = {};
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(0, t.Fields, &sh2, rb));
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(1, t.Fields, &ca2, rb));
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(2, t.Fields, &si2, rb));
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(3, t.Fields, &ex2, rb));
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(4, t.Fields, &in2, rb));
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(5, t.Fields, st2, rb));
  EXPECT_EQ(sh2, -5);
  EXPECT_EQ(ca2, 0xFFFFFFF0) << "zero-extended";
  EXPECT_EQ(si2, 1.5);
  EXPECT_EQ(ex2, 2.25);
  EXPECT_EQ(in2, -70000);
  EXPECT_STREQ(st2, "abc");
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(4, t.Fields, nullptr, rb)) << "no buffer: a test";

  // A memo column's slot belongs to the table engine: a read copies nothing.
  SetBitValue(false, 6, rb);
  uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(6, t.Fields, untouched, rb));
  EXPECT_EQ(untouched[0], 9);

  // Null, an empty text and no buffer make the field null and read as false.
  WriteFieldDataToRecordBuffer(5, t.Fields, "", rb);
  EXPECT_FALSE(ReadFieldDataFromRecordBuffer(5, t.Fields, st2, rb));
  WriteFieldDataToRecordBuffer(4, t.Fields, nullptr, rb);
  EXPECT_FALSE(ReadFieldDataFromRecordBuffer(4, t.Fields, &in2, rb));
}

TEST(RecordBufferFieldData, BadNumbersBuffersAndLayoutsRaise) {
  TRecordTable t({{"in", aftInteger, 0}, {"ws", aftWideString, 3}});
  std::vector<uint8_t> r = t.NewRecord();
  int32_t v = 1;
  // Reading and writing report the same kind of mistake under different numbers, and a missing
  // record has a number of its own in each direction.
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"read past", [&] { ReadFieldDataFromRecordBuffer(2, t.Fields, &v, r.data()); }, 10000},
      {"read negative", [&] { ReadFieldDataFromRecordBuffer(-1, t.Fields, &v, r.data()); }, 10000},
      {"read no record", [&] { ReadFieldDataFromRecordBuffer(0, t.Fields, &v, nullptr); }, 10003},
      {"write past", [&] { WriteFieldDataToRecordBuffer(2, t.Fields, &v, r.data()); }, 10004},
      {"write no record", [&] { WriteFieldDataToRecordBuffer(0, t.Fields, &v, nullptr); }, 40501},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;

  // An empty wide text is null too.
  const char16_t empty[1] = {0};
  WriteFieldDataToRecordBuffer(1, t.Fields, empty, r.data());
  EXPECT_TRUE(IsBitSet(1, r.data()));

  // A definition whose bytes lie outside the record is refused, not followed.
  t.Fields.GetDef(0).MemoryOffset = 1000;
  // Marks the field as not null, so that the read has a value to fetch and cannot simply answer
  // false before it looks at the offset.
  SetBitValue(false, 0, r.data());
  EXPECT_EQ(CodeOf([&] { ReadFieldDataFromRecordBuffer(0, t.Fields, &v, r.data()); }), 10002);
  EXPECT_EQ(CodeOf([&] { WriteFieldDataToRecordBuffer(0, t.Fields, &v, r.data()); }), 40502);
}

// ---- the cursor's field operations -----------------------------------------------------------

TEST(CursorFields, GetAndSetFieldDataGoThroughTheVisibleFields) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  // The projection reverses the order: visible 0 is b, visible 1 is a. The BLOB is left out, so
  // index 2 is refused below although the table has a third field.
  o.cursor.ApplyProjection({"b", "a"}, {"", ""});
  const int32_t v = 77;
  o.cursor.SetFieldData(1, &v, o.buffer);  // visible 1 is physical 0
  int32_t out = 0;
  // Reads through the physical definitions, which proves that the value landed in a and not in the
  // field at the same visible number.
  EXPECT_TRUE(ReadFieldDataFromRecordBuffer(0, o.cursor.FieldDefs, &out, o.buffer));
  EXPECT_EQ(out, 77);
  out = 0;
  EXPECT_TRUE(o.cursor.GetFieldData(1, &out, o.buffer));
  EXPECT_EQ(out, 77);
  EXPECT_FALSE(o.cursor.GetFieldData(0, &out, o.buffer)) << "b is still null";
  EXPECT_EQ(CodeOf([&] { o.cursor.GetFieldData(2, &out, o.buffer); }), 10005);
  EXPECT_EQ(CodeOf([&] { o.cursor.SetFieldData(2, &v, o.buffer); }), 10006);
}

TEST(CursorFields, SetFieldValueCastsCopiesAndRefusesWhatDoesNotFit) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  const int32_t b = o.cursor.FieldDefs.GetDef(1).MemoryOffset;
  // Shows the raw bytes up to the first zero and ignores the null bit, so it can reveal a text
  // left behind in a null field.
  auto text = [&] { return std::string(reinterpret_cast<char*>(o.buffer + b)); };

  TQorVariant value;
  value.SetAsAnsiString("old");
  o.cursor.SetFieldValue(value, 1, true);
  EXPECT_EQ(text(), "old");
  EXPECT_FALSE(IsBitSet(1, o.buffer));

  value.SetAsAnsiString("12345678901");  // 11 characters in a field of 10
  // The length is checked before anything is stored, so the earlier text survives the refusal.
  EXPECT_EQ(CodeOf([&] { o.cursor.SetFieldValue(value, 1, true); }), 20056);
  EXPECT_EQ(text(), "old");

  TQorVariant number;
  number.SetAsInteger(42);
  // The integer is converted to the field's type in the caller's own variant, not in a copy, so
  // `number` holds a text from here on.
  o.cursor.SetFieldValue(number, 1, false);
  EXPECT_EQ(text(), "42");
  EXPECT_EQ(number.DataType(), bftVarchar) << "the caller's value took the field's type";

  // A value that holds an empty text is not null, but stores nothing: the field becomes null
  // instead of showing "42" again.
  TQorVariant emptyText;
  emptyText.SetData("", 1, bftVarchar, true);
  ASSERT_FALSE(emptyText.IsNull());
  o.cursor.SetFieldValue(emptyText, 1, true);
  EXPECT_TRUE(IsBitSet(1, o.buffer));

  // Puts "42" back and makes the field non-null again, so that the next step can show what writing
  // a null changes.
  o.cursor.SetFieldValue(number, 1, true);
  // The null carries an integer type although the field is a text; no conversion is attempted and
  // only the bit changes.
  TQorVariant null(bftSignedInt32);
  o.cursor.SetFieldValue(null, 1, true);
  EXPECT_TRUE(IsBitSet(1, o.buffer));
  EXPECT_EQ(text(), "42") << "a null only sets the bit";

  TQorVariant read(bftSignedInt64);
  o.cursor.GetFieldValue(read, 1, true);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(read.DataType(), bftSignedInt64) << "a null field keeps the value's type";
  value.SetAsAnsiString("old");
  o.cursor.SetFieldValue(value, 1, true);
  TQorVariant textRead;
  o.cursor.GetFieldValue(textRead, 1, true);
  EXPECT_EQ(textRead.AsAnsiString(), "old");
  // A stored text that fills its field without a terminating zero is read within the field.
  std::memset(o.buffer + b, 'x', static_cast<size_t>(o.cursor.FieldDefs.GetDef(1).MemoryDataSize));
  o.cursor.GetFieldValue(textRead, 1, true);
  EXPECT_LE(textRead.AsAnsiString().size(), 11u);
  number.SetAsInteger(-9);
  o.cursor.SetFieldValue(number, 0, true);
  // `read` was typed as a 64-bit integer until now. A field with a value replaces that type with
  // its own, unlike the null field above.
  o.cursor.GetFieldValue(read, 0, true);
  EXPECT_EQ(read.DataType(), bftSignedInt32);
  EXPECT_EQ(read.AsInteger(), -9);

  // A text that is no number fails the conversion and leaves the field as it was.
  TQorVariant word;
  word.SetAsAnsiString("abc");
  // Any error is accepted here; only the unchanged field is pinned, by the -9 read back below.
  EXPECT_NE(CodeOf([&] { o.cursor.SetFieldValue(word, 0, true); }), 0);
  o.cursor.GetFieldValue(read, 0, true);
  EXPECT_EQ(read.AsInteger(), -9);

  // The last argument decides which number a bad index is reported under, so both settings are
  // tried for reading and writing.
  struct Case {
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {[&] { o.cursor.GetFieldValue(read, 3, true); }, 20191},
      {[&] { o.cursor.GetFieldValue(read, 3, false); }, 10317},
      {[&] { o.cursor.SetFieldValue(number, 3, true); }, 20192},
      {[&] { o.cursor.SetFieldValue(number, -1, false); }, 20193},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code);
}

// The cursor's record buffers are as large as its layout made them: a definition changed since,
// whose bytes would now reach past them, is refused rather than written or read there.
TEST(CursorFields, AFieldReachingPastTheLayoutsRecordIsRefused) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  TQorVariant number;
  number.SetAsInteger(5);
  o.cursor.SetFieldValue(number, 0, true);
  // This is a reference into the cursor's own definitions, so changing it alters what the cursor
  // sees at once.
  TQorFieldDef& b = o.cursor.FieldDefs.GetDef(1);
  const int32_t size = b.MemoryDataSize;
  // Field b starts at offset 5 and normally ends at 16; 64 bytes more would end far beyond the 33
  // bytes allocated for the record.
  b.MemoryDataSize = size + 64;  // the definitions' record grows with it, the buffers do not
  TQorVariant text;
  text.SetAsAnsiString("abc");
  TQorVariant read;
  EXPECT_EQ(CodeOf([&] { o.cursor.SetFieldValue(text, 1, true); }), 40502);
  EXPECT_EQ(CodeOf([&] { o.cursor.GetFieldValue(read, 1, true); }), 40502);
  // The old size must be back before the field is used again, or the last write would be refused
  // as well.
  b.MemoryDataSize = size;
  // Fields inside the layout stay usable.
  o.cursor.GetFieldValue(read, 0, true);
  EXPECT_EQ(read.AsInteger(), 5);
  o.cursor.SetFieldValue(text, 1, true);
}

TEST(CursorFields, GarbageAfterTextsIsClearedSoEqualRecordsHaveEqualBytes) {
  // The slots are 7, 8 and 5 bytes: characters plus a terminator, with two bytes per character in
  // the wide field.
  TRecordTable t({{"s", aftString, 6}, {"w", aftWideString, 3}, {"n", aftString, 4}});
  TOpenCursor o(t);
  const TQorFieldDefs& f = o.cursor.FieldDefs;
  uint8_t* s = o.buffer + f.GetDef(0).MemoryOffset;
  uint8_t* w = o.buffer + f.GetDef(1).MemoryOffset;
  uint8_t* n = o.buffer + f.GetDef(2).MemoryOffset;
  // Plants leftovers behind each terminator, and in the third field a whole text that its null bit
  // will hide.
  std::memcpy(s, "ab\0xyz\0", 7);
  std::memcpy(w, u"a\0zz", 8);
  std::memcpy(n, "junk", 4);
  SetBitValue(false, 0, o.buffer);
  SetBitValue(false, 1, o.buffer);
  SetBitValue(true, 2, o.buffer);
  o.cursor.ClearStringFieldsGarbage(o.buffer);
  // The lengths are explicit because the comparison must include the bytes behind the terminator;
  // a C string compare would stop before them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s), 7), std::string("ab\0\0\0\0\0", 7));
  EXPECT_EQ(std::vector<uint8_t>(w, w + 8), (std::vector<uint8_t>{'a', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(n, n + 5), std::vector<uint8_t>(5, 0)) << "null: zeroed whole";
}

// ---- projection, names and index ----------------------------------------------------------

TEST(CursorProjection, AliasesAreMadeUniqueWithinTheShortTextLimit) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  // Pairs each visible name with the physical field it refers to, so a test sees both the renaming
  // and the mapping.
  auto names = [&] {
    std::vector<std::pair<std::string, int32_t>> v;
    for (int32_t i = 0; i < o.cursor.VisibleFieldDefs.Count(); ++i)
      v.emplace_back(o.cursor.VisibleFieldDefs.GetDef(i).Name,
                     o.cursor.VisibleFieldDefs.GetDef(i).FieldNoReference);
    return v;
  };
  // Names are compared without regard to case: "A" finds field a, and alias "X" collides with "x"
  // and becomes "X_1". An empty alias falls back to the field's name.
  o.cursor.ApplyProjection({"a", "b", "A"}, {"x", "", "X"});
  EXPECT_EQ(names(),
            (std::vector<std::pair<std::string, int32_t>>{{"x", 0}, {"b", 1}, {"X_1", 0}}));
  // The same field twice without aliases keeps the same name twice; only given aliases are made
  // unique.
  o.cursor.ApplyProjection({"c", "c"}, {"", ""});
  EXPECT_EQ(names(), (std::vector<std::pair<std::string, int32_t>>{{"c", 2}, {"c", 2}}));

  // An alias of 255 characters used three times: the suffix replaces its tail instead of being
  // cut off again (which would repeat the name forever).
  const std::string longAlias(300, 'q');
  // The 300 characters are cut to 255 first. "_1" needs two of those, so 253 letters remain in
  // front of it, and "_2" follows for the third.
  o.cursor.ApplyProjection({"a", "b", "c"}, {longAlias, longAlias, longAlias});
  const auto v = names();
  EXPECT_EQ(v[0].first, std::string(255, 'q'));
  EXPECT_EQ(v[1].first, std::string(253, 'q') + "_1");
  EXPECT_EQ(v[2].first, std::string(253, 'q') + "_2");

  // The refusals are lists of different length, an empty field list, and a field the table does
  // not have.
  struct Case {
    std::vector<std::string> fields, aliases;
    int32_t code;
  } cases[] = {{{"a"}, {}, 10321}, {{}, {}, 10322}, {{"a", "zz"}, {"", ""}, 10323}};
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf([&] { o.cursor.ApplyProjection(c.fields, c.aliases); }), c.code);
}

TEST(CursorProjection, RenameFieldAndIndexName) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  EXPECT_EQ(CodeOf([&] { o.cursor.RenameField("zz", "y"); }), 30345);
  // The clash is found although the existing field is the lower-case "b".
  EXPECT_EQ(CodeOf([&] { o.cursor.RenameField("a", "B"); }), 30346);
  o.cursor.RenameField("A", "renamed");
  EXPECT_EQ(o.cursor.FieldDefs.GetDef(0).Name, "renamed");

  TQorIndexDef& def = o.cursor.IndexDefs.AddCreated();
  def.Name = "ByB";
  def.ObjectID = 41;
  // The lookup ignores case and takes over the index's ObjectID as IndexID.
  o.cursor.SetIndexName("BYB");
  EXPECT_EQ(o.cursor.IndexID, 41);
  EXPECT_TRUE(o.cursor.IsIndexApplied());
  // An unknown name does not raise: IndexID becomes -1 while the name asked for is kept.
  o.cursor.SetIndexName("missing");
  EXPECT_EQ(o.cursor.IndexID, -1);
  EXPECT_EQ(o.cursor.IndexName(), "missing");
  // Compares addresses, because the accessor must hand out the cursor's own list and not a copy.
  EXPECT_EQ(&o.cursor.GetIndexDefs(), &o.cursor.IndexDefs);
}

// ---- view restrictions -----------------------------------------------------------------------

class TBindingExpression : public TQorExpression {
 public:
  void CreateIndexScanConditions(const TQorIndexDefsView&, TQorScanSearchConditionArray&,
                                 TQorSessionID) override {}
  bool ExtendMultiFieldIndexCondition(TQorScanSearchCondition&, const TQorIndexDef&) override {
    return false;
  }
  void RemoveExtractedNodes(TQorScanSearchConditionArray&, int32_t, int32_t) override {}
  void AddNode(TQorExprNode*) override {}
  // Records the two cursors it is given so that a test can see how a filter was bound. The class's
  // other overrides do nothing or give fixed answers.
  void AssignCursor(TQorCursor* cursor, TQorAO*, TQorCursor* parent) override {
    Bound = cursor;
    Parent = parent;
  }
  void AssignCursorBuffer(const uint8_t*, bool) override {}
  TQorVariant& GetValue(bool) override { return Value; }
  TQorVariant Value;
  bool GetResult() override { return false; }
  bool IsEmpty() const override { return false; }
  TQorCursor* Bound = nullptr;
  TQorCursor* Parent = nullptr;
};

TEST(CursorView, RangesFiltersAndDistinctRestrictTheViewAndClearTheBitmap) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  TFakeCursor parent(&t);
  auto bitmap = std::make_unique<TBitsBitmap>(10);
  // The reference stays valid after the move below, since only ownership passes to the cursor and
  // the bitmap itself stays where it is. It lets the test count clears until the cursor goes away.
  TBitsBitmap& b = *bitmap;
  o.cursor.RecordBitmap = std::move(bitmap);
  EXPECT_FALSE(o.cursor.IsViewRestricted());

  uint8_t start[4] = {}, end[4] = {};
  // The counts are 1 key field for the start and 2 for the end, and the start is exclusive. Each
  // change of range or SQL filter, setting or resetting, must clear the bitmap once, because its
  // bits describe the previous view.
  o.cursor.ApplyRange(start, end, 1, 2, true, false);
  EXPECT_TRUE(o.cursor.IsRangeApplied());
  EXPECT_EQ(o.cursor.RangeEndKeyFieldCount, 2);
  EXPECT_TRUE(o.cursor.RangeStartExclusive);
  EXPECT_EQ(b.Clears, 1);
  o.cursor.ResetRange();
  EXPECT_FALSE(o.cursor.IsRangeApplied());
  EXPECT_EQ(b.Clears, 2);

  TBindingExpression where;
  // Setting the filter also binds the expression to this cursor and its parent. The cursor is
  // given only a pointer, and the test takes it back before `where` is destroyed.
  o.cursor.SetSQLFilter(&where, nullptr, &parent);
  EXPECT_EQ(where.Bound, &o.cursor);
  EXPECT_EQ(where.Parent, &parent);
  EXPECT_TRUE(o.cursor.IsFilterApplied());
  EXPECT_EQ(b.Clears, 3);
  o.cursor.SetSQLFilter(nullptr, nullptr, nullptr);
  EXPECT_FALSE(o.cursor.IsViewRestricted());
  EXPECT_EQ(b.Clears, 4);

  // Assigning this member or DistinctFieldCount directly restricts the view but does not clear the
  // bitmap: the count goes from 4 to 5 only through DisableRecordBitmap.
  o.cursor.FilterRecord = [](const uint8_t*, TQorDataSet*) { return true; };
  EXPECT_TRUE(o.cursor.IsFilterApplied());
  o.cursor.FilterRecord = nullptr;
  o.cursor.DistinctFieldCount = 1;
  EXPECT_TRUE(o.cursor.IsViewRestricted());
  o.cursor.DisableRecordBitmap();
  EXPECT_EQ(b.Clears, 5);
}

TEST(CursorView, PositionsAreSavedAndRestored) {
  TRecordTable t = ThreeFields();
  TOpenCursor o(t);
  o.cursor.CurrentRecordID = {TQorPageNo{12}, 3};
  o.cursor.LastPosition = true;
  auto saved = o.cursor.SavePosition();
  // Moves the cursor somewhere else, so that the restore has a record ID and both position flags
  // to put back.
  o.cursor.InternalFirst();
  o.cursor.CurrentRecordID = {TQorPageNo{1}, 0};
  o.cursor.RestorePosition(*saved);
  // Freeing also sets the caller's pointer to null.
  o.cursor.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(o.cursor.CurrentRecordID, (TQorPageItemID{TQorPageNo{12}, 3}));
  EXPECT_TRUE(o.cursor.LastPosition);
  EXPECT_FALSE(o.cursor.FirstPosition);
}

// ---- session objects -------------------------------------------------------------------------

TEST(SessionObjects, SequenceValuesAndNamedObjectsAreReplacedFoundAndFreed) {
  TFakeSession s;
  EXPECT_EQ(s.SessionID, TQorSessionID{0});
  // Sequence values are keyed by ID, so the second object for 7 replaces the first and two remain,
  // with 11 as the value.
  s.SetObject(std::make_unique<TQorSessionNamedObjectSequenceValue>(7, 10));
  s.SetObject(std::make_unique<TQorSessionNamedObjectSequenceValue>(8, 1));
  s.SetObject(std::make_unique<TQorSessionNamedObjectSequenceValue>(7, 11));
  EXPECT_EQ(s.ObjectCount(), 2);
  auto* v = dynamic_cast<TQorSessionNamedObjectSequenceValue*>(s.GetObjectByID(7));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Value, 11);

  // Named objects share the store with the sequence values but are matched by name, ignoring case,
  // so these two add only one entry.
  s.SetObject(std::make_unique<TQorSessionNamedObject>("Counter"));
  s.SetObject(std::make_unique<TQorSessionNamedObject>("COUNTER"));
  EXPECT_EQ(s.ObjectCount(), 3) << "same name, upper-cased: replaced";
  ASSERT_NE(s.GetObjectByName("counter"), nullptr);
  EXPECT_EQ(s.GetObjectByName("counter")->Name, "COUNTER");
  EXPECT_EQ(s.GetObjectByName("other"), nullptr);

  s.DeleteObject(8);
  // Deleting an ID that is not there has no effect; sequence 7 and the named object remain.
  s.DeleteObject(99);
  EXPECT_EQ(s.GetObjectByID(8), nullptr);
  EXPECT_EQ(s.ObjectCount(), 2);
  EXPECT_EQ(CodeOf([&] { s.SetObject(nullptr); }), 40507);
  // Longer names are cut to 255 characters when the object is built.
  EXPECT_EQ(TQorSessionNamedObject(std::string(300, 'n')).Name.size(), 255u);
}

}  // namespace

/*
 * Checks the definitions of fields, indexes and constraints: their record layout, their stored
 * form, and how their lists find, copy and refuse entries. BuildSchema fills one set of lists and
 * SaveSchema turns it into bytes; these are loaded back, read by a separate Python script, cut
 * short and corrupted. The three lists are stored one after another without separators, so they
 * must be loaded in the order they were saved: fields, indexes, constraints.
 */
#include "engine/core/Metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/PythonOracle.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using enginetest::KindOf;

// Takes the whole buffer whatever the position, so it can be called straight after saving.
std::string Bytes(TQorMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Buffer()), static_cast<size_t>(s.GetSize()));
}

// Replaces the content and rewinds; without the last step a load would start at the end and find
// nothing.
void Fill(TQorMemoryStream& s, const std::string& bytes) {
  s.SetSize(0);
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

TQorFieldDef& AddField(TQorFieldDefs& defs, const char* name, TQorBaseFieldType type,
                       int32_t size) {
  TQorFieldDef& f = defs.AddCreated();
  f.Name = name;
  f.SetFieldDefDataType(type, size);
  return f;
}

TEST(Metadata, FieldOffsetsAndRecordBufferSizes) {
  TQorFieldDefs defs;
  AddField(defs, "a", bftSignedInt32, 0);
  AddField(defs, "b", bftVarchar, 10);
  AddField(defs, "c", bftBlob, 0);
  defs.RecalcFieldOffsets();
  // Three fields need one byte of null bitmap, so the first starts at 1. The integer takes 4
  // bytes, and the text of 10 takes 11 with its terminator: 1 + 4 = 5, 5 + 11 = 16.
  const int32_t offsets[] = {1, 5, 16};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(defs.GetDef(i).MemoryOffset, offsets[i]);
    EXPECT_EQ(defs.GetDef(i).DiskOffset, offsets[i]);
  }
  // Only the blob differs between the two forms: 10 bytes in memory make 26, 6 on disk make 22. As
  // it is the last field, the offsets ahead of it agree.
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 26);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 22);
  // Nine fields take a two-byte null bitmap.
  for (int i = 0; i < 6; ++i) AddField(defs, "x", bftSignedInt8, 0);
  defs.RecalcFieldOffsets();
  // The second bitmap byte pushes the first field from 1 to 2.
  EXPECT_EQ(defs.GetDef(0).MemoryOffset, 2);
}

// One table's metadata: every kind of definition, a 255-character name, a name the code page
// cannot hold, a temporary index that is not stored.
void BuildSchema(TQorFieldDefs& fields, TQorIndexDefs& indexes, TQorConstraintDefs& constraints) {
  TQorFieldDef& id = AddField(fields, "ID", bftSignedInt32, 0);
  id.ObjectID = 7;
  id.AdvancedFieldType = aftAutoIncInteger;
  id.AutoincIncrement = 2;
  id.AutoincInitialValue = -5;
  id.AutoincMaxValue = 1000;
  id.AutoincCycled = true;
  TQorFieldDef& name = AddField(fields, "Descrição", bftVarchar, 40);
  name.DefaultValue.SetAsAnsiString("none");
  // A stored name has one length byte, so only 255 of these 300 characters survive saving.
  TQorFieldDef& memo = AddField(fields, std::string(300, 'M').c_str(), bftClob, 0);
  memo.BLOBCompressionAlgorithm = acaZLIB;
  memo.BLOBCompressionMode = 6;
  memo.BLOBBlockSize = 4096;

  TQorIndexDef& pk = indexes.AddCreated();
  pk.Name = "PK";
  pk.ObjectID = 11;
  pk.Primary = pk.Unique = true;
  pk.RootPageNo = 3;
  // The three lists run in parallel, one entry per column: here ID ascending and case-sensitive,
  // the second column descending and case-insensitive.
  pk.AssignByNames({"ID", "Descrição"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
  TQorIndexDef& temp = indexes.AddCreated();
  temp.Name = "TMP";
  temp.Temporary = true;

  TQorConstraintDefNotNull& nn = constraints.AddNotNull();
  nn.Name = "NN";
  // 255 characters are the edge case of the stored size, which is the length plus one in a single
  // byte: 256 wraps to 0. The euro sign takes three bytes here but one in the code page.
  nn.SetNames(std::string(255, 'C'), "T\xe2\x82\xac", "S");  // euro sign
  nn.TableObjectID = 5;
  TQorConstraintDefCheck& ck = constraints.AddCheck();
  ck.Name = "CK";
  ck.SetNames("ID", "T", "");
  ck.MinValue.SetAsInteger(1);
  TQorConstraintDefPrimary& p = constraints.AddPK();
  p.Name = "PKC";
  p.IndexName = "PK";
  p.IndexObjectID = 11;
  // This character is stored as a question mark, so the name does not survive a round trip but the
  // id beside it does.
  p.Columns = {{"ID", 7}, {"\xe4\xb8\xad", 8}};  // a character the code page lacks
}

std::string SaveSchema() {
  TQorFieldDefs fields;
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  BuildSchema(fields, indexes, constraints);
  TQorMemoryStream s;
  fields.SaveToStream(s);
  indexes.SaveToStream(s);
  constraints.SaveToStream(s);
  return Bytes(s);
}

TEST(Metadata, StreamRoundTripKeepsEveryStoredField) {
  TQorFieldDefs fields, fields2;
  TQorIndexDefs indexes, indexes2;
  TQorConstraintDefs constraints, constraints2;
  BuildSchema(fields, indexes, constraints);
  TQorMemoryStream s;
  Fill(s, SaveSchema());
  fields2.LoadFromStream(s);
  indexes2.LoadFromStream(s);
  constraints2.LoadFromStream(s);
  // The loaders together must use up exactly what the savers wrote; a field read too wide or left
  // out would show here.
  EXPECT_EQ(s.Position(), s.GetSize());

  ASSERT_EQ(fields2.Count(), 3);
  const TQorFieldDef& id = fields2.GetDef(0);
  EXPECT_EQ(id.ObjectID, 7);
  EXPECT_EQ(id.AdvancedFieldType, aftAutoIncInteger);
  EXPECT_EQ(id.AutoincIncrement, 2);
  EXPECT_EQ(id.AutoincInitialValue, -5);
  EXPECT_EQ(id.AutoincMaxValue, 1000);
  EXPECT_TRUE(id.AutoincCycled);
  // The stored form holds the type and the declared size only, so the 4 here and the 41 for the
  // text of 40 show that loading works the memory sizes out again.
  EXPECT_EQ(id.MemoryDataSize, 4);
  EXPECT_EQ(fields2.GetDef(1).Name, "Descrição");
  EXPECT_EQ(fields2.GetDef(1).DefaultValue.AsAnsiString(), "none");
  EXPECT_EQ(fields2.GetDef(1).MemoryDataSize, 41);
  const TQorFieldDef& memo = fields2.GetDef(2);
  EXPECT_EQ(memo.Name, std::string(255, 'M'));
  EXPECT_EQ(memo.BLOBCompressionAlgorithm, acaZLIB);
  EXPECT_EQ(memo.BLOBCompressionMode, 6);
  EXPECT_EQ(memo.BLOBBlockSize, 4096);
  EXPECT_EQ(memo.DiskDataSize, 6);

  // Two indexes were built, but the temporary one is left out of the stored count as well as of
  // the data.
  ASSERT_EQ(indexes2.Count(), 1);
  const TQorIndexDef& pk = indexes2.GetIndexDef(0);
  EXPECT_TRUE(pk.Primary && pk.Unique);
  EXPECT_EQ(pk.RootPageNo, 3);
  ASSERT_EQ(pk.ColumnCount(), 2);
  EXPECT_EQ(pk.GetIndexColumn(1).FieldName, "Descrição");
  EXPECT_TRUE(pk.GetIndexColumn(1).Descending && pk.GetIndexColumn(1).CaseInsensitive);
  EXPECT_EQ(pk.GetIndexColumn(1).MaxIndexedSize, 20);

  ASSERT_EQ(constraints2.Count(), 3);
  // A cast to a reference throws when the object is of another class, so this also proves that
  // loading made the right kind of constraint.
  const auto& nn = dynamic_cast<const TQorConstraintDefNotNull&>(constraints2.GetDef(0));
  EXPECT_EQ(nn.ColumnName, std::string(255, 'C'));
  EXPECT_EQ(nn.TableName, "T\xe2\x82\xac");
  EXPECT_EQ(nn.TableObjectID, 5);
  const auto& ck = dynamic_cast<const TQorConstraintDefCheck&>(constraints2.GetDef(1));
  EXPECT_EQ(ck.MinValue.AsInteger(), 1);
  EXPECT_TRUE(ck.MaxValue.IsNull());
  const auto& p = dynamic_cast<const TQorConstraintDefPrimary&>(constraints2.GetDef(2));
  EXPECT_EQ(p.ConstraintType, ctPK);
  ASSERT_EQ(p.Columns.size(), 2u);
  EXPECT_EQ(p.Columns[1].ColumnName, "?");
  EXPECT_EQ(p.Columns[1].ColumnObjectID, 8);
}

// The stored form, walked by python3's struct module alone.
TEST(Metadata, AnIndependentReaderWalksTheStoredForm) {
  // The script takes the saved bytes from standard input and reads them little-endian without
  // padding. Short texts are a length byte and code page 1252 characters; variants are a type, a
  // null flag and, unless null, a size and data. For not-null and check constraints the size byte
  // ahead of a name is the length plus one, with 0 read as 256; in the other kinds it is a 32-bit
  // number. The lines are printed only at the very end, so a failed assert leaves none to compare.
  const std::string out = testsupport::RunPython(R"(
import sys, struct
d = sys.stdin.buffer.read()
p = 0
def take(fmt):
    global p
    v = struct.unpack_from('<' + fmt, d, p)
    p += struct.calcsize('<' + fmt)
    return v if len(v) > 1 else v[0]
def short():
    n = take('B')
    return take('%ds' % n).decode('cp1252') if n else ''
def variant():
    t, null = take('BB')
    if null: return 'null'
    size = take('i')
    return take('%ds' % size).hex() if size else ''
def base():
    return short(), take('i')
out = []
for _ in range(take('i')):
    name, oid = base()
    bt, at, size = take('BBi')
    blob = take('BBi') if bt in (18, 19, 20) else None
    inc, ini, mn, mx, cyc = take('qqqqB')
    out.append('F %d %d %d %d %d %s %d %d %d %d %s' % (len(name), oid, bt, at, size, blob, inc, ini, mx, cyc, variant()))
for _ in range(take('i')):
    name, oid = base()
    it, uq, pr, cols, root = take('BBBii')
    cs = [(short(), take('B'), take('B'), take('i')) for _ in range(cols)]
    out.append('I %s %d %d %d %d %d %s' % (name, oid, uq, pr, root, cols, cs))
for _ in range(take('i')):
    ct = take('B')
    name, oid = base()
    ids = take('iii')
    if ct in (3, 4):
        names = []
        for _ in range(3):
            m = take('B') or 256
            names.append(short())
            assert m == len(names[-1]) + 1
        extra = (variant(), variant()) if ct == 4 else ()
        out.append('N %d %s %s %s %s' % (ct, name, ids, [len(x) for x in names], extra))
    else:
        names = []
        for _ in range(3):
            m = take('i'); names.append(short()); assert m == len(names[-1]) + 1
        cols = []
        for _ in range(take('i')):
            cid = take('i'); m = take('i'); cols.append((short(), cid)); assert m == len(cols[-1][0]) + 1
        out.append('U %d %s %s %s %s' % (ct, name, ids, names, cols))
assert p == len(d), 'bytes after the metadata'
print('\n'.join(out))
)",
                                                 SaveSchema());
  // The text default is stored with its terminator, hence the 00 after "none", and the check's
  // minimum of 1 appears as 01000000 because the low byte comes first. Fields given no id of their
  // own carry -1. The first of the three constraint names is stored empty, even for the constraint
  // that was given "S" as its third name.
  EXPECT_EQ(out,
            "F 2 7 7 15 0 None 2 -5 1000 1 null\n"
            "F 9 -1 3 2 40 None 1 0 9223372036854775807 0 6e6f6e6500\n"
            "F 255 -1 19 33 0 (1, 6, 4096) 1 0 9223372036854775807 0 null\n"
            "I PK 11 1 1 3 2 [('ID', 0, 0, 20), ('Descrição', 1, 1, 20)]\n"
            "N 3 NN (0, 5, 0) [0, 2, 255] ()\n"
            "N 4 CK (0, 0, 0) [0, 1, 2] ('01000000', 'null')\n"
            "U 0 PKC (0, 0, 11) ['', '', 'PK'] [('ID', 7), ('?', 8)]\n");
}

// Every cut and many seeded corruptions of a saved stream either load or raise EQorException,
// and leave no engine memory behind.
TEST(Metadata, CutOrFlippedStreamsRaiseOnlyEngineErrors) {
  const std::string saved = SaveSchema();
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  // A fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
  std::mt19937 random(36);
  // Only the engine's own exception is swallowed; any other type leaves the lambda and fails the
  // test. The lists and the stream are local, so what a half-finished load had allocated must be
  // released by their destructors before the total is compared.
  auto load = [](const std::string& bytes) {
    TQorMemoryStream s;
    Fill(s, bytes);
    TQorFieldDefs fields;
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    try {
      fields.LoadFromStream(s);
      indexes.LoadFromStream(s);
      constraints.LoadFromStream(s);
    } catch (const EQorException&) {
    }
  };
  for (size_t cut = 0; cut < saved.size(); ++cut) load(saved.substr(0, cut));
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = saved;
    // One to three bytes are replaced whole by random values; a draw may hit the same place twice
    // or leave the value unchanged.
    for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
      bytes[random() % bytes.size()] = static_cast<char>(random());
    load(bytes);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

// A memory stream that takes no byte past a limit, as a full disk would.
class TLimitedStream : public TQorMemoryStream {
 public:
  explicit TLimitedStream(int64_t limit) : limit_(limit) {}
  // Writes what still fits and returns the smaller count, which is how the saver learns of the
  // full stream. With a limit of 10 and the position at 8, a write of 4 bytes stores 2, and the
  // next one stores none.
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - Position());
    return TQorMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }

 private:
  int64_t limit_;
};

// Every field of every definition, constraints included, names its own code with its kind: a
// stored form cut anywhere is damage, a write the stream refuses anywhere is I/O.
TEST(Metadata, CutStoredFormsAreDamageAndRefusedWritesAreIO) {
  const std::string saved = SaveSchema();
  // The same number serves as the length of the cut form and as the limit for writing. It stays
  // below the full size, so at least one byte is missing in both cases and neither half can
  // succeed.
  for (size_t cut = 0; cut < saved.size(); ++cut) {
    EXPECT_EQ(KindOf([&] {
                TQorMemoryStream s;
                Fill(s, saved.substr(0, cut));
                TQorFieldDefs fields;
                TQorIndexDefs indexes;
                TQorConstraintDefs constraints;
                fields.LoadFromStream(s);
                indexes.LoadFromStream(s);
                constraints.LoadFromStream(s);
              }),
              TQorErrorKind::Corruption)
        << "cut at " << cut;
    EXPECT_EQ(KindOf([&] {
                TQorFieldDefs fields;
                TQorIndexDefs indexes;
                TQorConstraintDefs constraints;
                BuildSchema(fields, indexes, constraints);
                // A fresh stream and fresh lists for each limit, so that no position or content
                // carries over from the pass before.
                TLimitedStream s(static_cast<int64_t>(cut));
                fields.SaveToStream(s);
                indexes.SaveToStream(s);
                constraints.SaveToStream(s);
              }),
              TQorErrorKind::IO)
        << "write stopped at " << cut;
  }
}

// Stored sizes that do not fit the bytes present are refused before anything is made.
TEST(Metadata, HostileCountsAndTextSizesAreRefused) {
  // Gives the four bytes of a number as they lie in memory, which on a little-endian machine is
  // the stored order.
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // The start of a not-null constraint up to its names: type 3, the one-letter name N, the object
  // id and three further ids.
  const std::string notNullHead =
      std::string("\x03", 1) + "\x01N" + i32(0) + i32(1) + i32(2) + i32(3);
  struct Case {
    const char* what;
    std::function<void(TQorStream&)> load;
    std::string bytes;
    int32_t code;
  };
  // Strings holding zero bytes are built with an explicit length, because a plain literal would
  // end at the first zero. The zeros appended to most cases keep the stream going past the bad
  // value, so that the value itself is refused and not the end of the data. In "m is not n + 1"
  // the size byte is 3 while the text has length 1, which calls for 2. The last case has two of
  // the four bytes of a count and must give the read error instead.
  const std::vector<Case> cases = {
      {"field count past the bytes", [](TQorStream& s) { TQorFieldDefs().LoadFromStream(s); },
       i32(0x7FFFFFFF) + std::string(40, '\0'), err::StoredMetadataCountInvalid},
      {"negative index count", [](TQorStream& s) { TQorIndexDefs().LoadFromStream(s); }, i32(-1),
       err::StoredMetadataCountInvalid},
      {"column count past the bytes", [](TQorStream& s) { TQorIndexDefs().LoadFromStream(s); },
       i32(1) + std::string("\0", 1) + i32(0) + std::string(3, '\0') + i32(1000000) + i32(0) +
           std::string(20, '\0'),
       err::StoredMetadataCountInvalid},
      {"constraint type 1", [](TQorStream& s) { TQorConstraintDefs().LoadFromStream(s); },
       i32(1) + std::string("\x01", 1) + std::string(40, '\0'), 30316},
      {"m is not n + 1", [](TQorStream& s) { TQorConstraintDefs().LoadFromStream(s); },
       i32(1) + notNullHead + "\x03\x01x" + std::string(10, '\0'), err::StoredMetadataTextInvalid},
      {"unique m of 2^31 - 1", [](TQorStream& s) { TQorConstraintDefs().LoadFromStream(s); },
       i32(1) + std::string("\x02", 1) + std::string("\0", 1) + i32(0) + i32(0) + i32(0) + i32(0) +
           i32(0x7FFFFFFF) + std::string(20, '\0'),
       err::StoredMetadataTextInvalid},
      {"field type past the types", [](TQorStream& s) { TQorFieldDefs().LoadFromStream(s); },
       i32(1) + std::string("\0", 1) + i32(0) + "\x63\x01" + std::string(50, '\0'),
       err::StoredMetadataTypeInvalid},
      {"short read of a count", [](TQorStream& s) { TQorFieldDefs().LoadFromStream(s); },
       std::string("\x01\x00", 2), 10159},
  };
  for (const Case& c : cases) {
    TQorMemoryStream s;
    Fill(s, c.bytes);
    // Each loader works on a temporary list, so nothing of a refused load is left for the next
    // case.
    EXPECT_EQ(CodeOf([&] { c.load(s); }), c.code) << c.what;
  }
}

TEST(Metadata, ListsFindCopyAndRefuse) {
  TQorFieldDefs fields;
  AddField(fields, "Name", bftVarchar, 5).ObjectID = 3;
  AddField(fields, "Qty", bftSignedInt32, 0).ObjectID = 4;
  // Names are compared without regard to case. A missing name answers -1, while a missing object
  // id answers a null pointer from GetDefByObjectId.
  EXPECT_EQ(fields.GetDefNumberByName("NAME"), 0);
  EXPECT_EQ(fields.GetDefNumberByName("nope"), -1);
  EXPECT_EQ(fields.GetDefNumberByObjectId(4), 1);
  EXPECT_EQ(fields.GetDefByObjectId(9), nullptr);

  TQorFieldDefs copy;
  copy.Assign(fields);
  EXPECT_EQ(copy.GetDef(0).MemoryDataSize, 6);
  EXPECT_EQ(copy.GetDef(1).ObjectID, 4);
  // Adding does not check for duplicates, as the name is set only afterwards; Assign does, and
  // refuses "name" beside "Name".
  AddField(fields, "name", bftSignedInt8, 0);
  EXPECT_EQ(CodeOf([&] { copy.Assign(fields); }), 10424);

  TQorMetaObjectDefs plain;
  // The base list has no definition class of its own to create, so it raises where the derived
  // lists add an entry.
  EXPECT_EQ(CodeOf([&] { plain.InternalAddCreated(); }), 30339);
  // With three fields the valid numbers are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(CodeOf([&] { fields.GetDef(3); }), err::MetadataItemNumberInvalid);
  EXPECT_EQ(CodeOf([&] { fields.Add(std::make_unique<TQorIndexDef>()); }),
            err::MetadataClassMismatch);
  EXPECT_EQ(CodeOf([&] { TQorFieldDef().SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(CodeOf([&] { TQorFieldDef().SetFieldDefDataType(bftBFile, 0); }), 30008);

  // The third entry moves to the front and the others shift back by one; deleting it leaves the
  // two original fields.
  fields.Move(2, 0);
  EXPECT_EQ(fields.GetDef(0).Name, "name");
  fields.Delete(0);
  EXPECT_EQ(fields.Count(), 2);

  // The constraint list copies by kind.
  TQorConstraintDefs constraints, constraints2;
  constraints.AddUnique().Columns = {{"A", 1}};
  constraints.AddCheck().MaxValue.SetAsInteger(9);
  // The copies must keep their derived class, or the casts below throw and the columns and the
  // maximum are lost.
  constraints2.Assign(constraints);
  EXPECT_EQ(dynamic_cast<TQorConstraintDefUnique&>(constraints2.GetDef(0)).Columns.size(), 1u);
  EXPECT_EQ(dynamic_cast<TQorConstraintDefCheck&>(constraints2.GetDef(1)).MaxValue.AsInteger(), 9);

  // New definitions start with the ids of their class.
  EXPECT_EQ(TQorFieldDef().ObjectID, -1);
  EXPECT_EQ(TQorIndexDef().ObjectID, 0);
  EXPECT_EQ(TQorConstraintDefNotNull().SchemaID, 0);
  EXPECT_EQ(TQorConstraintDefPrimary().ObjectID, -1);
}

TEST(Metadata, FindIndexServesALeadingOrder) {
  TQorFieldDefs fields;
  AddField(fields, "a", bftSignedInt32, 0);
  AddField(fields, "b", bftVarchar, 10);
  TQorIndexDefs indexes;
  // Adds an index and answers a reference to it, so the caller can go on to set the temporary flag
  // and the session.
  auto add = [&](int32_t id, std::vector<std::string> names, std::vector<std::string> dirs,
                 std::vector<std::string> cases) -> TQorIndexDef& {
    TQorIndexDef& d = indexes.AddCreated();
    d.ObjectID = id;
    d.AssignByNames(names, dirs, cases);
    return d;
  };
  add(100, {"a", "b"}, {"ASC", "ASC"}, {"CASE", "CASE"});
  add(101, {"a"}, {"DESC"}, {"NO_CASE"});
  add(102, {"b"}, {"ASC"}, {"NO_CASE"});
  TQorIndexDef& temp = add(103, {"b"}, {"ASC"}, {"CASE"});
  temp.Temporary = true;
  temp.SessionID = TQorSessionID{5};
  using L = std::vector<std::string>;
  // An index serves when the wanted columns are its first ones in the same order; an empty
  // direction or case word accepts either. So "A" alone finds 100, which is on a and b, while "a"
  // ascending without case finds none: 100 is case-sensitive and 101 descending. For "b" ascending
  // with case, 100 has b second and 102 ignores case, so only the temporary 103 fits, and only for
  // its own session 5. Three names are more than any of these indexes has columns.
  struct Case {
    L names, dirs, cases;
    int32_t session, expected;
  } cases[] = {
      {{"A"}, {"ASC"}, {"CASE"}, 0, 100},
      {{"a"}, {"ASC"}, {"NO_CASE"}, 0, -1},
      {{"a"}, {""}, {"NO_CASE"}, 0, 101},
      {{"a"}, {"DESC"}, {""}, 0, 101},
      {{"b"}, {"ASC"}, {"CASE"}, 0, -1},
      {{"b"}, {"ASC"}, {"CASE"}, 5, 103},
      {{"b"}, {"ASC"}, {"NO_CASE"}, 0, 102},
      {{"a", "b"}, {"ASC", "ASC"}, {"", ""}, 0, 100},
      {{"a", "b", "c"}, {"", "", ""}, {"", "", ""}, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(indexes.FindIndex(&c.names, &c.dirs, &c.cases, TQorSessionID{c.session}, fields),
              c.expected)
        << c.names[0] << " " << c.dirs[0] << " " << c.cases[0] << " " << c.session;
  // Only null and the number of entries matter in these calls, so the same field names serve as
  // direction and case lists too.
  const L one = {"a"}, two = {"a", "b"};
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(nullptr, &one, &one, TQorSessionID{0}, fields); }),
            10389);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, nullptr, &one, TQorSessionID{0}, fields); }),
            10390);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, nullptr, TQorSessionID{0}, fields); }),
            10391);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &two, &one, TQorSessionID{0}, fields); }), 10276);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, &two, TQorSessionID{0}, fields); }), 10277);
  // AssignByNames makes the same length checks as FindIndex but has its own codes, one for the
  // directions and one for the cases.
  EXPECT_EQ(CodeOf([&] { temp.AssignByNames(one, two, one); }), 10278);
  EXPECT_EQ(CodeOf([&] { temp.AssignByNames(one, one, two); }), 10279);
}

}  // namespace

/*
 * Checks how index keys and B-tree pages are laid out, compared and guarded, with records held in
 * memory. A test adds fields and records to the table double, assigns an index definition to a key
 * reference, builds short or full keys from record buffers and compares them. When cut prefixes
 * tie, the comparison goes back to the table through the record references to read the whole
 * values. The page tests put such a key reference behind pages taken from a memory storage and
 * check header bytes, entry moves and the refusal of damaged contents. Expected bytes are written
 * low byte first, so they suit a little-endian machine.
 */
#include "engine/core/BTreePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/core/ValueConversion.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

using namespace qor;
using enginetest::CodeOf;

constexpr TQorSessionID S0{0};

// A table of records in a vector: record id (n, 0) is record n.
class TFakeTable : public TQorTableAccess, public TQorFieldManager, public TQorRecordManager {
 public:
  // The table answers as its own field and record manager, so a key reference given the table
  // reaches both the field layout and the record reads here.
  TQorFieldManager* FieldManager() override { return this; }
  TQorRecordManager* RecordManager() override { return this; }
  TQorFieldDefs* FieldDefs() override { return &Fields; }
  // Copies the whole record into the caller's buffer, which must have room for it. A page number
  // outside the vector gives grrEOF and leaves the buffer alone; the item number is not looked at.
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) override {
    // Counted before the range check, so refused reads count too. The difference between two
    // readings of this counter shows whether a comparison had to fetch records.
    ++Reads;
    const int32_t n = ToInt(info.RecordID.PageNo);
    if (n < 0 || n >= static_cast<int32_t>(Records.size())) {
      info.GetRecordResult = grrEOF;
      return;
    }
    std::memcpy(info.RecordBuffer, Records[n].data(), Records[n].size());
    info.GetRecordResult = grrOK;
  }

  // Offsets are recalculated after each added field, so the layout is ready for AddRecord at once.
  // All fields must be added before the first record, since stored records keep the size and
  // offsets they were made with.
  void AddField(const char* name, TQorBaseFieldType type, int32_t size) {
    TQorFieldDef& f = Fields.AddCreated();
    f.Name = name;
    f.SetFieldDefDataType(type, size);
    Fields.RecalcFieldOffsets();
  }
  // A record of values given as raw bytes per field (nullopt: null); its number.
  int32_t AddRecord(const std::vector<std::optional<std::string>>& values) {
    // The zero fill clears the null bits, so a field counts as holding a value until its bit is
    // set, and it leaves zeros behind values shorter than their field.
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      const TQorFieldDef& f = Fields.GetDef(static_cast<int32_t>(i));
      if (!values[i]) {
        // The null bits start at the beginning of the record and are numbered by field position.
        // The data bytes of a null field stay zero.
        SetBitValue(true, static_cast<int32_t>(i), r.data());
        continue;
      }
      // A value longer than its field is cut to the field's memory size; with that, a text of full
      // length or more would leave no closing zero.
      std::memcpy(r.data() + f.MemoryOffset, values[i]->data(),
                  std::min<size_t>(values[i]->size(), static_cast<size_t>(f.MemoryDataSize)));
    }
    Records.push_back(r);
    return static_cast<int32_t>(Records.size()) - 1;
  }

  TQorFieldDefs Fields;
  std::vector<std::vector<uint8_t>> Records;
  int Reads = 0;
};

// The four bytes of the value as memory holds them, for use both as field values and as raw key
// bytes.
std::string I32(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
// Two bytes a character and no terminator; the zeros already in the record buffer end the text.
std::string Wide(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Pairs names[i] with sizes[i], so sizes needs at least as many elements as names. The direction
// and the case rule go to all columns alike.
std::unique_ptr<TQorIndexDef> Index(const std::vector<std::string>& names,
                                    const std::vector<int32_t>& sizes, bool descending = false,
                                    bool caseInsensitive = false) {
  auto d = std::make_unique<TQorIndexDef>();
  d->SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i)
    d->GetIndexColumn(static_cast<int32_t>(i)) = {names[i], descending, caseInsensitive, sizes[i]};
  return d;
}

// The buffer has exactly ShortKeySize bytes, so a comparison that reads past the key leaves the
// allocation, where a sanitizer can see it.
std::vector<uint8_t> ShortKey(TQorRecordKeyRef& ref, TFakeTable& t, int32_t record) {
  std::vector<uint8_t> key(static_cast<size_t>(ref.ShortKeySize()), 0);
  ref.MakeShortKeyFromRecordBuffer(t.Records[static_cast<size_t>(record)].data(), key.data());
  return key;
}

// A record reference as index entries hold it: four bytes of page number, then two of item number,
// six in all.
std::string Ref(int32_t pageNo, uint16_t item) {
  return I32(pageNo) + std::string(reinterpret_cast<const char*>(&item), 2);
}
// The pointer looks into the string and is good only while that string lives, which is why callers
// keep their references in named variables.
const uint8_t* U(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// A part is one mark byte, then the value's bytes, plus two more bytes when the value is cut. The
// columns are found whatever the case of their names: "NAME" matches the field "name".
TEST(BTreeKeyLayout, PartSizesAndRefusedColumns) {
  TFakeTable t;
  t.AddField("name", bftVarchar, 40);  // 41 bytes
  t.AddField("n", bftSignedInt32, 0);
  t.AddField("w", bftWideVarchar, 20);  // 42 bytes
  t.AddField("memo", bftClob, 0);
  TQorRecordKeyRef ref;
  ref.Assign(*Index({"NAME", "n", "w"}, {20, 0, 7}), &t);
  // For "name", 1 + 20 + 2 = 23 short and 1 + 41 = 42 full. The integer is 1 + 4 = 5 in both forms
  // and ignores the size asked for. For "w" the 7 bytes asked for drop to 6, three whole wide
  // characters, giving 1 + 6 + 2 = 9 short and 1 + 42 = 43 full.
  struct {
    int32_t shortSize, addedSize, fullSize, shortOffset;
  } expected[] = {{23, 2, 42, 0}, {5, 0, 5, 23}, {9, 2, 43, 28}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ref.Parts[i].ShortSize, expected[i].shortSize) << i;
    EXPECT_EQ(ref.Parts[i].AddedSize, expected[i].addedSize) << i;
    EXPECT_EQ(ref.Parts[i].FullSize, expected[i].fullSize) << i;
    EXPECT_EQ(ref.Parts[i].OffsetInShortKeyBuffer, expected[i].shortOffset) << i;
  }
  // 23 + 5 + 9 bytes; each offset above is the sum of the short sizes before it.
  EXPECT_EQ(ref.ShortKeySize(), 37);
  // 42 + 5 + 43 bytes.
  EXPECT_EQ(ref.FullKeySize(), 90);
  EXPECT_EQ(ref.CompareFieldCount(), 3);
  // A length of -1 means that the part is compared whole; SetPartialCompare puts real lengths
  // here.
  EXPECT_EQ(ref.CompareLengths(), (std::vector<int32_t>{-1, -1, -1}));

  EXPECT_EQ(CodeOf([&] { ref.Assign(*Index({"x"}, {20}), &t); }), 20043);
  EXPECT_EQ(CodeOf([&] { ref.Assign(*Index({"memo"}, {20}), &t); }), 20295);
  EXPECT_EQ(CodeOf([&] { ref.Assign(*Index({"name"}, {-4}), &t); }), err::IndexKeyPartInvalid);
  EXPECT_EQ(CodeOf([&] { ref.Assign(*Index({"name"}, {20}), nullptr); }), 20044);
}

// Covers the two stages of a comparison: the stored prefixes first, and the whole values only if
// the prefixes tie, full keys are asked for and both records can be reached.
TEST(BTreeKeyLayout, ShortKeysOrderNullsDescendingPrefixesAndFullKeys) {
  TFakeTable t;
  t.AddField("s", bftVarchar, 40);
  t.AddField("n", bftSignedInt32, 0);
  // The two long texts differ at their 31st character, far behind the 20 bytes that the index
  // keeps, so their short keys tie.
  const int32_t longA = t.AddRecord({std::string(30, 'a') + "1", I32(5)});
  const int32_t longB = t.AddRecord({std::string(30, 'a') + "2", I32(1)});
  const int32_t shortA = t.AddRecord({std::string("abc"), I32(5)});
  const int32_t shortB = t.AddRecord({std::string("abc"), I32(7)});
  const int32_t nullS = t.AddRecord({std::nullopt, I32(0)});
  const int32_t nullS2 = t.AddRecord({std::nullopt, I32(-3)});
  const int32_t mixed = t.AddRecord({std::string("ABC"), I32(5)});

  TQorRecordKeyRef ref;
  ref.Assign(*Index({"s"}, {20}), &t);
  // Each case names two records, whether full keys may be used, and whether the second record's
  // reference is given.
  struct Case {
    int32_t a, b;
    bool full, withRef;
    int expected;
  } cases[] = {
      {nullS, nullS2, false, false, 0},   // two nulls are equal
      {nullS, shortA, false, false, -1},  // null first
      {shortA, nullS, false, false, 1},
      {longA, longB, false, false, 0},  // equal in the prefix: undecided without full keys
      {longA, longB, true, false, 0},   // no reference: the prefix decides
      {longA, longB, true, true, -1},   // full keys decide
      {longB, longA, true, true, 1},
      {shortA, shortB, true, true, 0},   // ended within the prefix: no full key needed
      {shortA, longA, false, false, 1},  // "abc" after "aaa..."
      {mixed, shortA, false, false, 1},  // case counts: lower case first in the text order
  };
  for (const Case& c : cases) {
    // Leaving out the second reference alone is enough to stop the lookup: the long texts then tie
    // at 0 although full keys were asked for.
    const auto k1 = ShortKey(ref, t, c.a), k2 = ShortKey(ref, t, c.b);
    const std::string r1 = Ref(c.a, 0), r2 = Ref(c.b, 0);
    EXPECT_EQ(
        ref.CompareShortKeys(k1.data(), k2.data(), c.full, S0, U(r1), c.withRef ? U(r2) : nullptr),
        c.expected)
        << c.a << " " << c.b;
  }
  // Taken after the loop above, whose long texts do fetch records, so that it measures the next
  // comparison alone.
  const int readsBefore = t.Reads;
  {
    const auto k1 = ShortKey(ref, t, shortA), k2 = ShortKey(ref, t, shortB);
    const std::string r1 = Ref(shortA, 0), r2 = Ref(shortB, 0);
    ref.CompareShortKeys(k1.data(), k2.data(), true, S0, U(r1), U(r2));
  }
  EXPECT_EQ(t.Reads, readsBefore) << "values within the prefix need no record";

  // Descending, case-insensitive, two parts: the second part breaks the tie.
  TQorRecordKeyRef desc;
  // Both columns are descending and ignore case, because the helper gives one setting to the whole
  // index.
  desc.Assign(*Index({"s", "n"}, {20, 0}, true, true), &t);
  const auto kMixed = ShortKey(desc, t, mixed), kShortA = ShortKey(desc, t, shortA),
             kShortB = ShortKey(desc, t, shortB), kNull = ShortKey(desc, t, nullS);
  EXPECT_EQ(desc.CompareShortKeys(kMixed.data(), kShortA.data(), false, S0, nullptr, nullptr), 0);
  // A shortened part that agrees decides nothing without full keys; with them, both values
  // end within the prefix and the next part decides.
  EXPECT_EQ(desc.CompareShortKeys(kShortA.data(), kShortB.data(), false, S0, nullptr, nullptr), 0);
  const std::string rA = Ref(shortA, 0), rB = Ref(shortB, 0);
  // The texts are equal, then 5 stands against 7: -1 in ascending order, turned to 1 by the
  // descending column.
  EXPECT_EQ(desc.CompareShortKeys(kShortA.data(), kShortB.data(), true, S0, U(rA), U(rB)), 1);
  // Null comes first in ascending order, so in a descending part it comes last.
  EXPECT_EQ(desc.CompareShortKeys(kNull.data(), kShortA.data(), false, S0, nullptr, nullptr), 1);

  // A record that cannot be read.
  const auto k1 = ShortKey(ref, t, longA), k2 = ShortKey(ref, t, longB);
  // The table holds seven records, 0 to 6, so page number 99 gives grrEOF. The prefixes of the two
  // long texts tie, which forces the read, and the failed read is raised instead of being taken as
  // a tie.
  const std::string missing = Ref(99, 0), r1 = Ref(longA, 0);
  EXPECT_EQ(
      CodeOf([&] { ref.CompareShortKeys(k1.data(), k2.data(), true, S0, U(r1), U(missing)); }),
      20170);
}

// With partial comparison on, each part is compared over the length of the searched value, so a
// stored "ABCD" meets a search for "AB".
TEST(BTreeKeyLayout, PartialKeysMatchTheirBeginnings) {
  TFakeTable t;
  t.AddField("s", bftVarchar, 10);
  t.AddField("w", bftWideVarchar, 10);
  const int32_t stored = t.AddRecord({std::string("ABCD"), Wide(u"XYZW")});
  const int32_t searched = t.AddRecord({std::string("AB"), Wide(u"XY")});
  const int32_t other = t.AddRecord({std::string("AC"), Wide(u"XY")});
  TQorRecordKeyRef ref;
  // The sizes cover both fields whole, so the short keys are not cut and can decide without full
  // keys.
  ref.Assign(*Index({"s", "w"}, {20, 40}), &t);
  std::vector<uint8_t> full1(static_cast<size_t>(ref.FullKeySize())), full2 = full1;
  ref.MakeFullKeyFromRecordBuffer(t.Records[stored].data(), full1.data());
  ref.MakeFullKeyFromRecordBuffer(t.Records[searched].data(), full2.data());
  // Compared whole, "ABCD" comes after its own beginning "AB".
  EXPECT_EQ(ref.CompareFullKeys(full1.data(), full2.data()), 1);
  // The lengths come from this record's values and count characters, not bytes: "XY" takes four
  // bytes but gives 2.
  ref.SetPartialCompare(t.Records[searched].data(), true);
  EXPECT_EQ(ref.CompareLengths(), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(ref.CompareFullKeys(full1.data(), full2.data()), 0);
  const auto s1 = ShortKey(ref, t, stored), s2 = ShortKey(ref, t, searched);
  EXPECT_EQ(ref.CompareShortKeys(s1.data(), s2.data(), false, S0, nullptr, nullptr), 0);
  // The lengths taken from the searched record stay in force when another key is built, so "AB" of
  // the stored text is compared with "AC" and gives -1.
  ref.MakeFullKeyFromRecordBuffer(t.Records[other].data(), full2.data());
  EXPECT_EQ(ref.CompareFullKeys(full1.data(), full2.data()), -1);
  // Turning it off restores whole comparison; lengths left behind would make later comparisons on
  // this key reference match by beginnings.
  ref.SetPartialCompare(nullptr, false);
  EXPECT_EQ(ref.CompareLengths(), (std::vector<int32_t>{-1, -1}));
}

// A shortened wide or byte part is read within its bytes, also as the key's last part (the
// short keys here are exactly ShortKeySize bytes, so a read past them is an ASan error).
TEST(BTreeKeyLayout, ShortenedPartsAreReadWithinTheirBytes) {
  TFakeTable t;
  t.AddField("w", bftWideVarchar, 30);
  t.AddField("b", bftBytes, 30);
  // Both pairs differ in their tenth character alone, behind the nine bytes kept at most. The
  // prefixes therefore tie, and the full values give 1: 'j' after 'a', '9' after '0'.
  const int32_t a = t.AddRecord({Wide(u"abcdefghij"), std::string("0123456789")});
  const int32_t b = t.AddRecord({Wide(u"abcdefghia"), std::string("0123456780")});
  for (const char* column : {"w", "b"}) {
    TQorRecordKeyRef ref;
    ref.Assign(*Index({column}, {9}), &t);  // wide: 8 bytes, four characters
    const auto k1 = ShortKey(ref, t, a), k2 = ShortKey(ref, t, b);
    EXPECT_EQ(ref.CompareShortKeys(k1.data(), k2.data(), false, S0, nullptr, nullptr), 0) << column;
    const std::string r1 = Ref(a, 0), r2 = Ref(b, 0);
    EXPECT_EQ(ref.CompareShortKeys(k1.data(), k2.data(), true, S0, U(r1), U(r2)), 1) << column;
  }
  TQorRecordKeyRef ref;
  ref.Assign(*Index({"w"}, {9}), &t);
  // One mark byte, 8 bytes of whole wide characters from the 9 asked for, and the 2 added bytes of
  // a cut part.
  EXPECT_EQ(ref.Parts[0].ShortSize, 11);
}

// Short keys made in buffers that held other bytes (a reused buffer, a page image) keep the
// stored form: zeros after a shortened prefix. Their order is that of the prefixes alone, and
// a search with such a key finds what a key made in a zeroed buffer finds.
TEST(BTreeKeyLayout, ShortenedKeysIgnoreWhatTheirBufferHeld) {
  TFakeTable t;
  t.AddField("s", bftVarchar, 40);
  t.AddField("w", bftWideVarchar, 20);
  // Each pair meets the cut at the same place in both columns, 8 narrow or 4 wide characters:
  // exactly at it, past it, differing in the last kept character, shorter, far apart and empty.
  const std::vector<std::pair<std::string, std::u16string>> values = {
      {"abcdefgh", u"abcd"},
      {"abcdefghX", u"abcdX"},
      {"abcdefghA", u"abcdA"},
      {"abcdefgi", u"abce"},
      {"abc", u"ab"},
      {"abcdefg", u"abc"},
      {"zzzzzzzzzz", u"zzzzzz"},
      {"", u""},
  };
  for (const auto& [narrow, wide] : values) t.AddRecord({narrow, Wide(wide)});
  t.AddRecord({std::nullopt, std::nullopt});
  const int32_t count = static_cast<int32_t>(t.Records.size());
  // Builds a key over a buffer already filled with one byte value, standing for whatever a reused
  // buffer held.
  auto keyIn = [&](TQorRecordKeyRef& ref, int32_t record, uint8_t fill) {
    std::vector<uint8_t> key(static_cast<size_t>(ref.ShortKeySize()), fill);
    ref.MakeShortKeyFromRecordBuffer(t.Records[static_cast<size_t>(record)].data(), key.data());
    return key;
  };
  // Zero is the clean case; the others are leftovers that would change the order if they were read
  // as part of a text, 0x41 being the letter A.
  const uint8_t fills[] = {0x00, 0xFF, 0x41, 0x7F};
  for (const char* column : {"s", "w"}) {
    TQorRecordKeyRef ref;
    ref.Assign(*Index({column}, {8}), &t);  // 8 bytes: 8 narrow or 4 wide characters
    // Stops the test here if the part is not a cut one, as the checks below are about what follows
    // a cut prefix.
    ASSERT_EQ(ref.Parts[0].AddedSize, 2);
    const int32_t nullRecord = count - 1;
    for (int32_t a = 0; a < count; ++a) {
      const auto zeroed = keyIn(ref, a, 0x00);
      for (uint8_t fill : fills) {
        if (a == nullRecord) continue;  // a null part holds only its mark
        EXPECT_EQ(keyIn(ref, a, fill), zeroed) << column << a << int{fill};
      }
      for (int32_t b = 0; b < count; ++b) {
        const auto z2 = keyIn(ref, b, 0x00);
        const std::string ra = Ref(a, 0), rb = Ref(b, 0);
        // The two results from zero-filled keys, without and with full keys, are the standard for
        // the same pair built in dirty buffers.
        const int32_t prefixOnly =
            ref.CompareShortKeys(zeroed.data(), z2.data(), false, S0, nullptr, nullptr);
        const int32_t whole =
            ref.CompareShortKeys(zeroed.data(), z2.data(), true, S0, U(ra), U(rb));
        // All sixteen pairings of fills are tried, so leftovers are met on the left, on the right
        // and on both sides.
        for (uint8_t f1 : fills)
          for (uint8_t f2 : fills) {
            const auto k1 = keyIn(ref, a, f1), k2 = keyIn(ref, b, f2);
            EXPECT_EQ(ref.CompareShortKeys(k1.data(), k2.data(), false, S0, nullptr, nullptr),
                      prefixOnly)
                << column << " " << a << " " << b << " " << int{f1} << " " << int{f2};
            EXPECT_EQ(ref.CompareShortKeys(k1.data(), k2.data(), true, S0, U(ra), U(rb)), whole)
                << column << " " << a << " " << b;
          }
      }
    }
    // Values equal in the prefix tie on it and are told apart by their full keys.
    const auto k0 = keyIn(ref, 0, 0xFF), k1 = keyIn(ref, 1, 0x00), k2 = keyIn(ref, 2, 0x7F);
    EXPECT_EQ(ref.CompareShortKeys(k0.data(), k1.data(), false, S0, nullptr, nullptr), 0);
    EXPECT_EQ(ref.CompareShortKeys(k1.data(), k2.data(), false, S0, nullptr, nullptr), 0);
    const std::string r0 = Ref(0, 0), r1 = Ref(1, 0), r2 = Ref(2, 0);
    // Past the tie the whole texts order as record 0, then 2, then 1: the bare prefix, the one
    // with A, the one with X.
    EXPECT_EQ(ref.CompareShortKeys(k0.data(), k1.data(), true, S0, U(r0), U(r1)), -1);
    EXPECT_EQ(ref.CompareShortKeys(k2.data(), k1.data(), true, S0, U(r2), U(r1)), -1);

    // Stored keys in order; a search key made in a dirty buffer lands where a clean one does.
    std::vector<std::vector<uint8_t>> stored;
    for (int32_t r = 0; r < count; ++r) stored.push_back(keyIn(ref, r, 0x00));
    // Orders by prefix alone, so values that share a prefix form one run of equal keys, as records
    // 0, 1 and 2 do here.
    auto less = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
      return ref.CompareShortKeys(x.data(), y.data(), false, S0, nullptr, nullptr) < 0;
    };
    std::stable_sort(stored.begin(), stored.end(), less);
    for (int32_t r = 0; r < count; ++r) {
      const auto clean = keyIn(ref, r, 0x00);
      const auto first = std::lower_bound(stored.begin(), stored.end(), clean, less);
      const auto last = std::upper_bound(stored.begin(), stored.end(), clean, less);
      // The key searched for is itself among the stored ones, so an empty run would mean that the
      // order does not agree with itself.
      ASSERT_NE(first, last) << column << r;
      for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x41}}) {
        const auto dirty = keyIn(ref, r, fill);
        EXPECT_EQ(std::lower_bound(stored.begin(), stored.end(), dirty, less), first)
            << column << r;
        EXPECT_EQ(std::upper_bound(stored.begin(), stored.end(), dirty, less), last) << column << r;
      }
    }
  }
}

TEST(BTreeKeyLayout, ReferencesAndPageKeys) {
  // In six-byte references the page number is compared first and signed (-1 before 0), then the
  // item number unsigned (0xFFFF after 1). The two-byte ones go byte by byte from the first: 01 80
  // comes before 02 00, though read as low-byte-first numbers they would order the other way. The
  // text "\x02\x00" has length 1 as a std::string; its second byte is the terminator.
  struct {
    std::string a, b;
    int32_t size;
    int expected;
  } cases[] = {
      {Ref(5, 2), Ref(5, 3), 6, -1},  {Ref(5, 3), Ref(6, 0), 6, -1},
      {Ref(-1, 0), Ref(0, 0), 6, -1}, {Ref(5, 0xFFFF), Ref(5, 1), 6, 1},
      {Ref(7, 7), Ref(7, 7), 6, 0},   {"\x01\x80", "\x02\x00", 2, -1},
      {"\x01\x80", "\x01\x7F", 2, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQorBTreeKeyRef::CompareReferences(U(c.a), U(c.b), c.size), c.expected);
  // Keys that are bare page numbers: four bytes with no mark byte in front, ordered as signed
  // integers, with a two-byte reference behind them.
  TQorPageKeyRef pages;
  EXPECT_EQ(pages.ShortKeySize(), 4);
  EXPECT_EQ(pages.ReferenceSize(), 2);
  const std::string lo = I32(-7), hi = I32(300);
  EXPECT_EQ(pages.CompareShortKeys(U(lo), U(hi), false, S0, nullptr, nullptr), -1);
  EXPECT_EQ(pages.CompareFullKeys(U(hi), U(lo)), 1);
}

// Takes a page through its life: the bytes of a fresh root, the entry sizes of leaf and node,
// moves of entries between pages, and the refusal of a key too wide for the page.
TEST(BTreePage, RootLayoutEntrySizesAndTransfers) {
  pagetest::TMemoryStorage storage(true);
  TFakeTable t;
  t.AddField("s", bftVarchar, 8);  // short key 10 bytes
  TQorRecordKeyRef ref;
  ref.Assign(*Index({"s"}, {20}), &t);
  // The reference size is part of a leaf entry, so it is set before a page is made on this key
  // reference.
  ref.SetReferenceSize(RecordIDReferenceSize);
  auto page = TQorBTreePage::AddIndexPage(storage, ref, S0);
  page->InitAsRoot();
  // Root flag, leaf flag, then both side links as -1 for no neighbour. Offset 12 holds the key
  // size of 10, and offset 14 the entry count, 0 in a fresh root. These 18 bytes are also where
  // the entries begin.
  const uint8_t expected[] = {1,    1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 1, 0,    10,   0,    0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(page->PageData(), expected, sizeof expected), 0);
  EXPECT_EQ(page->EntriesOffset(), 18);
  // A leaf entry is the 10 key bytes and the 6 reference bytes. In a node a 4-byte child page
  // number takes the place of the record reference, which gives 14.
  EXPECT_EQ(page->EntrySize(), 16);
  page->SetIsLeaf(false);
  EXPECT_EQ(page->EntrySize(), 14);
  page->SetIsLeaf(true);

  TQorPageKeyRef pages;
  auto dir = TQorBTreePage::AddIndexPage(storage, pages, S0);
  dir->InitAsRoot();
  // 4 key bytes and 2 reference bytes in a leaf; 4 and 4 in a node.
  EXPECT_EQ(dir->EntrySize(), 6);
  dir->SetIsLeaf(false);
  EXPECT_EQ(dir->EntrySize(), 8);
  dir->SetIsLeaf(true);

  // Entries 0..4 with keys k0..k4; copy, append and insert keep their order.
  for (int i = 0; i < 5; ++i) {
    const std::string key = I32(i), reference = "r" + std::to_string(i);
    // The count is raised first, so that entry i lies within the page when its key and reference
    // are written.
    page->SetEntryCount(static_cast<uint16_t>(i + 1));
    // Full-width buffers, because an update takes all 10 key bytes and 6 reference bytes whatever
    // part of them the test fills.
    std::vector<uint8_t> k(10, 0), r(6, 0);
    std::memcpy(k.data(), key.data(), 4);
    std::memcpy(r.data(), reference.data(), 2);
    page->UpdateKey(i, k.data());
    page->UpdateReference(i, r.data());
  }
  auto other = TQorBTreePage::AddIndexPage(storage, ref, S0);
  // Entries 3 and 4 become the content, entry 0 is put in front of them and entry 1 behind, which
  // gives 0, 3, 4, 1.
  other->CopyFrom(*page, 3, 2);
  other->InsertFrom(*page, 0, 1);
  other->AppendFrom(*page, 1, 1);
  std::vector<int32_t> keys;
  for (int i = 0; i < other->EntryCount(); ++i) {
    int32_t k;
    std::memcpy(&k, other->GetPKey(i), 4);
    keys.push_back(k);
    // References were written as "r0" to "r4", so the second byte tells whether a reference
    // travelled with its key.
    EXPECT_EQ(other->GetPReference(i)[1], '0' + k);
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 3, 4, 1}));
  EXPECT_TRUE(other->IsRoot() && other->IsLeaf());  // the header came with CopyFrom
  // Entries 4 and 5 are asked for, but the source ends at 4; the whole transfer is refused, and
  // the count checked below stays 4.
  EXPECT_EQ(CodeOf([&] { other->AppendFrom(*page, 4, 2); }), err::IndexEntryRangeInvalid);
  EXPECT_EQ(CodeOf([&] { other->CopyFrom(*page, -1, 1); }), err::IndexEntryRangeInvalid);
  EXPECT_EQ(CodeOf([&] { other->AppendFrom(*page, 0, 300); }), err::IndexEntryRangeInvalid);
  EXPECT_EQ(other->EntryCount(), 4);

  // A layout that leaves fewer than three entries a page.
  TFakeTable wide;
  wide.AddField("s", bftVarchar, 1500);
  TQorRecordKeyRef big;
  // One entry needs 1 + 1500 + 2 key bytes and 6 of reference, 1509 in all. Three of them take
  // 4527 bytes, more than a page of this storage has.
  big.Assign(*Index({"s"}, {1500}), &wide);
  big.SetReferenceSize(RecordIDReferenceSize);
  auto bigPage = TQorBTreePage::AddIndexPage(storage, big, S0);
  EXPECT_EQ(CodeOf([&] { bigPage->InitAsRoot(); }), err::IndexPageTooSmall);

  // All four pages go back, the refused one too, before the session's changes are cancelled.
  for (auto* p : {&page, &dir, &other, &bigPage}) {
    (*p)->MarkDirty();
    TQorBTreePage::PutIndexPage(std::move(*p));
  }
  storage.CancelChanges(S0);
}

// Stored pages that break the layout are refused, and the page goes back to its manager.
TEST(BTreePage, StoredPagesAreChecked) {
  pagetest::TMemoryStorage storage(true);
  TFakeTable t;
  t.AddField("n", bftSignedInt32, 0);
  TQorRecordKeyRef ref;
  ref.Assign(*Index({"n"}, {20}), &t);
  ref.SetReferenceSize(RecordIDReferenceSize);
  TQorPageNo pageNo;
  {
    auto page = TQorBTreePage::AddIndexPage(storage, ref, S0);
    page->InitAsRoot();
    // The two entries give the cases below something to damage: a node needs entries whose child
    // numbers can be wrong.
    page->SetEntryCount(2);
    pageNo = page->PageNo();
    TQorBTreePage::PutIndexPage(std::move(page));
    storage.ApplyChanges(S0);
  }
  // Writes the bytes at an offset of the stored page and says whether the next get must accept it.
  // Offsets 0 and 1 are the flags, 2 and 6 the side links, 12 the key size and 14 the entry count.
  // A right link of 9 passes although this test makes no such page.
  struct Case {
    const char* what;
    int32_t offset;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"as written", 0, {}, true},
      {"root flag 2", 0, {2}, false},
      {"leaf flag 7", 1, {7}, false},
      {"left link -2", 2, {0xFE, 0xFF, 0xFF, 0xFF}, false},
      {"right link 9", 6, {9, 0, 0, 0}, true},
      {"suffixes", 11, {1}, false},
      {"other key size", 12, {6, 0}, false},
      {"entries past the page", 14, {0xFF, 0x0F}, false},
      {"entries filling the page", 14, {0x6F, 0x01}, true},  // 367 x 11 bytes fit 4056 - 18
      {"page prefix", 16, {4, 0}, false},
      {"node with a negative child", 1, {0}, false},
      {"node without entries", 1, {0}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> saved;
    {
      // The inner scope gives the page back before the checked get below asks for it again.
      TQorBTreePage view(
          storage.GetPage(S0, pageNo, TQorPageType::ptTableIndex, TQorSynchronize::No), &ref);
      // Forty bytes hold all that a case changes. The furthest write is the child number of entry
      // 1 in node form: 18 + 9 + 5 = 32, up to byte 36.
      saved.assign(view.PageData(), view.PageData() + 40);
      std::copy(c.bytes.begin(), c.bytes.end(), view.PageData() + c.offset);
      if (std::string(c.what) == "node without entries") view.SetEntryCount(0);
      // The leaf flag is already 0 at this point, so the reference is found by the node's entry
      // size, 9 bytes instead of 11.
      if (std::string(c.what) == "node with a negative child") {
        const int32_t child = -5;
        std::memcpy(view.GetPReference(1), &child, 4);
      }
      // A changed content is checked again at the next get, a sound one only once.
      if (!c.bytes.empty()) view.MarkDirty();
    }
    // A page that passes goes straight back, and the code is then 0.
    const int32_t code = CodeOf([&] {
      TQorBTreePage::PutIndexPage(TQorBTreePage::GetIndexPage(storage, ref, S0, pageNo));
    });
    EXPECT_EQ(code, c.valid ? 0 : err::IndexPageInvalid) << c.what;
    TQorPagePin raw = storage.GetPage(S0, pageNo, TQorPageType::ptTableIndex, TQorSynchronize::No);
    // Restores the bytes for the next case; marking the page dirty has the restored content
    // checked afresh.
    std::copy(saved.begin(), saved.end(), raw->PageData());
    raw.MarkDirty();
    raw.Reset();
  }
  storage.ApplyChanges(S0);  // 20152 if a refused page had been kept
}

// Integer parts are ordered without the general value comparison: for every integer type,
// values at and near the type's limits and nulls, ascending and descending, order as that
// comparison orders them.
TEST(BTreeKeyLayout, IntegerPartsOrderAsTheValueComparison) {
  // The values of each type are listed in ascending order and include its limits, plus steps such
  // as 255 and 256 where the low byte alone would order wrongly.
  struct Type {
    TQorBaseFieldType type;
    std::vector<int64_t> values;
  } types[] = {
      {bftSignedInt8, {-128, -1, 0, 1, 127}},
      {bftSignedInt16, {-32768, -257, -1, 0, 255, 256, 32767}},
      {bftSignedInt32, {INT32_MIN, -65536, -1, 0, 1, 255, 65536, INT32_MAX}},
      {bftSignedInt64, {INT64_MIN, -4294967296, -1, 0, 1, 4294967296, INT64_MAX}},
      {bftUnsignedInt8, {0, 1, 127, 128, 255}},
      {bftUnsignedInt16, {0, 255, 256, 32768, 65535}},
      {bftUnsignedInt32, {0, 255, 65536, 2147483648, 4294967295}},
  };
  for (const Type& t : types) {
    for (bool descending : {false, true}) {
      TFakeTable table;
      table.AddField("n", t.type, 0);
      const size_t size = static_cast<size_t>(table.Fields.GetDef(0).MemoryDataSize);
      std::vector<std::optional<std::string>> values{std::nullopt};
      // Takes the low bytes of the 64-bit value, as many as the type has, which come first in
      // little-endian memory. So 4294967295 becomes four 0xFF bytes.
      for (int64_t v : t.values)
        values.push_back(std::string(reinterpret_cast<const char*>(&v), size));
      TQorRecordKeyRef ref;
      ref.Assign(*Index({"n"}, {20}, descending), &table);
      std::vector<std::vector<uint8_t>> keys;
      for (const auto& v : values) {
        const int32_t r = table.AddRecord({v});
        keys.emplace_back(static_cast<size_t>(ref.ShortKeySize()), 0);
        ref.MakeShortKeyFromRecordBuffer(table.Records[r].data(), keys.back().data());
      }
      for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = 0; j < values.size(); ++j) {
          // The value starts one byte into the key, behind the mark, so the nulls are passed as
          // separate flags. The general comparison knows no direction, which is why its result is
          // negated for a descending part.
          const int general =
              CompareValueBuffersOrder(keys[i].data() + 1, keys[j].data() + 1, t.type, t.type,
                                       !values[i], !values[j], -1, false);
          EXPECT_EQ(
              ref.CompareShortKeys(keys[i].data(), keys[j].data(), false, S0, nullptr, nullptr),
              descending ? -general : general)
              << int(t.type) << " " << i << " " << j;
        }
    }
  }
}

TEST(BTreeKeyLayout, KeysOfSeveralPartsOrderPartByPartWhateverTheirTypes) {
  // An all-integer layout takes the in-place order; one with a text part the general one. Both
  // must order part by part, nulls first, each part in its own direction, and a comparison of
  // fewer parts must stop after them.
  auto i16 = [](int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // Listed in ascending order with null first, as the second values are too, so a position in a
  // list can stand for the value's rank.
  const std::vector<std::optional<std::string>> firsts{std::nullopt, i16(-300), i16(-1), i16(0),
                                                       i16(300)};
  struct Layout {
    TQorBaseFieldType second;
    std::vector<std::optional<std::string>> values;  // in ascending order
    // Whether SingleIntegerOrder must be given. It is false even for the all-integer layout,
    // because that one has two parts.
    bool singleOrder;
  } layouts[] = {
      {bftUnsignedInt32, {std::nullopt, u32(0), u32(70000), u32(4294967295u)}, false},
      {bftVarchar, {std::nullopt, std::string("a"), std::string("ab"), std::string("b")}, false},
  };
  for (const Layout& layout : layouts) {
    for (bool descending : {false, true}) {
      TFakeTable t;
      t.AddField("a", bftSignedInt16, 0);
      t.AddField("b", layout.second, 10);
      TQorRecordKeyRef ref;
      ref.Assign(*Index({"a", "b"}, {20, 20}, descending), &t);
      EXPECT_EQ(ref.SingleIntegerOrder() != nullptr, layout.singleOrder);
      // Keeps the ranks of the two values beside the key bytes, so the expected order comes from
      // the ranks and not from the code under test.
      struct Key {
        size_t a, b;
        std::vector<uint8_t> bytes;
      };
      std::vector<Key> keys;
      for (size_t a = 0; a < firsts.size(); ++a)
        for (size_t b = 0; b < layout.values.size(); ++b)
          keys.push_back({a, b, ShortKey(ref, t, t.AddRecord({firsts[a], layout.values[b]}))});
      auto sign = [](int v) { return (v > 0) - (v < 0); };
      // Two parts first, then one: with one, keys that differ only in their second value must
      // compare as equal.
      for (int32_t parts : {2, 1}) {
        ref.SetCompareFieldCount(parts);
        for (const Key& x : keys)
          for (const Key& y : keys) {
            int expected = x.a != y.a                 ? (x.a < y.a ? -1 : 1)
                           : parts == 1 || x.b == y.b ? 0
                                                      : (x.b < y.b ? -1 : 1);
            // Both columns share one direction, so turning the combined result round equals
            // turning each part.
            if (descending) expected = -expected;
            EXPECT_EQ(sign(ref.CompareShortKeys(x.bytes.data(), y.bytes.data(), false, S0, nullptr,
                                                nullptr)),
                      expected)
                << int(layout.second) << " " << descending << " " << parts << " (" << x.a << ","
                << x.b << ") (" << y.a << "," << y.b << ")";
          }
      }
    }
  }
  TFakeTable t;
  t.AddField("n", bftSignedInt32, 0);
  t.AddField("s", bftVarchar, 10);
  TQorRecordKeyRef ref;
  // A key reference can be assigned again: the single integer order is there for the integer
  // column and gone once the same object holds the text column.
  ref.Assign(*Index({"n"}, {20}), &t);
  EXPECT_NE(ref.SingleIntegerOrder(), nullptr);
  ref.Assign(*Index({"s"}, {20}), &t);
  EXPECT_EQ(ref.SingleIntegerOrder(), nullptr);
}

}  // namespace

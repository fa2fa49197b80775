/*
 * Checks the engine's conversions between column types, base types, dataset field types and SQL
 * names, along with its type predicates, bit helpers, date and time conversions and unique object
 * names. Fixed tables give the expected answers for the mappings, predicates and edge-case times.
 * Random dates are judged by a python3 child process, so that test needs python3 to run. The tests
 * share no data of their own, but the name generator keeps state inside the process, which the
 * fork test at the end relies on.
 */
#include "engine/core/FieldTypes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "engine/core/QorException.h"
#include "tests/support/PythonOracle.h"

namespace qor {
namespace {

TEST(FieldTypes, FirstRowWinsEveryManyToOneMapping) {
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftString), "STRING");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftDouble), "FLOAT");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftBoolean), "LOGICAL");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftMemo), "MEMO");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftWideMemo), "WIDEMEMO");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftLargeint), "LARGEINT");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftVarchar), "STRING");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftSignedInt32), "INTEGER");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftClob), "MEMO");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftBFile), "Unknown");
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftDouble), ftFloat);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
  for (TFieldType blob : {ftBlob, ftParadoxOle, ftTypedBinary, ftDBaseOle, ftOraBlob, ftOraClob})
    EXPECT_EQ(FieldTypeToAdvancedFieldType(blob), aftBlob);
  // ftCursor has no column type, so the lookup must raise instead of falling back to aftUnknown.
  // The message carries the ordinal of the rejected type, 22, followed by the native code. FAIL()
  // leaves the test if nothing is thrown.
  try {
    FieldTypeToAdvancedFieldType(ftCursor);
    FAIL();
  } catch (const EQorException& e) {
    EXPECT_EQ(e.Message(), "Unknown DataType: '22' - Native error: 30289");
  }
  EXPECT_EQ(SQLNameToAdvancedFieldType("varchar2"), aftString);
  EXPECT_EQ(SQLNameToAdvancedFieldType("Timestamp"), aftTimeStamp);
  EXPECT_EQ(SQLNameToAdvancedFieldType("NUMBER"), aftUnknown);
  EXPECT_EQ(SQLNameToAdvancedFieldType(""), aftUnknown);
  // Every column type but aftUnknown has a row and its name leads back to it, except the
  // aliases that share a name with an earlier row.
  for (int t = aftChar; t <= aftGuid; ++t) {
    // The loop walks ordinals and casts them, so it relies on the values from aftChar to aftGuid
    // having no gaps.
    const auto type = TQorAdvancedFieldType(t);
    EXPECT_EQ(SQLNameToAdvancedFieldType(AdvancedFieldTypeToSQLName(type)), type) << t;
  }
}

TEST(FieldTypes, Predicates) {
  // Each predicate's members, from the type lists that define them.
  const struct {
    // The members are ordinals of the enumerators, so the tables pin the numbering as well as the
    // grouping. Inserting a type in the middle shifts the later numbers and fails here.
    bool (*pred)(TQorAdvancedFieldType);
    std::set<int> members;
  } advanced[] = {
      {IsStringAdvancedFieldType, {1, 2, 3, 4, 36}},
      {IsWideStringAdvancedFieldType, {3, 4}},
      {IsBytesAdvancedFieldType, {29, 30}},
      {IsAutoincAdvancedFieldType, {12, 13, 14, 15, 16, 17, 18, 19}},
      {IsBLOBAdvancedFieldType, {31, 32, 33, 34, 35}},
      {IsNumericAdvancedFieldType,
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24}},
      {IsDateTimeAdvancedFieldType, {25, 26, 27, 28}},
      {IsStringOrBytesAdvancedFieldType, {1, 2, 3, 4, 29, 30}},
      {IsConvertibleAdvancedFieldType,
       {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 33, 34, 35}},
  };
  // The range runs past the highest ordinal listed, 36, so 37 to 40 must be rejected by each
  // predicate instead of slipping through an open-ended comparison.
  for (size_t i = 0; i < std::size(advanced); ++i)
    for (int t = 0; t <= 40; ++t)
      EXPECT_EQ(advanced[i].pred(TQorAdvancedFieldType(t)), advanced[i].members.count(t) == 1)
          << "predicate " << i << " type " << t;
  const struct {
    bool (*pred)(TQorBaseFieldType);
    std::set<int> members;
  } base[] = {
      {IsStringBaseFieldType, {1, 2, 3, 4}},
      {IsWideStringBaseFieldType, {2, 4}},
      {IsBLOBBaseFieldType, {18, 19, 20}},
      {IsNumericBaseFieldType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
      {IsDateTimeBaseFieldType, {15, 16, 17}},
  };
  // Here 22 is the highest member listed, and 23 to 30 must give false throughout.
  for (size_t i = 0; i < std::size(base); ++i)
    for (int t = 0; t <= 30; ++t)
      EXPECT_EQ(base[i].pred(TQorBaseFieldType(t)), base[i].members.count(t) == 1)
          << "predicate " << i << " type " << t;
}

TEST(FieldTypes, BitmapBits) {
  // The third byte starts with its bits set so that clearing can be seen as well as setting.
  uint8_t bits[3] = {0, 0, 0xFF};
  SetBitValue(true, 8, bits);  // field 8 of a 9-field record: bit 0 of byte 1
  EXPECT_EQ(bits[1], 0x01);
  EXPECT_TRUE(IsBitSet(8, bits));
  EXPECT_FALSE(IsBitSet(7, bits));
  SetBitValue(true, 7, bits);
  EXPECT_EQ(bits[0], 0x80);
  // Field 20 lies in byte 20 / 8 = 2 at bit 20 % 8 = 4, so clearing it takes 0x10 out of 0xFF and
  // leaves 0xEF.
  SetBitValue(false, 20, bits);
  EXPECT_EQ(bits[2], 0xEF);
  // Clearing field 8 must touch byte 1 alone; field 7, the top bit of byte 0, has to survive.
  SetBitValue(false, 8, bits);
  EXPECT_EQ(bits[0], 0x80);
  EXPECT_EQ(bits[1], 0x00);
}

// Random calendar dates and engine day numbers, both ways, against python3's proleptic
// Gregorian ordinal (0001-01-01 is 1, as for the engine date).
TEST(FieldTypes, EngineDatesMatchPythonOrdinals) {
  // The fixed seed gives the same dates on each run, so a failure can be repeated.
  std::mt19937 rnd(20240229);
  std::ostringstream input;
  std::vector<std::array<int, 3>> dates;
  std::vector<int32_t> ordinals;
  for (int i = 0; i < 10000; ++i) {
    const int y = 1 + int(rnd() % 9999), m = 1 + int(rnd() % 12);
    // The day is drawn within the length of its month because python's date constructor raises on
    // a day such as 31 April.
    const int d = 1 + int(rnd() % rtl::DaysInMonth(y, m));
    dates.push_back({y, m, d});
    // 3652059 is the ordinal of 9999-12-31, the last one fromordinal accepts. This number is
    // unrelated to the date in the same row: the date tests encoding and the number tests
    // decoding.
    ordinals.push_back(1 + int32_t(rnd() % 3652059));
    input << y << ' ' << m << ' ' << d << ' ' << ordinals.back() << '\n';
  }
  const std::string out = testsupport::RunPython(R"(
import sys, datetime
for line in sys.stdin:
    y, m, d, n = map(int, line.split())
    print(datetime.date(y, m, d).toordinal(), datetime.date.fromordinal(n).isoformat())
)",
                                                 input.str());
  const auto lines = testsupport::Lines(out);
  ASSERT_EQ(lines.size(), 10000u);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream line(lines[i]);
    int32_t ordinal = 0;
    std::string iso;
    line >> ordinal >> iso;
    const auto [y, m, d] = dates[i];
    // A time of day never moves the date, also before 1899-12-30.
    const double ms = double(rnd() % 86400000);
    const rtl::TDateTime when = rtl::EncodeDateTime(y, m, d, 0, 0, 0, 0);
    // A negative TDateTime counts whole days downwards but its fraction still counts forward from
    // midnight. The time is therefore subtracted before day zero: 06:00 on 1899-12-29 is -1 - 0.25
    // = -1.25, whereas adding would give -0.75, which is 18:00 on 1899-12-30.
    const rtl::TDateTime withTime = when < 0 ? when - ms / 86400000 : when + ms / 86400000;
    ASSERT_EQ(TDateTimeToQorDate(withTime), ordinal) << y << "-" << m << "-" << d;
    const TQorDateTime both = TDateTimeToQorDateTime(withTime);
    ASSERT_EQ(both.Date, ordinal);
    ASSERT_EQ(both.Time, int32_t(ms));
    ASSERT_DOUBLE_EQ(QorDateTimeToTDateTime(both), withTime);
    // The opposite direction: the random day number of this row is decoded and compared with
    // python's ISO text.
    const rtl::DateParts back = rtl::DecodeDate(QorDateToTDateTime(ordinals[i]));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", back.year, back.month, back.day);
    ASSERT_EQ(text, iso) << ordinals[i];
  }
}

TEST(FieldTypes, EngineTimes) {
  const double ms = 1.0 / 86400000;
  struct Case {
    double value;
    int32_t date;
    int32_t time;      // of TDateTimeToQorDateTime
    int32_t timeOnly;  // of TDateTimeToQorTime
  } cases[] = {
      {0, 693594, 0, 0},
      {0.5, 693594, 43200000, 43200000},
      {1 - 0.4 * ms, 693595, 0, 0},  // 23:59:59.9996: next day's midnight
      {1 - 0.6 * ms, 693594, 86399999, 86399999},
      {45000 + 1 - 0.4 * ms, 738595, 0, 0},
      {-1.25, 693593, 21600000, 21600000},  // 1899-12-29 06:00
      {-0.5, 693594, 43200000, 43200000},   // 1899-12-30 12:00
      {-2 + 0.4 * ms, 693594, 0, 0},        // 1899-12-29 23:59:59.9996: 1899-12-30 midnight
      {-693593.75, 1, 64800000, 64800000},  // 0001-01-01 18:00
  };
  // Day number 693594 is 1899-12-30, the zero of TDateTime, so 45000 becomes 738594. Times round
  // to the nearest millisecond: 0.4 ms before midnight rounds up to a full day, which has to
  // become time 0 with the date moved on by one, while 0.6 ms before midnight stays at 86399999.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TQorDateTime dt = TDateTimeToQorDateTime(c.value);
    EXPECT_EQ(dt.Date, c.date);
    EXPECT_EQ(dt.Time, c.time);
    EXPECT_EQ(TDateTimeToQorTime(c.value), c.timeOnly);
    EXPECT_LT(dt.Time, 86400000);
    EXPECT_GE(dt.Time, 0);
  }
  EXPECT_DOUBLE_EQ(QorTimeToTDateTime(43200000), 0.5);
  // A full day of milliseconds wraps to 0 and does not become 1, since a time alone carries no
  // date.
  EXPECT_DOUBLE_EQ(QorTimeToTDateTime(86400000), 0);
  // The sign rule holds when the parts are joined again: 693593 - 693594 = -1, and a quarter of a
  // day makes it -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(QorDateTimeToTDateTime({693593, 21600000}), -1.25);
  EXPECT_DOUBLE_EQ(QorDateTimeToTDateTime({693595, 21600000}), 1.25);
  EXPECT_DOUBLE_EQ(QorDateToTDateTime(1), -693593);
  // A day count that is no number or does not fit the 32-bit date must raise. 3e9 is the near
  // case, an ordinary finite double above 2147483647.
  for (double bad : {std::nan(""), 1e300, -1e300, 3e9}) {
    try {
      TDateTimeToQorDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 40002);
    }
  }
}

TEST(FieldTypes, UniqueNamesAreRegistryGuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string name = NewUniqueObjectName("TEMPORARY_TABLE_");
    // The prefix has 16 characters and the GUID 38: 32 hexadecimal digits, 4 hyphens and 2 braces.
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 9, 14, 19 and 24.
    ASSERT_EQ(name.size(), 16u + 38u);
    const std::string guid = name.substr(16);
    for (size_t k = 0; k < guid.size(); ++k) {
      if (k == 0)
        EXPECT_EQ(guid[k], '{');
      else if (k == 37)
        EXPECT_EQ(guid[k], '}');
      else if (k == 9 || k == 14 || k == 19 || k == 24)
        EXPECT_EQ(guid[k], '-');
      else
        EXPECT_TRUE(std::isdigit(guid[k]) || (guid[k] >= 'A' && guid[k] <= 'F')) << name;
    }
    EXPECT_EQ(name.substr(0, 16), "TEMPORARY_TABLE_");
    seen.insert(name);
  }
  // The set drops duplicates, so 100 entries mean that no name came twice.
  EXPECT_EQ(seen.size(), 100u);
}

// A forked child seeds its names again: its next name is not the one its parent draws next.
TEST(FieldTypes, AForkedChildDrawsNamesOfItsOwn) {
  // Drawing a name before the fork makes sure the generator is already seeded, so the child
  // inherits its state. Without this call both processes might seed for the first time after the
  // fork, and the test would prove nothing.
  NewUniqueObjectName("BEFORE");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string name = NewUniqueObjectName("N");
    const ssize_t written = write(fds[1], name.data(), name.size());
    // _exit skips the exit handlers and stdio buffers copied from the parent, so the child cannot
    // go on as a second test run or print buffered output twice.
    _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  // The parent has to give up its write end, or read would never see end of file and would hang if
  // the child died before writing.
  close(fds[1]);
  const std::string mine = NewUniqueObjectName("N");
  std::string theirs(mine.size(), '\0');
  ssize_t got = 0;
  // A pipe may deliver the name in parts, so reading goes on until the length of the parent's own
  // name is reached, or end of file or an error ends it.
  while (got < static_cast<ssize_t>(theirs.size())) {
    const ssize_t n = read(fds[0], theirs.data() + got, theirs.size() - static_cast<size_t>(got));
    if (n <= 0) break;
    got += n;
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, static_cast<ssize_t>(mine.size()));
  EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace qor

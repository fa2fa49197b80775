/*
 * Maps between storage types, column types, dataset field types and SQL names, converts dates and
 * times, and makes unique object names. The type lookups scan one constant table through FirstRow,
 * so its row order settles every ambiguous mapping; the predicates rest on the numeric order of
 * the enumerations. Conversions from a class-library date-time share SplitDateTime, which does the
 * range check and the rounding. Unique names come from a random generator per thread, and a
 * process-wide fork counter makes a forked child seed again instead of repeating its parent's
 * names.
 */
#include "engine/core/FieldTypes.h"

#include <pthread.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "platform/rtl/Text.h"

namespace qor {

// Inserting or moving a row can change reverse lookups. WIDECHAR stands before WIDESTRING, so
// ftWideString maps to aftWideChar; the first FLOAT row stands before SINGLE and DOUBLE, so
// ftFloat maps to aftDouble and bftDouble is named "FLOAT". The repeated FLOAT and BLOB rows
// differ only in the dataset type, which lets several dataset types lead to one column type.
const TSQLFieldType SQLFieldTypes[62] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

namespace {

// The pointer leads into the constant table, so it stays valid for the whole process. Null means
// that no row matched, and each caller turns that into its own unknown value or an exception.
template <class Pred>
const TSQLFieldType* FirstRow(Pred&& pred) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

constexpr double kDayMs = rtl::kMSecsPerDay;

// Whole days toward zero and the absolute fraction in milliseconds, rounded half to even.
void SplitDateTime(rtl::TDateTime value, double& days, double& ms) {
  // Keeps the later int32_t casts in range: a day count within this bound still fits after
  // kDateDelta is added. NaN and the infinities are refused first, because a comparison with NaN
  // is false and would let it through.
  if (!std::isfinite(value) || std::fabs(value) > 2147483647.0 - rtl::kDateDelta)
    throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange, {value});
  days = std::trunc(value);
  // For -1.25 the parts are -1 day and 21,600,000 ms, which is 06:00. A fraction within half a
  // millisecond of a full day gives kDayMs itself, so callers that use ms must handle that value.
  ms = std::nearbyint(std::fabs(value - days) * kDayMs);
}

}  // namespace

TQorBaseFieldType AdvancedFieldTypeToBaseFieldType(TQorAdvancedFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->BaseFieldType : bftUnknown;
}

// Several column types share a storage type and the first row wins: bftSignedInt32 gives
// aftInteger, not aftAutoInc, and bftChar gives aftChar, not aftGuid. bftBFile has no row and
// gives aftUnknown.
TQorAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TQorBaseFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

TQorAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.FieldType == type; });
  // The other lookups answer a missing row with an unknown value; this one raises, so callers need
  // not test the result.
  if (!row)
    throw EQorException(err::FieldTypeUnknown, msg::UnknownDataType, {std::to_string(int(type))});
  return row->AdvancedFieldType;
}

// Going to the dataset type and back can lose the exact column type: aftByte becomes ftWord, and
// ftWord leads back to aftWord.
TFieldType AdvancedFieldTypeToFieldType(TQorAdvancedFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->FieldType : ftUnknown;
}

// Gives the first of several synonyms, so aftString is "STRING" rather than "VARCHAR" and
// aftBoolean is "LOGICAL".
std::string AdvancedFieldTypeToSQLName(TQorAdvancedFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->SqlName : "Unknown";
}

std::string BaseFieldTypeToSQLName(TQorBaseFieldType type) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? row->SqlName : "Unknown";
}

TQorAdvancedFieldType SQLNameToAdvancedFieldType(std::string_view name) {
  // The table's names are in capitals, so upper-casing the input makes the match case-insensitive:
  // "varchar2" finds aftString. Blanks or a length such as "(20)" are not stripped and would
  // prevent a match.
  const std::string upper = rtl::UpperCase(name);
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return upper == r.SqlName; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// Like the other range tests here, this depends on the enumerators staying adjacent in the header;
// a type inserted between the two bounds joins the group without any change here.
bool IsStringBaseFieldType(TQorBaseFieldType t) {
  return t >= bftChar && t <= bftWideVarchar;
}
bool IsWideStringBaseFieldType(TQorBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar;
}
bool IsBLOBBaseFieldType(TQorBaseFieldType t) {
  return t >= bftBlob && t <= bftWideClob;
}
bool IsIntegerBaseFieldType(TQorBaseFieldType t) {
  return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}
bool IsNumericBaseFieldType(TQorBaseFieldType t) {
  // bftCurrency lies outside the contiguous run of number types, after the date, BLOB and logical
  // types, so it needs its own test.
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsDateTimeBaseFieldType(TQorBaseFieldType t) {
  return t >= bftDate && t <= bftDateTime;
}
bool IsStringAdvancedFieldType(TQorAdvancedFieldType t) {
  // A GUID column is stored as bftChar, hence its place among the strings although its enumerator
  // is last.
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
bool IsWideStringAdvancedFieldType(TQorAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString;
}
bool IsBytesAdvancedFieldType(TQorAdvancedFieldType t) {
  return t == aftBytes || t == aftVarBytes;
}
bool IsAutoincAdvancedFieldType(TQorAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
bool IsBLOBAdvancedFieldType(TQorAdvancedFieldType t) {
  return t >= aftBlob && t <= aftWideMemo;
}
bool IsNumericAdvancedFieldType(TQorAdvancedFieldType t) {
  // Going through the table makes the autoincrement types count as numeric, since their rows carry
  // integer storage types. A type without a row becomes bftUnknown and yields false.
  return IsNumericBaseFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsDateTimeAdvancedFieldType(TQorAdvancedFieldType t) {
  return IsDateTimeBaseFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsStringOrBytesAdvancedFieldType(TQorAdvancedFieldType t) {
  // aftGuid is not included here, unlike in IsStringAdvancedFieldType.
  return (t >= aftChar && t <= aftWideString) || IsBytesAdvancedFieldType(t);
}
bool IsConvertibleAdvancedFieldType(TQorAdvancedFieldType t) {
  // The first range runs through numbers, autoincrement, boolean, currency and date types. Left
  // out are the bytes types, aftBlob, aftGraphic, aftGuid and aftUnknown.
  return (t >= aftChar && t <= aftTimeStamp) || (t >= aftMemo && t <= aftWideMemo);
}

void SetBitValue(bool value, int32_t bitNo, void* buffer) {
  // The whole byte is read and written back, which keeps the seven neighbouring bits. Bit 10, for
  // example, is mask 0x04 in byte 1.
  uint8_t& byte = static_cast<uint8_t*>(buffer)[bitNo / 8];
  const uint8_t mask = uint8_t(1u << (bitNo % 8));
  byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

// The rounded milliseconds are ignored, so a value just before midnight keeps its own day here
// while TDateTimeToQorTime returns 0 for it. Code that needs both parts should take them from
// TDateTimeToQorDateTime, which carries.
int32_t TDateTimeToQorDate(rtl::TDateTime value) {
  double days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  return int32_t(days) + rtl::kDateDelta;
}

rtl::TDateTime QorDateToTDateTime(int32_t date) {
  // Converting to double first keeps the subtraction out of 32-bit arithmetic, where a very low
  // date could overflow.
  return double(date) - rtl::kDateDelta;
}

int32_t TDateTimeToQorTime(rtl::TDateTime value) {
  double days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  return ms >= kDayMs ? 0 : int32_t(ms);
}

rtl::TDateTime QorTimeToTDateTime(int32_t time) {
  // The remainder wraps a count of a day or more, so 86,400,000 gives 0; 21,600,000 gives 0.25.
  return std::fmod(double(time), kDayMs) / kDayMs;
}

TQorDateTime TDateTimeToQorDateTime(rtl::TDateTime value) {
  double days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  TQorDateTime out{int32_t(days) + rtl::kDateDelta, int32_t(ms)};
  if (ms >= kDayMs) {
    // 23:59:59.9995 and later is the next day's midnight.
    ++out.Date;
    out.Time = 0;
  }
  return out;
}

rtl::TDateTime QorDateTimeToTDateTime(const TQorDateTime& value) {
  const double days = double(value.Date) - rtl::kDateDelta;
  // The sign is dropped so that the direction depends on the date alone. Date 693593 with
  // 21,600,000 ms gives -1 and 0.25, hence -1.25, the value that TDateTimeToQorDateTime splits
  // into those parts.
  const double fraction = std::fabs(QorTimeToTDateTime(value.Time));
  // Before 1899-12-30 the class library reads the fraction away from zero.
  return days < 0 ? days - fraction : days + fraction;
}

namespace {

// Forks of this process so far, counted in each child: a child's generators seed again.
std::atomic<unsigned> gForks{0};

void CountFork() {
  // Relaxed order is enough, since the counter is only compared for a change and publishes no
  // other data.
  gForks.fetch_add(1, std::memory_order_relaxed);
}

// Random GUIDs (version 4) from a generator of this thread seeded by the system's random GUIDs:
// drawing each one from the system costs a system call or two, and a query names several
// temporary objects. A forked process seeds its own generator again; the fork count tells it
// without a system call per name (the process id is asked where no fork handler could be set).
struct TGuidSource {
  std::mt19937_64 bits;
  bool seeded = false;
  unsigned forks = 0;
  // Used only where the fork handler could not be registered; otherwise it stays 0.
  pid_t seededBy = 0;
  void Next(uuid_t id) {
    // Registered once per process, on first use by whichever thread comes first. A child inherits
    // the handler, so its own forks are counted too.
    static const bool counted = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    const unsigned f = gForks.load(std::memory_order_relaxed);
    // Fork copies the generator's state, so without this test parent and child would go on to
    // produce the same names.
    if (!seeded || f != forks || (!counted && seededBy != getpid())) {
      uuid_t seed[4];
      for (auto& s : seed) uuid_generate_random(s);
      std::seed_seq seq(reinterpret_cast<const uint8_t*>(seed),
                        reinterpret_cast<const uint8_t*>(seed) + sizeof seed);
      bits.seed(seq);
      seeded = true;
      forks = f;
      seededBy = counted ? 0 : getpid();
    }
    // Two 64-bit draws fill the 16 bytes of the id; the fixed version and variant bits then leave
    // 122 random ones.
    const uint64_t a = bits(), b = bits();
    std::memcpy(id, &a, 8);
    std::memcpy(id + 8, &b, 8);
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  }
};

}  // namespace

std::string NewUniqueObjectName(std::string_view prefix) {
  // One generator per thread, so drawing needs no lock.
  thread_local TGuidSource source;
  uuid_t id;
  source.Next(id);
  // 36 characters of GUID text and the closing zero.
  char text[37];
  uuid_unparse_upper(id, text);
  std::string out(prefix);
  out += '{';
  out += text;
  out += '}';
  return out;
}

}  // namespace qor

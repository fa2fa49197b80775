#include "engine/core/ValueConversion.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/TextEntries.h"
#include "engine/core/ValueBuffers.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace qor {

static_assert(std::numeric_limits<long double>::digits == 64, "extended is the x87 80-bit real");

namespace {

// ---- Common type --------------------------------------------------------------------------

constexpr TQorBaseFieldType C = bftChar, WC = bftWideChar, V = bftVarchar, WV = bftWideVarchar,
                            I8 = bftSignedInt8, I16 = bftSignedInt16, I32 = bftSignedInt32,
                            I64 = bftSignedInt64, U8 = bftUnsignedInt8, U16 = bftUnsignedInt16,
                            U32 = bftUnsignedInt32, S = bftSingle, D = bftDouble, E = bftExtended,
                            Da = bftDate, Ti = bftTime, DT = bftDateTime, Cl = bftClob,
                            WCl = bftWideClob, L = bftLogical, Cu = bftCurrency, No = bftUnknown;

// Rows and columns in this order of storage types.
constexpr TQorBaseFieldType kOrder[21] = {C, WC, V, WV, I8, I16, I32, I64, U8, U16, U32,
                                          S, D,  E, Da, Ti, DT,  Cl,  WCl, L,  Cu};

// Row: left operand, column: right operand.
constexpr TQorBaseFieldType kResult[21][21] = {
    {C, WC, V, WV, C, C, C, C, C, C, C, C, C, C, C, C, C, C, WC, C, C},                       // C
    {WC, WC, WC, WV, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC},     // WC
    {V, WC, V, WV, V, V, V, V, V, V, V, V, V, V, V, V, V, V, WV, V, V},                       // V
    {WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV},     // WV
    {C, WC, V, WV, I8, I16, I32, I64, I16, U16, U32, S, D, E, Da, Ti, DT, No, No, I8, Cu},    // I8
    {C, WC, V, WV, I16, I16, I32, I64, I16, U16, U32, S, D, E, Da, Ti, DT, No, No, I16, Cu},  // I16
    {C, WC, V, WV, I32, I32, I32, I64, I32, I32, I64, S, D, E, Da, Ti, DT, No, No, I32, Cu},  // I32
    {C, WC, V, WV, I64, I64, I64, I64, I64, I64, I64, S, D, E, Da, Ti, DT, No, No, I64, Cu},  // I64
    {C, WC, V, WV, I16, I16, I32, I64, U8, U16, U32, S, D, E, Da, Ti, DT, No, No, U8, Cu},    // U8
    {C, WC, V, WV, I32, I32, I32, I64, U16, U16, U32, S, D, E, Da, Ti, DT, No, No, U16, Cu},  // U16
    {C, WC, V, WV, I64, I64, I64, I64, U32, U32, U32, S, D, E, Da, Ti, DT, No, No, U32, Cu},  // U32
    {C, WC, V, WV, S, S, S, S, S, S, S, S, D, E, Da, Ti, DT, No, No, S, Cu},                  // S
    {C, WC, V, WV, D, D, D, D, D, D, D, D, D, E, Da, Ti, DT, No, No, D, Cu},                  // D
    {C, WC, V, WV, E, E, E, E, E, E, E, E, E, E, Da, Ti, DT, No, No, E, Cu},                  // E
    {C, WC, V, WV, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, DT, DT, No, No, No, No},       // Da
    {C, WC, V, WV, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, DT, Ti, DT, No, No, No, No},       // Ti
    {C, WC, V, WV, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, No, No, No, No},       // DT
    {C, WC, V, WV, No, No, No, No, No, No, No, No, No, No, No, No, No, C, WC, No, No},        // Cl
    {WC, WC, WV, WV, No, No, No, No, No, No, No, No, No, No, No, No, No, WC, WC, No, No},     // WCl
    {C, WC, V, WV, I8, I16, I32, I64, U8, U16, U32, S, D, E, No, No, No, No, No, L, No},      // L
    {C, WC, V, WV, Cu, Cu, Cu, Cu, Cu, Cu, Cu, S, D, E, No, No, No, No, No, No, Cu},          // Cu
};

// Each storage type's place in kOrder, -1 for the types without one.
constexpr std::array<int8_t, bftBFile + 1> kOrderIndex = [] {
  std::array<int8_t, bftBFile + 1> index{};
  for (auto& i : index) i = -1;
  for (int i = 0; i < 21; ++i) index[kOrder[i]] = static_cast<int8_t>(i);
  return index;
}();

int OrderIndex(TQorBaseFieldType t) {
  return t < kOrderIndex.size() ? kOrderIndex[t] : -1;
}

// ---- Reading and writing value buffers ----------------------------------------------------

template <class T>
T Read(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

long double ReadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

bool IsReal(TQorBaseFieldType t) {
  return t >= bftSingle && t <= bftExtended;
}
bool IsAnsiText(TQorBaseFieldType t) {
  return t == bftChar || t == bftVarchar;
}
bool IsWideText(TQorBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar;
}

// An integer of any of the eight types, sign- or zero-extended.
int64_t ReadInteger(const void* p, TQorBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
      return Read<int8_t>(p);
    case bftSignedInt16:
      return Read<int16_t>(p);
    case bftSignedInt32:
      return Read<int32_t>(p);
    case bftSignedInt64:
      return Read<int64_t>(p);
    case bftUnsignedInt8:
      return Read<uint8_t>(p);
    case bftUnsignedInt16:
      return Read<uint16_t>(p);
    default:
      return Read<uint32_t>(p);
  }
}

long double ReadReal(const void* p, TQorBaseFieldType t) {
  if (t == bftSingle) return Read<float>(p);
  if (t == bftExtended) return ReadExtended(p);
  return Read<double>(p);
}

// A conversion without a rule; CastValueBuffer reports it as err::CastWithoutRule.
struct TNoRule {};

class TBlock {
 public:
  // A new block holding n bytes from data.
  TBlock(const void* data, size_t n) : block_(EngineMemoryManager().GetMem(int64_t(n))), size_(n) {
    std::memcpy(block_.get(), data, n);
  }
  void* Release(int32_t& size) {
    size = int32_t(size_);
    return block_.release();
  }

 private:
  QorMemPtr<void> block_;
  size_t size_;
};

void* Emit(const void* data, size_t n, int32_t& size) {
  if (n > size_t(TQorMemoryManager::MaxBlockSize))
    throw EQorException(err::FieldSizeOutOfRange, msg::FieldSizeOutOfRange, {int64_t(n)});
  return TBlock(data, n).Release(size);
}

template <class T>
void* EmitValue(const T& v, int32_t& size) {
  return Emit(&v, sizeof v, size);
}

void* EmitAnsi(std::string_view cp1252, int32_t& size) {
  std::string z(cp1252);
  return Emit(z.c_str(), z.size() + 1, size);
}

void* EmitWide(std::u16string_view text, int32_t& size) {
  std::u16string z(text);
  return Emit(z.c_str(), (z.size() + 1) * 2, size);
}

// UTF-8 text (numbers and dates written by the runtime) into an ANSI or wide target.
void* EmitText(const std::string& utf8, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest)) return EmitAnsi(rtl::Utf8ToCp1252(utf8), size);
  if (IsWideText(dest)) return EmitWide(locale::Utf8ToUtf16(utf8), size);
  throw TNoRule{};
}

void* EmitInteger(int64_t v, TQorBaseFieldType dest, int32_t& size) {
  // Two's complement: a narrower target keeps the low bytes.
  switch (dest) {
    case bftSignedInt8:
      return EmitValue(int8_t(v), size);
    case bftSignedInt16:
      return EmitValue(int16_t(v), size);
    case bftSignedInt32:
      return EmitValue(int32_t(v), size);
    case bftSignedInt64:
      return EmitValue(v, size);
    case bftUnsignedInt8:
      return EmitValue(uint8_t(v), size);
    case bftUnsignedInt16:
      return EmitValue(uint16_t(v), size);
    case bftUnsignedInt32:
      return EmitValue(uint32_t(v), size);
    default:
      throw TNoRule{};
  }
}

[[noreturn]] void RaiseOutOfRange(long double v) {
  throw rtl::EConvertError("Value out of range: " + rtl::FloatToStr(double(v)));
}

// A real or currency target; out of the target's range (single) fails.
void* EmitReal(long double v, TQorBaseFieldType dest, int32_t& size) {
  switch (dest) {
    case bftSingle:
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) RaiseOutOfRange(v);
      return EmitValue(float(v), size);
    case bftDouble:
    case bftCurrency:
      if (std::isfinite(v) && std::fabs(v) > DBL_MAX) RaiseOutOfRange(v);
      return EmitValue(double(v), size);
    case bftExtended: {
      unsigned char bytes[sizeof(long double)] = {};
      std::memcpy(bytes, &v, sizeof v);
      return Emit(bytes, 10, size);
    }
    default:
      throw TNoRule{};
  }
}

// A count of milliseconds as the time of day it comes to: an engine time is always within one
// day, and a count before midnight (negative) is that far back from it, as time arithmetic
// wraps.
int32_t TimeOfDay(int64_t ms) {
  int64_t t = ms % 86400000;
  if (t < 0) t += 86400000;
  return int32_t(t);
}

void* EmitLogical(bool v, int32_t& size) {
  return EmitValue(int16_t(v ? -1 : 0), size);
}

void* EmitDateTime(int32_t date, int32_t time, TQorBaseFieldType dest, int32_t& size) {
  switch (dest) {
    case bftDate:
      return EmitValue(date, size);
    case bftTime:
      return EmitValue(time, size);
    case bftDateTime:
      return EmitValue(TQorDateTime{date, time}, size);
    default:
      throw TNoRule{};
  }
}

// Whole part toward zero of a real that must fit [lo, hi]; NaN fails.
int64_t Truncated(long double v, long double lo, long double hi) {
  const long double t = std::trunc(v);
  if (!(t >= lo && t <= hi)) RaiseOutOfRange(v);
  return int64_t(t);
}

int64_t TruncatedInt64(long double v) {
  return Truncated(v, -9223372036854775808.0L, 9223372036854775807.0L);
}
int32_t TruncatedInt32(long double v) {
  return int32_t(Truncated(v, INT32_MIN, INT32_MAX));
}

// ---- Texts --------------------------------------------------------------------------------

int64_t ParseInteger(const std::string& text, bool wide64) {
  const std::string t = rtl::Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) throw rtl::EConvertError("'" + text + "' is not a valid integer value");
  const uint64_t limit = wide64 ? (negative ? 9223372036854775808ull : 9223372036854775807ull)
                                : (negative ? 2147483648ull : 2147483647ull);
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9' || v > (limit - uint64_t(t[i] - '0')) / 10)
      throw rtl::EConvertError("'" + text + "' is not a valid integer value");
    v = v * 10 + uint64_t(t[i] - '0');
  }
  return negative ? int64_t(0 - v) : int64_t(v);
}

// Numbers in texts always use "."; a local settings record, never the process's one.
long double ParseReal(const std::string& text) {
  rtl::TFormatSettings dot = rtl::FormatSettings();
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = ',';
  return rtl::StrToFloat(text, dot);
}

// A currency amount in the process's own format, kept as a double of four decimals. Written
// without an exponent it is rounded from its own digits, half to even ("0,00015" is 0,0002; as a
// double it is a hair below the half).
double ParseCurrency(const std::string& text) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  const double v = rtl::StrToFloat(text, fs);
  rtl::Currency amount;
  if (rtl::ReadExactAmount(text, fs.DecimalSeparator, amount)) return amount.ToDouble();
  return rtl::Currency::FromDouble(v).ToDouble();
}

rtl::TDateTime ParseDateTimeText(const std::string& text, TQorBaseFieldType dest, bool literals) {
  rtl::TDateTime v = 0;
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  if (dest == bftTime) {
    if ((literals && ParseSQLTimeLiteral(text, v)) || rtl::TryStrToTime(text, v, fs)) return v;
  } else {
    if (literals && (ParseSQLDateTimeLiteral(text, v) || ParseSQLDateLiteral(text, v))) return v;
    const bool ok =
        dest == bftDate ? rtl::TryStrToDate(text, v, fs) : rtl::TryStrToDateTime(text, v, fs);
    if (ok) return v;
  }
  throw rtl::EConvertError("'" + text + "' is not a valid date and time");
}

// Everything a text converts to besides text and BLOB targets. utf8 is the text as UTF-8.
void* FromTextValue(const std::string& utf8, TQorBaseFieldType dest, bool literals, bool int64As32,
                    int32_t& size) {
  if (IsIntegerBaseFieldType(dest))
    return EmitInteger(ParseInteger(utf8, dest == bftSignedInt64 && !int64As32), dest, size);
  if (IsReal(dest)) return EmitReal(ParseReal(utf8), dest, size);
  switch (dest) {
    case bftCurrency:
      return EmitValue(ParseCurrency(utf8), size);
    case bftLogical: {
      // The words the conversions to text write; any other text is no logical value.
      const std::string u = rtl::UpperCase(utf8);
      if (u != "1" && u != "TRUE" && u != "0" && u != "FALSE")
        throw rtl::EConvertError("'" + utf8 + "' is not a valid boolean value");
      return EmitLogical(u == "1" || u == "TRUE", size);
    }
    case bftDate:
      return EmitValue(TDateTimeToQorDate(ParseDateTimeText(utf8, dest, literals)), size);
    case bftTime:
      return EmitValue(TDateTimeToQorTime(ParseDateTimeText(utf8, dest, literals)), size);
    case bftDateTime:
      return EmitValue(TDateTimeToQorDateTime(ParseDateTimeText(utf8, dest, literals)), size);
    default:
      throw TNoRule{};
  }
}

std::string_view AnsiText(const void* source, int32_t sourceSize) {
  const char* p = static_cast<const char*>(source);
  const size_t n = sourceSize > 0 ? strnlen(p, size_t(sourceSize)) : std::strlen(p);
  return {p, n};
}

std::u16string_view WideText(const void* source, int32_t sourceSize) {
  const char16_t* p = static_cast<const char16_t*>(source);
  size_t n = 0;
  const size_t max = sourceSize > 0 ? size_t(sourceSize) / 2 : SIZE_MAX;
  while (n < max && p[n] != 0) ++n;
  return {p, n};
}

void* FromAnsi(std::string_view text, bool isClob, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest)) return EmitAnsi(text, size);
  if (IsWideText(dest)) return EmitWide(locale::Cp1252ToUtf16(text), size);
  if (dest == bftBlob) return EmitAnsi(text, size);
  return FromTextValue(rtl::Cp1252ToUtf8(text), dest, !isClob, isClob, size);
}

void* FromWide(std::u16string_view text, bool isClob, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest)) return EmitAnsi(locale::Utf16ToCp1252(text), size);
  if (IsWideText(dest) || dest == bftBlob) return EmitWide(text, size);
  return FromTextValue(locale::Utf16ToUtf8(text), dest, false, isClob, size);
}

// ---- Numbers, dates, times, logicals ------------------------------------------------------

// The largest whole amount money holds (its range ends at 922337203685477.5807).
constexpr int64_t kCurrencyWholeMax = 922337203685477;

void* FromInteger(int64_t v, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest)) return EmitText(std::to_string(v), dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(v, dest, size);
  // Money's range is narrower than 64 bits: beyond it the cast fails, as from a real.
  if (dest == bftCurrency && (v > kCurrencyWholeMax || v < -kCurrencyWholeMax)) RaiseOutOfRange(v);
  if (IsReal(dest) || dest == bftCurrency) return EmitReal(v, dest, size);
  if (dest == bftLogical) return EmitLogical(v != 0, size);
  // The number is the day count or the millisecond count of a time of day. A day count no date
  // holds fails, as from a real, instead of keeping its low 32 bits.
  if ((dest == bftDate || dest == bftDateTime) && (v < INT32_MIN || v > INT32_MAX))
    RaiseOutOfRange(static_cast<long double>(v));
  if (dest == bftDateTime) return EmitDateTime(int32_t(v), 0, dest, size);
  return EmitDateTime(int32_t(v), TimeOfDay(v), dest, size);
}

void* FromReal(long double v, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest))
    return EmitText(rtl::FloatToStr(double(v), rtl::FormatSettings()), dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(TruncatedInt64(v), dest, size);
  // Money holds four decimals, rounded half to even as a text's amount is; beyond its range the
  // cast fails.
  if (dest == bftCurrency) return EmitValue(rtl::Currency::FromDouble(double(v)).ToDouble(), size);
  if (IsReal(dest)) return EmitReal(v, dest, size);
  if (dest == bftLogical) return EmitLogical(v != 0, size);
  switch (dest) {
    case bftDate:
      return EmitDateTime(TruncatedInt32(v), 0, dest, size);
    case bftTime:
      return EmitDateTime(0, TimeOfDay(TruncatedInt64(v)), dest, size);
    case bftDateTime: {
      // Whole days and the time after them: -0.25 is the day before at 18:00, so that adding
      // it to a time stamp takes six hours off. The time is rounded to the millisecond, as a
      // time stamp made a real comes back (16:48 is 0.7 of a day, a hair below it as a real).
      const long double days = std::floor(v);
      const long double ms = std::nearbyint((v - days) * 86400000.0L);
      if (ms >= 86400000) return EmitDateTime(TruncatedInt32(days + 1), 0, dest, size);
      return EmitDateTime(TruncatedInt32(days), int32_t(ms), dest, size);
    }
    default:
      throw TNoRule{};
  }
}

// The class library's currency text: up to four decimals, no trailing zeros, no grouping.
std::string CurrencyText(double v) {
  // Money is kept as the double nearest its amount.
  const int64_t raw = rtl::Currency::FromHeldDouble(v).Raw();
  const uint64_t magnitude = raw < 0 ? 0 - uint64_t(raw) : uint64_t(raw);
  std::string out = (raw < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  std::string decimals = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) out += rtl::FormatSettings().DecimalSeparator + decimals;
  return out;
}

void* FromCurrency(double v, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest)) return EmitText(CurrencyText(v), dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(TruncatedInt64(v), dest, size);
  if (IsReal(dest) || dest == bftCurrency) return EmitReal(v, dest, size);
  if (dest == bftLogical) return EmitLogical(v != 0, size);
  throw TNoRule{};
}

void* FromDate(int32_t day, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest))
    return EmitText(day == EmptyQorDate ? "" : rtl::DateToStr(QorDateToTDateTime(day)), dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(day, dest, size);
  if (IsReal(dest) || dest == bftCurrency) return EmitReal(day, dest, size);
  if (dest == bftLogical) return EmitLogical(day != EmptyQorDate, size);
  // A date is the start of its day: the day number modulo a day's milliseconds is the time only
  // of a date made a time.
  if (dest == bftDateTime) return EmitDateTime(day, 0, dest, size);
  return EmitDateTime(day, TimeOfDay(day), dest, size);
}

void* FromTime(int32_t ms, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest))
    return EmitText(ms == 0 ? "" : rtl::TimeToStr(QorTimeToTDateTime(ms)), dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(ms, dest, size);
  if (IsReal(dest) || dest == bftCurrency) return EmitReal(ms, dest, size);
  if (dest == bftLogical) return EmitLogical(ms != 0, size);
  if (dest == bftDate) return EmitDateTime(ms, 0, dest, size);
  return EmitDateTime(EmptyQorDate, ms, dest, size);
}

void* FromDateTime(const TQorDateTime& v, TQorBaseFieldType dest, int32_t& size) {
  const bool noDate = v.Date == EmptyQorDate;
  if (IsAnsiText(dest) || IsWideText(dest)) {
    std::string text;
    // Without a date only the time is written; the empty day is no calendar date.
    if (!noDate) text = rtl::DateToStr(QorDateToTDateTime(v.Date));
    if (!noDate || v.Time != 0) {
      if (!text.empty()) text += ' ';
      text += rtl::TimeToStr(QorTimeToTDateTime(v.Time));
    }
    return EmitText(text, dest, size);
  }
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(v.Date, dest, size);
  const long double sum =
      (noDate ? 0.0L : (long double)v.Date) + (v.Time == 0 ? 0.0L : v.Time / 86400000.0L);
  if (IsReal(dest)) return EmitReal(sum, dest, size);
  if (dest == bftCurrency)
    return EmitValue(rtl::Currency::FromDouble(double(sum)).ToDouble(), size);
  if (dest == bftLogical) return EmitLogical(!(noDate && v.Time == 0), size);
  return EmitDateTime(v.Date, v.Time, dest, size);
}

void* FromLogical(bool v, TQorBaseFieldType dest, int32_t& size) {
  if (IsAnsiText(dest) || IsWideText(dest)) return EmitText(v ? "True" : "False", dest, size);
  if (IsIntegerBaseFieldType(dest)) return EmitInteger(v ? 1 : 0, dest, size);
  if (IsReal(dest)) return EmitReal(v ? 1 : 0, dest, size);
  if (dest == bftLogical) return EmitLogical(v, size);
  throw TNoRule{};
}

void* Convert(const void* source, int32_t sourceSize, TQorBaseFieldType type,
              TQorBaseFieldType dest, int32_t& size) {
  // No rule leads to the byte strings, the text BLOBs or the types without data.
  if (dest == bftClob || dest == bftWideClob || dest == bftBytes || dest == bftVarBytes ||
      dest == bftUnknown || dest == bftBFile || dest > bftBFile)
    throw TNoRule{};
  if (IsAnsiText(type)) return FromAnsi(AnsiText(source, sourceSize), false, dest, size);
  if (IsWideText(type)) return FromWide(WideText(source, sourceSize), false, dest, size);
  if (dest == bftBlob && type != bftClob && type != bftWideClob) throw TNoRule{};
  if (type == bftClob) return FromAnsi(AnsiText(source, sourceSize), true, dest, size);
  if (type == bftWideClob) return FromWide(WideText(source, sourceSize), true, dest, size);
  if (IsIntegerBaseFieldType(type)) return FromInteger(ReadInteger(source, type), dest, size);
  if (IsReal(type)) return FromReal(ReadReal(source, type), dest, size);
  switch (type) {
    case bftCurrency:
      return FromCurrency(Read<double>(source), dest, size);
    case bftDate:
      return FromDate(Read<int32_t>(source), dest, size);
    case bftTime:
      return FromTime(Read<int32_t>(source), dest, size);
    case bftDateTime:
      return FromDateTime(Read<TQorDateTime>(source), dest, size);
    case bftLogical:
      return FromLogical(Read<int16_t>(source) != 0, dest, size);
    default:
      throw TNoRule{};
  }
}

// ---- Comparison ---------------------------------------------------------------------------

template <class T>
TQorCompareResult Ordered(T a, T b) {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;  // also a NaN on either side
}

TQorCompareResult FromAnswer(int answer) {
  switch (answer) {
    case locale::crLessThan:
      return cmprLower;
    case locale::crEqual:
      return cmprEqual;
    case locale::crGreaterThan:
      return cmprGreater;
    default:
      throw EQorException(err::CompareAnswerUnknown, msg::UnknownReturnCode, {answer});
  }
}

template <class Unit>
int LimitedLength(const Unit* text, int32_t length) {
  int n = 0;
  while ((length < 0 || n < length) && text[n] != 0) ++n;
  return n;
}

// The smaller of a character limit and the units `size` bytes hold (-1 for either: no limit; a
// size of 0 is unknown too, as a conversion takes it).
int32_t UnitLimit(int32_t length, int32_t size, int32_t unitSize) {
  if (size <= 0) return length;
  const int32_t units = size / unitSize;
  return length < 0 ? units : std::min(length, units);
}

// A wide text as aligned units: the text itself when it is aligned, else a copy ended by a zero
// unit (a record buffer places a wide column at any byte offset, and values refer into it).
const char16_t* AlignedWide(const void* text, int32_t length, std::u16string& copy) {
  if (reinterpret_cast<uintptr_t>(text) % alignof(char16_t) == 0)
    return static_cast<const char16_t*>(text);
  const auto* bytes = static_cast<const unsigned char*>(text);
  for (int32_t n = 0; length < 0 || n < length; ++n) {
    char16_t unit = 0;
    std::memcpy(&unit, bytes + static_cast<size_t>(n) * sizeof unit, sizeof unit);
    if (unit == 0) break;
    copy.push_back(unit);
  }
  return copy.c_str();
}

// Texts read at most `length` characters and at most their own size in bytes (-1: up to their
// zero): a text filling a record's column has no zero after it.
TQorCompareResult CompareSameType(const void* l, const void* r, TQorBaseFieldType type,
                                  int32_t length, bool caseInsensitive, uint32_t loc,
                                  int32_t leftSize, int32_t rightSize) {
  const uint32_t flags = caseInsensitive ? locale::cfIgnoreCase : 0;
  switch (type) {
    case bftChar:
    case bftVarchar: {
      const char* a = static_cast<const char*>(l);
      const char* b = static_cast<const char*>(r);
      return FromAnswer(TextEntries().AnsiCompareEntry(
          loc, flags, a, LimitedLength(a, UnitLimit(length, leftSize, 1)), b,
          LimitedLength(b, UnitLimit(length, rightSize, 1))));
    }
    case bftBytes: {
      // Stored indexes hold byte strings in the order of the text up to their first zero, which
      // stays; values that order takes as equal are told apart by all their bytes (those after
      // a zero, those the text order gives no weight), the shorter one padded with zeros. A
      // comparison that ignores case takes two bytes that are one letter in either case as
      // equal there.
      const char* a = static_cast<const char*>(l);
      const char* b = static_cast<const char*>(r);
      const int32_t limitA = UnitLimit(length, leftSize, 1);
      const int32_t limitB = UnitLimit(length, rightSize, 1);
      const TQorCompareResult text = FromAnswer(TextEntries().AnsiCompareEntry(
          loc, flags, a, LimitedLength(a, limitA), b, LimitedLength(b, limitB)));
      if (text != cmprEqual || limitA < 0 || limitB < 0) return text;
      for (int32_t i = 0; i < std::max(limitA, limitB); ++i) {
        const char x = i < limitA ? a[i] : '\0';
        const char y = i < limitB ? b[i] : '\0';
        if (x == y) continue;
        if (caseInsensitive && x != '\0' && y != '\0') {
          const TQorCompareResult letters =
              FromAnswer(TextEntries().AnsiCompareEntry(loc, flags, &x, 1, &y, 1));
          if (letters != cmprEqual) return letters;
          // Equal ignoring case but not with it: the same letter in its two cases.
          if (FromAnswer(TextEntries().AnsiCompareEntry(loc, 0, &x, 1, &y, 1)) != cmprEqual)
            continue;
        }
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? cmprLower
                                                                             : cmprGreater;
      }
      return cmprEqual;
    }
    case bftWideChar:
    case bftWideVarchar: {
      std::u16string copyA, copyB;
      const int32_t limitA = UnitLimit(length, leftSize, 2);
      const int32_t limitB = UnitLimit(length, rightSize, 2);
      const char16_t* a = AlignedWide(l, limitA, copyA);
      const char16_t* b = AlignedWide(r, limitB, copyB);
      const int answer =
          TextEntries().WideCompareEntry(locale::UserDefaultLocale, flags, a,
                                         LimitedLength(a, limitA), b, LimitedLength(b, limitB));
      if (answer < locale::crLessThan || answer > locale::crGreaterThan)
        throw EQorException(err::WideCompareFailed, msg::WideCompareFailed, {answer});
      return FromAnswer(answer);
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return Ordered(ReadInteger(l, type), ReadInteger(r, type));
    case bftDate:
    case bftTime:
      return Ordered(Read<int32_t>(l), Read<int32_t>(r));
    case bftSingle:
      return Ordered(Read<float>(l), Read<float>(r));
    case bftDouble:
    case bftCurrency:
      return Ordered(Read<double>(l), Read<double>(r));
    case bftExtended:
      return Ordered(ReadExtended(l), ReadExtended(r));
    case bftDateTime: {
      const auto a = Read<TQorDateTime>(l), b = Read<TQorDateTime>(r);
      return a.Date != b.Date ? Ordered(a.Date, b.Date) : Ordered(a.Time, b.Time);
    }
    case bftLogical:
      return Ordered(Read<int16_t>(l) != 0, Read<int16_t>(r) != 0);
    default:
      throw EQorException(err::CompareTypeUnknown, msg::UnknownDataType,
                          {BaseFieldTypeToSQLName(type)});
  }
}

// ---- Literals -----------------------------------------------------------------------------

// Reads the groups of exactly the given digit counts; false on any other form.
template <size_t N>
bool ReadGroups(std::string_view text, const int (&digits)[N], int (&values)[N]) {
  size_t pos = 0;
  for (size_t g = 0; g < N; ++g) {
    const size_t start = pos;
    int v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start == size_t(digits[g])) return false;  // a longer group
      v = v * 10 + (text[pos++] - '0');
    }
    if (pos - start != size_t(digits[g])) return false;
    values[g] = v;
    if (pos < text.size()) ++pos;  // the one character that ends the group
  }
  return pos == text.size();
}

}  // namespace

TQorBaseFieldType GetResultBaseFieldType(TQorBaseFieldType left, TQorBaseFieldType right,
                                         bool forComparison) {
  const int l = OrderIndex(left), r = OrderIndex(right);
  if (l < 0 || r < 0) return bftUnknown;
  if (forComparison) {
    if (IsStringBaseFieldType(left) && IsDateTimeBaseFieldType(right)) return right;
    if (IsDateTimeBaseFieldType(left) && IsStringBaseFieldType(right)) return left;
  }
  return kResult[l][r];
}

TQorAdvancedFieldType GetResultAdvancedFieldType(TQorAdvancedFieldType left,
                                                 TQorAdvancedFieldType right, bool forComparison) {
  const TQorBaseFieldType lb = AdvancedFieldTypeToBaseFieldType(left);
  const TQorBaseFieldType rb = AdvancedFieldTypeToBaseFieldType(right);
  const TQorBaseFieldType result = GetResultBaseFieldType(lb, rb, forComparison);
  if (lb == result) return left;
  if (rb == result) return right;
  return BaseFieldTypeToAdvancedFieldType(result);
}

void* CastValueBuffer(const void* source, int32_t sourceSize, TQorBaseFieldType sourceType,
                      int32_t& destSize, TQorBaseFieldType destType) {
  try {
    if (!source) throw EQorException(err::ValueNull, msg::ValueIsNull);
    int32_t size = 0;
    void* out = Convert(source, sourceSize, sourceType, destType, size);
    destSize = size;
    return out;
  } catch (const TNoRule&) {
    throw EQorException(err::CastWithoutRule, msg::CannotCast,
                        {BaseFieldTypeToSQLName(sourceType), BaseFieldTypeToSQLName(destType)});
  } catch (const std::exception&) {
    throw EQorException(err::CastFailed, msg::CannotCast,
                        {BaseFieldTypeToSQLName(sourceType), BaseFieldTypeToSQLName(destType)});
  }
}

bool CastFixedValue(const void* source, TQorBaseFieldType sourceType, void* out, int32_t outSize,
                    TQorBaseFieldType destType) {
  const auto put = [&](auto v) {
    if (outSize < static_cast<int32_t>(sizeof v)) return false;
    std::memcpy(out, &v, sizeof v);
    return true;
  };
  if (IsIntegerBaseFieldType(sourceType)) {
    const int64_t v = ReadInteger(source, sourceType);
    switch (destType) {
      case bftSignedInt8:
        return put(int8_t(v));
      case bftSignedInt16:
        return put(int16_t(v));
      case bftSignedInt32:
        return put(int32_t(v));
      case bftSignedInt64:
        return put(v);
      case bftUnsignedInt8:
        return put(uint8_t(v));
      case bftUnsignedInt16:
        return put(uint16_t(v));
      case bftUnsignedInt32:
        return put(uint32_t(v));
      case bftSingle:
        return put(float(v));
      case bftDouble:
        return put(double(v));
      case bftCurrency:
        // Beyond money's range the general conversion raises.
        if (v > kCurrencyWholeMax || v < -kCurrencyWholeMax) return false;
        return put(double(v));
      default:
        return false;
    }
  }
  if (sourceType == bftSingle && destType == bftDouble) return put(double(Read<float>(source)));
  return false;
}

bool IntegerTypeRange(TQorBaseFieldType type, int64_t& lo, int64_t& hi) {
  switch (type) {
    case bftSignedInt8:
      lo = INT8_MIN, hi = INT8_MAX;
      return true;
    case bftSignedInt16:
      lo = INT16_MIN, hi = INT16_MAX;
      return true;
    case bftSignedInt32:
      lo = INT32_MIN, hi = INT32_MAX;
      return true;
    case bftSignedInt64:
      lo = INT64_MIN, hi = INT64_MAX;
      return true;
    case bftUnsignedInt8:
      lo = 0, hi = UINT8_MAX;
      return true;
    case bftUnsignedInt16:
      lo = 0, hi = UINT16_MAX;
      return true;
    case bftUnsignedInt32:
      lo = 0, hi = UINT32_MAX;
      return true;
    default:
      return false;
  }
}

bool IntegerTargetKeepsValue(const void* source, int32_t sourceSize, TQorBaseFieldType sourceType,
                             TQorBaseFieldType destType) {
  int64_t lo = 0, hi = 0;
  if (sourceType == destType || source == nullptr || !IntegerTypeRange(destType, lo, hi))
    return true;
  if (IsIntegerBaseFieldType(sourceType)) {
    const int64_t v = ReadInteger(source, sourceType);
    return v >= lo && v <= hi;
  }
  if (IsReal(sourceType) || sourceType == bftCurrency) {
    const long double v =
        sourceType == bftCurrency ? Read<double>(source) : ReadReal(source, sourceType);
    if (std::isnan(v)) return true;
    // Both bounds are exact in the 64-bit mantissa of the extended real.
    const long double t = std::trunc(v);
    return t >= static_cast<long double>(lo) && t <= static_cast<long double>(hi);
  }
  const bool text = IsAnsiText(sourceType) || IsWideText(sourceType) || sourceType == bftClob ||
                    sourceType == bftWideClob;
  // A text reaches the 8-, 16- and 32-bit integers as a 32-bit number, narrowed; a 64-bit
  // target takes its number whole.
  if (!text || destType == bftSignedInt64) return true;
  int64_t v = 0;
  try {
    int32_t size = 0;
    QorMemPtr<void> number(CastValueBuffer(source, sourceSize, sourceType, size, bftSignedInt32));
    v = Read<int32_t>(number.get());
  } catch (const std::exception&) {
    return true;
  }
  return v >= lo && v <= hi;
}

TQorCompareResult CompareValueBuffers(const void* leftBuffer, const void* rightBuffer,
                                      TQorBaseFieldType leftType, TQorBaseFieldType rightType,
                                      bool leftIsNull, bool rightIsNull, int32_t length,
                                      bool caseInsensitive, uint32_t locale, int32_t leftSize,
                                      int32_t rightSize) {
  if (leftIsNull && rightIsNull) return cmprBothNull;
  if (leftIsNull) return cmprLeftNull;
  if (rightIsNull) return cmprRightNull;
  if (!leftBuffer || !rightBuffer) throw EQorException(err::ValueNull, msg::ValueIsNull);
  if (leftType == rightType && leftType != bftClob && leftType != bftWideClob)
    return CompareSameType(leftBuffer, rightBuffer, leftType, length, caseInsensitive, locale,
                           leftSize, rightSize);
  const TQorBaseFieldType common = GetResultBaseFieldType(leftType, rightType, true);
  if (common == bftUnknown)
    throw EQorException(err::CompareIncompatible, msg::CannotCompareIncompatible,
                        {BaseFieldTypeToSQLName(leftType), BaseFieldTypeToSQLName(rightType)});
  // A converted value is a new block whose text ends in its zero.
  int32_t size = 0;
  QorMemPtr<void> left, right;
  if (leftType != common) {
    left.reset(CastValueBuffer(leftBuffer, leftSize, leftType, size, common));
    leftSize = -1;
  }
  if (rightType != common) {
    right.reset(CastValueBuffer(rightBuffer, rightSize, rightType, size, common));
    rightSize = -1;
  }
  return CompareSameType(left ? left.get() : leftBuffer, right ? right.get() : rightBuffer, common,
                         length, caseInsensitive, locale, leftSize, rightSize);
}

int CompareValueBuffersOrder(const void* leftBuffer, const void* rightBuffer,
                             TQorBaseFieldType leftType, TQorBaseFieldType rightType,
                             bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, uint32_t locale, int32_t leftSize,
                             int32_t rightSize) {
  switch (CompareValueBuffers(leftBuffer, rightBuffer, leftType, rightType, leftIsNull, rightIsNull,
                              length, caseInsensitive, locale, leftSize, rightSize)) {
    case cmprLower:
    case cmprLeftNull:
      return -1;
    case cmprGreater:
    case cmprRightNull:
      return 1;
    default:
      return 0;
  }
}

bool ParseSQLDateLiteral(std::string_view text, rtl::TDateTime& value) {
  int v[3];
  if (!ReadGroups(text, {4, 2, 2}, v)) return false;
  value = rtl::EncodeDate(v[0], v[1], v[2]);
  return true;
}

bool ParseSQLTimeLiteral(std::string_view text, rtl::TDateTime& value) {
  int v[3];
  if (!ReadGroups(text, {2, 2, 2}, v)) return false;
  value = rtl::EncodeTime(v[0], v[1], v[2], 0);
  return true;
}

bool ParseSQLDateTimeLiteral(std::string_view text, rtl::TDateTime& value) {
  int v[6];
  if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
  value = rtl::EncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], 0);
  return true;
}

}  // namespace qor

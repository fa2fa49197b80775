/*
 * Converts field values between a dataset's record and the strings, numbers, dates and display
 * texts a program works with. The typed classes read and write through TField's GetData and
 * SetData, which hand the work to the owning dataset; blobs go through the dataset's streams
 * instead. A field stores no value itself, so access without a dataset throws. In the numeric,
 * boolean and date classes a null reads as zero or false, and an empty text clears the field.
 * Setters convert their argument first and then pass it to one setter that does the storing, which
 * is where range checks belong.
 */
#include "platform/dataset/Fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/dataset/DataSet.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace db {

namespace {

// The most bytes a var-bytes value's 16-bit length counts.
constexpr int kMaxVarBytesSize = 65535;

// 2^63: the doubles below it in magnitude are whole numbers a 64-bit integer holds.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// A number as typed with group separators: they are dropped only where every one of them
// stands before exactly three digits and the first group has one to three digits without a
// leading zero, so "1.5" is not read as 15 nor "0.500" as 500.
std::string DropGrouping(const std::string& text, const rtl::TFormatSettings& fs) {
  const char sep = fs.ThousandSeparator;
  // A separator equal to the decimal one would be ambiguous, so such a text is left as it is.
  if (sep == 0 || sep == fs.DecimalSeparator || text.find(sep) == std::string::npos) return text;
  const size_t end = text.find(fs.DecimalSeparator);
  // Separators count as grouping only in the whole part. With '.' for groups and ',' for decimals,
  // "1.234.567,89" is scanned up to the comma and comes out as "1234567,89".
  const size_t intEnd = end == std::string::npos ? text.size() : end;
  size_t digitsBefore = 0;
  bool seenSep = false;
  bool leadingZero = false;
  for (size_t i = 0; i < intEnd; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // Looks at the very first digit only; later groups may well start with a zero, as in
      // "1.050".
      if (!seenSep && digitsBefore == 0) leadingZero = c == '0';
      ++digitsBefore;
    } else if (c == sep) {
      // Each separator closes the group before it: the first group needs one to three digits and
      // no leading zero, later ones exactly three. On a mismatch the text goes back unchanged, so
      // that the number conversion judges it as typed.
      if (digitsBefore == 0 || (!seenSep && (digitsBefore > 3 || leadingZero)) ||
          (seenSep && digitsBefore != 3))
        return text;
      seenSep = true;
      digitsBefore = 0;
    } else if (c != '-' && c != '+' && c != ' ') {
      // Any other character, such as an exponent's letter, means this is not a plain grouped
      // number.
      return text;
    }
  }
  // The last group has no separator after it, so it is checked here: "1.5" ends with one digit
  // counted and stays "1.5".
  if (seenSep && digitsBefore != 3) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(i < intEnd && text[i] == sep)) out.push_back(text[i]);
  return out;
}

// A money text as shown ("R$ 1.234,56", "-R$ 1,00"): the currency text and blanks go.
std::string DropCurrency(const std::string& text, const rtl::TFormatSettings& fs) {
  std::string s = text;
  // The currency text goes before the blanks, since it may contain a blank itself and would then
  // no longer be found. Both must go before DropGrouping, which returns a text with letters in it
  // unchanged. "-R$ 1.234,56" becomes "-1.234,56" and then "-1234,56".
  if (!fs.CurrencyString.empty()) s = rtl::StringReplace(s, fs.CurrencyString, "", true, true);
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return DropGrouping(out, fs);
}

// The number a float or money field is given as text, with its digits as read (trimmed, money
// text and groups gone); nothing for an empty text.
std::optional<double> ReadNumber(const std::string& value, bool currency,
                                 const std::string& fieldName, std::string* digits = nullptr) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  std::string s = rtl::Trim(value);
  // Callers take the missing value as a request to clear the field, which keeps an empty text
  // apart from a zero.
  if (s.empty()) return std::nullopt;
  if (currency) s = DropCurrency(s, fs);
  double v = 0;
  if (!rtl::TryStrToFloat(s, v, fs))
    throw rtl::EConvertError(Quoted(value) + " is not a valid floating point value for field " +
                             Quoted(fieldName));
  // Set only after the text has proved to be a number; for an empty or refused text the caller's
  // string stays untouched.
  if (digits) *digits = std::move(s);
  return v;
}

// An amount as the general format writes it, every digit kept: "-1234,5" and "0,0001".
std::string AmountText(rtl::Currency amount, char decimalSeparator) {
  const int64_t raw = amount.Raw();
  // Negating as unsigned also works for the lowest 64-bit value, whose positive counterpart does
  // not fit in int64_t.
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  // The sign is taken from the raw value, because the whole part alone loses it: -5000
  // ten-thousandths have a whole part of 0 and must give "-0,5".
  std::string text = (raw < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  // Adding 10000 and dropping the first digit keeps the leading zeros: a raw 12 gives 10012, then
  // "0012", and the text is "0,0012".
  std::string decimals = std::to_string(magnitude % 10000 + 10000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  // A whole amount has lost all its decimals by now and is written without a separator: raw 20000
  // gives "2".
  if (!decimals.empty()) text += decimalSeparator + decimals;
  return text;
}

// The whole number nearest an amount, halves to the even one.
int64_t RoundAmount(rtl::Currency amount) {
  const int64_t raw = amount.Raw();
  int64_t whole = raw / 10000;
  // The remainder has the sign of the amount, hence the two mirrored cases below. Raw 25000 gives
  // 2 and rest 5000, and stays 2 as 2 is even; 35000 goes from 3 to 4, and -15000 from -1 to -2.
  const int64_t rest = raw % 10000;
  if (rest > 5000 || (rest == 5000 && whole % 2 != 0))
    ++whole;
  else if (rest < -5000 || (rest == -5000 && whole % 2 != 0))
    --whole;
  return whole;
}

}  // namespace

// ---------------------------------------------------------------- TField

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

// Detaches the field from its dataset, closing that first if it is active.
TField::~TField() {
  if (!dataSet_) return;
  // What shows or follows an open dataset may hold its fields (a detail's master fields, a
  // control's field): the dataset closes before one of them goes, so that none is left
  // pointing at it.
  if (dataSet_->Active()) {
    // An exception leaving a destructor would end the program, so a failing Close is reported here
    // and the destruction goes on.
    try {
      dataSet_->Close();
    } catch (const std::exception& e) {
      ApplicationHandleException(e);
    }
  }
  // The pointer is tested again because closing the dataset may have cleared it.
  if (dataSet_) dataSet_->RemoveField(this);
}

// Moves the field to another dataset, or detaches it when given null. All checks come before the
// first change, so a refused move leaves the field where it was. Both datasets must be inactive,
// and the new one must not have a field of this name yet.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->CheckInactive();
  if (dataSet) {
    dataSet->CheckInactive();
    if (!fieldName_.empty() && dataSet->FindField(fieldName_))
      DatabaseErrorFmt("Duplicate field name '%s'", fieldName_, dataSet);
  }
  if (dataSet_) dataSet_->RemoveField(this);
  if (dataSet) dataSet->AddField(this);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet_) dataSet_->CheckInactive();
  lookupDataSet_.Set(dataSet);
}

void TField::SetFieldName(std::string_view name) {
  if (dataSet_) {
    // Finding this very field is no clash, so a field may be given its own name again.
    TField* other = dataSet_->FindField(name);
    if (other && other != this) DatabaseErrorFmt("Duplicate field name '%s'", name, dataSet_);
  }
  fieldName_ = std::string(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataSet_) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  if (dataSet_) dataSet_->CheckInactive();
  // String types need a length of at least one character; other types may have size 0.
  if (IsStringType(dataType_) && size <= 0) DatabaseError("Invalid field size", this);
  if (dataType_ == ftVarBytes && size > kMaxVarBytesSize) DatabaseError("Invalid field size", this);
  size_ = size;
}

int TField::NativeSize() const {
  return 0;
}

// Copies the value into the buffer and returns false for a null. The buffer must have room for the
// form asked for: NativeSize bytes in the native form, or the converted value, such as a
// TDateTime, when nativeFormat is false.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

// A null buffer stores a null, which is how Clear works.
void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  dataSet_->SetFieldData(this, buffer, nativeFormat);
}

// Runs the OnValidate handler on a value before it counts as stored; the handler refuses it by
// throwing. The field must have a dataset here, as the pointer is used without a test.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // While the handler runs the field reads the value being stored.
  TDataSet& ds = *dataSet_;
  // The previous pair is kept, not just reset to null, so that a validation started from within a
  // handler gives the outer one its buffer back.
  const void* saved = ds.validateBuffer_;
  TField* savedField = ds.validatingField_;
  ds.validateBuffer_ = buffer;
  ds.validatingField_ = this;
  try {
    OnValidate(*this);
  } catch (...) {
    // Put back on failure too, or later reads would go to a buffer that may no longer exist.
    ds.validateBuffer_ = saved;
    ds.validatingField_ = savedField;
    throw;
  }
  ds.validateBuffer_ = saved;
  ds.validatingField_ = savedField;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  // Passing no buffer asks only whether there is a value, without copying it.
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::SetValue(const rtl::Variant& value) {
  // Null and empty variants clear the field here, so the SetVarValue of each class gets a real
  // value when called from this method.
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetVarValue(value);
}

// The text for editing: an OnGetText handler replaces the field's own text entirely, also for a
// null, and its last argument tells it that the text is not for display.
std::string TField::Text() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
  }
  return GetText(false);
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
  }
  return GetText(true);
}

void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else
    SetAsStringValue(text);
}

// Always throws, so the getters below that end with it need no return value.
void TField::AccessError(const char* typeName) const {
  throw rtl::EConvertError("Cannot access field " + Quoted(DisplayName()) + " as type " + typeName);
}

// The defaults from here on refuse a conversion unless a class overrides it. Some are built on
// others: 64-bit integers go through the 32-bit accessors and currency through the float ones, so
// a class that supplies the basic accessor gets the wider one with it.
std::string TField::GetAsString() const {
  AccessError("String");
}
void TField::SetAsStringValue(const std::string&) {
  AccessError("String");
}
int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
void TField::SetAsIntegerValue(int32_t) {
  AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const {
  return GetAsInteger();
}
void TField::SetAsLargeIntValue(int64_t value) {
  // Checked before the cast, which would otherwise cut the value to its low 32 bits.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    AccessError("Largeint");
  SetAsIntegerValue(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloatValue(double) {
  AccessError("Float");
}
rtl::Currency TField::GetAsCurrency() const {
  return rtl::Currency::FromDouble(GetAsFloat());
}
void TField::SetAsCurrencyValue(rtl::Currency value) {
  SetAsFloatValue(value.ToDouble());
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool) {
  AccessError("Boolean");
}
rtl::TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTimeValue(rtl::TDateTime) {
  AccessError("DateTime");
}
rtl::Variant TField::GetAsVariant() const {
  AccessError("Variant");
}
void TField::SetVarValue(const rtl::Variant&) {
  AccessError("Variant");
}
std::string TField::GetText(bool) const {
  // A null shows as an empty text, without asking for a string conversion that the class may
  // refuse.
  return IsNull() ? std::string() : GetAsString();
}

// ---------------------------------------------------------------- strings

TStringField::TStringField(int size, TFieldType type) : TField(type, size) {}

std::string TStringField::GetAsString() const {
  // A dataset that reads the text where its record holds it makes the text once, without the
  // native buffer and a second pass for its length.
  if (TDataSet* dataSet = DataSet()) {
    std::string_view text;
    std::string converted;
    switch (dataSet->GetFieldText(const_cast<TStringField*>(this), text, converted)) {
      case TDataSet::TTextRead::Read:
        // The returned string is the only one made: a converted text whole is moved out.
        if (FixedChar()) text = rtl::TrimRightView(text);
        if (text.data() == converted.data() && text.size() == converted.size()) return converted;
        return std::string(text);
      case TDataSet::TTextRead::Null:
        return {};
      case TDataSet::TTextRead::NotGiven:
        break;
    }
  }
  // Reached without a dataset or when it gave no text directly; GetData then does the read, or
  // throws if there is no dataset.
  const auto size = static_cast<size_t>(NativeSize());
  // A column of usual width is read into a buffer on the stack, so that the text is made once,
  // at its own length, rather than at the column's greatest.
  char local[1024];
  std::string wide;
  char* data = local;
  // Strictly less, so that the zero set at local[size] still lies within the array: the widest
  // value read here has 1023 bytes.
  if (size < sizeof local) {
    // A read writes the text with its zero byte, or all of its native bytes: only the start
    // (for a read that writes nothing) and the end need the zero set here.
    local[0] = 0;
    local[size] = 0;
  } else {
    // Filled with zeros; the string's own terminator after the last byte stops strlen if the value
    // takes up the full size.
    wide.assign(size, '\0');
    data = wide.data();
  }
  if (!GetData(data)) return {};
  const std::string_view text(data, std::strlen(data));
  if (FixedChar()) return rtl::TrimRight(text);
  return std::string(text);
}

void TStringField::SetAsStringValue(const std::string& given) {
  // Letters typed decomposed (a letter and a combining accent, lead byte 0xCC) count as the one
  // letter the column stores.
  const bool decomposed = given.find('\xCC') != std::string::npos;
  // Composed before the length is measured, since a letter with a separate accent would count as
  // two characters and could cause a needless cut.
  const std::string composed = decomposed ? rtl::ComposeAccents(given) : std::string();
  const std::string& value = decomposed ? composed : given;
  // A text longer than the column keeps its first Size characters, as a grid's pick-list entry
  // "01-KG" stores its code "01".
  if (rtl::Utf8Length(value) > static_cast<size_t>(Size())) {
    // Cut by characters and not bytes, so that no multi-byte letter is split.
    const std::string cut = rtl::Utf8Substr(value, 0, static_cast<size_t>(Size()));
    SetData(cut.c_str());
  } else {
    SetData(value.c_str());
  }
}

int32_t TStringField::GetAsInteger() const {
  return rtl::StrToInt(GetAsString());
}
int64_t TStringField::GetAsLargeInt() const {
  return rtl::StrToInt64(GetAsString());
}
double TStringField::GetAsFloat() const {
  return rtl::StrToFloat(GetAsString());
}
void TStringField::SetAsFloatValue(double value) {
  SetAsStringValue(rtl::FloatToStr(value));
}
// Only the first byte decides: "true", "Yes" and "s" are true, while "1", an empty text and a null
// are false.
bool TStringField::GetAsBoolean() const {
  const std::string s = GetAsString();
  return !s.empty() &&
         (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y' || s[0] == 'S' || s[0] == 's');
}
rtl::TDateTime TStringField::GetAsDateTime() const {
  return rtl::StrToDateTime(GetAsString());
}
void TStringField::SetAsDateTimeValue(rtl::TDateTime value) {
  SetAsStringValue(rtl::DateTimeToStr(value));
}

// ---------------------------------------------------------------- integers

TIntegerField::TIntegerField(TFieldType type) : TNumericField(type, 0) {}

// These sizes must match the variables used in GetValue and SetAsLargeIntValue, because the
// dataset copies native values to and from them.
int TIntegerField::NativeSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

// Reads the value in its exact native width and then widens it. On a null it returns false and
// leaves the argument alone, which lets callers tell a null from a stored 0.
bool TIntegerField::GetValue(int64_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      // Unsigned, so that a stored 65535 does not come out as -1.
      uint16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftLargeint: {
      int64_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default: {
      int32_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
  }
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  return GetValue(v) ? v : 0;
}

int32_t TIntegerField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  // Can fail only for a 64-bit column, as the other types fit in 32 bits.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

std::string TIntegerField::GetAsString() const {
  int64_t v = 0;
  return GetValue(v) ? std::to_string(v) : std::string();
}

void TIntegerField::RangeError(double value, double min, double max) const {
  throw rtl::ERangeError(rtl::FloatToStr(value) + " is not a valid value for field " +
                         Quoted(DisplayName()) + ". The allowed range is " + rtl::FloatToStr(min) +
                         " to " + rtl::FloatToStr(max));
}

// The other setters of this class end here, so the range is checked in one place, before the value
// is narrowed to its native width.
void TIntegerField::SetAsLargeIntValue(int64_t value) {
  int64_t min = std::numeric_limits<int64_t>::min(), max = std::numeric_limits<int64_t>::max();
  switch (DataType()) {
    case ftSmallint:
      min = -32768, max = 32767;
      break;
    case ftWord:
      min = 0, max = 65535;
      break;
    case ftLargeint:
      break;
    default:
      min = std::numeric_limits<int32_t>::min(), max = std::numeric_limits<int32_t>::max();
  }
  // MinValue and MaxValue narrow the type's range; they never widen it, or a value the native
  // form cannot hold would be stored wrapped around (40000 in a small integer as -25536).
  if (MinValue != 0 || MaxValue != 0) min = std::max(min, MinValue), max = std::min(max, MaxValue);
  // Both limits are inclusive. A small integer with MinValue 0 and MaxValue 100000 accepts 0 to
  // 32767. Once either property is nonzero both count, so one left at 0 is a real bound.
  if (value < min || value > max)
    RangeError(static_cast<double>(value), static_cast<double>(min), static_cast<double>(max));
  // The casts below lose nothing, as the value has passed the range of its type.
  switch (DataType()) {
    case ftSmallint: {
      const auto v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(value);
      SetData(&v);
      break;
    }
    case ftLargeint:
      SetData(&value);
      break;
    default: {
      const auto v = static_cast<int32_t>(value);
      SetData(&v);
    }
  }
}

rtl::Currency TIntegerField::GetAsCurrency() const {
  const int64_t v = GetAsLargeInt();
  // Ten-thousandths of larger whole numbers do not fit in 64 bits.
  if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000)
    throw rtl::EConvertError("Floating point value out of range for Currency");
  return rtl::Currency::FromInt(v);
}

void TIntegerField::SetAsFloatValue(double value) {
  // Casting an infinity, a NaN or a number beyond 64 bits to an integer is undefined, so these are
  // refused before the cast.
  if (!std::isfinite(value) || std::fabs(value) >= kTwoTo63)
    RangeError(value, static_cast<double>(std::numeric_limits<int64_t>::min()),
               static_cast<double>(std::numeric_limits<int64_t>::max()));
  // With the default rounding mode halves go to the even number: 2.5 is stored as 2 and 3.5 as 4.
  // The type's own range is checked in the call.
  SetAsLargeIntValue(static_cast<int64_t>(std::nearbyint(value)));
}

void TIntegerField::SetAsStringValue(const std::string& value) {
  const std::string s = rtl::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  long long v = 0;
  if (!rtl::TryStrToInt64(s, v))
    throw rtl::EConvertError(Quoted(value) + " is not a valid integer value for field " +
                             Quoted(DisplayName()));
  SetAsLargeIntValue(v);
}

rtl::Variant TIntegerField::GetAsVariant() const {
  const int64_t v = GetAsLargeInt();
  // The variant's width follows the column; the other types fit in an int.
  if (DataType() == ftLargeint) return rtl::Variant(static_cast<long long>(v));
  return rtl::Variant(static_cast<int>(v));
}

void TIntegerField::SetVarValue(const rtl::Variant& value) {
  SetAsLargeIntValue(value.AsInt64());
}

std::string TIntegerField::GetText(bool displayText) const {
  int64_t v = 0;
  if (!GetValue(v)) return {};
  // The edit mask is used only for editing and only if set; otherwise the display mask serves
  // both. With neither, the plain digits are returned.
  const std::string& mask = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
  if (!mask.empty()) return rtl::FormatFloat(mask, static_cast<double>(v));
  return std::to_string(v);
}

// ---------------------------------------------------------------- floats

TFloatField::TFloatField(TFieldType type) : TNumericField(type, 0) {
  // The flag, not the type, later decides how texts are read and shown, so an ordinary float field
  // can be switched to money as well.
  Currency = type == ftCurrency;
}

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) {}

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}

int32_t TFloatField::GetAsInteger() const {
  const double v = std::nearbyint(GetAsFloat());
  // Written as a negated test so that a NaN, for which each comparison is false, is refused too.
  if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TFloatField::GetAsLargeInt() const {
  const double v = std::nearbyint(GetAsFloat());
  // Negated for the same reason as above. The bound is strict because 2^63 itself no longer fits.
  if (!(std::fabs(v) < kTwoTo63)) AccessError("Largeint");
  return static_cast<int64_t>(v);
}

rtl::Currency TFloatField::GetAsCurrency() const {
  // A money field holds the double nearest its amount; a float field's number is a real's.
  const double v = GetAsFloat();
  return Currency ? rtl::Currency::FromHeldDouble(v) : rtl::Currency::FromDouble(v);
}

void TFloatField::SetAsFloatValue(double value) {
  // Both limits at 0 mean that no range is set; otherwise both ends are allowed values.
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    throw rtl::ERangeError(rtl::FloatToStr(value) + " is not a valid value for field " +
                           Quoted(DisplayName()) + ". The allowed range is " +
                           rtl::FloatToStr(MinValue) + " to " + rtl::FloatToStr(MaxValue));
  SetData(&value);
}

std::string TFloatField::GetAsString() const {
  double v = 0;
  return GetData(&v) ? rtl::FloatToStr(v) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& value) {
  // No number means the text was empty or blank, and the field becomes null. A text that is not a
  // number has already thrown in ReadNumber.
  if (const std::optional<double> v = ReadNumber(value, Currency, DisplayName()))
    SetAsFloatValue(*v);
  else
    Clear();
}

namespace {

// The text of a number as a float or money field shows it.
std::string NumberText(double v, bool displayText, bool currency, int precision,
                       const std::string& displayFormat, const std::string& editFormat) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  // A mask takes precedence over the money and precision settings; an empty edit mask falls back
  // to the display mask.
  const std::string& mask = displayText || editFormat.empty() ? displayFormat : editFormat;
  if (!mask.empty()) return rtl::FormatFloat(mask, v);
  if (currency) {
    if (displayText) return rtl::Format("%m", {v});
    return rtl::FloatToStrFixed(v, fs.CurrencyDecimals, fs);
  }
  // A precision outside 1 to 15 becomes 15, the decimal digits a double reliably holds. The unset
  // 0 therefore gives 15 as well.
  return rtl::FloatToStrGeneral(v, precision < 1 || precision > 15 ? 15 : precision, 0, fs);
}

}  // namespace

std::string TFloatField::GetText(bool displayText) const {
  double v = 0;
  if (!GetData(&v)) return {};
  return NumberText(v, displayText, Currency, Precision, DisplayFormat, EditFormat);
}

// ---------------------------------------------------------------- BCD

TBCDField::TBCDField(TFieldType type) : TNumericField(type, 4) {}

// The native form is a 64-bit count of ten-thousandths: 1.5 is held as 15000. A null reads as a
// zero amount.
rtl::Currency TBCDField::GetAsCurrency() const {
  int64_t raw = 0;
  return GetData(&raw) ? rtl::Currency::FromRaw(raw) : rtl::Currency();
}

void TBCDField::SetAsCurrencyValue(rtl::Currency value) {
  const int64_t raw = value.Raw();
  SetData(&raw);
}

void TBCDField::SetAsFloatValue(double value) {
  SetAsCurrencyValue(rtl::Currency::FromDouble(value));
}

void TBCDField::SetAsLargeIntValue(int64_t value) {
  // Scaling by 10000 must not overflow, so whole numbers above 922337203685477 are refused.
  if (value > INT64_MAX / 10000 || value < INT64_MIN / 10000) AccessError("Largeint");
  SetAsCurrencyValue(rtl::Currency::FromInt(value));
}

// BCD values are exact: they are read and written without passing through a double, which
// holds only 15 to 17 of their up to 19 digits.

int32_t TBCDField::GetAsInteger() const {
  // Rounded from the exact amount with halves to even, so 2.5 gives 2, and only then checked
  // against 32 bits.
  const int64_t v = RoundAmount(GetAsCurrency());
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TBCDField::GetAsLargeInt() const {
  return RoundAmount(GetAsCurrency());
}

std::string TBCDField::GetAsString() const {
  int64_t raw = 0;
  if (!GetData(&raw)) return {};
  return AmountText(rtl::Currency::FromRaw(raw), rtl::FormatSettings().DecimalSeparator);
}

void TBCDField::SetAsStringValue(const std::string& value) {
  std::string digits;
  // This checks the text and yields its cleaned digits; the double it returns is used only if the
  // exact reading below fails.
  const std::optional<double> v = ReadNumber(value, Currency, DisplayName(), &digits);
  if (!v) {
    Clear();
    return;
  }
  rtl::Currency amount;
  if (rtl::ReadExactAmount(digits, rtl::FormatSettings().DecimalSeparator, amount))
    SetAsCurrencyValue(amount);
  else
    SetAsFloatValue(*v);  // with an exponent
}

std::string TBCDField::GetText(bool displayText) const {
  int64_t raw = 0;
  if (!GetData(&raw)) return {};
  const rtl::Currency amount = rtl::Currency::FromRaw(raw);
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  const std::string& mask = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
  // The amount is rounded from its exact digits: as a double 1,005 is 1,00499999... and a
  // mask of two decimals showed it as 1,00.
  if (!mask.empty()) return rtl::FormatCurr(mask, amount, fs);
  if (!Currency) return AmountText(amount, fs.DecimalSeparator);
  if (displayText) return rtl::Format("%m", {amount});
  return rtl::Format("%." + std::to_string(fs.CurrencyDecimals) + "f", {amount});
}

// ---------------------------------------------------------------- booleans

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {
  // Fills the two texts that string conversion depends on.
  SetDisplayValues("True;False");
}

// Splits at the first semicolon: "Yes;No" gives "Yes" for true and "No" for false. Without a
// semicolon the whole text stands for true and false is shown as an empty text.
void TBooleanField::SetDisplayValues(std::string_view values) {
  displayValues_ = std::string(values);
  const size_t p = values.find(';');
  if (p == std::string_view::npos) {
    trueText_ = std::string(values);
    falseText_.clear();
  } else {
    trueText_ = std::string(values.substr(0, p));
    falseText_ = std::string(values.substr(p + 1));
  }
}

bool TBooleanField::GetAsBoolean() const {
  // The native form is a 16-bit integer; any nonzero value counts as true, though the setter
  // writes 1.
  int16_t v = 0;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  const int16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::GetAsString() const {
  int16_t v = 0;
  if (!GetData(&v)) return {};
  return v ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // The value may be just the start of either text, so "F" is enough for "False". Its length is
  // counted in characters so that the cut never splits a letter. The false text is compared first
  // and wins a shared start: with "Valid;Void", "V" gives false.
  const size_t n = rtl::Utf8Length(value);
  if (rtl::AnsiSameText(value, rtl::Utf8Substr(falseText_, 0, n)))
    SetAsBooleanValue(false);
  else if (rtl::AnsiSameText(value, rtl::Utf8Substr(trueText_, 0, n)))
    SetAsBooleanValue(true);
  else
    throw rtl::EConvertError(Quoted(value) + " is not a valid boolean value for field " +
                             Quoted(DisplayName()));
}

// ---------------------------------------------------------------- dates and times

TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0) {}

// A date or a time alone takes one 32-bit number in the record; the combined types take 8 bytes.
int TDateTimeField::NativeSize() const {
  return DataType() == ftDate || DataType() == ftTime ? 4 : 8;
}

rtl::TDateTime TDateTimeField::GetAsDateTime() const {
  rtl::TDateTime v = 0;
  // Asks for the converted form: the dataset turns the record's layout into a TDateTime, so this
  // class needs no knowledge of that layout.
  return GetData(&v, false) ? v : 0;
}

void TDateTimeField::SetAsDateTimeValue(rtl::TDateTime value) {
  SetData(&value, false);
}

void TDateTimeField::SetAsStringValue(const std::string& value) {
  const std::string s = rtl::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  // The column's type selects the parser, so a date column is given a text with a date alone.
  switch (DataType()) {
    case ftDate:
      SetAsDateTimeValue(rtl::StrToDate(s));
      break;
    case ftTime:
      SetAsDateTimeValue(rtl::StrToTime(s));
      break;
    default:
      SetAsDateTimeValue(rtl::StrToDateTime(s));
  }
}

std::string TDateTimeField::GetText(bool displayText) const {
  rtl::TDateTime v = 0;
  if (!GetData(&v, false)) return {};
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  // DisplayFormat does not apply to editing, where the text follows the format settings.
  if (displayText && !DisplayFormat.empty()) return rtl::FormatDateTime(DisplayFormat, v);
  switch (DataType()) {
    case ftDate:
      return rtl::FormatDateTime(fs.ShortDateFormat, v);
    case ftTime:
      return rtl::FormatDateTime(fs.LongTimeFormat, v);
    default:
      return rtl::FormatDateTime("c", v);
  }
}

// ---------------------------------------------------------------- bytes

TBinaryField::TBinaryField(TFieldType type, int size) : TField(type, size) {}

// A var-bytes value has a two-byte length in front of its data.
int TBinaryField::NativeSize() const {
  return DataType() == ftVarBytes ? Size() + 2 : Size();
}

std::string TBinaryField::GetAsString() const {
  std::string buffer(static_cast<size_t>(NativeSize()), '\0');
  if (!GetData(buffer.data())) return {};
  if (DataType() == ftVarBytes) {
    uint16_t len = 0;
    std::memcpy(&len, buffer.data(), 2);
    // A stored length greater than Size is cut to it, so the result stays within the data part.
    // Fixed bytes are returned at full size instead, with their padding.
    return buffer.substr(2, std::min<size_t>(len, static_cast<size_t>(Size())));
  }
  return buffer;
}

void TBinaryField::SetAsStringValue(const std::string& value) {
  // The zero fill pads short values and the copy cuts long ones to Size. With Size 16, "abc" in a
  // var-bytes column becomes the length 3, the three bytes and 13 zeros, 18 bytes in all; a fixed
  // column holds the text and the zeros without a length.
  std::string buffer(static_cast<size_t>(NativeSize()), '\0');
  size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  if (DataType() == ftVarBytes) {
    // Made wider than its length counts (not by CreateFieldForType), it holds what that counts.
    n = std::min(n, static_cast<size_t>(kMaxVarBytesSize));
    const auto len = static_cast<uint16_t>(n);
    std::memcpy(buffer.data(), &len, 2);
    std::memcpy(buffer.data() + 2, value.data(), n);
  } else {
    std::memcpy(buffer.data(), value.data(), n);
  }
  SetData(buffer.data());
}

// ---------------------------------------------------------------- BLOBs

TBlobField::TBlobField(TFieldType type) : TField(type, 0) {}

std::string TBlobField::GetAsString() const {
  // Checked here because blobs bypass GetData, which makes this test for the other fields.
  if (!DataSet()) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  std::unique_ptr<rtl::TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  // Having no stream to read from counts as an empty value, whereas the setter treats it as an
  // error, since the text would be lost.
  if (!stream) return {};
  return stream->ReadAll();
}

void TBlobField::SetAsStringValue(const std::string& value) {
  if (!DataSet()) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  std::unique_ptr<rtl::TStream> stream =
      DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (!stream) AccessError("Blob");
  stream->WriteText(value);
}

void TBlobField::LoadFromStream(rtl::TStream& stream) {
  // Rewound so that the whole content is loaded wherever the caller left the position.
  // SaveToStream, by contrast, does not move the target's position first.
  stream.SetPosition(0);
  // Goes through the overridable setter, so a memo field also converts text loaded from a stream
  // or file.
  SetAsStringValue(stream.ReadAll());
}

void TBlobField::SaveToStream(rtl::TStream& stream) const {
  stream.WriteText(GetAsString());
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  rtl::TFileStream file(fileName, rtl::TFileStream::TMode::OpenRead);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
  rtl::TFileStream file(fileName, rtl::TFileStream::TMode::Create);
  SaveToStream(file);
}

std::string TBlobField::GetText(bool displayText) const {
  // Shows a placeholder and not the content: a memo column gives "(memo)" when null and "(MEMO)"
  // when it holds something, so the letter case tells the two apart.
  std::string name = std::string("(") + FieldTypeName(DataType()) + ")";
  return IsNull() ? rtl::LowerCase(name) : rtl::UpperCase(name);
}

std::string TMemoField::GetAsString() const {
  // Reading comes first, as the base getter also checks that there is a dataset before the next
  // line uses it.
  std::string blob = TBlobField::GetAsString();
  return DataSet()->MemoTextFromBlob(*this, std::move(blob));
}

void TMemoField::SetAsStringValue(const std::string& value) {
  // Needed here although the base setter tests it too, because the conversion already calls the
  // dataset before that setter runs.
  if (!DataSet()) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  TBlobField::SetAsStringValue(DataSet()->MemoTextToBlob(*this, value));
}

std::string TMemoField::GetText(bool displayText) const {
  // Grids and the like get the placeholder; an editor gets the real text.
  if (displayText) return TBlobField::GetText(true);
  return GetAsString();
}

// Tells how many bytes of a native value matter. For strings this is the text with its terminating
// zero, so "abc" in a wide column gives 4; without a zero within the native size it is the full
// size. Other types count whole, including a var-bytes value's unused tail.
size_t NativeValueLength(const TField& field, const void* value) {
  const auto size = static_cast<size_t>(field.NativeSize());
  if (IsStringType(field.DataType())) {
    const auto* p = static_cast<const char*>(value);
    const void* zero = std::memchr(p, 0, size);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) + 1 : size;
  }
  return size;
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size) {
  // Types without a field class, such as ftCursor, ftArray and ftVariant, end in the default and
  // give null, which the caller must test for. The size matters only to string and byte columns.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      // Four bytes a character and the terminating zero must stay within an int: a wider
      // column (a table or a query's CAST may declare one) is refused, not overflowed.
      if (size > (std::numeric_limits<int>::max() - 1) / 4) DatabaseError("Invalid field size");
      // A missing or negative size becomes 20 characters, since a string field needs a positive
      // one. The limit above is 536870911 characters, which take 2147483645 bytes with the zero.
      return std::make_unique<TStringField>(size > 0 ? size : 20, type);
    case ftGuid:
      return std::make_unique<TGuidField>();
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return std::make_unique<TIntegerField>(type);
    case ftFloat:
    case ftCurrency:
      // Money columns get the same class; its constructor switches on the money handling for
      // ftCurrency.
      return std::make_unique<TFloatField>(type);
    case ftBCD:
    case ftFMTBcd:
      return std::make_unique<TBCDField>(type);
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return std::make_unique<TDateTimeField>(type);
    case ftBytes:
    case ftVarBytes:
      // A var-bytes value carries its length in 16 bits: a wider column would store a longer
      // value's length wrapped around and read back only a part of it.
      if (type == ftVarBytes && size > kMaxVarBytesSize) DatabaseError("Invalid field size");
      // Sizes of zero or less become 16 bytes.
      return std::make_unique<TBinaryField>(type, size > 0 ? size : 16);
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
      // Text blobs need this class for the dataset's conversion between memo text and stored
      // bytes; the binary kinds below keep their bytes unchanged.
      return std::make_unique<TMemoField>(type);
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return std::make_unique<TBlobField>(type);
    default:
      return nullptr;
  }
}

}  // namespace db

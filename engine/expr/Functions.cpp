// The function library: arithmetic, numeric, text, CAST, MIMETOBIN, ROWNUM and LASTAUTOINC, and
// the clock functions and EXTRACT.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/core/QorErrors.h"
#include "engine/core/StringFormats.h"
#include "engine/core/TextEntries.h"
#include "engine/expr/ExprNodes.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

TQorAutoincTableOpener* autoincOpener = nullptr;

[[noreturn]] void Domain(TQorDataOperator op) {
  throw EQorException(err::ExprMathDomain, msg::ExprMathDomain, {DataOperatorName(op)});
}
[[noreturn]] void Range(TQorDataOperator op) {
  throw EQorException(err::ExprMathRange, msg::ExprMathRange, {DataOperatorName(op)});
}

// A real as a 32-bit integer; outside the range raises.
int32_t ToInt32(long double v, TQorDataOperator op) {
  if (!(v >= -2147483648.0L && v <= 2147483647.0L)) Range(op);
  return static_cast<int32_t>(v);
}

// An integer argument (a count, a place, a size) of any width as a 32-bit number: one beyond
// the range stands at its end, never cut to its low bits (SUBSTRING from 2^32 + 2 is past any
// text, not its second character).
int32_t IntegerArgument(TQorVariant& v) {
  const int64_t i = v.AsInt64();
  return static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
}

double Finite(double v, TQorDataOperator op) {
  if (std::isnan(v)) Domain(op);
  if (!std::isfinite(v)) Range(op);
  return v;
}

// The signed type a negated unsigned integer needs (the next wider one), or the type itself.
TQorBaseFieldType NegatedBaseType(TQorBaseFieldType t) {
  switch (t) {
    case bftUnsignedInt8:
      return bftSignedInt16;
    case bftUnsignedInt16:
      return bftSignedInt32;
    case bftUnsignedInt32:
      return bftSignedInt64;
    default:
      return t;
  }
}

// Whole numbers narrower than 32 bits and the unsigned ones wrap in their width as values; in an
// expression a sum, difference or product their common type cannot hold raises the integer
// overflow, as a 32- or 64-bit one does, instead of giving a number of another size or sign
// (30000 + 30000 in two SMALLINT columns is no -5536).
enum class TWholeOp { Add, Sub, Mul };
void Arithmetic(TQorVariant& value, const TQorVariant& operand, TWholeOp op) {
  const bool whole = !value.IsNull() && !operand.IsNull() &&
                     IsIntegerBaseFieldType(value.DataType()) &&
                     IsIntegerBaseFieldType(operand.DataType());
  const int64_t a = whole ? value.AsInt64() : 0;
  const int64_t b = whole ? operand.AsInt64() : 0;
  switch (op) {
    case TWholeOp::Add:
      value.Add(operand);
      break;
    case TWholeOp::Sub:
      value.Sub(operand);
      break;
    case TWholeOp::Mul:
      value.Mul(operand);
      break;
  }
  if (!whole || !IsIntegerBaseFieldType(value.DataType())) return;
  int64_t exact = 0;
  const bool past64 = op == TWholeOp::Add   ? __builtin_add_overflow(a, b, &exact)
                      : op == TWholeOp::Sub ? __builtin_sub_overflow(a, b, &exact)
                                            : __builtin_mul_overflow(a, b, &exact);
  if (past64 || value.AsInt64() != exact) throw EIntOverflow();
}

// A whole number's negation in its own type; the most negative 8- or 16-bit number, whose
// negation the type cannot hold, raises as the 32- and 64-bit ones do instead of staying
// negative.
void Negate(TQorVariant& value) {
  const bool whole = !value.IsNull() && IsIntegerBaseFieldType(value.DataType());
  const int64_t before = whole ? value.AsInt64() : 0;
  value.InvertValue();
  if (whole && before < 0 && value.AsInt64() < 0) throw EIntOverflow();
}

void SetDouble(TQorVariant& v, double d) {
  if (v.DataType() != bftDouble || v.IsNull()) v.Clear(bftDouble);
  v.SetAsDouble(d);
}
void SetInteger(TQorVariant& v, int32_t i) {
  if (v.DataType() != bftSignedInt32 || v.IsNull()) v.Clear(bftSignedInt32);
  v.SetAsInteger(i);
}

// The size of a value's text: a text's own, and for any other type the longest text it
// converts to (a memo's as a CAST without a size keeps it); nothing for a type with no text.
std::optional<int32_t> TextSizeOf(TQorExprNode& node) {
  const TQorAdvancedFieldType t = node.GetDataType();
  switch (t) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return node.GetDataSize();
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoInc:
    case aftAutoIncInteger:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return 26;
    case aftBoolean:
      return 5;
    case aftCurrency:
      return 21;
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return 4096;
    case aftGuid:
      return 38;
    default:
      return std::nullopt;
  }
}

}  // namespace

TQorAutoincTableOpener* SetAutoincTableOpener(TQorAutoincTableOpener* opener) {
  TQorAutoincTableOpener* old = autoincOpener;
  autoincOpener = opener;
  return old;
}

// ---- Arithmetic and numeric functions -------------------------------------------------------

std::string TQorExprNodeArithmetic::Print() const {
  if (Operator == doROUND && Children.size() == 3) {
    static const char* const kModes[] = {"HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP",
                                         "RNDNEG",   "RNDPOS",  "RNDDOWN", "RNDUP"};
    return "ROUND(" + Children[0]->Print() + ", " + Children[1]->Print() + ", " +
           kModes[static_cast<int>(RoundMode)] + ")";
  }
  return PrintChildren(DataOperatorName(Operator));
}

TQorAdvancedFieldType TQorExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doSUB: {
      const TQorAdvancedFieldType t = Children[0]->GetDataType();
      const TQorBaseFieldType b = AdvancedFieldTypeToBaseFieldType(t);
      return NegatedBaseType(b) == b ? t : BaseFieldTypeToAdvancedFieldType(NegatedBaseType(b));
    }
    case doABS:
    case doSQR:
      return Children[0]->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doSIGN:
    case doRAND:
      return aftInteger;
    case doROUND:
      return Children.size() == 1 ? aftInteger : aftDouble;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doEXP:
    case doLOG:
    case doPOWER:
    case doSIN:
    case doSQRT:
      return aftDouble;
    default:
      return TQorExprNode::GetDataType();
  }
}

// ROUND in extended precision with a relative tolerance, so that decimal halves a double holds
// slightly off (2.675) count as halves.
void TQorExprNodeArithmetic::Round() {
  const double x = Children[0]->GetDataValue().AsDouble();
  const int32_t n = Children.size() > 1 ? IntegerArgument(Children[1]->GetDataValue()) : 0;
  const TQorRoundMode mode = Children.size() > 2 ? RoundMode : TQorRoundMode::HalfEven;
  double result = x;
  // Past 4000 places every double is already exact; the power of ten stays finite below that.
  if (std::isfinite(x) && n <= 4000) {
    if (n < -4000) Range(doROUND);
    const long double t = 5.481726184209375e-16L;
    const long double p = std::pow(10.0L, static_cast<long double>(n < 0 ? -n : n));
    long double f = std::fabs(static_cast<long double>(x) * t);
    long double y;
    if (n >= 0) {
      y = static_cast<long double>(x) * p;
      f *= p;
    } else {
      y = static_cast<long double>(x) / p;
      f /= p;
    }
    // The tolerance grows with the value; from half a unit of the place kept on it would carry
    // a value to another whole number than its two neighbours (a double of 1e20 has no digits
    // below its hundreds to round).
    f = std::min(f, 0.49L);
    const auto rnd = [](long double v) { return std::nearbyintl(v); };
    const long double ay = std::fabs(y);
    long double a = 0;
    switch (mode) {
      case TQorRoundMode::HalfEven:
        a = rnd(y - f);
        if (std::fmod(a, 2.0L) != 0) a = rnd(y + f);
        break;
      case TQorRoundMode::HalfPos:
        a = rnd(y + f);
        break;
      case TQorRoundMode::HalfNeg:
        a = rnd(y - f);
        break;
      case TQorRoundMode::HalfDown:
        a = rnd(ay - f);
        break;
      case TQorRoundMode::HalfUp:
        a = rnd(ay + f);
        break;
      case TQorRoundMode::RndNeg:
        a = rnd(y + f - 0.5L);
        break;
      case TQorRoundMode::RndPos:
        a = rnd(y - f + 0.5L);
        break;
      case TQorRoundMode::RndDown:
        a = rnd(ay + f - 0.5L);
        break;
      case TQorRoundMode::RndUp:
        a = rnd(ay - f + 0.5L);
        break;
    }
    long double r = n >= 0 ? a / p : a * p;
    const bool absolute = mode == TQorRoundMode::HalfDown || mode == TQorRoundMode::HalfUp ||
                          mode == TQorRoundMode::RndDown || mode == TQorRoundMode::RndUp;
    if (absolute && x < 0) r = -r;
    if (!(std::fabs(r) <= static_cast<long double>(std::numeric_limits<double>::max())))
      Range(doROUND);
    result = static_cast<double>(r);
  }
  if (Children.size() == 1) {
    if (!std::isfinite(result)) Range(doROUND);
    SetInteger(Value, ToInt32(result, doROUND));
  } else {
    SetDouble(Value, result);
  }
}

TQorVariant& TQorExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
      Value.Assign(Children[0]->GetDataValue(), true);
      for (size_t i = 1; i < Children.size(); ++i) {
        // A term "- b" is a negation; between whole numbers it is subtracted instead, since
        // a - b may fit where -b does not (-1 - (-9223372036854775807 - 1)).
        TQorExprNode& term = *Children[i];
        if (term.Operator != doSUB || term.ChildCount() != 1) {
          Arithmetic(Value, term.GetDataValue(), TWholeOp::Add);
          continue;
        }
        FSubtrahend.Assign(term.Child(0).GetDataValue(), true);
        FSubtrahend.Cast(NegatedBaseType(FSubtrahend.DataType()));
        if (!Value.IsNull() && !FSubtrahend.IsNull() && IsIntegerBaseFieldType(Value.DataType()) &&
            IsIntegerBaseFieldType(FSubtrahend.DataType())) {
          Arithmetic(Value, FSubtrahend, TWholeOp::Sub);
        } else {
          // Taken from a number of another type the result has that type: the subtrahend
          // is negated wide enough to hold its negation (1.5 - a SMALLINT -32768 is 32769.5).
          if (FSubtrahend.DataType() == bftSignedInt8 || FSubtrahend.DataType() == bftSignedInt16)
            FSubtrahend.Cast(bftSignedInt32);
          FSubtrahend.InvertValue();
          Value.Add(FSubtrahend);
        }
      }
      return Value;
    case doSUB:
      // a - b is a + (-b): an unsigned b takes a sign first, or 10 - 5 would wrap around.
      Value.Assign(Children[0]->GetDataValue(), true);
      Value.Cast(NegatedBaseType(Value.DataType()));
      Negate(Value);
      return Value;
    case doMUL:
      Value.Assign(Children[0]->GetDataValue(), true);
      for (size_t i = 1; i < Children.size(); ++i)
        Arithmetic(Value, Children[i]->GetDataValue(), TWholeOp::Mul);
      return Value;
    case doDIV:
      Value.Assign(Children[0]->GetDataValue(), true);
      Value.Division(Children[1]->GetDataValue());
      return Value;
    case doABS: {
      TQorVariant& v = Children[0]->GetDataValue();
      Value.Assign(v, true);
      if (!v.IsNull()) {
        TQorVariant zero(bftSignedInt32);
        zero.SetAsInteger(0);
        if (v.Compare(zero, false, false, false) == cmprLower) Negate(Value);
      }
      return Value;
    }
    case doSQR: {
      TQorVariant& v = Children[0]->GetDataValue();
      Value.Assign(v, true);
      Arithmetic(Value, v, TWholeOp::Mul);
      return Value;
    }
    case doCEIL:
    case doFLOOR: {
      const double x = Children[0]->GetDataValue().AsDouble();
      SetInteger(Value, ToInt32(Operator == doCEIL ? std::ceil(x) : std::floor(x), Operator));
      return Value;
    }
    case doSIGN: {
      const double x = Children[0]->GetDataValue().AsDouble();
      SetInteger(Value, x < 0 ? -1 : (x > 0 ? 1 : 0));
      return Value;
    }
    case doRAND: {
      const int64_t n = Children[0]->GetDataValue().AsInt64();
      if (n <= 0 || n > INT32_MAX) Domain(doRAND);
      SetInteger(Value, static_cast<int32_t>(rtl::GetRandom().Random(static_cast<uint32_t>(n))));
      return Value;
    }
    case doROUND:
      Round();
      return Value;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doEXP:
    case doLOG:
    case doSIN:
    case doSQRT: {
      const double x = Children[0]->GetDataValue().AsDouble();
      double r = 0;
      switch (Operator) {
        case doACOS:
          if (!(x >= -1 && x <= 1)) Domain(Operator);
          r = std::acos(x);
          break;
        case doASIN:
          if (!(x >= -1 && x <= 1)) Domain(Operator);
          r = std::asin(x);
          break;
        case doATAN:
          r = std::atan(x);
          break;
        case doCOS:
          r = std::cos(x);
          break;
        case doSIN:
          r = std::sin(x);
          break;
        case doEXP:
          r = std::exp(x);
          break;
        case doLOG:
          if (!(x > 0)) Domain(Operator);
          r = std::log(x);
          break;
        default:
          if (!(x >= 0)) Domain(Operator);
          r = std::sqrt(x);
          break;
      }
      SetDouble(Value, Finite(r, Operator));
      return Value;
    }
    case doPOWER: {
      const double x = Children[0]->GetDataValue().AsDouble();
      const double y = Children[1]->GetDataValue().AsDouble();
      if (x == 0 && y < 0) Domain(doPOWER);
      SetDouble(Value, Finite(std::pow(x, y), doPOWER));
      return Value;
    }
    default:
      throw EQorException(30121, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

// ---- Text functions -------------------------------------------------------------------------

namespace {

bool IsBlank(char16_t c) {
  return c <= u' ';
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// count units of w from from, without the half of a character of two units (a surrogate pair)
// that either end would split off: the text keeps only whole characters.
std::u16string WholeCharacters(const std::u16string& w, size_t from, size_t count) {
  size_t end = count >= w.size() - std::min(from, w.size()) ? w.size() : from + count;
  if (from > 0 && from < end && IsHighSurrogate(w[from - 1]) && IsLowSurrogate(w[from])) ++from;
  if (end > from && end < w.size() && IsHighSurrogate(w[end - 1]) && IsLowSurrogate(w[end])) --end;
  return from < end ? w.substr(from, end - from) : std::u16string();
}

// The first argument as a text: a copy, a non-text converted to ANSI text.
void TextArgument(TQorVariant& out, TQorVariant& arg) {
  // A text of the size held already reuses the value's own block.
  if (arg.IsStringDataType() && !arg.IsNull() && arg.DataSize() > 0) {
    out.SetData(arg.pData(), arg.DataSize(), arg.DataType(), true);
    return;
  }
  out.Assign(arg, true);
  if (!out.IsStringDataType()) {
    // A wide memo's text is wide text: as 8-bit text it would lose what the code page lacks.
    const TQorBaseFieldType text = out.DataType() == bftWideClob ? bftWideVarchar : bftVarchar;
    if (out.IsNull())
      out.Clear(text);
    else
      out.Cast(text);
  }
}

}  // namespace

std::string TQorExprNodeStringFunction::Print() const {
  return PrintChildren(DataOperatorName(Operator));
}

TQorVariant& TQorExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT: {
      TextArgument(Value, Children[0]->GetDataValue());
      // Parts of the very text type the value has are gathered and joined to it once: added
      // one by one, the whole text was copied at every part.
      std::string ansi;
      std::u16string wide;
      bool gathered = false;
      const auto join = [&] {
        if (!gathered) return;
        if (Value.IsWideStringDataType())
          Value.SetAsWideString(Value.AsWideString() + wide);
        else
          Value.SetAsAnsiString(Value.AsAnsiString() + ansi);
        ansi.clear();
        wide.clear();
        gathered = false;
      };
      const auto add = [&](const TQorVariant& part) {
        const TQorBaseFieldType t = Value.DataType();
        const bool sameText =
            t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
        if (sameText && !Value.IsNull() && !part.IsNull() && part.DataType() == t) {
          if (Value.IsWideStringDataType())
            wide += part.AsWideString();
          else
            ansi += part.AsAnsiString();
          gathered = true;
          return;
        }
        join();
        Value.Add(part);
      };
      for (size_t i = 1; i < Children.size(); ++i) {
        TQorVariant& part = Children[i]->GetDataValue();
        if (part.IsNull() || part.IsStringDataType()) {
          add(part);
          continue;
        }
        // A part that is no text joins as its text: added to the null text of the parts before
        // it, a number would take its place and the next number would be added to it.
        TQorVariant text;
        TextArgument(text, part);
        add(text);
      }
      join();
      return Value;
    }
    case doUPPER:
    case doLOWER: {
      TextArgument(Value, Children[0]->GetDataValue());
      if (Value.IsNull()) return Value;
      if (Value.IsWideStringDataType()) {
        const std::u16string w = Value.AsWideString();
        Value.SetAsWideString(Operator == doUPPER ? WideStringUpperCase(w)
                                                  : WideStringLowerCase(w));
      } else {
        // ANSI text, mapped in place character by character (the mapping is one-to-one); a
        // character whose other case the code page lacks stays as it is.
        auto* bytes = const_cast<uint8_t*>(Value.pData());
        const int32_t n = Value.StrLen();
        for (int32_t i = 0; i < n; ++i) {
          const char32_t cp = rtl::Cp1252ToUnicode(bytes[i]);
          if (cp < 0x80) {
            if (Operator == doUPPER && cp >= 'a' && cp <= 'z')
              bytes[i] = static_cast<uint8_t>(cp - 32);
            if (Operator == doLOWER && cp >= 'A' && cp <= 'Z')
              bytes[i] = static_cast<uint8_t>(cp + 32);
            continue;
          }
          const std::u16string one(1, static_cast<char16_t>(cp));
          const std::u16string mapped =
              Operator == doUPPER ? WideStringUpperCase(one) : WideStringLowerCase(one);
          const int b = rtl::UnicodeToCp1252(mapped[0]);
          if (b > 0) bytes[i] = static_cast<uint8_t>(b);
        }
      }
      return Value;
    }
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      TextArgument(Value, Children[0]->GetDataValue());
      if (Value.IsNull()) return Value;
      const bool left = Operator != doRTRIM, right = Operator != doLTRIM;
      if (Value.IsWideStringDataType()) {
        std::u16string w = Value.AsWideString();
        size_t b = 0, e = w.size();
        while (left && b < e && IsBlank(w[b])) ++b;
        while (right && e > b && IsBlank(w[e - 1])) --e;
        Value.SetAsWideString(w.substr(b, e - b));
      } else {
        std::string s = Value.AsAnsiString();
        size_t b = 0, e = s.size();
        while (left && b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
        while (right && e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
        Value.SetAsAnsiString(s.substr(b, e - b));
      }
      return Value;
    }
    case doLENGTH: {
      TQorVariant& v = Children[0]->GetDataValue();
      int32_t n = 0;
      if (!v.IsNull()) {
        if (v.IsStringDataType()) {
          n = v.StrLen();
        } else {
          TQorVariant t;
          TextArgument(t, v);
          n = t.IsNull() ? 0 : t.StrLen();
        }
      }
      SetInteger(Value, n);
      return Value;
    }
    case doPOS: {
      TQorVariant sub, s;
      TextArgument(sub, Children[0]->GetDataValue());
      TextArgument(s, Children[1]->GetDataValue());
      int32_t pos = 0;
      if (sub.IsWideStringDataType() || s.IsWideStringDataType()) {
        const std::u16string a = sub.IsNull() ? std::u16string() : sub.AsWideString();
        const std::u16string b = s.IsNull() ? std::u16string() : s.AsWideString();
        const size_t at = a.empty() ? std::u16string::npos : b.find(a);
        if (at != std::u16string::npos) pos = static_cast<int32_t>(at) + 1;
      } else {
        const std::string a = sub.IsNull() ? std::string() : sub.AsAnsiString();
        const std::string b = s.IsNull() ? std::string() : s.AsAnsiString();
        const size_t at = a.empty() ? std::string::npos : b.find(a);
        if (at != std::string::npos) pos = static_cast<int32_t>(at) + 1;
      }
      SetInteger(Value, pos);
      return Value;
    }
    case doSUBSTRING: {
      const int32_t start = IntegerArgument(Children[1]->GetDataValue());
      int32_t length = 0;
      bool hasLength = Children.size() > 2;
      if (hasLength) length = IntegerArgument(Children[2]->GetDataValue());
      TextArgument(Value, Children[0]->GetDataValue());
      if (Value.IsNull()) return Value;
      const int64_t from = start < 1 ? 0 : static_cast<int64_t>(start) - 1;
      if (Value.IsWideStringDataType()) {
        const std::u16string w = Value.AsWideString();
        const int64_t count = hasLength ? length : static_cast<int64_t>(w.size());
        const std::u16string part =
            from >= static_cast<int64_t>(w.size()) || count < 1
                ? std::u16string()
                : WholeCharacters(w, static_cast<size_t>(from), static_cast<size_t>(count));
        if (part.empty())
          Value.Clear(Value.DataType());
        else
          Value.SetAsWideString(part);
      } else {
        const std::string s = Value.AsAnsiString();
        const int64_t count = hasLength ? length : static_cast<int64_t>(s.size());
        if (from >= static_cast<int64_t>(s.size()) || count < 1)
          Value.Clear(Value.DataType());
        else
          Value.SetAsAnsiString(s.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
      }
      return Value;
    }
    default:
      throw EQorException(30131, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

TQorAdvancedFieldType TQorExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return aftInteger;
    case doCONCAT:
      return TQorExprNode::GetDataType();
    default: {
      const TQorAdvancedFieldType t = Children[0]->GetDataType();
      if (t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid)
        return t;
      const TQorBaseFieldType b = AdvancedFieldTypeToBaseFieldType(t);
      if (b == bftWideClob) return aftWideString;
      // Any other argument is converted to text (UPPER(5) is the text '5').
      return aftString;
    }
  }
}

int32_t TQorExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      const TQorAdvancedFieldType t = GetDataType();
      for (auto& c : Children) {
        if (c->GetDataType() == t || dynamic_cast<TQorExprNodeCast*>(c.get()) != nullptr) continue;
        auto wrapper = std::make_unique<TQorExprNodeCast>(std::move(c), t, nullptr);
        wrapper->FWholeText = true;
        c = std::move(wrapper);
      }
      int64_t sum = 0;
      for (auto& c : Children) sum += c->GetDataSize();
      return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    }
    case doLENGTH:
    case doPOS:
      return 0;
    case doSUBSTRING: {
      const int32_t size = Children[0]->GetDataSize();
      if (size != 0 || !IsStringAdvancedFieldType(GetDataType())) return size;
      // A length that is no constant (a column, an expression of the row) is known only per
      // row: the size is that of a text without one.
      if (Children.size() > 2 && Children[2]->AsConst() != nullptr)
        return IntegerArgument(Children[2]->GetDataValue());
      return 4096;
    }
    default:
      // The argument's text (UPPER(mo) is as long as the memo's text, UPPER(5) as the number's).
      return TextSizeOf(*Children[0]).value_or(Children[0]->GetDataSize());
  }
}

// ---- CAST -----------------------------------------------------------------------------------

TQorExprNodeCast::TQorExprNodeCast(std::unique_ptr<TQorExprNode> node,
                                   TQorAdvancedFieldType castType,
                                   std::unique_ptr<TQorExprNode> castSizeNode)
    : TQorExprNode(doCAST), FCastType(castType), LCastSizeNode(nullptr) {
  AddChild(std::move(node));
  if (castSizeNode) LCastSizeNode = AddChild(std::move(castSizeNode));
}

std::string TQorExprNodeCast::Print() const {
  std::string s = "CAST(" + Children[0]->Print() + " AS " + AdvancedFieldTypeToSQLName(FCastType);
  if (LCastSizeNode != nullptr) s += "(" + LCastSizeNode->Print() + ")";
  return s + ")";
}

TQorVariant& TQorExprNodeCast::GetDataValue() {
  const TQorBaseFieldType target = AdvancedFieldTypeToBaseFieldType(FCastType);
  TQorVariant& v = Children[0]->GetDataValue();
  if (v.IsNull()) {
    Value.Clear(target);
    return Value;
  }
  Value.Assign(v, true);
  // A memo's value is its text, as a memo column's value is read.
  Value.Cast(target == bftClob ? bftVarchar : target == bftWideClob ? bftWideVarchar : target);
  if (Value.IsStringDataType() && !IsBLOBBaseFieldType(target)) {
    const int32_t size =
        LCastSizeNode != nullptr ? IntegerArgument(LCastSizeNode->GetDataValue()) : 4096;
    if (size >= 0 && !(FWholeText && LCastSizeNode == nullptr) && Value.StrLen() > size) {
      if (Value.IsWideStringDataType())
        Value.SetAsWideString(WholeCharacters(Value.AsWideString(), 0, static_cast<size_t>(size)));
      else
        Value.SetAsAnsiString(Value.AsAnsiString().substr(0, static_cast<size_t>(size)));
    }
  }
  return Value;
}

int32_t TQorExprNodeCast::GetDataSize() {
  if (LCastSizeNode != nullptr) return IntegerArgument(LCastSizeNode->GetDataValue());
  if (!IsStringAdvancedFieldType(FCastType)) return 0;
  const std::optional<int32_t> size = TextSizeOf(*Children[0]);
  if (!size)
    throw EQorException(30466, "Unsupported data type '%s'",
                        {AdvancedFieldTypeToSQLName(Children[0]->GetDataType())});
  return *size;
}

// ---- MIMETOBIN ------------------------------------------------------------------------------

TQorExprNodeBlob::TQorExprNodeBlob(std::unique_ptr<TQorExprNode> text) : TQorExprNode(doMIMETOBIN) {
  AddChild(std::move(text));
}

std::string TQorExprNodeBlob::Print() const {
  return PrintChildren("MIMETOBIN");
}

TQorVariant& TQorExprNodeBlob::GetDataValue() {
  TQorVariant& text = Children[0]->GetDataValue();
  Value.Clear(bftBlob);
  if (text.IsNull()) return Value;
  const std::string mime = text.AsAnsiString();
  const std::string bytes =
      TStringFormat_MIME64::Class().ToStr(mime.data(), static_cast<int>(mime.size()));
  if (!bytes.empty())
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

// ---- ROWNUM and LASTAUTOINC -----------------------------------------------------------------

TQorExprNodeSystem::TQorExprNodeSystem(TQorDataOperator op) : TQorExprNode(op) {}

TQorExprNodeSystem::TQorExprNodeSystem(TQorDataOperator op, const std::string& sessionName,
                                       const std::string& databaseName, std::string tableName,
                                       std::string columnName, bool inMemory)
    : TQorExprNode(op),
      FTableName(std::move(tableName)),
      FColumnName(std::move(columnName)),
      FInMemory(inMemory) {
  if (autoincOpener == nullptr)
    throw EQorException(err::ExprNoAutoincTables, msg::ExprNoAutoincTables);
  FTable = autoincOpener->Open(sessionName, databaseName, FTableName, FInMemory);
  if (!FTable || !FTable->FindColumn(FColumnName, FFieldType))
    throw EQorException(30337, "Field '%s' not found", {FColumnName});
}

TQorExprNodeSystem::~TQorExprNodeSystem() = default;

std::string TQorExprNodeSystem::Print() const {
  if (Operator == doLASTAUTOINC) return "LASTAUTOINC(" + FTableName + ", " + FColumnName + ")";
  return DataOperatorName(Operator);
}

TQorVariant& TQorExprNodeSystem::GetDataValue() {
  switch (Operator) {
    case doLASTAUTOINC: {
      const int64_t v = FTable->LastAutoincValue(FColumnName);
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(v);
      Value.Cast(AdvancedFieldTypeToBaseFieldType(FFieldType));
      return Value;
    }
    case doROWNUM:
      if (FRowNumValue == INT32_MAX) Range(doROWNUM);
      SetInteger(Value, ++FRowNumValue);
      return Value;
    default:
      throw EQorException(30338, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

TQorAdvancedFieldType TQorExprNodeSystem::GetDataType() {
  return Operator == doLASTAUTOINC ? FFieldType : aftInteger;
}

// ---- Clock functions and EXTRACT ------------------------------------------------------------

std::string TQorExprNodeDateFunction::Print() const {
  if (Operator == doEXTRACT) {
    static const char* const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    return std::string("EXTRACT(") + kFields[static_cast<int>(ExtractDateTimeField)] + " FROM " +
           Children[0]->Print() + ")";
  }
  if (Operator == doTODATE || Operator == doTOSTRING) {
    std::string s = PrintChildren(DataOperatorName(Operator));
    s.pop_back();
    return s + ", '" + FormatStr + "')";
  }
  return DataOperatorName(Operator);
}

TQorVariant& TQorExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(rtl::GetClock().Now());
      return Value;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsTDate(rtl::DateOf(rtl::GetClock().Now()));
      return Value;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsTTime(rtl::TimeOf(rtl::GetClock().Now()));
      return Value;
    case doEXTRACT: {
      TQorVariant& v = Children[0]->GetDataValue();
      Value.Clear(bftUnsignedInt16);
      if (v.IsNull()) return Value;
      int part = 0;
      switch (ExtractDateTimeField) {
        case TQorDateTimeExtractField::Year:
        case TQorDateTimeExtractField::Month:
        case TQorDateTimeExtractField::Day: {
          // A time has no date: its parts are 0, as those of a time stamp made of it (its
          // conversion to a date would take the milliseconds for a day number).
          const rtl::DateParts d =
              v.DataType() == bftTime ? rtl::DateParts{} : rtl::DecodeDate(v.AsTDate());
          part = ExtractDateTimeField == TQorDateTimeExtractField::Year    ? d.year
                 : ExtractDateTimeField == TQorDateTimeExtractField::Month ? d.month
                                                                           : d.day;
          break;
        }
        default: {
          // A date is the start of its day (its time conversion is no time of day).
          const rtl::TimeParts t =
              v.DataType() == bftDate ? rtl::TimeParts{} : rtl::DecodeTime(v.AsTTime());
          part = ExtractDateTimeField == TQorDateTimeExtractField::Hour     ? t.hour
                 : ExtractDateTimeField == TQorDateTimeExtractField::Minute ? t.min
                                                                            : t.sec;
          break;
        }
      }
      Value.SetAsWord(static_cast<uint16_t>(part));
      return Value;
    }
    case doTODATE:
    case doTOSTRING:
      return EvaluatePicture();
    default:
      throw EQorException(30130, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

TQorAdvancedFieldType TQorExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doTODATE:
      return PictureType();
    case doTOSTRING:
      return aftString;
    case doEXTRACT:
      return aftWord;
    default:
      throw EQorException(30287, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

int32_t TQorExprNodeDateFunction::GetDataSize() {
  return Operator == doTOSTRING ? PictureMaxSize() : 0;
}

}  // namespace qor

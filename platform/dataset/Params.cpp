/*
 * Keeps the typed values bound to an SQL text's parameters and turns the text's named markers into
 * '?'. ParseSQL scans the text once from left to right, copying it to the result and, when asked,
 * appending one parameter for each marker, so that in a list that started empty the parameters
 * stand in the order of the '?' signs. Values then come through TParam's setters, from a field, or
 * from another list by name, and Bound is set or copied with them. Each list holds TParam objects
 * of its own.
 */
#include "platform/dataset/Params.h"

#include <algorithm>

#include "platform/dataset/Component.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace db {

namespace {

// Null and other kinds without a case give ftUnknown, so a parameter whose first value is null can
// still take its type from a later one. LongWord goes to ftLargeint because a value such as
// 4000000000 does not fit a signed 32-bit integer.
TFieldType TypeOfValue(const rtl::Variant& v) {
  switch (v.Type()) {
    case rtl::VarType::Integer:
    case rtl::VarType::ShortInt:
    case rtl::VarType::Byte:
      return ftInteger;
    case rtl::VarType::Smallint:
      return ftSmallint;
    case rtl::VarType::Word:
      return ftWord;
    case rtl::VarType::LongWord:
    case rtl::VarType::Int64:
      return ftLargeint;
    case rtl::VarType::Double:
    case rtl::VarType::Single:
      return ftFloat;
    case rtl::VarType::Currency:
      return ftCurrency;
    case rtl::VarType::String:
      return ftString;
    case rtl::VarType::WideString:
      return ftWideString;
    case rtl::VarType::DateTime:
      return ftDateTime;
    case rtl::VarType::Boolean:
      return ftBoolean;
    default:
      return ftUnknown;
  }
}

// Every byte of a multibyte UTF-8 character is 0x80 or above, so accented names stay whole; the
// cast matters where char is signed. A dot is not included: ':a.b' is the marker a followed by the
// text '.b'.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// What may enclose a marker's name: ":"name"", ":'name'" and ":[name]".
bool IsNameQuote(char c) {
  return c == '"' || c == '\'' || c == '[';
}

}  // namespace

void TParam::SetValue(const rtl::Variant& value) {
  value_ = value;
  // A known type is kept: once an integer has made it ftInteger, a later string value leaves it
  // ftInteger.
  if (DataType == ftUnknown) DataType = TypeOfValue(value);
  Bound = true;
}

void TParam::Set(TFieldType type, rtl::Variant value) {
  DataType = type;
  value_ = std::move(value);
  Bound = true;
}

void TParam::AssignField(const TField& field) {
  Name = field.FieldName();
  AssignFieldValue(field, field.Value());
}

// Name, ParamType, Precision and NumericScale keep what they had; AssignField sets the name as
// well.
void TParam::AssignFieldValue(const TField& field, const rtl::Variant& value) {
  DataType = field.DataType();
  Size = field.Size();
  value_ = value;
  Bound = true;
}

void TParam::Assign(const TParam& other) {
  if (&other == this) return;
  Name = other.Name;
  DataType = other.DataType;
  ParamType = other.ParamType;
  Size = other.Size;
  Precision = other.Precision;
  NumericScale = other.NumericScale;
  Bound = other.Bound;
  value_ = other.value_;
}

TParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

// Growing the vector moves the owning pointers, not the parameters, so the returned reference
// stays good until that parameter is removed or the list is cleared or assigned over.
TParam& TParams::CreateParam(TFieldType type, std::string_view name, TParamType paramType) {
  items_.push_back(std::make_unique<TParam>(name, type, paramType));
  return *items_.back();
}

void TParams::RemoveParam(const TParam* param) {
  items_.erase(
      std::remove_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == param; }),
      items_.end());
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_)
    if (rtl::AnsiSameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt("Parameter '%s' not found", name);
  return *p;
}

// Every parameter of a matching name is written, so a marker repeated in the text gets the value
// at each of its positions. When other repeats a name, its last one wins.
void TParams::AssignValues(const TParams& other) {
  for (const auto& src : other.items_)
    for (const auto& dst : items_)
      if (rtl::AnsiSameText(dst->Name, src->Name)) dst->Assign(*src);
}

void TParams::Assign(const TParams& other) {
  // Without this check, clearing the list would destroy the source before it is copied.
  if (&other == this) return;
  items_.clear();
  for (const auto& p : other.items_) {
    auto copy = std::make_unique<TParam>();
    copy->Assign(*p);
    items_.push_back(std::move(copy));
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam& a = Items(i);
    const TParam& b = other.Items(i);
    // Names are compared with their case here, unlike in FindParam, and Size, Precision and
    // NumericScale do not count.
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType ||
        a.Bound != b.Bound || !(a.Value() == b.Value()))
      return false;
  }
  return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  // As the engine's lexer reads it, a quote character opens quoted text only where no token is
  // open: one right after a name's letters ("O'Neil") is one of the name's characters. A blank,
  // quoted text, a comment and the characters that end a token leave none open.
  bool tokenOpen = false;
  while (i < n) {
    const char c = sql[i];
    if ((c == '\'' || c == '"' || c == '`' || c == '[') && !tokenOpen) {
      // Quoted text runs to its closing quote; a doubled quote inside stands for one, and in
      // a back-quoted name a backslash takes the next character as it is.
      const char closing = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (c == '`' && sql[j] == '\\' && j + 1 < n) {
          j += 2;
        } else if (sql[j] != closing) {
          ++j;
        } else if (j + 1 < n && sql[j + 1] == closing) {
          j += 2;
        } else {
          break;
        }
      }
      // Without a closing quote the quoted text runs to the end. In 'it''s :y' the doubled quote
      // is stepped over and the whole is copied unchanged, so :y makes no parameter.
      const size_t stop = j < n ? j + 1 : n;
      out.append(sql.substr(i, stop - i));
      i = stop;
      tokenOpen = false;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t end = sql.find_first_of("\r\n", i);
      if (end == std::string_view::npos) end = n;
      out.append(sql.substr(i, end - i));
      i = end;
      tokenOpen = false;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? n : end + 2;
      out.append(sql.substr(i, stop - i));
      i = stop;
      tokenOpen = false;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      out.push_back(':');
      i += 2;
      tokenOpen = true;
    } else if (c == ':' && i + 1 < n && (IsNameChar(sql[i + 1]) || IsNameQuote(sql[i + 1]))) {
      std::string name;
      size_t j = i + 1;
      if (IsNameQuote(sql[j])) {
        // Read as the engine reads it: a doubled closing character stands for one.
        const char closing = sql[j] == '[' ? ']' : sql[j];
        bool closed = false;
        for (++j; j < n; ++j) {
          if (sql[j] != closing) {
            name.push_back(sql[j]);
          } else if (j + 1 < n && sql[j + 1] == closing) {
            name.push_back(closing);
            ++j;
          } else {
            closed = true;
            break;
          }
        }
        if (!closed) {
          // An unterminated quoted name is no marker: the rest is text.
          out.append(sql.substr(i));
          break;
        }
        ++j;
      } else {
        while (j < n && IsNameChar(sql[j])) ++j;
        name = std::string(sql.substr(i + 1, j - i - 1));
      }
      if (doCreate) CreateParam(ftUnknown, name, TParamType::ptInput);
      // The marker's '?' is a token the engine keeps open.
      out.push_back('?');
      i = j;
      tokenOpen = true;
    } else {
      out.push_back(c);
      ++i;
      // In O'Neil the O leaves a token open, so the quote is copied as an ordinary character and a
      // marker further on is still found; after '=' or a blank the same quote would start quoted
      // text.
      tokenOpen = c != ' ' && c != '\t' && c != '\r' && c != '\n' &&
                  std::string_view(";()-+*/=|<>.,").find(c) == std::string_view::npos;
    }
  }
  return out;
}

}  // namespace db

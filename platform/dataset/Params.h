// Parameters of an SQL text: the values a query binds to its ":name" markers, and ParseSQL,
// which finds the markers and replaces each by "?".
//
// Not thread-safe. A TParams owns its parameters.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/FieldType.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

namespace db {

class TField;

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  TParam(std::string_view name, TFieldType type, TParamType paramType)
      : Name(name), DataType(type), ParamType(paramType) {}

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = TParamType::ptUnknown;
  int Size = 0;
  int Precision = 0;
  int NumericScale = 0;
  // Set by every value assignment, cleared by nothing but Bound = false.
  bool Bound = false;

  const rtl::Variant& Value() const { return value_; }
  // Takes the value; the type stays as it is (ftUnknown takes the value's kind).
  void SetValue(const rtl::Variant& value);
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  void Clear() { value_ = rtl::Variant::Null(); }

  // Each setter also sets DataType to its kind.
  std::string AsString() const { return IsNull() ? std::string() : value_.AsString(); }
  void SetAsString(const std::string& value) { Set(ftString, rtl::Variant(value)); }
  int AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  void SetAsInteger(int value) { Set(ftInteger, rtl::Variant(value)); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
  void SetAsLargeInt(int64_t value) {
    Set(ftLargeint, rtl::Variant(static_cast<long long>(value)));
  }
  double AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
  void SetAsFloat(double value) { Set(ftFloat, rtl::Variant(value)); }
  rtl::Currency AsCurrency() const { return IsNull() ? rtl::Currency() : value_.AsCurrency(); }
  void SetAsCurrency(rtl::Currency value) { Set(ftCurrency, rtl::Variant(value)); }
  bool AsBoolean() const { return !IsNull() && value_.AsBoolean(); }
  void SetAsBoolean(bool value) { Set(ftBoolean, rtl::Variant(value)); }
  rtl::TDateTime AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }
  void SetAsDateTime(rtl::TDateTime value) { Set(ftDateTime, rtl::Variant::FromDateTime(value)); }
  void SetAsDate(rtl::TDateTime value) { Set(ftDate, rtl::Variant::FromDateTime(value)); }
  void SetAsTime(rtl::TDateTime value) { Set(ftTime, rtl::Variant::FromDateTime(value)); }

  // Takes the field's type, name and value (Null for a null field).
  void AssignField(const TField& field);
  // Takes the field's type and the given value.
  void AssignFieldValue(const TField& field, const rtl::Variant& value);
  // Copies name, types, sizes, value and Bound.
  void Assign(const TParam& other);

 private:
  void Set(TFieldType type, rtl::Variant value);
  rtl::Variant value_;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& Items(int index) const;  // "List index out of bounds (%d)"
  TParam& operator[](int index) const { return Items(index); }
  TParam& CreateParam(TFieldType type, std::string_view name, TParamType paramType);
  void Clear() { items_.clear(); }
  void RemoveParam(const TParam* param);
  // Ignoring case; the first of that name.
  TParam* FindParam(std::string_view name) const;
  // "Parameter '%s' not found" (EDatabaseError).
  TParam& ParamByName(std::string_view name) const;
  // Each parameter of other whose name this list has is copied onto it.
  void AssignValues(const TParams& other);
  void Assign(const TParams& other);
  bool IsEqual(const TParams& other) const;

  // The text with every parameter marker replaced by "?"; with doCreate a parameter is added
  // per marker (repeated names each get one, as markers are bound by position). A marker is a
  // ':' followed by a name: letters, digits and '_', or any text in double quotes, single quotes
  // or brackets (the closing character doubled standing for one), as the engine reads markers.
  // It is not one inside quoted text ('...', "...", `...` with its backslash escapes, [...]),
  // inside a comment (-- to the end of the line, /* ... */), or when the ':' is doubled: "::"
  // stands for one ':' in the result.
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace db

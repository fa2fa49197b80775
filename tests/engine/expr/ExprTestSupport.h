// A small table on the cursor double for the expression tests: columns Name (string 20), Qtde
// (integer), Price (double), Born (date), Flag (boolean), Note (string 20), one record buffer
// the expressions are bound to, and helpers to parse and evaluate texts.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/QorException.h"
#include "engine/expr/SqlExpression.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Text.h"
#include "tests/support/engine/TableDoubles.h"

namespace exprtest {

using namespace qor;

// A value as the tests compare it: NULL, TRUE/FALSE, 'text' (UTF-8), numbers in C form, dates
// as DATE(yyyy-mm-dd).
inline std::string Show(const TQorVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsStringDataType())
    return "'" +
           (v.IsWideStringDataType() ? locale::Utf16ToUtf8(v.AsWideString())
                                     : rtl::Cp1252ToUtf8(v.AsAnsiString())) +
           "'";
  switch (v.DataType()) {
    case bftLogical:
      return v.AsBoolean() ? "TRUE" : "FALSE";
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
      return std::string(buf, r.ptr);
    }
    case bftDate: {
      const auto d = rtl::DecodeDate(v.AsTDate());
      char buf[32];
      std::snprintf(buf, sizeof buf, "DATE(%04d-%02d-%02d)", d.year, d.month, d.day);
      return buf;
    }
    case bftDateTime: {
      rtl::DateParts d;
      rtl::TimeParts t;
      rtl::DecodeDateTime(v.AsTDateTime(), d, t);
      char buf[48];
      std::snprintf(buf, sizeof buf, "TS(%04d-%02d-%02d %02d:%02d:%02d)", d.year, d.month, d.day,
                    t.hour, t.min, t.sec);
      return buf;
    }
    case bftTime: {
      const auto t = rtl::DecodeTime(v.AsTTime());
      char buf[32];
      std::snprintf(buf, sizeof buf, "TIME(%02d:%02d:%02d)", t.hour, t.min, t.sec);
      return buf;
    }
    case bftBlob: {
      std::string s = "BLOB(";
      for (int32_t i = 0; i < v.DataSize(); ++i) s += std::to_string(v.pData()[i]) + " ";
      return s + ")";
    }
    default:
      return std::to_string(v.AsInt64());
  }
}

// The native code of what f raises, 0 when it raises nothing.
template <typename F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

class TTable {
 public:
  TTable()
      : table({{"Name", aftString, 20},
               {"Qtde", aftInteger, 0},
               {"Price", aftDouble, 0},
               {"Born", aftDate, 0},
               {"Flag", aftBoolean, 0},
               {"Note", aftString, 20}}),
        cursor(&table) {
    cursor.InternalInitFieldDefs();
    buffer = cursor.AllocateRecordBuffer();
    cursor.CurrentRecordBuffer = buffer;
    Clear();
  }
  ~TTable() { cursor.FreeRecordBuffer(buffer); }

  // Every field null.
  void Clear() {
    for (int32_t f = 0; f < table.Fields.Count(); ++f) SetBitValue(true, f, buffer);
  }
  void Set(int32_t field, const void* value, size_t size) {
    const TQorFieldDef& d = table.Fields.GetDef(field);
    std::memset(buffer + d.MemoryOffset, 0, static_cast<size_t>(d.MemoryDataSize));
    if (value == nullptr) {
      SetBitValue(true, field, buffer);
      return;
    }
    SetBitValue(false, field, buffer);
    std::memcpy(buffer + d.MemoryOffset, value, size);
  }
  // Name or Note as UTF-8 (stored in Windows-1252); nullopt for null.
  void SetText(int32_t field, const std::optional<std::string>& s) {
    if (!s || s->empty()) return Set(field, nullptr, 0);
    const std::string b = rtl::Utf8ToCp1252(*s);
    Set(field, b.c_str(), b.size() + 1);
  }
  void SetInt(int32_t field, std::optional<int32_t> v) {
    if (!v) return Set(field, nullptr, 0);
    Set(field, &*v, sizeof(int32_t));
  }
  void SetDouble(int32_t field, std::optional<double> v) {
    if (!v) return Set(field, nullptr, 0);
    Set(field, &*v, sizeof(double));
  }
  void SetDate(int32_t field, int year, int month, int day) {
    const int32_t d = TDateTimeToQorDate(rtl::EncodeDate(year, month, day));
    Set(field, &d, sizeof d);
  }
  void SetFlag(std::optional<bool> v) {
    if (!v) return Set(4, nullptr, 0);
    const int16_t b = *v ? 1 : 0;
    Set(4, &b, sizeof b);
  }

  tabletest::TRecordTable table;
  tabletest::TFakeCursor cursor;
  uint8_t* buffer = nullptr;
};

// A value expression over the cursor, evaluated once.
inline std::string EvalValue(const std::string& text, TQorCursor* cursor = nullptr,
                             const TQorSQLParams* params = nullptr) {
  TQorLexer lexer(text, params, params == nullptr);
  if (!lexer.GetNextCommand()) return "<no command>";
  TQorSQLExpression expr;
  expr.ParseForValueExpression(nullptr, lexer);
  TToken rest;
  if (lexer.GetCurrentToken(rest)) return "<left: " + rest.Text + ">";
  if (expr.Root() == nullptr) return "<none>";
  if (cursor != nullptr) expr.AssignCursor(cursor, nullptr, nullptr);
  return Show(expr.GetValue(true));
}

// A condition as a filter over the cursor: its value with three-valued logic.
inline std::string EvalCondition(const std::string& text, TQorCursor* cursor = nullptr,
                                 bool caseInsensitive = false, bool partialKey = false) {
  TQorSQLExpression e;
  e.ParseForFilter(cursor, text, caseInsensitive, partialKey);
  return Show(e.GetValue(true));
}

}  // namespace exprtest

// Hostile SQL texts through the lexer and the expression parser. The first byte chooses:
//   0: the lexer alone;
//   1: a filter on a record of a small table, evaluated;
//   2: a column default (whether it is an expression, and its value);
//   3: a value expression, its type and size asked, evaluated.
// Only EQorException may come out, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/QorException.h"
#include "engine/expr/SqlExpression.h"
#include "tests/support/engine/TableDoubles.h"

namespace {

using namespace qor;

struct TTable {
  TTable()
      : table({{"Name", aftString, 20}, {"Qtde", aftInteger, 0}, {"Price", aftDouble, 0}}),
        cursor(&table) {
    cursor.InternalInitFieldDefs();
    buffer = cursor.AllocateRecordBuffer();
    cursor.CurrentRecordBuffer = buffer;
    const TQorFieldDefs& f = table.Fields;
    SetBitValue(false, 0, buffer);
    std::memcpy(buffer + f.GetDef(0).MemoryOffset, "Ana", 4);
    SetBitValue(false, 1, buffer);
    const int32_t q = 12;
    std::memcpy(buffer + f.GetDef(1).MemoryOffset, &q, sizeof q);
    SetBitValue(true, 2, buffer);
  }
  ~TTable() { cursor.FreeRecordBuffer(buffer); }
  tabletest::TRecordTable table;
  tabletest::TFakeCursor cursor;
  uint8_t* buffer = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static TTable t;
  try {
    switch (data[0] % 4) {
      case 0: {
        TQorLexer lexer(text, nullptr, false);
        TToken tok;
        while (lexer.GetNextCommand())
          while (lexer.GetCurrentToken(tok)) lexer.GetNextToken(tok);
        break;
      }
      case 1: {
        TQorSQLExpression e;
        e.ParseForFilter(&t.cursor, text, (data[0] & 4) != 0, (data[0] & 8) != 0);
        e.GetValue(true);
        e.GetResult();
        break;
      }
      case 2: {
        TQorVariant v(bftVarchar);
        v.SetAsAnsiString(text);
        if (IsDefaultValueExpression(v)) {
          TQorSQLExpression e;
          if (e.ParseForDefaultValueExpression(text)) e.GetValue(true);
        }
        break;
      }
      default: {
        TQorLexer lexer(text, nullptr, true);
        if (!lexer.GetNextCommand()) break;
        TQorSQLExpression e;
        e.ParseForValueExpression(nullptr, lexer);
        if (e.Root() == nullptr) break;
        e.AssignCursor(&t.cursor, nullptr, nullptr);
        try {
          e.GetDataType();
          e.GetDataSize();
        } catch (const EQorException&) {
        }
        e.GetValue(true);
        break;
      }
    }
  } catch (const EQorException&) {
  }
  return 0;
}

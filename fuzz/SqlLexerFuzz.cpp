// Hostile SQL texts and date pictures. The first byte chooses:
//   0: the rest lexed without parameters; every token lies inside the text's lines and the
//      cursor walks every command to its end and back;
//   1: the rest lexed with three parameters, ":" and "?" markers bound from them;
//   2: a date picture and a text (split at the first line feed): the text read by the picture,
//      and a date-time made of the text's first bytes written by it, within its stated size.
// Only EQorException may escape the lexer; the pictures may also raise the class library's
// conversion error. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/QorException.h"
#include "engine/expr/DateFormater.h"
#include "engine/expr/SqlLexer.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace {

using namespace qor;

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(TQorLexer& lexer) {
  std::int32_t lines = 1;
  for (char c : lexer.SQL()) lines += c == '\n';
  TToken token;
  while (lexer.GetNextCommand()) {
    const TSQLCommand& command = lexer.Commands(lexer.CurrentCommandNo());
    Check(command.NumTokens() > 0);
    for (const TToken& t : command.Tokens) {
      Check(t.LineNum >= 1 && t.LineNum <= lines && t.ColumnNum >= 1);
      Check(t.TokenType != tktNone);
      Check((t.TokenType == tktParameter) == (t.ParamValue != nullptr));
    }
    std::int32_t count = 0;
    if (lexer.GetCurrentToken(token)) ++count;
    while (lexer.GetNextToken(token)) ++count;
    Check(count == command.NumTokens());
    Check(!lexer.GetCurrentToken(token) && token.TokenType == tktNone);
    Check(lexer.SetCurrentTokenNo(0, token) == (command.NumTokens() > 0));
    lexer.GetNextSpecifiedToken(token, {tktReservedWord, tktParameter});
  }
}

void Lex(std::string_view text, bool withParams) {
  TQorSQLParams params;
  if (withParams) {
    params.AddCreated().Name = "a";
    params.Items(0).SetAsAnsiString("x");
    params.AddCreated().Name = "B";
    params.AddCreated().Name = "c d";
    params.Items(2).SetAsDouble(1.5);
  }
  try {
    TQorLexer lexer(text, withParams ? &params : nullptr, !withParams);
    Walk(lexer);
    lexer.Test(false, true);
  } catch (const EQorException&) {
  }
}

void Pictures(std::string_view data) {
  const std::size_t cut = data.find('\n');
  const std::string_view picture = data.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? "" : data.substr(cut + 1);
  const TDateFormater formater(picture);
  formater.GetDataType();
  formater.DebugGetTotenList();
  try {
    formater.ToDate(text);
  } catch (const EQorException&) {
  } catch (const rtl::EConvertError&) {
  }
  double dt = 0;
  std::memcpy(&dt, text.data(), std::min(sizeof dt, text.size()));
  try {
    const std::string written = formater.ToString(dt);
    Check(static_cast<std::int64_t>(rtl::Utf8Length(written)) <= formater.GetStringMaxSize() ||
          !rtl::IsValidUtf8(picture));
  } catch (const EQorException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Lex(rest, false);
      break;
    case 1:
      Lex(rest, true);
      break;
    default:
      Pictures(rest);
      break;
  }
  return 0;
}

// libFuzzer target of the text a query runs: SQL given to SetSQL with line feeds for line breaks
// runs as the same tokens as the text itself (a line feed inside a quoted value or name is kept
// as written, one outside any becomes the lines' CR LF, which ends a comment as it did). Texts
// with carriage returns are left out: a lone one ends a line of the list, not of the lexer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/expr/SqlLexer.h"
#include "engine/sql/Query.h"

namespace {

struct TLexed {
  bool ok = false;
  std::vector<std::vector<std::pair<int, std::string>>> commands;
};

TLexed Lex(const std::string& text) {
  TLexed out;
  try {
    qor::TQorLexer lexer(text, nullptr, true);
    while (lexer.GetNextCommand()) {
      out.commands.emplace_back();
      qor::TToken tok;
      while (lexer.GetCurrentToken(tok)) {
        out.commands.back().emplace_back(static_cast<int>(tok.TokenType), tok.Text);
        lexer.GetNextToken(tok);
      }
    }
    out.ok = true;
  } catch (const qor::EQorException&) {
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos) return 0;
  qor::TQorQuery query;
  query.ParamCheck = false;
  query.SetSQL(text);
  const std::string run = query.Text();
  const TLexed a = Lex(text);
  const TLexed b = Lex(run);
  if (a.ok != b.ok || a.commands != b.commands) {
    std::fprintf(stderr, "broken: the text runs as other tokens than written\n");
    std::abort();
  }
  return 0;
}

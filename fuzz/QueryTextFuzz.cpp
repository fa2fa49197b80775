// libFuzzer target of the text a query runs: SQL given to SetSQL with line feeds for line breaks
// runs as the same tokens as the text itself (a line feed inside a quoted value or name is kept
// as written, one outside any becomes the lines' CR LF, which ends a comment as it did). Texts
// with carriage returns are left out: a lone one ends a line of the list, not of the lexer. Parsed
// for parameters, it holds the same quoted values.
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

// The texts of the quoted values, in order.
std::vector<std::string> Quoted(const TLexed& lexed) {
  std::vector<std::string> out;
  for (const auto& command : lexed.commands)
    for (const auto& [type, text] : command)
      if (type == static_cast<int>(qor::tktQuotedString)) out.push_back(text);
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
  // Parsed for parameters, the markers become '?' but the quoted values stay as written. Left
  // out: "::", which stands for one colon; markers of quoted names (:"a b"), whose '?' a quote
  // right after it would join; and back-quoted names, whose "\`" the parameter parser reads as
  // an escaped back quote where the lexer ends the name.
  if (text.find("::") == std::string::npos && text.find(":'") == std::string::npos &&
      text.find(":\"") == std::string::npos && text.find(":[") == std::string::npos &&
      text.find('`') == std::string::npos) {
    qor::TQorQuery withParams;
    withParams.SetSQL(text);
    const TLexed c = Lex(withParams.Text());
    if (a.ok && c.ok && Quoted(a) != Quoted(c)) {
      std::fprintf(stderr, "broken: parameters were found inside quoted values\n");
      std::abort();
    }
  }
  return 0;
}

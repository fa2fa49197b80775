// The SQL lexer: turns the text of a script into commands, each a list of tokens, before any
// statement or expression is parsed; parsers read tokens only through its cursor operations.
// Also the list of parameter values a query hands to the SQL layer.
//
// Text is UTF-8; a token's column counts characters (code points), lines and columns from 1.
// Parameter values are copied into the tokens while the script is lexed, so a script sees the
// values of the moment it was lexed.
//
// Threads: one lexer or parameter list is used by one thread at a time.
// Errors: tokenizing raises EQorException from the constructor (30059 to 30062, 30358); the
// lexer is not made then. The cursor operations never raise and never read outside the tokens:
// with no current command they find no token.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/QorVariant.h"
#include "engine/expr/ReservedWords.h"

namespace qor {

// Token kinds; the ordinals are those the parsers' kind sets are written with.
enum TTokenType : std::uint8_t {
  tktNone,             // what the cursor operations give when there is no token
  tktString,           // an unquoted word, an operator or other symbol, a backquoted name
  tktQuotedString,     // text in single or double quotes
  tktBracketedString,  // text in square brackets
  tktInt,              // a number without decimal point or exponent
  tktFloat,            // a number with a decimal point or an exponent
  tktReservedWord,     // an unquoted word of the reserved-word table
  tktParameter,        // :name, :"name", :'name', :[name] or ?
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,  // "." (a dot followed by digits is a number)
};

// The enumerator's name ("tktQuotedString"); "" for a value outside the kinds.
std::string_view TokenTypeName(TTokenType type);

// A set of token kinds, for the parsers to say which kinds may come next.
class TTokenTypes {
 public:
  constexpr TTokenTypes() = default;
  constexpr TTokenTypes(std::initializer_list<TTokenType> types) {
    for (TTokenType t : types) bits_ |= Bit(t);
  }
  constexpr bool Contains(TTokenType type) const { return (bits_ & Bit(type)) != 0; }
  constexpr TTokenTypes& operator+=(TTokenType type) {
    bits_ |= Bit(type);
    return *this;
  }

 private:
  static constexpr std::uint16_t Bit(TTokenType type) {
    return type <= tktDot ? static_cast<std::uint16_t>(1u << type) : 0;
  }
  std::uint16_t bits_ = 0;
};

// One token, copied in and out of the lexer. Copies share the parameter value, which lives as
// long as any copy does.
struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;  // rwNone unless the token is a particular reserved word
  // Without quotes; for a parameter its name ("Param1", "Param2", ... for the ? markers).
  std::string Text;
  // A parameter's value, copied from the list when lexed; null for other tokens.
  std::shared_ptr<const TQorVariant> ParamValue;
  // The parameter was never given a value (TQorSQLParam::Undefined); it reads as null.
  bool ParamUndefined = false;
  // Where the token's first character (a quoted token's opening quote) stands, from 1.
  std::int32_t LineNum = 0;
  std::int32_t ColumnNum = 0;
};

// One command of the script and the parsers' position in it.
struct TSQLCommand {
  std::vector<TToken> Tokens;
  std::int32_t CurrentTokenNo = 0;
  std::int32_t NumTokens() const { return static_cast<std::int32_t>(Tokens.size()); }
};

// One parameter value with its name.
class TQorSQLParam : public TQorVariant {
 public:
  TQorSQLParam() : TQorVariant(bftUnknown) {}
  std::string Name;
  // Never given a value, as against set to null: it reads as a null everywhere, but a value to
  // be stored that is this parameter alone has none (INSERT raises 30356). Only while the value
  // is null.
  bool Undefined = false;
};

// The parameter values of a query, in the order the query added them; owns them.
class TQorSQLParams {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // The item at index; rtl::EListError "List index out of bounds (n)" outside the list.
  TQorSQLParam& Items(std::int32_t index) const;
  // Frees the item at index and puts value in its place; EListError outside the list.
  void SetItems(std::int32_t index, std::unique_ptr<TQorSQLParam> value);
  // Appends a new item without name and of unknown type, for the caller to fill.
  TQorSQLParam& AddCreated();
  void Clear() { items_.clear(); }
  // The first item whose name equals name ignoring ASCII letter case, or null.
  TQorSQLParam* GetParamByName(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TQorSQLParam>> items_;
};

class TQorLexer {
 public:
  // Lexes the whole script. sqlParams (may be null; not owned, read only here) gives the values
  // of :name and ? markers; with noParams set, ":" and "?" make no parameters.
  TQorLexer(std::string_view sqlScript, const TQorSQLParams* sqlParams, bool noParams);

  const std::string& SQL() const { return sql_; }
  std::int32_t NumCommands() const { return static_cast<std::int32_t>(commands_.size()); }
  // The command being parsed; -1 before the first GetNextCommand.
  std::int32_t CurrentCommandNo() const { return currentCommandNo_; }
  // A command by number; EListError outside the commands.
  const TSQLCommand& Commands(std::int32_t index) const;

  // Makes the next command current; true while there is one.
  bool GetNextCommand();
  // Copies the current token; at the end (or without a current command) sets the kind to
  // tktNone and gives false.
  bool GetCurrentToken(TToken& token) const;
  // Copies the token after the current one without moving; at the end sets the kind to tktNone,
  // empties the text, leaves the line and column as they were (so that an error about a missing
  // token points at the last token read) and gives false.
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then one step forward whether or not a token was there.
  bool GetNextToken(TToken& token);
  // The position in the current command (0 without a current command).
  std::int32_t GetCurrentTokenNo() const;
  // Moves to a position remembered earlier and gives GetCurrentToken.
  bool SetCurrentTokenNo(std::int32_t tokenNo, TToken& token);
  // Moves to a position; true when a token stands there.
  bool SetCurrentTokenNo(std::int32_t tokenNo);
  // Moves forward to the next token of one of the kinds (true) or to the end (false).
  bool GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes);

  // Building a token list by hand: AddCommand appends an empty command and makes it current;
  // AddToken appends a copy of token to it and makes that token current (40701 without a
  // command).
  void AddCommand();
  void AddToken(const TToken& token);

  // A diagnostic listing of the commands and tokens; showDetails adds each token's kind,
  // reserved word, line and column. generate is not used.
  std::string Test(bool generate, bool showDetails) const;

 private:
  TSQLCommand* Current();
  const TSQLCommand* Current() const;

  std::string sql_;
  std::vector<TSQLCommand> commands_;
  std::int32_t currentCommandNo_ = -1;
};

// True when the token is a reserved word and either that word or, for rwNone, any word.
bool IsReservedWord(const TToken& token, TReservedWord word);

}  // namespace qor

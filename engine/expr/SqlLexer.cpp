/*
 * Cuts a script into commands and tokens in one pass when the lexer is constructed, then serves
 * those tokens through a cursor. The tokenizer looks at one character at a time: it starts a
 * token, lets it grow while it is open, and on closing it decides its final kind (number, reserved
 * word or bound parameter). It writes straight into the lexer's command list, where the last token
 * of the last command is the one being built. Afterwards the cursor operations only move a
 * position inside the current command, which has to be selected with GetNextCommand or AddCommand
 * before any token can be found.
 */
#include "engine/expr/SqlLexer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/core/QorErrors.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// One below the largest 32-bit value: lines, columns and token positions stop here, so adding 1 to
// any of them cannot overflow.
constexpr std::int32_t kMaxPosition = std::numeric_limits<std::int32_t>::max() - 1;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsWhitespace(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == ' ';
}

// A byte that starts a character (not a UTF-8 continuation byte): columns count these.
bool StartsCharacter(char c) {
  // The two bytes of é are C3 and A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so é
  // takes one column.
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One pass over the script, as the lexer's constructor runs it.
class TTokenizer {
 public:
  // Keeps only a view, a pointer and a reference, so the text, the parameters and the command list
  // must outlive the pass.
  TTokenizer(std::string_view sql, const TQorSQLParams* params, bool noParams,
             std::vector<TSQLCommand>& commands)
      : sql_(sql), params_(params), noParams_(noParams), commands_(commands) {}

  // Quoted tokens are consumed whole inside StartToken, so a ";" or "--" between quotes never
  // reaches the tests in this loop.
  void Run() {
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      // Only open words take this shortcut. In an open number a letter must still be checked, and
      // after an open dot a digit changes the token's kind.
      if (tokenOpen_ && IsWordCharacter(c) && OpenToken().TokenType == tktString) {
        TakeWordRest();
        continue;
      }
      const char n = Next();
      if (c == ';') {
        // The semicolon itself becomes no token. Text without tokens between two semicolons adds
        // no command, because StartToken is what creates one.
        EndCommand();
        Advance();
        continue;
      }
      // Comments are tested before delimiters, since "-", "/" and "*" would otherwise start tokens
      // of their own.
      if (c == '-' && n == '-') {
        FinishToken();
        while (pos_ < sql_.size() && sql_[pos_] != '\n') Advance();
        if (pos_ < sql_.size()) Advance();  // the line feed: next line, column 1
        continue;
      }
      if (c == '/' && n == '*') {
        FinishToken();
        Advance();
        Advance();
        while (pos_ < sql_.size() && !(sql_[pos_] == '*' && Next() == '/')) Advance();
        if (pos_ < sql_.size()) {
          Advance();
          Advance();
        }
        continue;
      }
      const bool whitespace = IsWhitespace(c);
      const bool delimiter = IsDelimiter(c, whitespace);
      // Closing comes before StartToken, which pushes a new token and so changes what OpenToken
      // refers to.
      if (tokenOpen_ && (whitespace || delimiter)) FinishToken();
      if (delimiter) {
        StartToken(c, n);
        continue;
      }
      if (tokenOpen_ && !whitespace) {
        TToken& token = OpenToken();
        // "12a" raises here, while "1.5" and "1e5" pass. A sign gets this far only right after an
        // E; elsewhere IsDelimiter has already split it off, as in 1+2.
        if (token.TokenType == tktInt && !IsDigit(c) && c != '.' && c != 'E' && c != 'e' &&
            c != '+' && c != '-') {
          throw EQorException(err::LexerInvalidNumericSymbol, msg::InvalidNumericSymbol,
                              {CharacterAt(pos_), line_, column_});
        }
        // In ".5" the dot was opened as tktDot and the 5 turns it into a number; FinishToken then
        // finds the dot in the text and makes it tktFloat.
        if (token.TokenType == tktDot && IsDigit(c)) token.TokenType = tktInt;
        token.Text += c;
      }
      Advance();
    }
    EndCommand();
  }

 private:
  // The whole character starting at pos (all its bytes when it is one of several).
  std::string CharacterAt(std::size_t pos) const {
    // Takes the following continuation bytes, four bytes at most in all, so the error message
    // shows a whole character and not a fragment of one.
    std::size_t end = pos + 1;
    while (end < sql_.size() && end - pos < 4 && !StartsCharacter(sql_[end])) ++end;
    return std::string(sql_.substr(pos, end - pos));
  }

  // Gives a blank past the end of the text, so a final "-" or "/" is not mistaken for the start of
  // a comment.
  char Next() const { return pos_ + 1 < sql_.size() ? sql_[pos_ + 1] : ' '; }

  // An ASCII letter, digit or underscore: inside a word (an open tktString token) none of them
  // ends the token or starts anything, each is one column.
  static bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }

  // The run of word characters from the position, appended to the open word at once, as the
  // character loop would one at a time.
  void TakeWordRest() {
    std::size_t end = pos_;
    while (end < sql_.size() && IsWordCharacter(sql_[end])) ++end;
    const std::size_t count = end - pos_;
    OpenToken().Text.append(sql_.data() + pos_, count);
    // Word characters are one byte and one column each and hold no line feed, so the byte count
    // can be added directly; the sum is made in 64 bits before it is capped.
    column_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(kMaxPosition, std::int64_t{column_} + std::int64_t(count)));
    // Keeps the record of the last character consumed correct, as Advance would have left it.
    previous_ = sql_[end - 1];
    pos_ = end;
  }

  // Moves past the character at the position, counting lines and columns.
  void Advance() {
    const char c = sql_[pos_];
    if (c == '\n') {
      if (line_ < kMaxPosition) ++line_;
      column_ = 1;
    } else if (c != '\r' && StartsCharacter(c)) {
      if (column_ < kMaxPosition) ++column_;
    }
    previous_ = c;
    ++pos_;
  }

  // Valid only once StartToken has pushed a token. The reference may dangle after the next push,
  // so take it again then.
  TToken& OpenToken() { return commands_.back().Tokens.back(); }

  bool IsNumber(TTokenType type) const { return type == tktInt || type == tktFloat; }

  // Tells whether c begins a new token, ending the open one if there is one. With no token open,
  // every character but a blank does.
  bool IsDelimiter(char c, bool whitespace) {
    if (!tokenOpen_) return !whitespace;
    switch (c) {
      case '>':
      case '<':
      case '=':
      case '(':
      case ')':
      case ',':
      case '/':
      case '*':
      case ':':
      case '?':
      case '|':
        return true;
      default:
        break;
    }
    const TTokenType open = OpenToken().TokenType;
    // After a number the dot is a decimal point: 1.5 stays one token, while t.x becomes three.
    if (c == '.' && !IsNumber(open)) return true;
    // Any blank after a dot only ends it: a tab or line break starts no token of its own.
    if (open == tktDot && !IsDigit(c) && !whitespace) return true;
    if (open == tktString && (c == '+' || c == '-')) return true;
    // The sign belongs to the number only directly after its exponent letter: 1e-3 is one token,
    // 1-3 is three.
    if (IsNumber(open) && (c == '+' || c == '-') && UpperAscii(previous_) != 'E') return true;
    return false;
  }

  // Expects c at the position, not yet passed, and n as the character after it. On return the
  // token is finished, or still open for Run to extend.
  void StartToken(char c, char n) {
    if (!commandOpen_) {
      commands_.emplace_back();
      // Room for the tokens the rest of the text could hold at one in four characters (a few
      // dozen at most), so that a short statement's list grows once instead of at every
      // doubling.
      commands_.back().Tokens.reserve(std::min<std::size_t>(64, (sql_.size() - pos_) / 4 + 4));
      commandOpen_ = true;
      depth_ = 0;
    }
    TToken token;
    token.Text = std::string(1, c);
    token.LineNum = line_;
    token.ColumnNum = column_;
    commands_.back().Tokens.push_back(std::move(token));
    tokenOpen_ = true;
    TToken& open = OpenToken();

    // A colon directly before ", ' or [ starts a parameter whose name is quoted, so the colon and
    // the name are read together.
    if (c == '\'' || c == '"' || c == '`' || c == '[' ||
        (c == ':' && (n == '"' || n == '\'' || n == '['))) {
      ReadQuoted(open, c, n);
      return;
    }
    switch (c) {
      case '(':
        open.TokenType = tktLeftParenthesis;
        ++depth_;
        leftLine_ = line_, leftColumn_ = column_;
        break;
      case ')':
        open.TokenType = tktRightParenthesis;
        --depth_;
        rightLine_ = line_, rightColumn_ = column_;
        break;
      case '.':
        open.TokenType = tktDot;
        break;
      case ',':
        open.TokenType = tktComma;
        break;
      default:
        // Operators and other symbols share tktString with words; parsers tell them apart by their
        // text.
        open.TokenType = IsDigit(c) ? tktInt : tktString;
        break;
    }
    Advance();
    // Symbols that are complete are closed at once, so the next character cannot join them. Words,
    // numbers, dots, ":" and "?" stay open and grow in Run.
    switch (c) {
      case '(':
      case ')':
      case ',':
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        FinishToken();
        break;
      case '|':
        TakeIf(open, n == '|');
        FinishToken();
        break;
      case '<':
        // Makes "<=" and "<>" single tokens; "<" before anything else stands alone.
        TakeIf(open, n == '=' || n == '>');
        FinishToken();
        break;
      case '>':
        TakeIf(open, n == '=');
        FinishToken();
        break;
      default:
        break;
    }
  }

  // Appends the character at the position to the token and moves past it when take is set.
  void TakeIf(TToken& token, bool take) {
    // The caller has matched n, the character now at the position, against a symbol, so the
    // position is inside the text whenever take is set.
    if (!take) return;
    token.Text += sql_[pos_];
    Advance();
  }

  // Reads a quoted token whole, from its opening character c (n after it).
  void ReadQuoted(TToken& token, char c, char n) {
    char quote = c;
    token.Text.clear();
    if (c == ':') {
      token.Text = ":";
      quote = n;
      Advance();
    }
    // A colon name becomes tktString, like an unquoted one, because FinishToken binds parameters
    // only from that kind.
    token.TokenType = (c == ':' || quote == '`') ? tktString
                      : quote == '['             ? tktBracketedString
                                                 : tktQuotedString;
    const char closing = quote == '[' ? ']' : quote;
    quoteLine_ = token.LineNum;
    quoteColumn_ = token.ColumnNum;
    Advance();  // the opening quote
    bool closed = false;
    while (pos_ < sql_.size()) {
      char ch = sql_[pos_];
      if (quote == '`' && ch == '\\' && pos_ + 1 < sql_.size()) {
        Advance();  // the backslash is dropped
        ch = sql_[pos_];
        if (ch != '`') {
          token.Text += ch;
          Advance();
          continue;
        }
      }
      if (ch == closing) {
        // A doubled closing character stands for one: 'it''s' gives it's, and [a]]b] gives a]b.
        if (Next() == closing && pos_ + 1 < sql_.size()) {
          token.Text += ch;
          Advance();
          Advance();
          continue;
        }
        Advance();
        closed = true;
        break;
      }
      token.Text += ch;
      Advance();
    }
    if (!closed) {
      // The loop has reached the end of the text, so the next step is Run's last EndCommand, which
      // raises with the position of the opening quote.
      unterminated_ = true;
      tokenOpen_ = false;  // never finished: the command's end raises
      return;
    }
    FinishToken();
    // FinishToken looks backquoted names up in the reserved-word table too; clearing the word
    // keeps a check for a particular keyword from matching such a name.
    if (closing == ']' || closing == '`') {
      TToken& last = commands_.back().Tokens.back();
      last.ReservedWord = rwNone;
    }
  }

  // Does nothing when no token is open, so callers need not check first. Quoted and bracketed
  // text, commas, parentheses and dots keep the kind they were given.
  void FinishToken() {
    if (!tokenOpen_) return;
    tokenOpen_ = false;
    TToken& token = OpenToken();
    if (token.TokenType == tktInt && token.Text.find_first_of(".Ee") != std::string::npos) {
      token.TokenType = tktFloat;
      return;
    }
    if (token.TokenType != tktString) return;
    // With noParams set, ":x" and "?" skip binding and stay ordinary text tokens.
    if (!noParams_ && !token.Text.empty() && (token.Text[0] == ':' || token.Text[0] == '?')) {
      BindParameter(token);
      return;
    }
    const int word = FindReservedWord(token.Text);
    if (word >= 0) {
      token.TokenType = tktReservedWord;
      token.ReservedWord = static_cast<TReservedWord>(word);
    }
  }

  void BindParameter(TToken& token) {
    const TQorSQLParam* value = nullptr;
    if (token.Text[0] == ':') {
      token.Text.erase(0, 1);
      if (params_ != nullptr) value = params_->GetParamByName(token.Text);
    } else if (params_ != nullptr) {
      // A marker past the list has no value: it is named like the others, so that the error
      // says which marker lacks one.
      if (markerCount_ < params_->Count()) value = &params_->Items(markerCount_);
      // The count runs on through the whole script: in "?; ?" the second marker is Param2 and
      // takes the second item of the list.
      ++markerCount_;
      token.Text = "Param" + std::to_string(markerCount_);
    }
    if (value == nullptr) {
      // A ? without a list has no name to give.
      const bool unnamed = params_ == nullptr && token.Text[0] == '?';
      throw EQorException(err::LexerParameterNotFound, msg::ParameterValueNotFound,
                          {unnamed ? std::string() : token.Text});
    }
    auto copy = std::make_shared<TQorVariant>();
    copy->Assign(*value, true);
    token.ParamValue = std::move(copy);
    // The mark counts only while the value is null, so an item flagged Undefined that does hold a
    // value is passed on as defined.
    token.ParamUndefined = value->Undefined && value->IsNull();
    token.TokenType = tktParameter;
  }

  void EndCommand() {
    FinishToken();
    commandOpen_ = false;
    // The balance is checked before the quote, so ('abc reports the missing parenthesis, at the
    // last "(" read, and not the unterminated text.
    if (depth_ > 0) {
      throw EQorException(err::LexerMissingRightParenthesis, msg::MissingRightParenthesis,
                          {leftLine_, leftColumn_});
    }
    if (depth_ < 0) {
      throw EQorException(err::LexerUnexpectedRightParenthesis, msg::UnexpectedRightParenthesis,
                          {rightLine_, rightColumn_});
    }
    previous_ = ' ';
    if (unterminated_) {
      throw EQorException(err::LexerUnterminatedString, msg::UnterminatedString,
                          {quoteLine_, quoteColumn_});
    }
  }

  std::string_view sql_;
  const TQorSQLParams* params_;
  bool noParams_;
  std::vector<TSQLCommand>& commands_;

  std::size_t pos_ = 0;
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
  // Set while the last token can still grow; FinishToken clears it.
  bool tokenOpen_ = false;
  bool commandOpen_ = false;
  std::int64_t depth_ = 0;
  std::int32_t leftLine_ = 0, leftColumn_ = 0;
  std::int32_t rightLine_ = 0, rightColumn_ = 0;
  std::int32_t quoteLine_ = 0, quoteColumn_ = 0;
  bool unterminated_ = false;
  // The last character consumed, needed to see whether a sign follows an exponent letter.
  char previous_ = ' ';
  std::int32_t markerCount_ = 0;
};

}  // namespace

std::string_view TokenTypeName(TTokenType type) {
  static constexpr std::string_view kNames[] = {
      "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
      "tktFloat", "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
      "tktComma", "tktDot"};
  // The names stand in the order of the enumerators, and tktDot must remain the last kind for this
  // bound to hold.
  return type <= tktDot ? kNames[type] : std::string_view();
}

TQorSQLParam& TQorSQLParams::Items(std::int32_t index) const {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<std::size_t>(index)];
}

void TQorSQLParams::SetItems(std::int32_t index, std::unique_ptr<TQorSQLParam> value) {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  // The old item is destroyed here, so pointers and references to it from Items or GetParamByName
  // become invalid.
  items_[static_cast<std::size_t>(index)] = std::move(value);
}

// Each item has its own allocation, so the returned reference stays valid while the list grows.
TQorSQLParam& TQorSQLParams::AddCreated() {
  items_.push_back(std::make_unique<TQorSQLParam>());
  return *items_.back();
}

TQorSQLParam* TQorSQLParams::GetParamByName(std::string_view name) const {
  for (const auto& item : items_) {
    // Empty slots are skipped, and of two items with the same name the earlier one wins.
    if (item && rtl::SameText(item->Name, name)) return item.get();
  }
  return nullptr;
}

TQorLexer::TQorLexer(std::string_view sqlScript, const TQorSQLParams* sqlParams, bool noParams)
    : sql_(sqlScript) {
  // Lexes the lexer's own copy of the script, so the caller's text need not outlive the
  // constructor.
  TTokenizer(sql_, sqlParams, noParams, commands_).Run();
  currentCommandNo_ = -1;
  for (TSQLCommand& command : commands_) command.CurrentTokenNo = 0;
}

const TSQLCommand& TQorLexer::Commands(std::int32_t index) const {
  if (index < 0 || index >= NumCommands()) rtl::ThrowListIndexError(index);
  return commands_[static_cast<std::size_t>(index)];
}

TSQLCommand* TQorLexer::Current() {
  if (currentCommandNo_ < 0 || currentCommandNo_ >= NumCommands()) return nullptr;
  return &commands_[static_cast<std::size_t>(currentCommandNo_)];
}

const TSQLCommand* TQorLexer::Current() const {
  if (currentCommandNo_ < 0 || currentCommandNo_ >= NumCommands()) return nullptr;
  return &commands_[static_cast<std::size_t>(currentCommandNo_)];
}

bool TQorLexer::GetNextCommand() {
  // Stops one past the last command. From there Current gives null, and further calls keep
  // returning false.
  if (currentCommandNo_ < NumCommands()) ++currentCommandNo_;
  return currentCommandNo_ < NumCommands();
}

namespace {

// The token at index of the command, or null outside its tokens.
const TToken* TokenAt(const TSQLCommand* command, std::int64_t index) {
  // The index is 64 bits wide so that a position plus one cannot wrap; callers pass -1 when there
  // is no command.
  if (command == nullptr || index < 0 || index >= command->NumTokens()) return nullptr;
  return &command->Tokens[static_cast<std::size_t>(index)];
}

}  // namespace

bool TQorLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* command = Current();
  const TToken* found = TokenAt(command, command ? command->CurrentTokenNo : -1);
  if (found == nullptr) {
    // Only the kind is reset; text, value and position keep what the caller's token held before.
    token.TokenType = tktNone;
    return false;
  }
  token = *found;
  return true;
}

bool TQorLexer::LookNextToken(TToken& token) const {
  const TSQLCommand* command = Current();
  const TToken* found =
      TokenAt(command, command ? static_cast<std::int64_t>(command->CurrentTokenNo) + 1 : -1);
  if (found == nullptr) {
    token.TokenType = tktNone;
    token.ReservedWord = rwNone;
    token.Text.clear();
    token.ParamValue.reset();
    return false;
  }
  token = *found;
  return true;
}

bool TQorLexer::GetNextToken(TToken& token) {
  const bool found = LookNextToken(token);
  // Steps past the end too: with three tokens and position 2 it returns false and leaves position
  // 3, where GetCurrentToken finds nothing either.
  if (TSQLCommand* command = Current();
      command != nullptr && command->CurrentTokenNo < kMaxPosition)
    ++command->CurrentTokenNo;
  return found;
}

std::int32_t TQorLexer::GetCurrentTokenNo() const {
  const TSQLCommand* command = Current();
  return command ? command->CurrentTokenNo : 0;
}

bool TQorLexer::SetCurrentTokenNo(std::int32_t tokenNo, TToken& token) {
  SetCurrentTokenNo(tokenNo);
  return GetCurrentToken(token);
}

bool TQorLexer::SetCurrentTokenNo(std::int32_t tokenNo) {
  TSQLCommand* command = Current();
  if (command == nullptr) return false;
  // Position -1 stands before the first token, so that GetNextToken then gives token 0. A position
  // past the last token is kept as given, and the result is false.
  command->CurrentTokenNo = tokenNo < -1 ? -1 : (tokenNo > kMaxPosition ? kMaxPosition : tokenNo);
  return TokenAt(command, command->CurrentTokenNo) != nullptr;
}

// The search begins after the current token, so a current token of a wanted kind is not found
// again.
bool TQorLexer::GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes) {
  while (GetNextToken(token)) {
    if (tokenTypes.Contains(token.TokenType)) return true;
  }
  return false;
}

void TQorLexer::AddCommand() {
  commands_.emplace_back();
  currentCommandNo_ = NumCommands() - 1;
}

void TQorLexer::AddToken(const TToken& token) {
  TSQLCommand* command = Current();
  if (command == nullptr) throw EQorException(err::LexerNoCommand, msg::LexerNoCommand);
  command->Tokens.push_back(token);
  // The added token becomes current, so GetNextToken finds nothing after it until the position is
  // moved back.
  command->CurrentTokenNo = command->NumTokens() - 1;
}

std::string TQorLexer::Test(bool /*generate*/, bool showDetails) const {
  std::string out = "Number of commands: " + std::to_string(NumCommands());
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    out += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
    for (const TToken& token : commands_[i].Tokens) {
      out += token.Text;
      out += "\r\n";
      if (!showDetails) continue;
      out += "Type = ";
      out += TokenTypeName(token.TokenType);
      out += "\r\nReservedWord = ";
      out += token.ReservedWord == rwNone ? std::string_view("None")
                                          : ReservedWordText(token.ReservedWord);
      out += "\r\nLine = " + std::to_string(token.LineNum) + "\r\n";
      out += "Column = " + std::to_string(token.ColumnNum) + "\r\n\r\n";
    }
  }
  return out;
}

bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (token.ReservedWord == word || word == rwNone);
}

}  // namespace qor

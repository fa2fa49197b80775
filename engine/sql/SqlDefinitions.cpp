/*
 * Turns the text of table, index and transaction statements into calls on the table and database
 * components. Parsing and execution are separate steps: Parse fills the statement's fields from
 * the tokens, and ExecSQL reads those fields, sets up a table component for the one statement and
 * asks it for the work. The parsing helpers share the member Token and hand over through it: a
 * helper starts on the token its caller stopped at and leaves the one after its own part, except
 * ReadInteger, which stays on the number. CREATE TABLE and ALTER TABLE collect columns and indexes
 * through the same element list, and flags beside each column value record what the statement
 * really said. ALTER TABLE changes columns by reading the structure, editing a copy and
 * restructuring the table. The transaction statements work on the query's own database component
 * instead.
 */
#include "engine/sql/SqlDefinitions.h"

#include <algorithm>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/dataset/CopyFieldData.h"
#include "platform/dataset/Fields.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The kinds of token that can begin an element or stand for a column or index name. Reserved words
// are among them, so PRIMARY, UNIQUE and INDEX have to be tested before a token is taken as a
// name.
const TTokenTypes kElementStart{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// As kElementStart, with parameters added. It serves for the new name of a renamed table and for
// the name of a compression algorithm.
const TTokenTypes kObjectNames{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                               tktParameter};

// The arguments follow the order of the placeholders: this text takes the expected word, the word
// found, line and column; the others with a '%s' take the word found, line and column;
// kEndExpected takes line and column alone. A call that changes from one text to another must
// change its argument list too.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpected = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kEndExpected = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kEndOfCommandExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";
constexpr const char* kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kCloseOrComma =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kOpenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexKeywordExpected =
    "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexNameExpected =
    "index name expected, but '%s' found at line %d, column %d";
constexpr const char* kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d";
constexpr const char* kBlank = "Blank SQL command";

// The text of a failure, for the statement's own wrapping message.
std::string MessageOf(const std::exception& e) {
  // The library's exception carries its own message text, which is preferred; what() serves for
  // the rest, such as a std::bad_alloc.
  if (const auto* r = dynamic_cast<const rtl::Exception*>(&e)) return r->Message();
  return e.what();
}

// A quoted text as the default expression that gives it back: between double quotes, each
// double quote in it doubled so that the text cannot end the literal early.
std::u16string QuotedDefault(const std::string& text) {
  // For example a"b becomes "a""b", and an empty text becomes "". Going byte by byte is enough for
  // UTF-8, since the byte of a double quote does not occur inside a longer character.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return locale::Utf8ToUtf16(quoted);
}

// The words a column default keeps as words instead of having them computed when the statement is
// parsed. Case does not matter, so now and NOW are the same.
bool IsDateKeyword(const std::string& text) {
  static const char* const words[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE",
                                      "SYSDATE"};
  return std::any_of(std::begin(words), std::end(words),
                     [&](const char* w) { return rtl::AnsiSameText(text, w); });
}

// The types written with a length, as in a name followed by (20). The first test is a range, so it
// depends on the order of the enumeration: a type inserted between aftChar and aftWideString would
// also demand a length.
bool NeedsSize(TQorAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftBytes || t == aftVarBytes;
}

// Also a range test on the enumeration's order; ParseColumnType uses it to decide whether a "("
// after the type opens autoincrement options.
bool IsAutoinc(TQorAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}

// Names are compared without regard to case. A name other than these three gives acaNone and
// raises no error.
TQorCompressionAlgorithm AlgorithmByName(const std::string& name) {
  if (rtl::AnsiSameText(name, "ZLIB")) return acaZLIB;
  if (rtl::AnsiSameText(name, "BZIP")) return acaBZIP;
  if (rtl::AnsiSameText(name, "PPM")) return acaPPM;
  return acaNone;
}

// Gives "a,b" for the names a and b with ',', and an empty text for an empty list, which is how an
// index without descending or case-insensitive columns is described.
std::string JoinWith(const std::vector<std::string>& names, char separator) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

// An index names its columns in one text, separated by ',' or ';' and each trimmed: a column
// whose name holds a separator would be read as other columns ("[a,b]" as a and b), so it is
// refused rather than indexed in their place.
void CheckIndexColumnName(const std::string& name) {
  // Both users of this check, AddIndexEntries and the execution of CREATE INDEX, call it before
  // the names are joined, as the separators could not be told from the name's own characters
  // afterwards.
  if (name.find_first_of(",;") != std::string::npos)
    throw EQorException(err::IndexFieldMissing,
                        "Cannot index field '%s': an index cannot name a field whose name holds "
                        "',' or ';'",
                        {name});
}

// The query's session name, empty without a query.
std::string SessionOf(const TQorDataSet* query) {
  return query != nullptr ? query->SessionName() : std::string();
}

}  // namespace

// ---- TSQLFieldDef ---------------------------------------------------------------------------

void TSQLFieldDef::ApplyTo(TQorAdvFieldDef& def) const {
  // Copies the parts whose flag is set and leaves the others as they are. On a new definition the
  // component's defaults remain; on an existing one, as with MODIFY, whatever the statement did
  // not mention survives. The name has no flag and is overwritten each time, so a caller that must
  // keep the old spelling has to put it back.
  def.Name = FieldName;
  if (newFieldType) def.DataType = FieldType;
  // ParseColumnType sets newLength for each column, with 0 for a type that takes no length, so
  // changing a CHAR column to a number does not leave the old size behind.
  if (newLength) def.Size = Length;
  if (newRequired) def.Required = Required;
  if (newAutoincIncrement) def.AutoincIncrement = AutoincIncrement;
  // The value given with INITIALVALUE or STARTVALUE is held as the last value in the statement's
  // definition and becomes the table's initial value here.
  if (newAutoincLastValue) def.AutoincInitialValue = AutoincLastValue;
  if (newAutoincMinValue) def.AutoincMinValue = AutoincMinValue;
  if (newAutoincMaxValue) def.AutoincMaxValue = AutoincMaxValue;
  if (newAutoincCycled) def.AutoincCycled = AutoincCycled;
  if (newBlobBlockSize) def.BLOBBlockSize = BlobBlockSize;
  if (newBlobCompressionAlgorithm) def.BLOBCompressionAlgorithm = BlobCompressionAlgorithm;
  if (newBlobCompressionMode) def.BLOBCompressionMode = BlobCompressionMode;
  if (newDefaultValue) def.DefaultValue.Assign(DefaultValue, true);
  if (newMinValue) def.MinValue.Assign(MinValue, true);
  if (newMaxValue) def.MaxValue.Assign(MaxValue, true);
}

// ---- parsing shared by the table statements -----------------------------------------------------

void TQorDDLTableManipulation::CheckCommandEnd(int32_t endCode) {
  // Asks the lexer, not Token, whether something is left, so the caller must have moved past its
  // last token first. The end code also picks the wording: 20260 says that the end was expected,
  // other codes name the unexpected token.
  TToken rest;
  if (!LLex->GetCurrentToken(rest)) return;
  throw EQorException(endCode, endCode == 20260 ? kEndOfCommandExpected : kUnexpected,
                      {rest.Text, rest.LineNum, rest.ColumnNum});
}

// Reads the integer after the current token and leaves Token on it. That lets a caller which
// refuses the value report the number's own place, and it obliges the caller to move on
// afterwards. The range is that of int64_t; a number outside it raises 30291, and something that
// is no integer raises 30292.
int64_t TQorDDLTableManipulation::ReadInteger(int32_t endCode) {
  // The place is saved before moving on, so that a command that ends here is reported at the last
  // token it had.
  const int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (!NextToken()) throw EQorException(endCode, kEndExpected, {line, column});
  bool negative = false;
  // A sign may arrive as a token of its own or as part of the number, and both are handled. When
  // both are present they combine: a separate - before the token -5 gives 5, while + before -5
  // gives -5.
  if (Token.TokenType == tktString && (Token.Text == "-" || Token.Text == "+")) {
    negative = Token.Text == "-";
    const int32_t l = Token.LineNum, c = Token.ColumnNum;
    if (!NextToken()) throw EQorException(endCode, kEndExpected, {l, c});
  }
  std::string digits = Token.Text;
  if (Token.TokenType == tktInt && !digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = negative != (digits[0] == '-');
    digits.erase(0, 1);
  }
  // The digits are checked one by one as well as the token's kind, because the loop below turns
  // each character into a number by subtracting '0'.
  if (Token.TokenType != tktInt || digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    RaiseAtToken(30292, kIntegerExpected);
  // Accumulated as a negative number, which reaches one further than a positive one.
  int64_t value = 0;
  for (char ch : digits) {
    const int d = ch - '0';
    // Tests before multiplying, since signed overflow is undefined in C++. With value at
    // -922337203685477580, a next digit 8 gives the limit -922337203685477580 and passes, ending
    // exactly at INT64_MIN; a 9 gives the limit -922337203685477579, which value is below, so the
    // number is refused.
    if (value < (INT64_MIN + d) / 10) RaiseAtToken(30291, kIntegerExpected);
    value = value * 10 - d;
  }
  if (!negative) {
    // The digits 9223372036854775808 fit with a minus sign but have no positive counterpart in
    // int64_t, so without the sign they are refused before the negation could overflow.
    if (value == INT64_MIN) RaiseAtToken(30291, kIntegerExpected);
    value = -value;
  }
  return value;
}

// Reads "( element, element ... )" with Token on the "(", and leaves Token after the ")". Columns
// go to SQLFieldDefs and indexes to IndexEntries. An element is required after the "(" and after
// each comma, so an empty list and a trailing comma both raise 30227.
void TQorDDLTableManipulation::ParseElementList() {
  if (Token.TokenType != tktLeftParenthesis)
    throw EQorException(30226, kTokenExpected,
                        {std::string("("), Token.TokenType == tktNone ? std::string() : Token.Text,
                         Token.LineNum, Token.ColumnNum});
  for (;;) {
    ExpectNextToken(kElementStart, 30227, kFieldNameExpected);
    // These words open an index over columns of the table; another name opens a column. For
    // example PRIMARY KEY pk (a, b DESC) becomes an entry with Primary set, the name pk and the
    // fields a and b, the second descending.
    if (TokenIs(rwPRIMARY) || TokenIs(rwUNIQUE) || TokenIs(rwINDEX)) {
      TSQLIndexEntry entry;
      if (TokenIs(rwPRIMARY)) {
        entry.Primary = true;
        // The kind of token is left open here because KEY, an index name or the "(" may follow. It
        // is tested further down, where a token that is neither "(" nor a possible name raises
        // 30269.
        ExpectNextToken({}, 30269, kIndexNameExpected);
        if (TokenIs(rwKEY)) ExpectNextToken({}, 30269, kIndexNameExpected);
      } else {
        if (TokenIs(rwUNIQUE)) {
          entry.Unique = true;
          ExpectNextToken({tktReservedWord}, 30267, kIndexKeywordExpected);
          if (!TokenIs(rwINDEX)) RaiseAtToken(30268, kIndexKeywordExpected);
        }
        ExpectNextToken({}, 30269, kIndexNameExpected);
      }
      // The index name is optional. Left out, it stays empty and AddIndexEntries builds one from
      // the columns.
      if (Token.TokenType != tktLeftParenthesis) {
        if (!TokenOf(kElementStart)) RaiseAtToken(30269, kIndexNameExpected);
        entry.IndexName = TokenText();
        ExpectNextToken({tktLeftParenthesis}, 30273, kOpenExpected);
      }
      ParseIndexColumns(entry);
      IndexEntries.push_back(std::move(entry));
    } else {
      ParseColumn();
    }
    if (Token.TokenType == tktComma) continue;
    if (Token.TokenType == tktRightParenthesis) {
      // Having no next token is fine here, so the result is not tested: the statement's Parse
      // checks what follows the list.
      NextToken();
      return;
    }
    // At the end the token keeps the last one's place.
    if (Token.TokenType == tktNone)
      throw EQorException(30333, kEndExpected, {Token.LineNum, Token.ColumnNum});
    RaiseAtToken(30229, kCloseOrComma);
  }
}

// Reads the column list of one index into entry and leaves Token after the ")". At least one
// column is required, as a name must follow the "(" and each comma.
void TQorDDLTableManipulation::ParseIndexColumns(TSQLIndexEntry& entry) {
  // The current token is the "(".
  for (;;) {
    const int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (!NextToken()) throw EQorException(30333, kEndExpected, {line, column});
    if (!TokenOf(kElementStart)) RaiseAtToken(30274, kFieldNameExpected);
    TSQLIndexField field;
    field.FieldName = TokenText();
    for (;;) {
      const int32_t l = Token.LineNum, c = Token.ColumnNum;
      if (!NextToken()) throw EQorException(30333, kEndExpected, {l, c});
      // The words may come in either order and be repeated, the last of each pair counting: a DESC
      // NOCASE ASC gives an ascending, case-insensitive column. The first token that is none of
      // them ends the loop and must be ',' or ')'.
      if (TokenIs(rwASC)) {
        field.desc = false;
      } else if (TokenIs(rwDESC)) {
        field.desc = true;
      } else if (TokenIs(rwCASE)) {
        field.nocase = false;
      } else if (TokenIs(rwNOCASE)) {
        field.nocase = true;
      } else {
        break;
      }
    }
    entry.IndexFields.push_back(std::move(field));
    if (Token.TokenType == tktComma) continue;
    if (Token.TokenType == tktRightParenthesis) {
      NextToken();
      return;
    }
    RaiseAtToken(30229, kCloseOrComma);
  }
}

// Reads one column: an optional IF NOT EXISTS, the name, the type, then options in whatever order
// they come. It stops on the ',' or ')' without consuming it, because ParseElementList decides by
// that token whether to go on. The definition is added to the list first and filled in place.
void TQorDDLTableManipulation::ParseColumn() {
  TSQLFieldDef& def = SQLFieldDefs.AddCreated();
  if (TokenIs(rwIF)) {
    auto expectWord = [&](TReservedWord word, int32_t code, const char* text) {
      // At the end of the command Token has the kind tktNone, and the message then shows an empty
      // text as the word found.
      if (!NextToken() || !TokenIs(word))
        throw EQorException(
            code, kTokenExpected,
            {std::string(text), Token.TokenType == tktNone ? std::string() : Token.Text,
             Token.LineNum, Token.ColumnNum});
    };
    expectWord(rwNOT, 30488, "NOT");
    expectWord(rwEXISTS, 30489, "EXISTS");
    ExpectNextToken(kElementStart, 30227, kFieldNameExpected);
    // Read by ALTER TABLE ADD, which then passes over a column the table already has instead of
    // raising 30351.
    def.CreateIfNotExists = true;
  }
  def.FieldName = TokenText();
  ParseColumnType(def);

  bool defaultSeen = false;
  for (;;) {
    // The end of the command also returns normally; ParseElementList turns it into the error
    // 30333.
    if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis ||
        Token.TokenType == tktNone)
      return;
    if (TokenIs(rwNULL)) {
      // A plain NULL is recorded as a stated choice, not as the absence of one, so MODIFY can lift
      // a NOT NULL the column has.
      def.newRequired = true;
      def.Required = false;
      NextToken();
    } else if (TokenIs(rwNOT)) {
      const int32_t line = Token.LineNum, column = Token.ColumnNum;
      if (!NextToken()) throw EQorException(30237, kEndExpected, {line, column});
      if (!TokenIs(rwNULL))
        RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      def.newRequired = true;
      def.Required = true;
      NextToken();
    } else if (TokenIs(rwBLOBBLOCKSIZE)) {
      const int64_t n = ReadInteger(30292);
      // The size is kept in 32 bits, so the test has to come before the cast. Token is still on
      // the number, so the error points at it.
      if (n <= 0 || n > INT32_MAX) RaiseAtToken(30291, kIntegerExpected);
      def.newBlobBlockSize = true;
      def.BlobBlockSize = static_cast<int32_t>(n);
      NextToken();
    } else if (TokenIs(rwBLOBCOMPRESSIONMODE)) {
      const int64_t n = ReadInteger(30292);
      // The modes 0 to 9 are accepted; the test before the cast also keeps a larger number from
      // being cut down to one that looks valid, as 256 would become 0 in eight bits.
      if (n < 0 || n > 9) RaiseAtToken(30291, kIntegerExpected);
      def.newBlobCompressionMode = true;
      def.BlobCompressionMode = static_cast<uint8_t>(n);
      NextToken();
    } else if (TokenIs(rwBLOBCOMPRESSIONALGORITHM)) {
      ExpectNextToken(kObjectNames, 30229, kCloseOrComma);
      def.newBlobCompressionAlgorithm = true;
      def.BlobCompressionAlgorithm = AlgorithmByName(TokenText());
      NextToken();
    } else if (TokenIs(rwDEFAULT)) {
      // ParseDefault moves Token past the value itself, so no NextToken follows here as it does
      // after the options read with ReadInteger.
      ParseDefault(def, defaultSeen);
    } else if (TokenIs(rwMINVALUE) || TokenIs(rwMAXVALUE)) {
      // Which word was read is noted first, since ReadInteger replaces Token.
      const bool min = TokenIs(rwMINVALUE);
      const int64_t n = ReadInteger(30300);
      (min ? def.newMinValue : def.newMaxValue) = true;
      (min ? def.MinValue : def.MaxValue).SetAsInt64(n);
      NextToken();
    } else if (TokenIs(rwNOMINVALUE) || TokenIs(rwNOMAXVALUE)) {
      // Stores a null bound with its flag set. The flag makes ApplyTo copy the null, so MODIFY
      // removes a limit the column had; without it the old limit would stay.
      const bool min = TokenIs(rwNOMINVALUE);
      (min ? def.newMinValue : def.newMaxValue) = true;
      (min ? def.MinValue : def.MaxValue).SetNull();
      NextToken();
    } else if (TokenIs(rwPRIMARY)) {
      // KEY is optional: PRIMARY alone has already moved Token to the following option, and KEY
      // moves it once more.
      if (NextToken() && TokenIs(rwKEY)) NextToken();
      TSQLIndexEntry entry;
      entry.Primary = true;
      // The column form makes the same kind of entry as the list form, with one ascending,
      // case-sensitive field and no name. A column id declared PRIMARY KEY gets the index C_PK$id.
      entry.IndexFields.push_back({def.FieldName, false, false});
      IndexEntries.push_back(std::move(entry));
    } else if (TokenIs(rwUNIQUE)) {
      TSQLIndexEntry entry;
      entry.Unique = true;
      entry.IndexFields.push_back({def.FieldName, false, false});
      IndexEntries.push_back(std::move(entry));
      NextToken();
    } else {
      // An option this engine does not know: refused rather than passed over, so that a
      // misspelt NOT NULL or DEFAULT is not silently lost.
      RaiseAtToken(30229, kCloseOrComma);
    }
  }
}

// Reads the type name and, for the types NeedsSize names, a length in parentheses that cannot be
// left out. Token ends after the type, its length and its autoincrement options, so on the first
// column option.
void TQorDDLTableManipulation::ParseColumnType(TSQLFieldDef& def) {
  ExpectNextToken({tktString, tktBracketedString, tktReservedWord}, 30228,
                  "Field type expected, but '%s' found at line %d, column %d");
  const TQorAdvancedFieldType type = SQLNameToAdvancedFieldType(Token.Text);
  if (type == aftUnknown) RaiseAtToken(30232, "Unknown field type '%s' at line %d, column %d");
  def.newFieldType = true;
  def.FieldType = type;
  // The flag is set even when the type takes no length, so that the 0 is applied over an older
  // size.
  def.newLength = true;
  def.Length = 0;
  if (NeedsSize(type)) {
    ExpectNextToken({tktLeftParenthesis}, 30233, kOpenExpected);
    ExpectNextToken({tktInt}, 30235,
                    "Decimal constant expected, but '%s' found at line %d, column %d");
    int64_t size = 0;
    // std::stoll throws for digits beyond 64 bits. That is reported like a length of 0 or one
    // above INT32_MAX, as 30235 at the number.
    try {
      size = std::stoll(Token.Text);
    } catch (const std::exception&) {
      RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    }
    if (size <= 0 || size > INT32_MAX)
      RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    def.Length = static_cast<int32_t>(size);
    ExpectNextToken({tktRightParenthesis}, 30236, kCloseOrComma);
  }
  NextToken();
  // The parenthesis is looked at for autoincrement types alone. After a type without a length, a
  // "(" is left to ParseColumn, which refuses it as an unknown option.
  if (IsAutoinc(type) && Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(def);
}

// Reads the options into def until the ")" and leaves Token after it. The branches do not move on
// themselves: each leaves Token on its last token, such as the number ReadInteger read, and the
// NextToken at the top of the loop steps over it. A branch that advanced as well would skip an
// option.
void TQorDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  // The current token is the "("; options separated by optional commas up to ")".
  for (;;) {
    const int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (!NextToken()) throw EQorException(30290, kEndExpected, {line, column});
    if (Token.TokenType == tktComma) continue;
    if (Token.TokenType == tktRightParenthesis) {
      NextToken();
      return;
    }
    if (TokenIs(rwINCREMENT)) {
      def.newAutoincIncrement = true;
      def.AutoincIncrement = ReadInteger(30290);
    } else if (TokenIs(rwMINVALUE)) {
      def.newAutoincMinValue = true;
      def.AutoincMinValue = ReadInteger(30290);
    } else if (TokenIs(rwMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = ReadInteger(30290);
    } else if (TokenIs(rwINITIALVALUE) || TokenIs(rwSTARTVALUE)) {
      def.newAutoincLastValue = true;
      def.AutoincLastValue = ReadInteger(30290);
    } else if (TokenIs(rwCYCLED) || TokenIs(rwNOCYCLED)) {
      def.newAutoincCycled = true;
      def.AutoincCycled = TokenIs(rwCYCLED);
    } else if (TokenIs(rwNOMINVALUE)) {
      // The autoincrement limits are plain integers without a null, unlike the column's own
      // MINVALUE and MAXVALUE, so having no limit is written as 0 here and as INT64_MAX for the
      // maximum.
      def.newAutoincMinValue = true;
      def.AutoincMinValue = 0;
    } else if (TokenIs(rwNOMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = INT64_MAX;
    } else if (TokenOf({tktString, tktReservedWord}) &&
               SQLNameToAdvancedFieldType(Token.Text) != aftUnknown) {
      // A type name among the options chooses the counter's width: LARGEINT turns aftAutoInc into
      // aftAutoIncLargeint. The option words are tested before this, so they take precedence over
      // type names.
      const TQorAdvancedFieldType width = SQLNameToAdvancedFieldType(Token.Text);
      // A width is accepted while the type is still the plain aftAutoInc. Once LARGEINT or another
      // different width is set, by an earlier option or by the column's type name, a further one
      // raises 30294.
      if (def.FieldType != aftAutoInc) RaiseAtToken(30294, kUnexpected);
      switch (width) {
        case aftShortint:
          def.FieldType = aftAutoIncShortint;
          break;
        case aftSmallint:
          def.FieldType = aftAutoIncSmallint;
          break;
        case aftInteger:
          def.FieldType = aftAutoInc;
          break;
        case aftLargeint:
          def.FieldType = aftAutoIncLargeint;
          break;
        case aftByte:
          def.FieldType = aftAutoIncByte;
          break;
        case aftWord:
          def.FieldType = aftAutoIncWord;
          break;
        case aftCardinal:
          def.FieldType = aftAutoIncCardinal;
          break;
        default:
          // The name of an autoincrement type is taken as it stands. A type that cannot count,
          // such as a text type, raises 30295.
          if (!IsAutoinc(width))
            RaiseAtToken(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
          def.FieldType = width;
      }
    } else {
      RaiseAtToken(30294, kUnexpected);
    }
  }
}

// Reads the value after DEFAULT in one of three forms: a date word, a quoted text or an
// expression. A text is kept as an expression that is read again later, which is why the date
// words are stored bare and other texts are stored with quotes around them.
void TQorDDLTableManipulation::ParseDefault(TSQLFieldDef& def, bool& defaultSeen) {
  const int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (!NextToken()) throw EQorException(30297, kEndExpected, {line, column});
  // The flag belongs to the column being parsed, and a second DEFAULT for it raises 30299 instead
  // of replacing the first.
  if (defaultSeen)
    throw EQorException(30299, "default value for column '%s' declared twice", {def.FieldName});
  defaultSeen = true;
  def.newDefaultValue = true;
  // The word counts whether it is quoted or not: a quoted now is stored as NOW. It has to be
  // tested before the quoted texts below, or it would become a literal holding the word itself.
  if ((Token.TokenType == tktReservedWord || Token.TokenType == tktQuotedString ||
       Token.TokenType == tktString) &&
      IsDateKeyword(Token.Text)) {
    def.DefaultValue.SetAsAnsiString(rtl::UpperCase(Token.Text));
    NextToken();
    return;
  }
  if (Token.TokenType == tktQuotedString) {
    def.DefaultValue.SetAsWideString(QuotedDefault(Token.Text));
    NextToken();
    return;
  }
  // Kept for the error messages, since parsing the expression moves past its start.
  const TToken start = Token;
  TQorSQLExpression e;
  PrepareExpression(e);
  e.ParseForValueExpression(LQuery, *LLex);
  // The expression took its tokens straight from the lexer, so Token is brought up to date before
  // ParseColumn looks at it for the next option.
  ReadCurrentToken();
  if (e.IsEmpty())
    throw EQorException(30297, "Error parsing parameter '%s' at line %d, column %d",
                        {start.Text, start.LineNum, start.ColumnNum});
  TQorVariant value;
  // The expression is computed once, now, and its value becomes the default; the expression itself
  // is not kept. A failure is reported as 30297 at the place where the expression began.
  try {
    value.Assign(e.GetValue(true), true);
  } catch (const std::exception&) {
    throw EQorException(30297, "Error parsing parameter '%s' at line %d, column %d",
                        {start.Text, start.LineNum, start.ColumnNum});
  }
  // Numbers keep their kind; a text becomes the literal that gives it back.
  if (value.IsNull()) {
    def.DefaultValue.SetNull();
  } else if (value.IsStringDataType()) {
    def.DefaultValue.SetAsWideString(QuotedDefault(locale::Utf16ToUtf8(value.AsWideString())));
  } else {
    def.DefaultValue.Assign(value, true);
  }
}

// Builds the table component a statement works through and, when the statement names a database
// file, a database component for it. Without a file name database stays null and the table uses
// the query's database by name. The table refers to the database by name and does not own it, so
// callers declare database before table: locals are destroyed in reverse order, and the table goes
// first.
void TQorDDLTableManipulation::PrepareTable(std::unique_ptr<TQorDatabase>& database,
                                            std::unique_ptr<TQorTable>& table, bool withColumns) {
  auto t = std::make_unique<TQorTable>();
  if (!DatabaseName.empty()) {
    auto db = std::make_unique<TQorDatabase>();
    // The other file is opened with the sharing and temporary-file settings of the query's own
    // database, where it has one.
    if (LQuery != nullptr && LQuery->Database() != nullptr) {
      db->MultiUser = LQuery->Database()->MultiUser;
      db->DisableTempFiles = LQuery->Database()->DisableTempFiles;
    }
    db->SetDatabaseFileName(DatabaseName);
    db->SetSessionName(SessionOf(LQuery));
    // The name links the table to this database component, so it must be unique: with a name
    // already in use the table could be tied to another component.
    db->SetDatabaseName(NewUniqueObjectName("ExternalDb"));
    db->SilentMode = true;
    db->Password = Password;
    t->SetDatabaseName(db->DatabaseName());
    database = std::move(db);
  } else if (LQuery != nullptr) {
    t->SetDatabaseName(LQuery->DatabaseName());
  }
  t->SetSessionName(SessionOf(LQuery));
  t->SetTableName(TableName);
  // A table is in memory when the statement says so or when the query itself is.
  if (InMemory || QueryInMemory()) t->SetInMemory(true);
  // CREATE TABLE alone asks for the columns. The others work on a table that exists and must not
  // have its definitions replaced by those of the statement.
  if (withColumns) {
    t->AdvFieldDefs().Clear();
    for (int32_t i = 0; i < SQLFieldDefs.Count(); ++i)
      SQLFieldDefs.Items(i).ApplyTo(t->AdvFieldDefs().AddFieldDef());
  }
  table = std::move(t);
}

// Adds the indexes collected by the parser to the table's definitions. It runs at execution, so an
// index column with a separator in its name is refused there and not by Parse.
void TQorDDLTableManipulation::AddIndexEntries(TQorTable& table) const {
  table.IndexDefs().Clear();
  for (const TSQLIndexEntry& entry : IndexEntries) {
    std::string name = entry.IndexName;
    std::vector<std::string> fields, nocase, desc;
    for (const TSQLIndexField& f : entry.IndexFields) {
      CheckIndexColumnName(f.FieldName);
      fields.push_back(f.FieldName);
      if (f.nocase) nocase.push_back(f.FieldName);
      if (f.desc) desc.push_back(f.FieldName);
    }
    if (name.empty()) {
      // An unnamed index is named after its kind and columns: a primary key over a and b becomes
      // C_PK$a$b, a unique column email C_Unique$email, and a plain index over a i$a.
      name = entry.Primary ? "C_PK" : entry.Unique ? "C_Unique" : "i";
      for (const std::string& f : fields) name += "$" + f;
    }
    unsigned options = 0;
    if (entry.Primary) options |= db::ixPrimary;
    if (entry.Unique) options |= db::ixUnique;
    const std::string fieldList = JoinWith(fields, ',');
    table.AdvIndexDefs().Add(name, fieldList, options, false, JoinWith(desc, ','),
                             JoinWith(nocase, ','));
    // The same definition goes into both lists because CREATE TABLE and ALTER TABLE share this
    // method, and a restructure works from definitions of its own.
    table.RestructureIndexDefs().Add(name, fieldList, options, false, JoinWith(desc, ','),
                                     JoinWith(nocase, ','));
  }
}

// ---- CREATE TABLE ---------------------------------------------------------------------------

void TQorDDLCreateTable::Parse() {
  ReadCurrentToken();  // TABLE
  if (!NextToken()) throw EQorException(30249, kBlank);
  if (TokenIs(rwIF)) {
    if (!NextToken() || !TokenIs(rwNOT))
      throw EQorException(
          30486, kTokenExpected,
          {std::string("NOT"), Token.TokenType == tktNone ? std::string() : Token.Text,
           Token.LineNum, Token.ColumnNum});
    if (!NextToken() || !TokenIs(rwEXISTS))
      throw EQorException(
          30487, kTokenExpected,
          {std::string("EXISTS"), Token.TokenType == tktNone ? std::string() : Token.Text,
           Token.LineNum, Token.ColumnNum});
    // With IF NOT EXISTS, execution returns quietly when a table of that name is there, without
    // comparing its columns with those of the statement.
    FCreateIfNotExists = true;
    ExpectNextToken({}, 30230, "Table name expected, but '%s' found at line %d, column %d");
  }
  // Leaves the "(" of the element list in Token, which ParseElementList requires and checks.
  ParseTableName(DatabaseName, TableName, InMemory, Password, TableAlias);
  ParseElementList();
  CheckCommandEnd(30246);
}

void TQorDDLCreateTable::ExecSQL(TQorDataSet*, bool, bool, bool&, TQorAO*, TQorCursor*) {
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  PrepareTable(database, table, true);
  // Tested before anything is created, so that an existing table gives its own error 30247, or
  // none with IF NOT EXISTS, and not the general 30248.
  if (table->Exists()) {
    if (FCreateIfNotExists) return;
    throw EQorException(30247, "Cannot create table. Table '%s' already exists", {TableName});
  }
  try {
    // Inside the try, so that a refused index column is reported as 30248 with the refusal's text
    // in it, like a failure of the creation itself.
    AddIndexEntries(*table);
    table->CreateTable();
  } catch (const std::exception& e) {
    throw EQorException(30248, "Error creating table: '%s'", {MessageOf(e)});
  }
}

// ---- DROP TABLE, TRUNCATE -----------------------------------------------------------------------

void TQorDDLDropTable::Parse() {
  ReadCurrentToken();  // TABLE
  if (!NextToken()) throw EQorException(30251, kBlank);
  if (TokenIs(rwIF)) {
    if (!NextToken() || !TokenIs(rwEXISTS))
      throw EQorException(
          30485, kTokenExpected,
          {std::string("EXISTS"), Token.TokenType == tktNone ? std::string() : Token.Text,
           Token.LineNum, Token.ColumnNum});
    IfExists = true;
    ExpectNextToken({}, 30230, "Table name expected, but '%s' found at line %d, column %d");
  }
  ParseTableName(DatabaseName, TableName, InMemory, Password, TableAlias);
  CheckCommandEnd(30246);
}

void TQorDDLDropTable::ExecSQL(TQorDataSet*, bool, bool, bool&, TQorAO*, TQorCursor*) {
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  PrepareTable(database, table, false);
  // The database is opened first: one that cannot be (a wrong password, a file that is not
  // there) is an error, not a database without the table, or the table would be reported
  // dropped while it stays.
  if (!table->DatabaseName().empty()) {
    try {
      // Setting the flag makes the table open its database now, which brings out a failure to do
      // so as 30250.
      table->SetDBFlag(dbfTable, true);
    } catch (const std::exception& e) {
      throw EQorException(30250, "Error dropping table: '%s'", {MessageOf(e)});
    }
  }
  const bool exists = table->Exists();
  // The database was held just for the test of existence and is let go before DeleteTable. The
  // flags are checked first because nothing was taken when the table has no database name.
  if (table->DBFlags() != 0) table->SetDBFlag(dbfTable, false);
  if (!exists) return;
  try {
    table->DeleteTable();
  } catch (const std::exception& e) {
    throw EQorException(30250, "Error dropping table: '%s'", {MessageOf(e)});
  }
}

void TQorDDLTruncateTable::Parse() {
  ReadCurrentToken();  // TRUNCATE
  if (!NextToken()) throw EQorException(30490, kBlank);
  // The word TABLE is optional: TRUNCATE TABLE t and TRUNCATE t mean the same. The name is
  // required in both forms.
  if (TokenIs(rwTABLE) && !NextToken()) throw EQorException(30490, kBlank);
  ParseTableName(DatabaseName, TableName, InMemory, Password, TableAlias);
  CheckCommandEnd(30246);
}

void TQorDDLTruncateTable::ExecSQL(TQorDataSet*, bool, bool, bool&, TQorAO*, TQorCursor*) {
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  PrepareTable(database, table, false);
  try {
    table->EmptyTable();
  } catch (const std::exception& e) {
    throw EQorException(30491, "Error truncating table: '%s'", {MessageOf(e)});
  }
}

// ---- ALTER TABLE, RENAME TABLE ------------------------------------------------------------------

namespace {

bool SameValue(const TQorVariant& a, const TQorVariant& b) {
  // Two nulls are equal and a null differs from a value, settled here so that Compare is not
  // reached with a null.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  // Values of different types count as different even when they look alike, such as a text 5 and a
  // number 5.
  return a.DataType() == b.DataType() && a.Compare(b, false, false, false) == cmprEqual;
}

// Compares position by position, so a changed order of columns is a difference as well as a
// changed property. A property added to the field definitions has to be added here too, or ALTER
// TABLE would miss another user's change to it.
bool SameFieldDefs(const TQorAdvFieldDefs& a, const TQorAdvFieldDefs& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TQorAdvFieldDef& x = a.Defs(i);
    const TQorAdvFieldDef& y = b.Defs(i);
    if (x.Name != y.Name || x.ObjectID != y.ObjectID || x.DataType != y.DataType ||
        x.Required != y.Required || x.Size != y.Size ||
        !SameValue(x.DefaultValue, y.DefaultValue) || !SameValue(x.MinValue, y.MinValue) ||
        !SameValue(x.MaxValue, y.MaxValue) || x.AutoincIncrement != y.AutoincIncrement ||
        x.AutoincInitialValue != y.AutoincInitialValue || x.AutoincMinValue != y.AutoincMinValue ||
        x.AutoincMaxValue != y.AutoincMaxValue || x.AutoincCycled != y.AutoincCycled ||
        x.BLOBCompressionAlgorithm != y.BLOBCompressionAlgorithm ||
        x.BLOBCompressionMode != y.BLOBCompressionMode || x.BLOBBlockSize != y.BLOBBlockSize)
      return false;
  }
  return true;
}

// Temporary indexes (those the sorts of any session make) are left out of both.
bool SameIndexDefs(const TQorAdvIndexDefs& a, const TQorAdvIndexDefs& b) {
  // The comparison runs on copies because Assign, with true as its second argument, is what drops
  // the temporary indexes. Otherwise an index made by someone's sort between the two reads would
  // look like a change of structure.
  TQorAdvIndexDefs x, y;
  x.Assign(a, true);
  y.Assign(b, true);
  if (x.Count() != y.Count()) return false;
  for (int32_t i = 0; i < x.Count(); ++i) {
    const TQorAdvIndexDef& p = x.Defs(i);
    const TQorAdvIndexDef& q = y.Defs(i);
    if (p.Name != q.Name || p.Fields != q.Fields || p.DescFields != q.DescFields ||
        p.CaseInsFields != q.CaseInsFields || p.Options != q.Options ||
        p.MaxIndexedSizes != q.MaxIndexedSizes)
      return false;
  }
  return true;
}

}  // namespace

void TQorDDLAlterTable::Parse() {
  ReadCurrentToken();  // TABLE
  if (!NextToken()) throw EQorException(30261, kBlank);
  ParseTableName(DatabaseName, TableName, InMemory, Password, TableAlias);
  constexpr const char* kAction =
      "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
  // A command that ends after the table name is caught first, as there is no token whose text
  // could be shown.
  if (Token.TokenType == tktNone)
    throw EQorException(30253, kAction, {std::string(), Token.LineNum, Token.ColumnNum});
  if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, kAction);
  if (TokenIs(rwADD) || TokenIs(rwMODIFY)) {
    // The kind is taken from Token before NextToken replaces it with the "(" that ParseElementList
    // expects.
    AlterType = TokenIs(rwADD) ? atAdd : atModify;
    NextToken();
    ParseElementList();
  } else if (TokenIs(rwDROP)) {
    AlterType = atDrop;
    // The names stand between parentheses: without this check the first name would be taken
    // for the parenthesis and the wrong column dropped.
    if (!NextToken() || Token.TokenType != tktLeftParenthesis)
      throw EQorException(
          30226, kTokenExpected,
          {std::string("("), Token.TokenType == tktNone ? std::string() : Token.Text, Token.LineNum,
           Token.ColumnNum});
    NextToken();
    ParseFieldNamesList(DropColumnNamesList);
    if (Token.TokenType != tktRightParenthesis) RaiseAtToken(30236, kCloseOrComma);
    NextToken();
  } else if (TokenIs(rwRENAME)) {
    // Two forms begin with RENAME: TO followed by a name renames the table, and anything else
    // renames a column, as in RENAME COLUMN a TO b or, without the word COLUMN, RENAME a TO b.
    const int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (!NextToken()) throw EQorException(30161, kEndExpected, {line, column});
    if (TokenIs(rwTO)) {
      AlterType = atRenameTable;
      ExpectNextToken(kObjectNames, 30230,
                      "Table name expected, but '%s' found at line %d, column %d");
      NewTableName = TokenText();
      NextToken();
    } else {
      AlterType = atRenameColumn;
      if (TokenIs(rwCOLUMN))
        ExpectNextToken(kElementStart, 30227, kFieldNameExpected);
      else if (!TokenOf(kElementStart))
        RaiseAtToken(30227, kFieldNameExpected);
      // The old and new names stand in two lists at the same position; Execute pairs them by
      // index, so a name must be added to both.
      RenameColumnOldNamesList.push_back(TokenText());
      if (!NextToken() || !TokenIs(rwTO))
        throw EQorException(
            30352, kTokenExpected,
            {std::string("TO"), Token.TokenType == tktNone ? std::string() : Token.Text,
             Token.LineNum, Token.ColumnNum});
      ExpectNextToken(kElementStart, 30227, kFieldNameExpected);
      RenameColumnNewNamesList.push_back(TokenText());
      NextToken();
    }
  } else {
    RaiseAtToken(30252, kAction);
  }
  CheckCommandEnd(20260);
}

void TQorDDLRenameTable::Parse() {
  // Sets the same AlterType and NewTableName as ALTER TABLE ... RENAME TO, the fields Execute
  // reads for a table's new name. Parsing begins on the table name itself, where the other table
  // statements begin on their keyword.
  AlterType = atRenameTable;
  if (!ReadCurrentToken()) throw EQorException(30354, kBlank);
  ParseTableName(DatabaseName, TableName, InMemory, Password, TableAlias);
  if (!TokenIs(rwTO))
    throw EQorException(30355, kTokenExpected,
                        {std::string("TO"), Token.TokenType == tktNone ? std::string() : Token.Text,
                         Token.LineNum, Token.ColumnNum});
  ExpectNextToken(kObjectNames, 30230, "Table name expected, but '%s' found at line %d, column %d");
  NewTableName = TokenText();
  NextToken();
  CheckCommandEnd(20260);
}

void TQorDDLAlterTable::ExecSQL(TQorDataSet*, bool, bool, bool&, TQorAO*, TQorCursor*) {
  // Failures leave as 30265 with the inner text inside the message. The codes raised in Execute,
  // such as 30351 for a column that exists or 30259 for one that is missing, are therefore not the
  // code the caller sees.
  try {
    Execute();
  } catch (const std::exception& e) {
    throw EQorException(30265, "Error altering table: '%s'", {MessageOf(e)});
  }
}

// Carries out the change AlterType names. Renames go straight to the table component. The others
// follow a fixed order: open to read the structure, copy it, close, set the check for a change in
// between, edit the restructure definitions, restructure.
void TQorDDLAlterTable::Execute() {
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  PrepareTable(database, table, false);
  if (AlterType == atRenameTable) {
    table->RenameTable(NewTableName);
    return;
  }
  if (AlterType == atRenameColumn) {
    for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
      table->RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
    return;
  }
  // Opening once loads the current structure into the restructure definitions.
  table->Open();
  // Copies are needed because the restructure opens the table again and loads its current
  // definitions into the same lists; a reference would compare the new state with itself.
  TQorAdvFieldDefs readFields;
  TQorAdvIndexDefs readIndexes;
  readFields.Assign(table->AdvFieldDefs());
  readIndexes.Assign(table->AdvIndexDefs(), true);
  table->Close();
  // The table is let go between that read and the restructure, which opens it alone: another
  // program (or database object) may change its structure meanwhile, and the new table built
  // from the definitions read would undo that change and lose its columns' values. Once the
  // table is held alone, before a row moves, its structure must still be the one read.
  table->BeforeRestructure = [&](db::TDataSet&) {
    // Called from within RestructureTable. It reads readFields and readIndexes by reference, so
    // both must stay in scope until that call returns. The exception thrown here stops the
    // restructure before rows are copied.
    if (!SameFieldDefs(readFields, table->AdvFieldDefs()) ||
        !SameIndexDefs(readIndexes, table->AdvIndexDefs()))
      throw EQorException(
          30347, "Restructure table error: '%s'",
          {"Table \"" + TableName + "\" was changed by another user while it was being altered"});
  };
  TQorAdvFieldDefs& fields = table->RestructureFieldDefs();
  switch (AlterType) {
    case atAdd:
      for (int32_t i = 0; i < SQLFieldDefs.Count(); ++i) {
        const TSQLFieldDef& def = SQLFieldDefs.Items(i);
        // Columns added earlier in the same statement are found too, since they are already in
        // fields: ADD (a INTEGER, a INTEGER) fails on the second a, and nothing has been changed
        // in the table by then.
        if (fields.Find(def.FieldName) != nullptr) {
          if (def.CreateIfNotExists) continue;
          throw EQorException(30351, "Field by name '%s' already exists", {def.FieldName});
        }
        def.ApplyTo(fields.AddFieldDef());
      }
      AddIndexEntries(*table);
      break;
    case atDrop:
      for (const std::string& name : DropColumnNamesList) fields.DeleteFieldDef(name);
      break;
    case atModify:
      for (int32_t i = 0; i < SQLFieldDefs.Count(); ++i) {
        const TSQLFieldDef& def = SQLFieldDefs.Items(i);
        TQorAdvFieldDef* existing = fields.Find(def.FieldName);
        if (existing == nullptr)
          throw EQorException(30259, "Field '%s' not found", {def.FieldName});
        // ApplyTo overwrites the name with the statement's spelling. Putting the old one back
        // makes sure that MODIFY changes a column's properties and not its name.
        const std::string name = existing->Name;
        def.ApplyTo(*existing);
        existing->Name = name;
      }
      AddIndexEntries(*table);
      break;
    default:
      break;
  }
  // A failure reported by the result, not by an exception, leaves its text here. It is raised as
  // 30347, which ExecSQL then wraps like the others.
  std::string log;
  // The table component's restructure: the new table is built beside the old one.
  if (!table->RestructureTable(log))
    throw EQorException(30347, "Restructure table error: '%s'", {log});
}

// ---- CREATE INDEX, DROP INDEX -------------------------------------------------------------------

void TQorDDLCreateIndex::Parse() {
  ReadCurrentToken();  // UNIQUE or INDEX
  if (Token.TokenType == tktNone) throw EQorException(30266, kBlank);
  if (TokenIs(rwUNIQUE)) {
    Unique = true;
    ExpectNextToken({tktReservedWord}, 30267, kIndexKeywordExpected);
    if (!TokenIs(rwINDEX)) RaiseAtToken(30268, kIndexKeywordExpected);
  }
  ExpectNextToken(kElementStart, 30269, kIndexNameExpected);
  IndexName = TokenText();
  constexpr const char* kOnExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
  ExpectNextToken({tktReservedWord}, 30270, kOnExpected);
  if (!TokenIs(rwON)) RaiseAtToken(30271, kOnExpected);
  ExpectNextToken({}, 30230, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableName(DatabaseFileName, TableName, InMemory, Password, TableAlias);
  // ParseTableName has stopped on the token after the table's name and options, which must open
  // the column list.
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30273, kOpenExpected);
  for (;;) {
    const int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (!NextToken()) throw EQorException(30277, kEndExpected, {line, column});
    if (!TokenOf(kElementStart)) RaiseAtToken(30274, kFieldNameExpected);
    // PASSWORD may stand among the columns and gives the password of the database file, as in (a,
    // PASSWORD "x"). It is no column and does not enter IndexFields.
    if (TokenIs(rwPASSWORD)) {
      ExpectNextToken({tktQuotedString, tktParameter}, 30275, kPasswordExpected);
      Password = TokenText();
      ExpectNextToken({tktComma, tktRightParenthesis}, 30276, kCloseOrComma);
    } else {
      TSQLIndexField field;
      field.FieldName = TokenText();
      // As in ParseIndexColumns, later words override earlier ones, but here a token that is
      // neither such a word nor ',' or ')' is refused inside the loop.
      for (;;) {
        const int32_t l = Token.LineNum, c = Token.ColumnNum;
        if (!NextToken()) throw EQorException(30277, kEndExpected, {l, c});
        if (TokenIs(rwASC))
          field.desc = false;
        else if (TokenIs(rwDESC))
          field.desc = true;
        else if (TokenIs(rwCASE))
          field.nocase = false;
        else if (TokenIs(rwNOCASE))
          field.nocase = true;
        else if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis)
          break;
        else
          RaiseAtToken(30276, kCloseOrComma);
      }
      IndexFields.push_back(std::move(field));
    }
    // Otherwise Token is on a comma, and the next round reads the element after it.
    if (Token.TokenType == tktRightParenthesis) break;
  }
  NextToken();
  TToken rest;
  if (LLex->GetCurrentToken(rest))
    throw EQorException(20260, kEndOfCommandExpected, {rest.Text, rest.LineNum, rest.ColumnNum});
}

void TQorDDLCreateIndex::ExecSQL(TQorDataSet* query, bool, bool, bool&, TQorAO*, TQorCursor*) {
  // The names are checked and sorted into lists before the table is opened, so a refused name
  // leaves nothing to close. A column may be in both desc and nocase.
  std::vector<std::string> fields, desc, nocase;
  for (const TSQLIndexField& f : IndexFields) {
    CheckIndexColumnName(f.FieldName);
    fields.push_back(f.FieldName);
    if (f.desc) desc.push_back(f.FieldName);
    if (f.nocase) nocase.push_back(f.FieldName);
  }
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  CreateExternalTable(query, DatabaseFileName, database, table, InMemory, Password, TableName);
  table->Open();
  try {
    // The lists are joined with ';' here and with ',' in AddIndexEntries; the table engine takes
    // either as a separator.
    table->AddIndex(IndexName, JoinWith(fields, ';'),
                    Unique ? static_cast<unsigned>(db::ixUnique) : 0u, JoinWith(desc, ';'),
                    JoinWith(nocase, ';'));
  } catch (...) {
    // The table is closed on failure too, and the exception goes on unchanged: CREATE INDEX and
    // DROP INDEX keep the engine's own code, where the table statements wrap it in one of theirs.
    table->Close();
    throw;
  }
  table->Close();
}

void TQorDDLDropIndex::Parse() {
  ReadCurrentToken();  // INDEX
  const int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (!NextToken()) throw EQorException(30278, kEndExpected, {line, column});
  std::string first, second;
  // The name has two or three parts, and ParseTableName reads at most the first two, as database
  // and table. What they mean depends on whether a dot follows: t.i leaves t in first and i in
  // second, so they are table and index, while in d.t.i they are database and table and the index
  // is still to be read.
  ParseTableName(first, second, InMemory, Password, TableAlias);
  if (Token.TokenType == tktDot) {
    const int32_t l = Token.LineNum, c = Token.ColumnNum;
    if (!NextToken()) throw EQorException(30281, kEndExpected, {l, c});
    DatabaseFileName = first;
    TableName = second;
    IndexName = TokenText();
    NextToken();
  } else {
    TableName = first;
    IndexName = second;
  }
  // An index name by itself comes out in second with first empty. It does not say which table to
  // look in, so it is refused with 30498, naming the index.
  if (TableName.empty())
    throw EQorException(30498, "Table name expected, but '%s' found at line %d, column %d",
                        {IndexName, line, column});
  if (TokenIs(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString, tktParameter}, 30282, kPasswordExpected);
    Password = TokenText();
    NextToken();
  }
  TToken rest;
  if (LLex->GetCurrentToken(rest))
    throw EQorException(20260, kEndOfCommandExpected, {rest.Text, rest.LineNum, rest.ColumnNum});
}

void TQorDDLDropIndex::ExecSQL(TQorDataSet* query, bool, bool, bool&, TQorAO*, TQorCursor*) {
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> table;
  CreateExternalTable(query, DatabaseFileName, database, table, InMemory, Password, TableName);
  table->Open();
  // Closes the table on both ways out and passes a failure on with its own code, as CREATE INDEX
  // does.
  try {
    table->DeleteIndex(IndexName);
  } catch (...) {
    table->Close();
    throw;
  }
  table->Close();
}

// ---- transactions ---------------------------------------------------------------------------

namespace {

// Nothing may follow the statement's words.
void CheckTransactionEnd(TQorLexer& lexer) {
  // Asks the lexer and not the statement's Token, so each Parse has to move past its last word
  // before calling this.
  TToken rest;
  if (lexer.GetCurrentToken(rest))
    throw EQorException(20260, kEndOfCommandExpected, {rest.Text, rest.LineNum, rest.ColumnNum});
}

// Runs work on the query's database component; one the query does not hold yet is attached
// for the time of the work.
template <typename F>
void OnQueryDatabase(TQorDataSet* query, F&& work) {
  if (query == nullptr) throw EQorException(10514, "Nil pointer occured");
  // A database the query already holds is used as it is and left open, since it was not taken
  // here.
  if (TQorDatabase* held = query->Database()) {
    work(*held);
    return;
  }
  // From here the database is taken by this function, and CloseDatabase must answer OpenDatabase
  // whether the work succeeds or throws; an exception from the work is passed on unchanged after
  // the release.
  TQorDatabase* db = query->OpenDatabase();
  try {
    work(*db);
  } catch (...) {
    query->CloseDatabase(db);
    throw;
  }
  query->CloseDatabase(db);
}

}  // namespace

void TQorSQLStartTransaction::Parse() {
  // START and TRANSACTION are both required, and each has two codes: one for the command ending
  // before the word and one for another word in its place.
  if (!ReadCurrentToken()) throw EQorException(30457, kBlank);
  if (!TokenIs(rwSTART))
    throw EQorException(30458, kTokenExpected,
                        {std::string("START"), Token.Text, Token.LineNum, Token.ColumnNum});
  const int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (!NextToken()) throw EQorException(30459, kEndExpected, {line, column});
  if (!TokenIs(rwTRANSACTION))
    throw EQorException(30460, kTokenExpected,
                        {std::string("TRANSACTION"), Token.Text, Token.LineNum, Token.ColumnNum});
  NextToken();
  CheckTransactionEnd(*LLex);
}

void TQorSQLStartTransaction::ExecSQL(TQorDataSet* query, bool, bool, bool&, TQorAO*, TQorCursor*) {
  OnQueryDatabase(query, [](TQorDatabase& db) { db.StartTransaction(); });
}

void TQorSQLCommit::Parse() {
  if (!ReadCurrentToken()) throw EQorException(30461, kBlank);
  if (!TokenIs(rwCOMMIT))
    throw EQorException(30462, kTokenExpected,
                        {std::string("COMMIT"), Token.Text, Token.LineNum, Token.ColumnNum});
  NextToken();
  // WORK and FLUSH are both optional but come in this order: COMMIT, COMMIT WORK, COMMIT FLUSH and
  // COMMIT WORK FLUSH are accepted, while COMMIT FLUSH WORK leaves WORK over and raises 20260.
  if (TokenIs(rwWORK)) NextToken();
  if (TokenIs(rwFLUSH)) {
    FFlush = true;
    NextToken();
  }
  CheckTransactionEnd(*LLex);
}

void TQorSQLCommit::ExecSQL(TQorDataSet* query, bool, bool, bool&, TQorAO*, TQorCursor*) {
  // FFlush is handed to the database's Commit and is true when the statement ended in FLUSH.
  OnQueryDatabase(query, [this](TQorDatabase& db) { db.Commit(FFlush); });
}

void TQorSQLRollback::Parse() {
  if (!ReadCurrentToken()) throw EQorException(30463, kBlank);
  if (!TokenIs(rwROLLBACK))
    throw EQorException(30464, kTokenExpected,
                        {std::string("ROLLBACK"), Token.Text, Token.LineNum, Token.ColumnNum});
  NextToken();
  // ROLLBACK takes the optional WORK as COMMIT does, but has no FLUSH: that word would be left
  // over and raise 20260.
  if (TokenIs(rwWORK)) NextToken();
  CheckTransactionEnd(*LLex);
}

void TQorSQLRollback::ExecSQL(TQorDataSet* query, bool, bool, bool&, TQorAO*, TQorCursor*) {
  OnQueryDatabase(query, [](TQorDatabase& db) { db.Rollback(); });
}

}  // namespace qor

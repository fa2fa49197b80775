/*
 * Pins down how a SQL script is split into commands and typed tokens, with places, bound parameter
 * values and error codes. Lexing happens in the TQorLexer constructor, so malformed text or a
 * missing parameter value shows up there as an EQorException, before a command can be read. The
 * table-driven tests flatten the result to one string and compare it whole; the others walk the
 * lexer's cursor, where a command must be entered before its tokens can be read. The parameter
 * tests share a fixture holding two named values, from which the lexer fills parameter tokens.
 */
#include "engine/expr/SqlLexer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/core/QorErrors.h"
#include "platform/rtl/Exception.h"

namespace qor {
namespace {

// A token as "kind:text", with the reserved word's ordinal after "#" and the place after "@"
// when asked for, one command's tokens joined by blanks and commands by " ; ".
std::string Describe(const TQorLexer& lexer, bool places = false) {
  std::string out;
  for (std::int32_t c = 0; c < lexer.NumCommands(); ++c) {
    if (c > 0) out += " ; ";
    bool first = true;
    for (const TToken& t : lexer.Commands(c).Tokens) {
      if (!first) out += ' ';
      first = false;
      out += std::to_string(static_cast<int>(t.TokenType)) + ":" + t.Text;
      // The ordinal is left out for rwNone, so a kind 6 token without "#" is a reserved word that
      // names no particular one. ABSOLUTE still prints "#0", because rwNone is not ordinal 0. The
      // numbers come straight from the enums, so inserting an enumerator ahead of others shifts
      // the expected strings.
      if (t.ReservedWord != rwNone) out += "#" + std::to_string(static_cast<int>(t.ReservedWord));
      if (places) out += "@" + std::to_string(t.LineNum) + "," + std::to_string(t.ColumnNum);
    }
  }
  return out;
}

// The third argument turns parameter recognition off, so ":x" comes back as a plain word and the
// null list is not searched for a value.
std::string Lex(const std::string& sql, bool places = false) {
  TQorLexer lexer(sql, nullptr, true);
  return Describe(lexer, places);
}

struct TLexCase {
  const char* sql;
  const char* tokens;  // Describe's form; kinds by ordinal (1 word, 2 quoted, 3 bracketed,
                       // 4 int, 5 float, 6 reserved, 7 parameter, 8 "(", 9 ")", 10 ",", 11 ".")
};

TEST(SqlLexerTest, TokenizesTheLanguagesShapes) {
  // A sign joins a number only inside an exponent: "1.5e-3" is one float, while "1-3" gives three
  // tokens. A dot followed by a digit starts a float even after a name, so "t.5" has no separate
  // dot token, unlike "t.c". Commands without tokens are dropped, which is why "a;;b;" yields two.
  const TLexCase cases[] = {
      {"select * from t", "6:select#179 1:* 6:from#90 1:t"},
      {"a;;b;", "1:a ; 1:b"},
      {"  -- only a comment\n /* and a block */ ;", ""},
      {"'it''s'", "2:it's"},
      {"\"say \"\"hi\"\"\"", "2:say \"hi\""},
      {"[my table]", "3:my table"},
      {"[a]]b]", "3:a]b"},
      {"`a\\\\b`", "1:a\\b"},
      {"`a\\`", "1:a"},          // a backquote after a backslash still closes
      {"`a\\``b`", "1:a`b"},     // unless it is doubled
      {"`select`", "6:select"},  // a reserved word that matches no particular word
      {"1.5e-3", "5:1.5e-3"},
      {"1E+3", "5:1E+3"},
      {"1-3", "4:1 1:- 4:3"},
      {"1+-3", "4:1 1:+ 1:- 4:3"},
      {".5", "5:.5"},
      {"t.c", "1:t 11:. 1:c"},
      {"t. c", "1:t 11:. 1:c"},
      {"t.\tc", "1:t 11:. 1:c"},
      {"t.\r\nc", "1:t 11:. 1:c"},
      {"t.5", "1:t 5:.5"},
      {"a<>b", "1:a 1:<> 1:b"},
      {"a<=b", "1:a 1:<= 1:b"},
      {"a>=b", "1:a 1:>= 1:b"},
      {"a||b", "1:a 1:|| 1:b"},
      {"a|b", "1:a 1:| 1:b"},
      {"a><b", "1:a 1:> 1:< 1:b"},
      {"a!=b", "1:a! 1:= 1:b"},
      {"a-b", "1:a 1:- 1:b"},
      {"f(a,b)", "1:f 8:( 1:a 10:, 1:b 9:)"},
      {") (", "9:) 8:("},  // the depth is checked at the command's end only
      {"ABSOLUTE abs RndUp", "6:ABSOLUTE#0 6:abs#267 6:RndUp#291"},
      {"end-exec", "6:end#73 1:- 6:exec#78"},
      {"lastautoinc", "6:lastautoinc#234"},
      {"\"select\"", "2:select"},
      {"a--x\nb", "1:a 1:b"},
      {"a/*x*/b", "1:a 1:b"},
      {"a /* never closed", "1:a"},
      {":x", "1::x"},  // no parameters asked for
      {"ação", "1:ação"},
  };
  for (const TLexCase& c : cases) {
    EXPECT_EQ(Lex(c.sql), c.tokens) << c.sql;
  }
}

TEST(SqlLexerTest, PlacesCountLinesAndCharacters) {
  EXPECT_EQ(Lex("select * from t", true), "6:select#179@1,1 1:*@1,8 6:from#90@1,10 1:t@1,15");
  // CR LF makes a single line break and a tab takes one column: the quote opens at 2,3, the string
  // ends at column 5, the tab is column 6 and b is 7. A quoted token's place is that of its
  // opening quote.
  EXPECT_EQ(Lex("a\r\n  'x'\tb", true), "1:a@1,1 2:x@2,3 1:b@2,7");
  // A comment's characters count; a character of several bytes is one column.
  EXPECT_EQ(Lex("/*é*/ã x", true), "1:ã@1,6 1:x@1,8");
  EXPECT_EQ(Lex("'a\nb' c", true), "2:a\nb@1,1 1:c@2,4");
  EXPECT_EQ(Lex("a -- x\n  b", true), "1:a@1,1 1:b@2,3");
}

struct TErrorCase {
  const char* sql;
  std::int32_t code;
  const char* message;
};

TEST(SqlLexerTest, RefusesMalformedScriptsByPlace) {
  // Each fault has its own code and names the character at fault, not where lexing stopped. A
  // missing ")" is placed at the last parenthesis left open, so "(('abc" reports column 2, not 1.
  // An unterminated string is placed at its opening quote.
  const TErrorCase cases[] = {
      {"select (a from t", 30059, "Missing symbol ')' at line 1, column 8"},
      {"select a) from t", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
      {"select\n  [abc", 30061, "Unterminated string at line 2, column 3"},
      {"x `abc", 30061, "Unterminated string at line 1, column 3"},
      {"1x", 30062, "Invalid numeric symbol 'x' at line 1, column 2"},
      {"select 12a", 30062, "Invalid numeric symbol 'a' at line 1, column 10"},
      {"\n 1é", 30062, "Invalid numeric symbol 'é' at line 2, column 3"},
      // The first command's fault stops the lexing before the second's.
      {"a(;b)", 30059, "Missing symbol ')' at line 1, column 2"},
      // Depth is checked before an open quote.
      {"(('abc", 30059, "Missing symbol ')' at line 1, column 2"},
  };
  for (const TErrorCase& c : cases) {
    try {
      TQorLexer lexer(c.sql, nullptr, true);
      ADD_FAILURE() << c.sql << " lexed";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.sql;
      // rfind with position 0 can match only at the start, so this is a prefix test and the
      // exception may append further text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.sql << ": " << e.what();
    }
  }
}

class SqlLexerParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TQorSQLParam& p1 = params.AddCreated();
    p1.Name = "P1";
    p1.Clear(bftSignedInt32);
    p1.SetAsInteger(42);
    TQorSQLParam& p2 = params.AddCreated();
    p2.Name = "my param";
    p2.SetAsAnsiString("abc");
  }
  TQorSQLParams params;
};

TEST_F(SqlLexerParamsTest, BindsCopiesOfTheValues) {
  // The name may be bare or stand in double quotes, single quotes or brackets. It is matched
  // without regard to case, so ":p1" finds "P1", but the token's text keeps the script's spelling.
  TQorLexer lexer(":p1 + :\"my param\" || :'P1' :[my param]", &params, false);
  ASSERT_EQ(lexer.NumCommands(), 1);
  const auto& tokens = lexer.Commands(0).Tokens;
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].TokenType, tktParameter);
  EXPECT_EQ(tokens[0].Text, "p1");
  ASSERT_TRUE(tokens[0].ParamValue);
  EXPECT_EQ(tokens[0].ParamValue->AsInteger(), 42);
  EXPECT_EQ(tokens[2].Text, "my param");
  EXPECT_EQ(tokens[2].ParamValue->AsAnsiString(), "abc");
  EXPECT_EQ(tokens[4].Text, "P1");
  EXPECT_EQ(tokens[5].Text, "my param");
  EXPECT_EQ(tokens[5].TokenType, tktParameter);
  EXPECT_FALSE(tokens[1].ParamValue);

  // The value is the one of the moment of lexing, and outlives the list and the lexer.
  params.Items(0).SetAsInteger(7);
  // The token is copied before the list is cleared, to show that a copied token still reaches its
  // value. Changing the item to 7 above must not alter the 42 already bound.
  TToken copy = tokens[0];
  params.Clear();
  EXPECT_EQ(copy.ParamValue->AsInteger(), 42);
}

TEST_F(SqlLexerParamsTest, MarkersTakeTheListInOrder) {
  // This item has no name, which does not matter: markers bind by position, and their text is
  // "Param" plus the running number, not the item's own name.
  params.AddCreated().SetAsAnsiString("third");
  // The count runs over the whole script, not per command.
  TQorLexer lexer("? , ?;?", &params, false);
  ASSERT_EQ(lexer.NumCommands(), 2);
  const auto& first = lexer.Commands(0).Tokens;
  EXPECT_EQ(first[0].Text, "Param1");
  EXPECT_EQ(first[0].ParamValue->AsInteger(), 42);
  EXPECT_EQ(first[2].Text, "Param2");
  EXPECT_EQ(first[2].ParamValue->AsAnsiString(), "abc");
  EXPECT_EQ(first[2].TokenType, tktParameter);
  EXPECT_EQ(lexer.Commands(1).Tokens[0].Text, "Param3");
  EXPECT_EQ(lexer.Commands(1).Tokens[0].ParamValue->AsAnsiString(), "third");
}

TEST_F(SqlLexerParamsTest, MissingValuesAreNamed) {
  struct TCase {
    const char* sql;
    bool withList;
    const char* name;
  } cases[] = {
      {":nope", true, "nope"},
      {":x", false, "x"},
      {"?", false, ""},
      // A marker past the list names its number rather than reading past the list.
      {"? ? ?", true, "Param3"},
  };
  // The same code covers a name absent from the list, no list at all and too few items for the
  // markers. With the two fixture items, "? ? ?" binds the first two and fails on the third.
  for (const TCase& c : cases) {
    try {
      TQorLexer lexer(c.sql, c.withList ? &params : nullptr, false);
      ADD_FAILURE() << c.sql << " lexed";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 30358) << c.sql;
      EXPECT_EQ(std::string(e.what()).rfind(
                    std::string("Value for parameter '") + c.name + "' not found", 0),
                0u)
          << e.what();
    }
  }
}

TEST_F(SqlLexerParamsTest, AnUnclosedNameIsUnterminatedNotMissing) {
  // The name would match P1 in the first pass and could not be found in the second, yet both must
  // report the open quote: the name has to be complete before it is looked up.
  for (const TQorSQLParams* list :
       {static_cast<const TQorSQLParams*>(&params), static_cast<const TQorSQLParams*>(nullptr)}) {
    try {
      TQorLexer lexer("select :\"p1", list, false);
      ADD_FAILURE() << "lexed";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 30061) << e.what();
    }
  }
}

TEST(SqlLexerTest, CursorWalksAndBacktracks) {
  // The first command holds six tokens, numbered from 0: select, a, the comma, b, from, t. The
  // positions 4, 5 and 6 used below refer to these.
  TQorLexer lexer("select a, b from t; delete", nullptr, true);
  TToken token;
  // No current command yet: nothing is read.
  EXPECT_FALSE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_FALSE(lexer.SetCurrentTokenNo(0));
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);

  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_TRUE(IsReservedWord(token, rwSELECT));
  // Passing rwNone asks whether the token is a reserved word at all, whichever one it is.
  EXPECT_TRUE(IsReservedWord(token, rwNone));
  EXPECT_FALSE(IsReservedWord(token, rwFROM));
  ASSERT_TRUE(lexer.LookNextToken(token));
  EXPECT_EQ(token.Text, "a");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  const std::int32_t mark = lexer.GetCurrentTokenNo();
  // The search starts after the current token; otherwise it would stop at once on select, itself a
  // reserved word. It moves the cursor, so the saved position is needed to go back.
  ASSERT_TRUE(lexer.GetNextSpecifiedToken(token, {tktReservedWord}));
  EXPECT_EQ(token.ReservedWord, rwFROM);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);
  ASSERT_TRUE(lexer.SetCurrentTokenNo(mark, token));
  EXPECT_EQ(token.ReservedWord, rwSELECT);

  // At the end the last token's place stays for an error to name.
  EXPECT_TRUE(lexer.SetCurrentTokenNo(5, token));
  EXPECT_EQ(token.Text, "t");
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, "");
  EXPECT_EQ(token.LineNum, 1);
  EXPECT_EQ(token.ColumnNum, 18);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 6);
  EXPECT_FALSE(lexer.GetNextToken(token));
  // The position keeps growing when reading past the end, so a parser that steps back must restore
  // a saved number rather than subtract one.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 7);
  EXPECT_FALSE(lexer.GetCurrentToken(token));

  // Positions outside the tokens read nothing, whatever their value.
  for (std::int32_t no : {-5, -1, 6, 1 << 30, std::numeric_limits<std::int32_t>::max(),
                          std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_FALSE(lexer.SetCurrentTokenNo(no, token)) << no;
    EXPECT_EQ(token.TokenType, tktNone);
    // Results are ignored here; stepping from the extreme positions only has to stay harmless,
    // including at the largest integer, where a plain increment would overflow.
    lexer.GetNextToken(token);
    lexer.LookNextToken(token);
  }
  // From -1 the next token is the first.
  lexer.SetCurrentTokenNo(-1);
  ASSERT_TRUE(lexer.LookNextToken(token));
  EXPECT_EQ(token.ReservedWord, rwSELECT);

  // Entering a command puts the cursor back on its first token, whatever position was left in the
  // previous one.
  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.ReservedWord, rwDELETE);
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_FALSE(lexer.GetNextCommand());
  // Unlike the token position, the command number stops at the count of commands, 2 here, however
  // often the next one is asked for.
  EXPECT_EQ(lexer.CurrentCommandNo(), 2);
  EXPECT_FALSE(lexer.GetCurrentToken(token));
  EXPECT_THROW(lexer.Commands(2), rtl::EListError);
}

TEST(SqlLexerTest, BuildsTokenListsByHand) {
  // An empty script creates no command, so a token added now has nowhere to go and must be refused
  // with an error.
  TQorLexer lexer("", nullptr, false);
  EXPECT_EQ(lexer.NumCommands(), 0);
  TToken token;
  token.TokenType = tktString;
  token.Text = "x";
  try {
    lexer.AddToken(token);
    ADD_FAILURE() << "a token without a command";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), err::LexerNoCommand);
  }
  lexer.AddCommand();
  lexer.AddToken(token);
  token.Text = "y";
  lexer.AddToken(token);
  // Adding makes the new item current: the command becomes number 0 without a call to
  // GetNextCommand, and the second token leaves the cursor at 1.
  EXPECT_EQ(lexer.CurrentCommandNo(), 0);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 1);
  TToken read;
  ASSERT_TRUE(lexer.GetCurrentToken(read));
  EXPECT_EQ(read.Text, "y");
}

TEST(SqlLexerTest, DiagnosticListing) {
  TQorLexer lexer("select 'a'", nullptr, false);
  // With both flags off only the token texts are listed, a quoted string without its quotes, and
  // lines end in CR LF on any platform.
  EXPECT_EQ(lexer.Test(false, false), "Number of commands: 1\r\nCommand #1:\r\nselect\r\na\r\n");
  EXPECT_EQ(lexer.Test(true, true),
            "Number of commands: 1\r\nCommand #1:\r\n"
            "select\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\nLine = 1\r\n"
            "Column = 1\r\n\r\n"
            "a\r\nType = tktQuotedString\r\nReservedWord = None\r\nLine = 1\r\nColumn = 8\r\n"
            "\r\n");
}

TEST(SqlLexerTest, ParameterListOwnsAndFindsItems) {
  TQorSQLParams params;
  params.AddCreated().Name = "Alpha";
  // Names differing only in case are both accepted; a lookup then returns the earlier item.
  params.AddCreated().Name = "alpha";
  EXPECT_EQ(params.GetParamByName("ALPHA"), &params.Items(0));
  EXPECT_EQ(params.GetParamByName("beta"), nullptr);
  auto replacement = std::make_unique<TQorSQLParam>();
  replacement->Name = "beta";
  // The list takes over the new item and the old second one is gone, so "beta", not found a moment
  // ago, now resolves to index 1.
  params.SetItems(1, std::move(replacement));
  EXPECT_EQ(params.GetParamByName("BETA"), &params.Items(1));
  EXPECT_THROW(params.Items(2), rtl::EListError);
  EXPECT_THROW(params.Items(-1), rtl::EListError);
  // Index 2 equals the count, so replacing cannot be used to append.
  EXPECT_THROW(params.SetItems(2, nullptr), rtl::EListError);
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
}

}  // namespace
}  // namespace qor

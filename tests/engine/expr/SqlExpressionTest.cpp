// The expression parser, nodes and function library: trees in their printed form, values,
// conditions over a record of the cursor double, errors, aggregates and column defaults.
#include <cmath>
#include <functional>
#include <limits>

#include "engine/core/LikePattern.h"
#include "engine/core/TextEntries.h"
#include "engine/expr/DateFormater.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/expr/ExprTestSupport.h"

namespace exprtest {
namespace {

std::string TreeOfValue(const std::string& text) {
  TQorLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  TQorSQLExpression e;
  e.ParseForValueExpression(nullptr, lexer);
  TToken rest;
  if (lexer.GetCurrentToken(rest)) return "<left: " + rest.Text + ">";
  return e.Print();
}

std::string TreeOfCondition(const std::string& text, bool partialKey = false) {
  TQorSQLExpression e;
  e.ParseForFilter(nullptr, text, false, partialKey);
  return e.Print();
}

TEST(SqlExpressionTest, TreesOfConditions) {
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "OR(EQ(a, 1), AND(EQ(b, 2), EQ(c, 3)))"},
      {"NOT a = 1 AND b = 2", "AND(NOT(EQ(a, 1)), EQ(b, 2))"},
      {"a = 1 OR b = 2 OR c = 3", "OR(OR(EQ(a, 1), EQ(b, 2)), EQ(c, 3))"},
      {"Name = ''", "ISNULL(Name)"},
      {"Name <> ''", "ISNOTNULL(Name)"},
      {"'' = Name", "ISNULL(Name)"},
      {"Amount = NULL", "EQ(Amount, NULL)"},
      {"Name LIKE 'Jo%'", "EQ PARTIAL(Name, 'Jo')"},
      {"Name NOT LIKE 'Jo%'", "NE PARTIAL(Name, 'Jo')"},
      {"Name LIKE 'J_o%'", "LIKE(Name, 'J_o%')"},
      {"Name LIKE '%o'", "LIKE(Name, '%o')"},
      {"Name LIKE 'Jo%' ESCAPE '!'", "LIKE(Name, 'Jo%' ESCAPE '!')"},
      {"x IS TRUE", "x"},
      {"x IS NOT FALSE", "x"},
      {"x IS FALSE", "NOT(x)"},
      {"x IS NOT TRUE", "NOT(x)"},
      {"x IS UNKNOWN", "ISNULL(x)"},
      {"x IS NOT UNKNOWN", "ISNOTNULL(x)"},
      {"x IS NULL", "ISNULL(x)"},
      {"x IS NOT NULL", "ISNOTNULL(x)"},
      {"x IN (1, 2, 3)", "IN(x, 1, 2, 3)"},
      {"x NOT IN ('a')", "NOTIN(x, 'a')"},
      {"x BETWEEN 1 AND 2", "BETWEEN(x, 1, 2)"},
      {"x NOT BETWEEN 1 AND 2 AND y = 1", "AND(NOTBETWEEN(x, 1, 2), EQ(y, 1))"},
      {"a AND (b AND (c AND d))", "AND(a, b, c, d)"},
      {"(a = 1) AND b > 2", "AND(EQ(a, 1), GT(b, 2))"},
      {"((((a = 1))))", "EQ(a, 1)"},
      {"t.a >= [my col]", "GE(t.a, my col)"},
      {"`select` = 1", "EQ(select, 1)"},
      {"TRUE", "TRUE"},
      {"(a + 1) * 2 > 3", "GT(MUL(ADD(a, 1), 2), 3)"},
      {"UPPER(Name) LIKE '%X%'", "LIKE(UPPER(Name), '%X%')"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeOfCondition(c.text), c.tree) << c.text;
  EXPECT_EQ(TreeOfCondition("Name = 'Jo*'", true), "EQ PARTIAL(Name, 'Jo')");
  EXPECT_EQ(TreeOfCondition("Name = 'Jo*'", false), "EQ(Name, 'Jo*')");
}

TEST(SqlExpressionTest, TreesOfValues) {
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      {"a - b - c", "ADD(a, SUB(b), SUB(c))"},
      {"2 + 3 * 4", "ADD(2, MUL(3, 4))"},
      {"8 / 2 / 2", "DIV(DIV(8, 2), 2)"},
      {"-a * b", "MUL(SUB(a), b)"},
      {"Name || 'x'", "CONCAT(Name, 'x')"},
      {"'x' + Name", "CONCAT('x', Name)"},
      {"a + b || 'x'", "CONCAT(a, b, 'x')"},
      {"Price + 1", "ADD(Price, 1)"},
      {"SYSDATE - 1 + 2", "ADD(SYSDATE, SUB(1), 2)"},
      {"NOW + 1", "ADD(SYSDATE, 1)"},
      {"COUNT(*)", "COUNTALL()"},
      {"COUNT DISTINCT (x)", "COUNT DISTINCT(x)"},
      {"SUM(Qtde * 2)", "SUM(MUL(Qtde, 2))"},
      {"CAST(12345 AS VARCHAR)", "CAST(12345 AS STRING)"},
      {"CAST(x AS VARCHAR(3))", "CAST(x AS STRING(3))"},
      {"ROUND(2.675, 2, HALFUP)", "ROUND(2.675, 2, HALFUP)"},
      {"CASE WHEN a = 1 THEN 'x' ELSE 'y' END", "CASE(WHEN EQ(a, 1) THEN 'x', ELSE 'y')"},
      {"CASE a WHEN 1 THEN 2 END", "CASE(a, WHEN 1 THEN 2)"},
      {"COALESCE(a, 2)", "COALESCE(a, 2)"},
      {"EXTRACT(YEAR FROM (SYSDATE))", "EXTRACT(YEAR FROM SYSDATE)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name, 2, 3)"},
      {"POSITION('x' IN Name)", "POS('x', Name)"},
      {"TOSTRING(Born, 'DD/MM/YYYY')", "TOSTRING(Born, 'DD/MM/YYYY')"},
      {"MIMETOBIN('QUJD')", "MIMETOBIN('QUJD')"},
      {"1.5", "1.5"},
      {"NULL", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeOfValue(c.text), c.tree) << c.text;
}

TEST(SqlExpressionTest, IntegerLiteralsNarrowBelowTheLargest32BitValue) {
  const struct {
    const char* text;
    TQorBaseFieldType type;
  } cases[] = {{"2147483646", bftSignedInt32},
               {"2147483647", bftSignedInt64},
               {"9223372036854775807", bftSignedInt64},
               {"1.0", bftDouble},
               {"'abc'", bftVarchar},
               {"'ação'", bftVarchar},
               {"'\xE2\x82\xAC'", bftVarchar},  // the euro sign is in the code page
               {"'\xF0\x9F\x98\x80'", bftWideVarchar}};
  for (const auto& c : cases) {
    TQorLexer lexer(c.text, nullptr, true);
    lexer.GetNextCommand();
    TQorSQLExpression e;
    e.ParseForValueExpression(nullptr, lexer);
    ASSERT_NE(e.Root(), nullptr);
    EXPECT_EQ(e.GetValue(true).DataType(), c.type) << c.text;
  }
  EXPECT_EQ(EvalValue("'\xF0\x9F\x98\x80'"), "'\xF0\x9F\x98\x80'");
}

// A real literal is read as the engine reads reals elsewhere (too small is zero); one past a
// double's range or malformed is refused under a message that says so, not as an integer.
TEST(SqlExpressionTest, RealLiteralsOutOfRangeOrMalformedSayWhatTheyAre) {
  EXPECT_EQ(EvalValue("1e-400"), "0");
  EXPECT_EQ(EvalValue("1.5e3"), "1500");
  EXPECT_EQ(EvalValue("1.7976931348623157e308"), "1.7976931348623157e+308");
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"1e309", "Real literal '1e309' out of range at line 1, column 1"},
      {"2 * 1.5E+400", "Real literal '1.5E+400' out of range at line 1, column 5"},
      {"1e", "Malformed number '1e' at line 1, column 1"},
      {"1e5e3", "Malformed number '1e5e3' at line 1, column 1"},
      {"9223372036854775808",
       "Integer literal '9223372036854775808' out of range at line 1, "
       "column 1"},
  };
  for (const auto& c : cases) {
    try {
      EvalValue(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 40758) << c.text;
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message) << c.text;
    }
  }
}

TEST(SqlExpressionTest, ValuesOfFunctions) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"7 / 2", "3"},
      {"7.0 / 2", "3.5"},
      {"2 + 3 * 4", "14"},
      {"'a' || 'b' + 'c'", "'abc'"},
      {"ROUND(2.5)", "2"},
      {"ROUND(3.5)", "4"},
      {"ROUND(2.675, 2)", "2.68"},
      {"ROUND(-2.5, 0, HALFUP)", "-3"},
      {"ROUND(-2.5, 0, HALFDOWN)", "-2"},
      {"ROUND(-2.5, 0, HALFPOS)", "-2"},
      {"ROUND(-2.5, 0, HALFNEG)", "-3"},
      {"ROUND(2.7, 0, RNDDOWN)", "2"},
      {"ROUND(-2.3, 0, RNDNEG)", "-3"},
      {"ROUND(-2.3, 0, RNDPOS)", "-2"},
      {"ROUND(2.1, 0, RNDUP)", "3"},
      {"ROUND(1234, -2)", "1200"},
      {"ROUND(1.5, 5000)", "1.5"},
      {"CEIL(1.2)", "2"},
      {"FLOOR(-1.2)", "-2"},
      {"SIGN(-0.5)", "-1"},
      {"ABS(-3)", "3"},
      {"SQR(3)", "9"},
      {"SQRT(16)", "4"},
      {"POWER(2, 10)", "1024"},
      {"LENGTH('abc')", "3"},
      {"POS('b', 'abc')", "2"},
      {"POSITION('x' IN 'abc')", "0"},
      {"POS('', 'abc')", "0"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "'bcd'"},
      {"SUBSTRING('abc', 2)", "'bc'"},
      {"SUBSTRING('abc', 0, 2)", "'ab'"},
      {"SUBSTRING('abc', 5)", "NULL"},
      {"TRIM('   ')", "NULL"},
      {"LTRIM('  a ')", "'a '"},
      {"RTRIM('  a ')", "'  a'"},
      {"UPPER('ação')", "'AÇÃO'"},
      {"LOWER('AÇÃO')", "'ação'"},
      {"UPPER(5)", "'5'"},
      {"EXTRACT(MONTH FROM DATE '2020-03-15')", "3"},
      {"EXTRACT(MINUTE FROM TIMESTAMP '2020-03-15 10:42:07')", "42"},
      {"CAST(12345 AS VARCHAR)", "'12345'"},
      {"CAST('abcdef' AS VARCHAR(3))", "'abc'"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST('42' AS INTEGER) + 1", "43"},
      {"COALESCE(NULL, 2, 3)", "2"},
      {"CASE NULL WHEN NULL THEN 1 END", "1"},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "'b'"},
      {"CASE 'x' WHEN 'X' THEN 1 ELSE 2 END", "1"},
      {"CASE WHEN 1 = 2 THEN 'a' END", "NULL"},
      {"MIMETOBIN('QUJD')", "BLOB(65 66 67 )"},
      {"DATE '2020-01-31'", "DATE(2020-01-31)"},
      {"TIME '10:20:30'", "TIME(10:20:30)"},
      {"TOSTRING(DATE '2020-03-15', 'DD/MM/YYYY')", "'15/03/2020'"},
      {"TODATE('15/03/2020', 'DD/MM/YYYY')", "DATE(2020-03-15)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
}

// An unsigned b of a - b (a BYTE, WORD or CARDINAL column) takes the next
// wider signed type before it is subtracted, so the difference is the number's own.
TEST(SqlExpressionTest, SubtractingUnsignedColumnsGivesSignedDifferences) {
  tabletest::TRecordTable table({{"B", aftByte, 0}, {"W", aftWord, 0}, {"C", aftCardinal, 0}});
  tabletest::TFakeCursor cursor(&table);
  cursor.InternalInitFieldDefs();
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentRecordBuffer = buffer;
  const auto set = [&](int32_t field, const void* v, size_t size) {
    SetBitValue(false, field, buffer);
    std::memcpy(buffer + table.Fields.GetDef(field).MemoryOffset, v, size);
  };
  const uint8_t b = 5;
  const uint16_t w = 5;
  const uint32_t c = 5;
  set(0, &b, sizeof b);
  set(1, &w, sizeof w);
  set(2, &c, sizeof c);
  const struct {
    const char* text;
    const char* value;
    const char* type;
  } cases[] = {
      {"10 - B", "5", "INTEGER"},      {"10 - W", "5", "INTEGER"},   {"10 - C", "5", "LARGEINT"},
      {"-W", "-5", "INTEGER"},         {"-B", "-5", "SMALLINT"},     {"3 - W - W", "-7", "INTEGER"},
      {"W - 10", "-5", "INTEGER"},     {"1.5 - W", "-3.5", "FLOAT"}, {"2 * -B", "-10", "INTEGER"},
      {"C - C - C", "-5", "LARGEINT"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(EvalValue(k.text, &cursor), k.value) << k.text;
    TQorLexer lexer(k.text, nullptr, true);
    lexer.GetNextCommand();
    TQorSQLExpression e;
    e.ParseForValueExpression(nullptr, lexer);
    e.AssignCursor(&cursor, nullptr, nullptr);
    EXPECT_EQ(AdvancedFieldTypeToSQLName(e.GetDataType()), k.type) << k.text;
  }
  EXPECT_EQ(EvalCondition("10 - W = 5", &cursor), "TRUE");
  cursor.FreeRecordBuffer(buffer);
}

// Counts, places and sizes written as 64-bit numbers stand beyond every text and place, as their
// value says; none is read as its low 32 bits.
TEST(SqlExpressionTest, IntegerArgumentsBeyond32BitsKeepTheirMeaning) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"SUBSTRING('abc', 4294967298, 1)", "NULL"},
      {"SUBSTRING('abc', 2147483648)", "NULL"},
      {"SUBSTRING('abc', 1, 4294967296)", "'abc'"},
      {"SUBSTRING('abc', 2, 4294967297)", "'bc'"},
      {"SUBSTRING('abc', -4294967295, 2)", "'ab'"},
      {"ROUND(1.25, 4294967297)", "1.25"},
      {"CAST('abcdef' AS VARCHAR(4294967298))", "'abcdef'"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  EXPECT_EQ(CodeOf([] { EvalValue("RAND(4294967296)"); }), 40753);
  EXPECT_EQ(CodeOf([] { EvalValue("ROUND(1.25, -4294967297)"); }), 40754);
}

// Wide texts count UTF-16 units; a character of two (U+1F600, "@" in the table) is never cut in
// half: a SUBSTRING or a CAST size that would split it leaves it out.
TEST(SqlExpressionTest, CutsOfAWideTextKeepWholeCharacters) {
  const auto emoji = [](std::string s) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, "\xF0\x9F\x98\x80");
    return s;
  };
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"SUBSTRING('a@b', 2, 2)", "'@'"},
      {"SUBSTRING('a@b', 1, 3)", "'a@'"},
      {"SUBSTRING('a@b', 1, 2)", "'a'"},
      {"SUBSTRING('a@b', 3)", "'b'"},
      {"SUBSTRING('a@b', 2, 1)", "NULL"},
      {"SUBSTRING('@@', 2, 2)", "NULL"},
      {"SUBSTRING('aç@', 2)", "'ç@'"},
      {"CAST('a@bc' AS WIDESTRING(2))", "'a'"},
      {"CAST('a@bc' AS WIDESTRING(3))", "'a@'"},
      {"CAST('@abc' AS WIDESTRING(1))", "NULL"},
      {"LENGTH('a@b')", "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(emoji(c.text)), emoji(c.value)) << c.text;
}

// Real arithmetic on finite numbers never gives infinity or "not a number", which compared
// equal to every number: it raises, as the function library's results out of range do. An
// infinity already stored stays one.
TEST(SqlExpressionTest, RealArithmeticThatLeavesTheRangeRaises) {
  for (const char* text : {"1e308 * 10", "1e308 + 1e308", "-1e308 - 1e308", "1e308 * -10.0",
                           "CAST(1e38 AS SINGLE) * 10"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 40762) << text;
  EXPECT_EQ(CodeOf([] { EvalValue("1e308 / 1e-10"); }), 30128);
  EXPECT_EQ(CodeOf([] { EvalCondition("1e308 * 10 - 1e308 * 10 = 5"); }), 40762);
  EXPECT_EQ(EvalValue("1e308 * 1.5 / 2"), "7.5e+307");
  EXPECT_EQ(EvalValue("1e-320 / 1e10"), "0");
  TTable t;
  t.SetDouble(2, std::numeric_limits<double>::infinity());
  EXPECT_EQ(EvalValue("Price + 1", &t.cursor), "inf");
  EXPECT_EQ(CodeOf([&] { EvalValue("Price - Price", &t.cursor); }), 40762);
}

// Integer arithmetic that leaves the 64-bit range, or a 32-bit column's, raises as the
// negation of the most negative integer does, instead of wrapping to a number of the other sign.
TEST(SqlExpressionTest, IntegerArithmeticThatLeavesTheRangeRaises) {
  for (const char* text :
       {"9223372036854775807 + 1", "(-9223372036854775807 - 1) * -1", "-9223372036854775807 - 2",
        "4294967296 * 4294967296", "3037000500 * 3037000500", "-(-9223372036854775807 - 1)",
        "2147483646 + 2", "65536 * 32768"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 40762) << text;
  EXPECT_EQ(EvalValue("9223372036854775806 + 1"), "9223372036854775807");
  EXPECT_EQ(EvalValue("-9223372036854775807 - 1"), "-9223372036854775808");
  EXPECT_EQ(EvalValue("2147483646 + 1"), "2147483647");
  EXPECT_EQ(EvalValue("3037000499 * 3037000499"), "9223372030926249001");
  TTable t;
  t.SetInt(1, INT32_MAX);
  EXPECT_EQ(CodeOf([&] { EvalValue("Qtde + Qtde", &t.cursor); }), 40762);
  EXPECT_EQ(CodeOf([&] { EvalValue("Qtde * 2", &t.cursor); }), 40762);
  EXPECT_EQ(EvalValue("CAST(Qtde AS LARGEINT) + Qtde", &t.cursor), "4294967294");
  t.SetInt(1, INT32_MIN);
  EXPECT_EQ(CodeOf([&] { EvalValue("Qtde - 1", &t.cursor); }), 40762);
  // A difference is checked as a difference: -1 - MIN fits though -MIN does not.
  EXPECT_EQ(EvalValue("-1 - Qtde", &t.cursor), "2147483647");
  EXPECT_EQ(CodeOf([&] { EvalValue("0 - Qtde", &t.cursor); }), 40762);
  EXPECT_EQ(EvalValue("-1 - (-9223372036854775807 - 1)"), "9223372036854775807");
  EXPECT_EQ(CodeOf([] { EvalValue("0 - (-9223372036854775807 - 1)"); }), 40762);
  // Unsigned, null and real operands keep their results.
  EXPECT_EQ(EvalValue("5 - CAST(7 AS WORD)"), "-2");
  EXPECT_EQ(EvalValue("5 - Price", &t.cursor), "NULL");
  EXPECT_EQ(EvalValue("1.5 - 2"), "-0.5");
}

// The negation of the most negative SHORTINT or SMALLINT, which its type cannot hold, raises
// as the INTEGER's and the LARGEINT's do: ABS and the unary minus never answer a negative
// number. Taken from a number of another type, such a value is negated wide enough.
TEST(SqlExpressionTest, NegationOfTheMostNegativeNarrowIntegerRaises) {
  for (const char* text :
       {"ABS(CAST(-32768 AS SMALLINT))", "ABS(CAST(-128 AS SHORTINT))", "-CAST(-32768 AS SMALLINT)",
        "-CAST(-128 AS SHORTINT)", "ABS(CAST(-2147483647 - 1 AS INTEGER))"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 40762) << text;
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"ABS(CAST(-32767 AS SMALLINT))", "32767"},
      {"ABS(CAST(-127 AS SHORTINT))", "127"},
      {"-CAST(-32767 AS SMALLINT)", "32767"},
      {"-CAST(32767 AS SMALLINT)", "-32767"},
      {"-CAST(0 AS SMALLINT)", "0"},
      {"1.5 - CAST(-32768 AS SMALLINT)", "32769.5"},
      {"0.5 - CAST(-128 AS SHORTINT)", "128.5"},
      {"CAST(1 AS MONEY) - CAST(-32768 AS SMALLINT)", "32769"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
}

// Whole numbers narrower than INTEGER and the unsigned ones are summed, subtracted and
// multiplied in their common type; a result past its ends raises as an INTEGER's does instead
// of wrapping to a number of another sign or size, and results up to the ends are kept.
TEST(SqlExpressionTest, NarrowIntegerArithmeticThatLeavesItsTypeRaises) {
  for (const char* text :
       {"CAST(30000 AS SMALLINT) + CAST(30000 AS SMALLINT)",
        "CAST(-30000 AS SMALLINT) - CAST(30000 AS SMALLINT)",
        "CAST(200 AS SMALLINT) * CAST(200 AS SMALLINT)", "SQR(CAST(200 AS SMALLINT))",
        "CAST(100 AS SHORTINT) + CAST(100 AS SHORTINT)",
        "CAST(-128 AS SHORTINT) * CAST(-1 AS SHORTINT)", "CAST(200 AS BYTE) + CAST(100 AS BYTE)",
        "CAST(65535 AS WORD) * CAST(65535 AS WORD)",
        "CAST(4000000000 AS CARDINAL) + CAST(4000000000 AS CARDINAL)",
        "CAST(4000000000 AS CARDINAL) * CAST(4000000000 AS CARDINAL)",
        "CAST(255 AS BYTE) * CAST(-128 AS SHORTINT) * CAST(2 AS SHORTINT)"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 40762) << text;
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"CAST(16384 AS SMALLINT) + CAST(16383 AS SMALLINT)", "32767"},
      {"CAST(-16384 AS SMALLINT) * CAST(2 AS SMALLINT)", "-32768"},
      {"CAST(-16384 AS SMALLINT) - CAST(16384 AS SMALLINT)", "-32768"},
      {"SQR(CAST(181 AS SMALLINT))", "32761"},
      {"CAST(255 AS BYTE) * CAST(1 AS BYTE)", "255"},
      {"CAST(65535 AS WORD) - CAST(65535 AS WORD)", "0"},
      {"CAST(2000000000 AS CARDINAL) + CAST(2000000000 AS CARDINAL)", "4000000000"},
      {"CAST(65535 AS CARDINAL) * CAST(65535 AS CARDINAL)", "4294836225"},
      {"CAST(30000 AS SMALLINT) + 30000", "60000"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
}

// Money holds four decimals: a real made money is rounded to them (half to even), and so is
// money's own arithmetic, so that sums of cents compare equal to the amount they make.
TEST(SqlExpressionTest, MoneyKeepsFourDecimals) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"CAST(1.23456 AS MONEY)", "1.2346"},
      {"CAST(0.1 AS MONEY) + CAST(0.2 AS MONEY)", "0.3"},
      {"CAST(10 AS MONEY) / 3", "3.3333"},
      {"CAST(0.07 AS MONEY) * 3", "0.21"},
      {"CAST(1.15 AS MONEY) * CAST(1.15 AS MONEY)", "1.3225"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  EXPECT_EQ(EvalCondition("CAST(0.1 AS MONEY) + CAST(0.2 AS MONEY) = CAST(0.3 AS MONEY)"), "TRUE");
  EXPECT_EQ(CodeOf([] { EvalValue("CAST(1e18 AS MONEY)"); }), 30051);
  EXPECT_EQ(CodeOf([] { EvalValue("CAST(900000000000000.0 AS MONEY) * 2"); }), 40762);
}

// A text casts to a logical value only as the words the conversions to text write (TRUE, FALSE,
// 1, 0, in any case); any other text is refused (30051) as by the casts to numbers and dates,
// instead of being false.
TEST(SqlExpressionTest, ATextCastsToALogicalValueOnlyAsItsWords) {
  const struct {
    const char* text;
    const char* value;
  } words[] = {
      {"CAST('TRUE' AS BOOLEAN)", "TRUE"}, {"CAST('true' AS BOOLEAN)", "TRUE"},
      {"CAST('1' AS BOOLEAN)", "TRUE"},    {"CAST('False' AS BOOLEAN)", "FALSE"},
      {"CAST('0' AS BOOLEAN)", "FALSE"},   {"CAST(CAST(TRUE AS VARCHAR(5)) AS BOOLEAN)", "TRUE"},
  };
  for (const auto& c : words) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  for (const char* text :
       {"CAST('maybe' AS BOOLEAN)", "CAST('yes' AS BOOLEAN)", "CAST(' 1' AS BOOLEAN)",
        "CAST('truex' AS BOOLEAN)", "CAST('2' AS BOOLEAN)", "CAST('ação' AS BOOLEAN)"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 30051) << text;
}

TEST(SqlExpressionTest, ClockFunctionsReadTheProcessClockAndDateArithmeticGoesLeftToRight) {
  auto saved = rtl::SetClock(
      std::make_unique<rtl::FixedClock>(rtl::EncodeDateTime(2021, 6, 10, 8, 30, 0, 0), 0));
  EXPECT_EQ(EvalValue("SYSDATE"), "TS(2021-06-10 08:30:00)");
  EXPECT_EQ(EvalValue("CURRENT_DATE"), "DATE(2021-06-10)");
  EXPECT_EQ(EvalValue("CURRENT_TIME"), "TIME(08:30:00)");
  EXPECT_EQ(EvalValue("SYSDATE - 1 + 2"), "TS(2021-06-11 08:30:00)");
  EXPECT_EQ(EvalValue("SYSDATE - 1 - 2"), "TS(2021-06-07 08:30:00)");
  EXPECT_EQ(EvalValue("EXTRACT(YEAR FROM (NOW))"), "2021");
  rtl::SetClock(std::move(saved));
}

// A time of day plus or minus milliseconds wraps at midnight, and shows, converts and compares
// as the time it then is.
TEST(SqlExpressionTest, TimesOfDayWrapAtMidnight) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"TIME '23:00:00' + 7200000", "TIME(01:00:00)"},
      {"TIME '00:30:00' - 3600000", "TIME(23:30:00)"},
      {"TIME '10:00:00' - 86400000 * 3", "TIME(10:00:00)"},
      {"CAST(TIME '00:30:00' - 3600000 AS VARCHAR)", "'23:30:00'"},
      {"EXTRACT(HOUR FROM (TIME '00:30:00' - 3600000))", "23"},
      {"CAST(-3600000 AS TIME)", "TIME(23:00:00)"},
      {"CAST(90000000 AS TIME)", "TIME(01:00:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  EXPECT_EQ(EvalCondition("TIME '23:00:00' + 7200000 = TIME '01:00:00'"), "TRUE");
  EXPECT_EQ(EvalCondition("TIME '00:30:00' - 3600000 > TIME '12:00:00'"), "TRUE");
  EXPECT_EQ(EvalCondition("CAST(-3600000 AS TIME) = TIME '23:00:00'"), "TRUE");
}

// EXTRACT of a date part from a time gives 0, as from a time stamp made of that time: the
// time's milliseconds were taken for a day number (YEAR of 10:00 was 33029, MONTH 8).
TEST(SqlExpressionTest, DatePartsOfATimeAreZero) {
  for (const char* part : {"YEAR", "MONTH", "DAY"}) {
    for (const char* time : {"TIME '10:00:00'", "TIME '23:59:59'", "TIME '00:00:01'"}) {
      const std::string text = std::string("EXTRACT(") + part + " FROM " + time + ")";
      EXPECT_EQ(EvalValue(text), "0") << text;
      const std::string stamp =
          std::string("EXTRACT(") + part + " FROM CAST(" + time + " AS TIMESTAMP))";
      EXPECT_EQ(EvalValue(stamp), "0") << stamp;
    }
  }
  EXPECT_EQ(EvalValue("EXTRACT(SECOND FROM TIME '23:59:59')"), "59");
}

// Parts of a day move a time stamp forward and back by as many hours, across the month's end.
TEST(SqlExpressionTest, FractionsOfADayMoveATimeStampBothWays) {
  auto saved = rtl::SetClock(
      std::make_unique<rtl::FixedClock>(rtl::EncodeDateTime(2020, 3, 1, 10, 0, 0, 0), 0));
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"SYSDATE + 0.5", "TS(2020-03-01 22:00:00)"},  {"SYSDATE - 0.5", "TS(2020-02-29 22:00:00)"},
      {"SYSDATE - 0.25", "TS(2020-03-01 04:00:00)"}, {"SYSDATE - 1.5", "TS(2020-02-28 22:00:00)"},
      {"SYSDATE + 1.25", "TS(2020-03-02 16:00:00)"}, {"SYSDATE + -0.75", "TS(2020-02-29 16:00:00)"},
      {"SYSDATE - -0.5", "TS(2020-03-01 22:00:00)"}, {"SYSDATE - 2", "TS(2020-02-28 10:00:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  rtl::SetClock(std::move(saved));
}

// A date, time or time stamp literal followed by a number of days takes them as a date
// function does, across month and year ends and in leap years; a text after "+" still joins it.
TEST(SqlExpressionTest, DateLiteralsTakeDaysAddedAndSubtracted) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"DATE '2020-03-01' - 1", "DATE(2020-02-29)"},
      {"DATE '2021-03-01' - 1", "DATE(2021-02-28)"},
      {"DATE '2020-12-31' + 1", "DATE(2021-01-01)"},
      {"DATE '2020-03-01' - 1 + 31", "DATE(2020-03-31)"},
      {"TIMESTAMP '2020-03-01 10:00:00' - 0.5", "TS(2020-02-29 22:00:00)"},
      {"TIMESTAMP '2020-03-01 10:00:00' + 2 * 0.25", "TS(2020-03-01 22:00:00)"},
      {"TIME '10:00:00' + 1000", "TIME(10:00:01)"},
      {"EXTRACT(DAY FROM (DATE '2020-03-01' - 1))", "29"},
      {"DATE '2020-03-01' || 'x'", "'01/03/2020x'"},
      {"DATE '2020-03-01' + 'x'", "'01/03/2020x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
  TTable t;
  t.SetDate(3, 2020, 2, 20);
  EXPECT_EQ(EvalCondition("Born > DATE '2020-03-15' - 30", &t.cursor), "TRUE");
  EXPECT_EQ(EvalCondition("Born > DATE '2020-03-15' - 20", &t.cursor), "FALSE");
  EXPECT_EQ(EvalCondition("DATE '2020-02-19' + 1 = Born", &t.cursor), "TRUE");
}

// Days added to or taken from a date or time stamp that lead out of the calendar raise instead
// of giving a wrong day: a whole number beyond 32 bits kept only its low bits (the largest
// LARGEINT took one day off) and a sum past them wrapped to a date nobody can show.
TEST(SqlExpressionTest, DateArithmeticLeavingTheCalendarRaises) {
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {
      {"DATE '2024-01-01' + 9223372036854775807", 30051},
      {"DATE '2024-01-01' + 2147483648", 30051},
      {"DATE '2024-01-01' - 4294967296", 30051},
      {"DATE '2024-01-01' + 2147483647", 40002},
      {"DATE '2024-01-01' - 2147483647", 40002},
      {"DATE '2024-01-01' + 5000000", 40002},
      {"DATE '2024-01-01' - 800000", 40002},
      {"DATE '9999-12-31' + 1", 40002},
      {"DATE '0001-01-01' - 1", 40002},
      {"DATE '9999-12-31' + 1.5", 40002},
      {"TIMESTAMP '2024-01-01 10:00:00' + 9223372036854775807", 30051},
      {"TIMESTAMP '2024-01-01 10:00:00' + 2147483648", 30051},
      {"TIMESTAMP '2024-01-01 10:00:00' + 5000000", 40002},
      {"TIMESTAMP '9999-12-31 23:00:00' + 0.5", 40002},
      {"TIMESTAMP '0001-01-01 01:00:00' - 0.5", 40002},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf([&] { EvalValue(c.text); }), c.code) << c.text;
  // The last and first days of the calendar are still reached.
  EXPECT_EQ(EvalValue("DATE '9999-12-30' + 1"), "DATE(9999-12-31)");
  EXPECT_EQ(EvalValue("DATE '0001-01-02' - 1"), "DATE(0001-01-01)");
  EXPECT_EQ(EvalValue("DATE '2024-01-01' + 1.5"), "DATE(2024-01-02)");
  EXPECT_EQ(EvalValue("TIMESTAMP '9999-12-31 10:00:00' + 0.5"), "TS(9999-12-31 22:00:00)");
  EXPECT_EQ(EvalValue("TIMESTAMP '0001-01-01 13:00:00' - 0.5"), "TS(0001-01-01 01:00:00)");
  TTable t;
  t.SetDate(3, 9999, 12, 31);
  EXPECT_EQ(CodeOf([&] { EvalValue("Born + 1", &t.cursor); }), 40002);
  EXPECT_EQ(EvalValue("Born - 1", &t.cursor), "DATE(9999-12-30)");
}

TEST(SqlExpressionTest, ConditionsWithoutColumns) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"NULL = NULL", "FALSE"},
      {"NULL <> 1", "FALSE"},
      {"NOT (1 = NULL)", "TRUE"},
      {"TRUE OR NULL", "TRUE"},
      {"FALSE OR NULL", "NULL"},
      {"FALSE AND NULL", "FALSE"},
      {"TRUE AND NULL", "NULL"},
      {"2 IN (1, NULL)", "FALSE"},
      {"NULL IN (1, 2)", "NULL"},
      {"'a' IN ('A')", "TRUE"},
      {"'a' = 'A'", "FALSE"},
      {"NULL BETWEEN 1 AND 2", "NULL"},
      {"'b' BETWEEN 'A' AND 'C'", "TRUE"},
      {"'abc' LIKE 'a%c'", "TRUE"},
      {"'abc' LIKE 'a_c'", "TRUE"},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", "TRUE"},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", "FALSE"},
      {"'a' LIKE 'a%%'", "TRUE"},
      {"'abc' LIKE NULL", "NULL"},
      {"'ação' LIKE '%çã%'", "TRUE"},
      {"1 < 2 IS TRUE", "TRUE"},
      {"(1 > 2) IS FALSE", "TRUE"},
      {"CASE WHEN 1 = 1 THEN TRUE END", "TRUE"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalCondition(c.text), c.value) << c.text;
}

TEST(SqlExpressionTest, ConditionsOnARecord) {
  TTable t;
  TQorCursor* c = &t.cursor;
  // Name null, Qtde null, Note null.
  const struct {
    const char* text;
    const char* value;
  } nulls[] = {
      {"Name < 'B'", "TRUE"},  {"Name <> 'x'", "TRUE"},   {"Name = ''", "TRUE"},
      {"Name <> ''", "FALSE"}, {"Qtde = NULL", "TRUE"},   {"Qtde = 1", "FALSE"},
      {"Qtde <> 1", "FALSE"},  {"Name LIKE '%'", "TRUE"}, {"Name LIKE 'a%'", "FALSE"},
      {"Flag", "NULL"},        {"NOT Flag", "NULL"},      {"Qtde IS NULL", "TRUE"},
  };
  for (const auto& n : nulls) EXPECT_EQ(EvalCondition(n.text, c), n.value) << n.text;
  EXPECT_EQ(EvalValue("'a' || Note || 'b'", c), "'ab'");
  EXPECT_EQ(EvalValue("Note || Note", c), "NULL");
  EXPECT_EQ(EvalValue("Qtde * 3", c), "NULL");
  EXPECT_EQ(EvalValue("LENGTH(Note)", c), "0");
  EXPECT_EQ(EvalValue("UPPER(Note)", c), "NULL");
  EXPECT_EQ(EvalValue("ABS(Qtde)", c), "NULL");
  EXPECT_EQ(CodeOf([&] { EvalValue("SQRT(Qtde)", c); }), 30016);
  EXPECT_EQ(CodeOf([&] { EvalValue("SUBSTRING('abc', Qtde)", c); }), 30016);
  // A searched CASE over a null condition takes the ELSE branch.
  EXPECT_EQ(EvalValue("CASE WHEN Qtde > 1 THEN 'y' ELSE 'n' END", c), "'n'");
  EXPECT_EQ(EvalValue("CASE WHEN Flag THEN 'y' ELSE 'n' END", c), "'n'");

  t.SetText(0, "João");
  t.SetInt(1, 12);
  t.SetDouble(2, 2.5);
  t.SetDate(3, 2020, 3, 15);
  t.SetFlag(true);
  const struct {
    const char* text;
    const char* value;
  } values[] = {
      {"Name = 'João'", "TRUE"},
      {"Name LIKE 'Jo%'", "TRUE"},
      {"Name LIKE 'jo%'", "FALSE"},
      {"UPPER(Name) LIKE '%ÃO%'", "TRUE"},
      {"Qtde > 10 AND Price < 3", "TRUE"},
      {"Qtde + Price = 14.5", "TRUE"},
      {"EXTRACT(DAY FROM Born) = 15", "TRUE"},
      {"Born = DATE '2020-03-15'", "TRUE"},
      {"Flag", "TRUE"},
      {"Flag AND Qtde IN (1, 12)", "TRUE"},
      {"Qtde BETWEEN 12 AND 12", "TRUE"},
  };
  for (const auto& v : values) EXPECT_EQ(EvalCondition(v.text, c), v.value) << v.text;
  EXPECT_EQ(EvalCondition("Name LIKE 'jo%'", c, true), "TRUE");
  EXPECT_EQ(EvalCondition("Name = 'Jo*'", c, false, true), "TRUE");
  EXPECT_EQ(EvalCondition("Name = 'Jo*'", c, false, false), "FALSE");
  EXPECT_EQ(EvalValue("Name || '-' || Qtde", c), "'João-12'");
  EXPECT_EQ(EvalValue("ROUND(Price)", c), "2");
  EXPECT_EQ(CodeOf([&] { EvalCondition("Nope = 1", c); }), 30115);
}

// LIKE on a text column reads the column's bytes in the record buffer, with the pattern made
// ready once per node; every answer must be the one the general evaluation gives for the same
// value written as a constant, and the matcher's over the text (a null as the empty text). The
// test of stored records made from the filter (what an index load over a table in memory asks
// per record) gives the same answers, made once for all the rows.
TEST(SqlExpressionTest, LikeOnAColumnAnswersAsTheGeneralEvaluation) {
  TTable t;
  const std::optional<std::string> values[] = {
      std::nullopt, "",         " ",           "Xavier", "xavier", "Transportes Xavier 16",
      "Xavier  ",   "  Xavier", "XAVIER",      "AÇÃO",   "ação",   "São Paulo",
      "50%",        "a_b",      "a!%b",        "Ä",      "x",      "Xavier Xavier",
      "Xavie",      "é€œ",      "aaaaaaaaaaa", "aaab",
  };
  const struct {
    const char* pattern;
    const char* escape;
  } patterns[] = {
      {"%Xavier%", nullptr}, {"%xavier%", nullptr}, {"%", nullptr},     {"%%", nullptr},
      {"_", nullptr},        {"%ier", nullptr},     {"X_v%r", nullptr}, {"%ÇÃ%", nullptr},
      {"%çã%", nullptr},     {"% %", nullptr},      {"%r  %", nullptr}, {"%!%%", "!"},
      {"a!_b", "!"},         {"%a%a%a%b", nullptr}, {"%€%", nullptr},   {"%ão%", nullptr},
      {"%Xavier", nullptr},  {"_%_", nullptr},      {"%!%", "!"},       {"%a!", "!"},
  };
  int inPlaceTrue = 0, cases = 0;
  for (const char* negation : {"", "NOT "})
    for (const bool caseInsensitive : {false, true})
      for (const auto& p : patterns) {
        std::string like = std::string(negation) + "LIKE '" + p.pattern + "'";
        if (p.escape != nullptr) like += std::string(" ESCAPE '") + p.escape + "'";
        // One parsed filter over every row: the ready pattern serves them all.
        TQorSQLExpression filter;
        filter.ParseForFilter(&t.cursor, "Name " + like, caseInsensitive, false);
        const std::unique_ptr<TQorStoredLikeTest> stored = filter.StoredRecordTest(t.cursor);
        ASSERT_NE(stored, nullptr) << like;
        for (const auto& v : values) {
          SCOPED_TRACE((v ? "'" + *v + "' " : std::string("NULL ")) + like +
                       (caseInsensitive ? " ignoring case" : ""));
          t.SetText(0, v);
          const std::string inPlace = Show(filter.GetValue(true));
          const std::string constant = v && !v->empty() ? "'" + *v + "'" : std::string("NULL");
          EXPECT_EQ(inPlace, EvalCondition(constant + " " + like, nullptr, caseInsensitive));
          const std::string text = v ? rtl::Utf8ToCp1252(*v) : std::string();
          const std::string pattern = rtl::Utf8ToCp1252(p.pattern);
          const bool matches = MatchesLikePattern(
              text.c_str(), pattern.c_str(), p.escape != nullptr, p.escape ? *p.escape : '\0',
              caseInsensitive ? TQorLikeCase::CaseInsensitive : TQorLikeCase::CaseSensitive);
          EXPECT_EQ(inPlace, (matches != (*negation != 0)) ? "TRUE" : "FALSE");
          // A text filling the whole column (no zero after it) is left to the filter.
          const bool filled = text.size() >= size_t(t.table.Fields.GetDef(0).MemoryDataSize);
          EXPECT_EQ(stored->Test(t.cursor.CurrentRecordBuffer),
                    filled ? -1 : (inPlace == "TRUE" ? 1 : 0));
          inPlaceTrue += inPlace == "TRUE" ? 1 : 0;
          ++cases;
        }
      }
  EXPECT_GT(inPlaceTrue, cases / 5);
  EXPECT_LT(inPlaceTrue, cases * 4 / 5);

  TQorSQLExpression filter;
  filter.ParseForFilter(&t.cursor, "Name LIKE '%avi%'", false, false);
  // A column that fills its whole size without a zero is read as a value: all its bytes. The
  // stored-record test leaves that record to the filter.
  const std::unique_ptr<TQorStoredLikeTest> stored = filter.StoredRecordTest(t.cursor);
  ASSERT_NE(stored, nullptr);
  const int32_t size = t.table.Fields.GetDef(0).MemoryDataSize;
  const std::string full = std::string(size_t(size) - 3, 'x') + "avi";
  t.Set(0, full.data(), full.size());
  EXPECT_TRUE(filter.GetResult());
  EXPECT_EQ(stored->Test(t.cursor.CurrentRecordBuffer), -1);
  t.Set(0, full.data(), full.size() - 1);
  EXPECT_FALSE(filter.GetResult());
  EXPECT_EQ(stored->Test(t.cursor.CurrentRecordBuffer), 0);
  // A pattern changed in place is made ready again.
  t.SetText(0, "Transportes Xavier");
  EXPECT_TRUE(filter.GetResult());
  auto* like = filter.Root();
  ASSERT_EQ(like->ChildCount(), 2);
  auto& pattern = static_cast<TQorExprNodeConst&>(like->Child(1));
  pattern.Value.SetAsAnsiString("%ava%");
  EXPECT_FALSE(filter.GetResult());
  pattern.Value.SetAsAnsiString("%Xav%");
  EXPECT_TRUE(filter.GetResult());
  // A pattern that turns wide leaves the in-place reading for the general one, and back.
  pattern.Value.SetAsWideString(u"%Xav%");
  EXPECT_TRUE(filter.GetResult());
  pattern.Value.SetAsWideString(u"%ava%");
  EXPECT_FALSE(filter.GetResult());
  pattern.Value.SetAsAnsiString("%ava%");
  EXPECT_FALSE(filter.GetResult());
  pattern.Value.SetAsAnsiString("%Xav%");
  EXPECT_TRUE(filter.GetResult());
  // Under another comparison entry the ready pattern matches as that entry says: here every
  // pair of characters is equal.
  TQorTextEntries allEqual = TextEntries();
  allEqual.AnsiCompareEntry = [](uint32_t, uint32_t, const char*, int, const char*, int) {
    return 2;
  };
  {
    ScopedTextEntries swap(allEqual);
    pattern.Value.SetAsAnsiString("%zzzz%");
    const std::unique_ptr<TQorStoredLikeTest> zzzz = filter.StoredRecordTest(t.cursor);
    ASSERT_NE(zzzz, nullptr);
    EXPECT_TRUE(filter.GetResult());
    EXPECT_EQ(zzzz->Test(t.cursor.CurrentRecordBuffer), 1);
    t.SetText(0, "abc");
    EXPECT_FALSE(filter.GetResult());
    EXPECT_EQ(zzzz->Test(t.cursor.CurrentRecordBuffer), 0);
  }
  t.SetText(0, "zzzz");
  EXPECT_TRUE(filter.GetResult());
  t.SetText(0, "Transportes Xavier");
  EXPECT_FALSE(filter.GetResult());
}

// An escape character the 8-bit code page lacks (U+1F600, "@" below) escapes only itself: an
// 8-bit pattern cannot hold it, and its "?" there is a plain character; in a wide pattern both
// units of it are the escape.
TEST(SqlExpressionTest, AnEscapeOutsideTheCodePageEscapesOnlyItself) {
  const auto emoji = [](std::string s) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, "\xF0\x9F\x98\x80");
    return s;
  };
  const struct {
    const char* value;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"a%", "a?%", false},  {"a?x", "a?%", true}, {"a%", "a@%", true},   {"ab", "a@%", false},
      {"a@%", "a@%", false}, {"a@", "a@@", true},  {"a@x", "a@@%", true}, {"a_", "a@_", true},
      {"ab", "a@_", false},  {"a", "a@", false},
  };
  TTable t;
  for (const auto& c : cases) {
    const std::string like = emoji(std::string(" LIKE '") + c.pattern + "' ESCAPE '@'");
    const std::string want = c.matches ? "TRUE" : "FALSE";
    EXPECT_EQ(EvalCondition(emoji(std::string("'") + c.value + "'") + like), want)
        << c.value << like;
    if (std::string(c.value).find('@') != std::string::npos) continue;
    // The same on a column: read in place and as the stored-record test.
    TQorSQLExpression filter;
    filter.ParseForFilter(&t.cursor, "Name" + like, false, false);
    t.SetText(0, std::string(c.value));
    EXPECT_EQ(Show(filter.GetValue(true)), want) << c.value << like;
    if (const auto stored = filter.StoredRecordTest(t.cursor))
      EXPECT_EQ(stored->Test(t.cursor.CurrentRecordBuffer), c.matches ? 1 : 0) << c.value << like;
  }
}

// A text that fills its whole column has no zero after it in the record: conversions and
// comparisons read its bytes and stop there, not in the next column ("56" here) or past the
// record.
TEST(SqlExpressionTest, ATextFillingItsColumnEndsThere) {
  tabletest::TRecordTable table(
      {{"S", aftString, 3}, {"I", aftInteger, 0}, {"W", aftWideString, 2}, {"J", aftInteger, 0}});
  tabletest::TFakeCursor cursor(&table);
  cursor.InternalInitFieldDefs();
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentRecordBuffer = buffer;
  const auto fill = [&](int32_t field, const std::string& bytes) {
    const TQorFieldDef& d = table.Fields.GetDef(field);
    ASSERT_LE(bytes.size(), size_t(d.MemoryDataSize));
    SetBitValue(false, field, buffer);
    std::memcpy(buffer + d.MemoryOffset, bytes.data(), bytes.size());
  };
  const std::string digits = "56\0\0";
  const int32_t sSize = table.Fields.GetDef(0).MemoryDataSize;
  const int32_t wUnits = table.Fields.GetDef(2).MemoryDataSize / 2;
  fill(0, std::string(size_t(sSize), '1'));
  fill(1, digits);
  std::string wide;
  for (int32_t i = 0; i < wUnits; ++i) wide += std::string("2\0", 2);
  fill(2, wide);
  fill(3, digits);
  const std::string s(size_t(sSize), '1'), w(size_t(wUnits), '2');
  const struct {
    std::string text, value;
  } values[] = {
      {"CAST(S AS INTEGER)", s},    {"CAST(S AS FLOAT)", s},
      {"S || 'x'", "'" + s + "x'"}, {"CAST(S AS WIDESTRING)", "'" + s + "'"},
      {"CAST(W AS INTEGER)", w},    {"CAST(W AS VARCHAR)", "'" + w + "'"},
      {"W || 'x'", "'" + w + "x'"}, {"LENGTH(W)", std::to_string(wUnits)},
  };
  for (const auto& v : values) EXPECT_EQ(EvalValue(v.text, &cursor), v.value) << v.text;
  for (const std::string& c : {"S = " + s, "S = '" + s + "'", "S IN (" + s + ")", "W = " + w,
                               "W = '" + w + "'", std::string("S LIKE '%1'")})
    EXPECT_EQ(EvalCondition(c, &cursor), "TRUE") << c;
  cursor.FreeRecordBuffer(buffer);
}

// A filter that no index could serve needs no search plan; one comparison reachable through the
// AND nodes may serve some index, whatever indexes the table has.
TEST(SqlExpressionTest, WhetherAFilterCouldGiveIndexConditions) {
  TTable t;
  const struct {
    const char* filter;
    bool could;
  } cases[] = {
      {"Name LIKE '%avi%'", false},
      {"Name NOT LIKE '%a'", false},
      {"Name LIKE '%a%' AND Note LIKE '%b%'", false},
      {"Name LIKE '%a%' OR Qtde = 1", false},
      {"NOT (Qtde = 1)", false},
      {"Qtde IN (1, 2)", false},
      {"Name LIKE 'Jo%'", true},  // a partial comparison
      {"Qtde = 1", true},
      {"Qtde > 1 AND Name LIKE '%a%'", true},
      {"Name LIKE '%a%' AND Note IS NULL", true},
      {"Name LIKE '%a%' AND (Qtde < 3 AND Price > 1)", true},
  };
  for (const auto& c : cases) {
    TQorSQLExpression e;
    e.ParseForFilter(&t.cursor, c.filter, false, false);
    EXPECT_EQ(e.CanGiveIndexScanConditions(), c.could) << c.filter;
  }
  EXPECT_FALSE(TQorSQLExpression().CanGiveIndexScanConditions());
}

TEST(SqlExpressionTest, ABoundFilterFollowsTheRecordBuffer) {
  TTable t;
  TQorSQLExpression e;
  e.ParseForFilter(&t.cursor, "Name LIKE 'A%' AND Qtde > 10", false, false);
  const struct {
    const char* name;
    int32_t qtde;
    bool pass;
  } rows[] = {{"Ana", 11, true}, {"Ana", 10, false}, {"Bia", 50, false}, {"Al", 99, true}};
  for (const auto& r : rows) {
    t.SetText(0, r.name);
    t.SetInt(1, r.qtde);
    EXPECT_EQ(e.GetResult(), r.pass) << r.name << " " << r.qtde;
  }
  // Another buffer of the same layout.
  uint8_t* other = t.cursor.AllocateRecordBuffer();
  std::memcpy(other, t.buffer, static_cast<size_t>(t.cursor.RecordBufferSize));
  t.SetText(0, "Bia");
  e.AssignCursorBuffer(other, false);
  EXPECT_TRUE(e.GetResult());
  t.cursor.FreeRecordBuffer(other);
}

TEST(SqlExpressionTest, SyntaxAndEvaluationErrors) {
  const struct {
    const char* text;
    bool condition;
    int32_t code;
  } cases[] = {
      {"", true, 30119},
      {"  -- nothing", true, 30119},
      {"a = 1 adn b = 2", true, 40756},
      {"a = 1; b = 2", true, 40756},
      {"x IS MAYBE", true, 30067},
      {"Name LIKE 'a' ESCAPE '!!'", true, 20294},
      {"(a = 1 b)", true, 40757},
      {"a = 1 AND", true, 30069},
      {"a = 1 OR", true, 30070},
      {"a =", true, 40760},
      {"x IN (1, )", true, 40760},
      {"EXISTS a", true, 40757},
      {"a = ?", true, 30358},
      {"DATE '2020-1-31'", false, 20284},
      {"DATE 5", false, 20283},
      {"TIME 'x'", false, 20286},
      {"TIMESTAMP 1", false, 20287},
      {"COUNT(DISTINCT x)", false, 30102},
      {"SUM()", false, 30102},
      {"COUNT(*", false, 30059},
      {"EXTRACT(YEAR FROM SYSDATE)", false, 20281},
      {"EXTRACT(WEEK FROM x)", false, 20278},
      {"EXTRACT(NULL FROM x)", false, 20279},
      {"CAST(x AS BLOB)", false, 30077},
      {"CAST(x AS WHATEVER)", false, 30077},
      {"CAST(NULL INTEGER)", false, 40757},
      {"CAST(x AS VARCHAR(3 4))", false, 40757},
      {"9223372036854775808", false, 40758},
      {"ROUND(1.5, 0, 7)", false, 30505},
      {"ROUND(1.5, 0, SELECT)", false, 40755},
      {"POWER(2 3)", false, 20267},
      {"'a' || ", false, 40760},
      {"'a' || + 'b'", false, 40760},
      {"2 * ", false, 40760},
      {"COALESCE()", false, 20276},
      {"COALESCE(1, )", false, 40760},
      {"CASE WHEN 1 = 1 THEN 2", false, 30478},
      {"CASE 1 THEN 2 END", false, 30468},
      {"UPPER()", false, 30092},
      {"MIMETOBIN(5)", false, 30480},
      {"TOSTRING(x, 5)", false, 30096},
      {"LASTAUTOINC(t, c)", false, 40761},
      {"1 / 0", false, 30128},
      {"LOG(0)", false, 40753},
      {"SQRT(-1)", false, 40753},
      {"ACOS(2)", false, 40753},
      {"RAND(0)", false, 40753},
      {"POWER(10, 400)", false, 40754},
      {"POWER(0, -1)", false, 40753},
      {"CEIL(1e10)", false, 40754},
      {"FLOOR(-1e10)", false, 40754},
      {"ROUND(1e10)", false, 40754},
      {"ROUND(1.5, -5000)", false, 40754},
  };
  for (const auto& c : cases) {
    const int32_t code = CodeOf([&] {
      if (c.condition)
        EvalCondition(c.text);
      else
        EvalValue(c.text);
    });
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(SqlExpressionTest, ErrorsNameTheTokenAndItsPlace) {
  try {
    EvalCondition("a = 1\n  adn b");
    FAIL();
  } catch (const EQorException& e) {
    EXPECT_NE(std::string(e.what()).find("Unexpected token 'adn' found at line 2, column 3"),
              std::string::npos)
        << e.what();
  }
  try {
    EvalValue("SUM()");
    FAIL();
  } catch (const EQorException& e) {
    EXPECT_NE(std::string(e.what()).find("Argument expected for function 'SUM'"), std::string::npos)
        << e.what();
  }
}

TEST(SqlExpressionTest, DeepNestingIsRefusedBeforeTheStackRunsOut) {
  for (int depth : {10, 40, 10000}) {
    const std::string cond = std::string(depth, '(') + "1 = 1" + std::string(depth, ')');
    const std::string value = std::string(depth, '(') + "1" + std::string(depth, ')');
    const std::string concat = std::string(depth, '(') + "'a' || 'b'" + std::string(depth, ')');
    const int32_t expected = depth <= 40 ? 0 : 40759;
    EXPECT_EQ(CodeOf([&] { EvalCondition(cond); }), expected) << depth;
    EXPECT_EQ(CodeOf([&] { EvalValue(value); }), expected) << depth;
    EXPECT_EQ(CodeOf([&] { EvalValue(concat); }), expected) << depth;
  }
  EXPECT_EQ(EvalValue(std::string(40, '(') + "'a' || 'b'" + std::string(40, ')') + " || 'c'"),
            "'abc'");
  // Functions nest as parentheses do: forty levels are read, thousands refused.
  const struct {
    const char *open, *inner, *close, *value;
  } functions[] = {
      {"ABS(", "-1", ")", "1"},      {"ROUND(", "1.5", ")", "2"},
      {"UPPER(", "'a'", ")", "'A'"}, {"SUBSTRING(", "'ab'", ", 1)", "'ab'"},
      {"ABS((", "-1", "))", "1"},
  };
  for (const auto& f : functions)
    for (int depth : {1, 40, 10000}) {
      std::string opens, closes;
      for (int i = 0; i < depth; ++i) opens += f.open, closes += f.close;
      const std::string text = opens + f.inner + closes;
      if (depth <= 40)
        EXPECT_EQ(EvalValue(text), f.value) << f.open << " " << depth;
      else
        EXPECT_EQ(CodeOf([&] { EvalValue(text); }), 40759) << f.open << " " << depth;
    }
}

// a OR b OR c is OR(OR(a, b), c), and * and / chain the same way: every operator is a level
// of the tree, which evaluation and destruction go down recursively, so a filter of thirty
// thousand ORs overflowed the stack. Chains are read up to the tree's bound and refused past
// it, wherever in the text the chain stands; AND, + and || give flat nodes and stay unbounded.
TEST(SqlExpressionTest, LongChainsOfOperatorsAreRefusedBeforeTheStackRunsOut) {
  const int32_t bound = TQorSQLExpression::MaxTreeDepth;
  const auto chain = [](const std::string& first, const std::string& next, int n) {
    std::string out = first;
    for (int i = 0; i < n; ++i) out += next;
    return out;
  };
  // A comparison is two levels under the chain: bound - 2 operators fit.
  EXPECT_EQ(EvalCondition(chain("1 = 2", " OR 1 = 2", bound - 3) + " OR 1 = 1"), "TRUE");
  EXPECT_EQ(EvalValue(chain("7", " * 1", bound - 1)), "7");
  EXPECT_EQ(EvalValue(chain("8", " / 2", 3) + chain("", " * 1", bound - 4)), "1");
  // Chains inside chains add up where the inner one stands first, under every operator of the
  // outer one; at the right of it the inner one stands beside it.
  const std::string half = "(" + chain("1 = 1", " OR 1 = 2", bound / 2) + ")";
  EXPECT_EQ(CodeOf([&] { EvalCondition(chain(half, " OR 1 = 2", bound / 2)); }), 40759);
  EXPECT_EQ(EvalCondition(chain("1 = 2", " OR 1 = 2", bound / 2) + " OR " + half), "TRUE");
  for (int n : {bound, 30000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(CodeOf([&] { EvalCondition(chain("1 = 1", " OR 1 = 2", n)); }), 40759);
    EXPECT_EQ(CodeOf([&] { EvalValue(chain("1", " * 1", n)); }), 40759);
    EXPECT_EQ(CodeOf([&] { EvalValue(chain("1", " / 1", n)); }), 40759);
    EXPECT_EQ(CodeOf([&] { EvalValue("ABS(" + chain("1", " * 1", n) + ")"); }), 40759);
    // Flat nodes take any number of operands.
    EXPECT_EQ(EvalCondition(chain("1 = 1", " AND 1 = 1", n)), "TRUE");
    EXPECT_EQ(EvalValue(chain("1", " + 1", n)), std::to_string(n + 1));
    EXPECT_EQ(EvalValue("LENGTH(" + chain("'a'", " || 'a'", n) + ")"), std::to_string(n + 1));
  }
}

// A flat list is no nesting: an IN list of two hundred thousand values was refused as nested
// too deeply once the text passed a fixed number of steps. The work allowed grows with the
// text, so deep nesting is still refused.
TEST(SqlExpressionTest, LongFlatListsAreReadWhateverTheirLength) {
  const auto condition = [](const std::string& text) {
    std::string value;
    const int32_t code = CodeOf([&] { value = EvalCondition(text); });
    return code != 0 ? std::to_string(code) : value;
  };
  std::string in = "7 IN (1";
  for (int i = 2; i <= 200500; ++i) in += ", " + std::to_string(i);
  EXPECT_EQ(condition(in + ")"), "TRUE");
  EXPECT_EQ(CodeOf([] { EvalValue(std::string(1000, '(') + "1" + std::string(1000, ')')); }),
            40759);
}

// A long chain of || joins its parts in time that grows with the text: each part copied the
// whole text joined before it, so twenty thousand parts of two hundred characters took minutes.
TEST(SqlExpressionTest, LongTextChainsJoinOnce) {
  const std::string part = "'" + std::string(199, 'x') + "ç'";
  std::string chain = part;
  for (int i = 1; i < 20000; ++i) chain += " || " + part;
  EXPECT_EQ(EvalValue("LENGTH(" + chain + ")"), "4000000");
  EXPECT_EQ(EvalValue("SUBSTRING(" + chain + ", 3999999)"), "'xç'");
  // Parts of other types and nulls still join as before.
  EXPECT_EQ(EvalValue("'a' || 1 || 'b' || 2.5 || 'c' || 'd'"), "'a1b2,5cd'");
}

// Text chains nested in parentheses were read again by every alternative that failed around
// them, doubling the work per level; now each level is read once.
TEST(SqlExpressionTest, NestedTextChainsAreReadOnce) {
  EXPECT_EQ(TreeOfValue("('a' || 'b') || 'c'"), "CONCAT(CONCAT('a', 'b'), 'c')");
  EXPECT_EQ(TreeOfValue("(a + 1 || 'c')"), "CONCAT(a, 1, 'c')");
  std::string left = "'a'", right = "'a'", mixed = "'a'", cond = "a = 1";
  for (int i = 0; i < 40; ++i) {
    left = "(" + left + " || 'b')";
    right = "('b' || " + right + ")";
    mixed = "(" + mixed + " + 1 || 'c')";
    cond = "(" + cond + " OR b || 'c' = 'd')";
  }
  // Forty levels would take days at twice the work per level.
  EXPECT_EQ(EvalValue(left), "'a" + std::string(40, 'b') + "'");
  EXPECT_EQ(EvalValue(right), "'" + std::string(40, 'b') + "a'");
  EXPECT_NE(TreeOfValue(mixed).find("CONCAT"), std::string::npos);
  EXPECT_NE(TreeOfCondition(cond).find("OR"), std::string::npos);
}

// A date function standing alone was read three times (as a date, as a text chain, then again
// to be kept), so each nested TODATE tripled the work: twelve levels ran past the parser's step
// budget after seconds. Forty now read at once, and what follows a date function still counts.
TEST(SqlExpressionTest, NestedDateFunctionsAreReadOnce) {
  std::string opens, closes;
  for (int i = 0; i < 40; ++i)
    opens += "TODATE(TOSTRING(", closes += ", 'DD/MM/YYYY'), 'DD/MM/YYYY')";
  EXPECT_EQ(EvalValue(opens + "DATE '2020-01-02'" + closes), "DATE(2020-01-02)");
  EXPECT_EQ(EvalValue("TODATE('02/01/2020', 'DD/MM/YYYY') + 1"), "DATE(2020-01-03)");
  EXPECT_EQ(EvalValue("'x' || TODATE('02/01/2020', 'DD/MM/YYYY')"), "'x02/01/2020'");
  EXPECT_EQ(EvalValue("TOSTRING(TODATE('02/01/2020', 'DD/MM/YYYY') - 1, 'YYYYMMDD')"),
            "'20200101'");
}

TEST(SqlExpressionTest, Aggregates) {
  TTable t;
  const auto run = [&](const std::string& text, const std::vector<std::optional<int32_t>>& rows,
                       TQorAdvancedFieldType* type = nullptr) {
    TQorLexer lexer(text, nullptr, true);
    lexer.GetNextCommand();
    TQorSQLExpression e;
    e.ParseForValueExpression(nullptr, lexer);
    e.AssignCursor(&t.cursor, nullptr, nullptr);
    EXPECT_TRUE(e.IsAggregated());
    e.Init();
    for (const auto& r : rows) {
      t.SetInt(1, r);
      e.Accumulate();
    }
    if (type != nullptr) *type = e.GetDataType();
    const std::string first = Show(e.GetValue(true));
    EXPECT_EQ(Show(e.GetValue(true)), first) << "read twice";
    return first;
  };
  TQorAdvancedFieldType type = aftUnknown;
  EXPECT_EQ(run("SUM(Qtde)", {INT32_MAX, INT32_MAX}, &type), "4294967294");
  EXPECT_EQ(type, aftLargeint);
  EXPECT_EQ(run("SUM(Qtde)", {std::nullopt}), "NULL");
  EXPECT_EQ(run("SUM DISTINCT (Qtde)", {1, 1, 2, std::nullopt, 2}), "3");
  EXPECT_EQ(run("COUNT DISTINCT (Qtde)", {1, 1, 2, std::nullopt, 2}), "2");
  EXPECT_EQ(run("AVG DISTINCT (Qtde)", {1, 1, 2}), "1.5");
  EXPECT_EQ(run("AVG(Qtde)", {1, 2}), "1.5");
  EXPECT_EQ(run("AVG(Qtde)", {}), "NULL");
  // Amounts of money whose total passes the range of money still have their average, and
  // smaller ones keep theirs exact.
  EXPECT_EQ(run("AVG(CAST(Qtde AS MONEY) * 100000000000000)", {9, 9, 6}), "8e+14");
  EXPECT_EQ(run("AVG(CAST(Qtde AS MONEY) / 10)", {1, 2}), "0.15");
  EXPECT_EQ(run("COUNT(Qtde)", {1, std::nullopt, 3}), "2");
  EXPECT_EQ(run("COUNT(*)", {1, std::nullopt, 3}), "3");
  EXPECT_EQ(run("MIN(Qtde)", {std::nullopt, 5, 3}), "3");
  EXPECT_EQ(run("MAX(Qtde)", {5, std::nullopt, 3}), "5");
  EXPECT_EQ(run("SUM(Qtde * 2)", {1, 2}), "6");
  // 64-bit sums that overflow raise instead of wrapping.
  EXPECT_EQ(CodeOf([&] {
              run("SUM(CAST(Qtde AS LARGEINT) * 2147483648 * 2147483648)", {1, 1});
            }),
            40752);
  // So do money totals past the range of money, plain or DISTINCT; totals up to its edge are
  // still given.
  const struct {
    const char* text;
    std::vector<std::optional<int32_t>> rows;
    const char* sum;  // nullptr: the sum overflows
  } moneySums[] = {
      {"SUM(CAST(Qtde AS MONEY) / 10)", {1, 2}, "0.3"},
      {"SUM(CAST(Qtde AS MONEY) * 100000000000000)", {4, 5}, "9e+14"},
      {"SUM(CAST(Qtde AS MONEY) * 100000000000000)", {-4, -5}, "-9e+14"},
      {"SUM(CAST(Qtde AS MONEY) * 100000000000000)", {9, 9, -9}, nullptr},
      {"SUM(CAST(Qtde AS MONEY) * 100000000000000)", {-9, -1}, nullptr},
      {"SUM DISTINCT (CAST(Qtde AS MONEY) * 100000000000000)", {5, 5, 5}, "5e+14"},
      {"SUM DISTINCT (CAST(Qtde AS MONEY) * 100000000000000)", {5, 5, 6}, nullptr},
  };
  for (const auto& c : moneySums) {
    if (c.sum != nullptr)
      EXPECT_EQ(run(c.text, c.rows), c.sum) << c.text;
    else
      EXPECT_EQ(CodeOf([&] { run(c.text, c.rows); }), 40752) << c.text;
  }

  // MIN and MAX compare texts ignoring case.
  TQorLexer lexer("MIN(Name)", nullptr, true);
  lexer.GetNextCommand();
  TQorSQLExpression e;
  e.ParseForValueExpression(nullptr, lexer);
  e.AssignCursor(&t.cursor, nullptr, nullptr);
  e.Init();
  for (const char* s : {"b", "A", "c"}) {
    t.SetText(0, s);
    e.Accumulate();
  }
  EXPECT_EQ(Show(e.GetValue(true)), "'A'");
}

// Faults met while an aggregate takes its rows (a real total past the range of reals, a row's
// value past its type) raise the engine's error, as the same faults of a value do.
TEST(SqlExpressionTest, AggregateFaultsRaiseTheEnginesError) {
  TTable t;
  const auto run = [&](const char* text, const std::function<void()>& row) {
    TQorLexer lexer(text, nullptr, true);
    lexer.GetNextCommand();
    TQorSQLExpression e;
    e.ParseForValueExpression(nullptr, lexer);
    e.AssignCursor(&t.cursor, nullptr, nullptr);
    e.Init();
    for (int i = 0; i < 2; ++i) {
      row();
      e.Accumulate();
    }
    return Show(e.GetValue(true));
  };
  const auto largeReals = [&] { t.SetDouble(2, 1e308); };
  const auto largeInts = [&] { t.SetInt(1, INT32_MAX); };
  for (const char* text : {"SUM(Price)", "AVG(Price)", "SUM(Price * 10)", "MAX(Price + Price)"})
    EXPECT_EQ(CodeOf([&] { run(text, largeReals); }), 40762) << text;
  for (const char* text : {"SUM(Qtde * Qtde)", "MIN(Qtde + 1)", "COUNT(Qtde + 1)"})
    EXPECT_EQ(CodeOf([&] { run(text, largeInts); }), 40762) << text;
  EXPECT_EQ(run("MAX(Price / 10)", largeReals), "1e+307");
  EXPECT_EQ(run("SUM(CAST(Qtde AS LARGEINT) * Qtde)", largeInts), "9223372028264841218");
}

TEST(SqlExpressionTest, TypesAndSizes) {
  TTable t;
  const auto typeAndSize = [&](const std::string& text) {
    TQorLexer lexer(text, nullptr, true);
    lexer.GetNextCommand();
    TQorSQLExpression e;
    e.ParseForValueExpression(nullptr, lexer);
    e.AssignCursor(&t.cursor, nullptr, nullptr);
    return AdvancedFieldTypeToSQLName(e.GetDataType()) + "/" + std::to_string(e.GetDataSize());
  };
  const struct {
    const char* text;
    const char* typeSize;
  } cases[] = {
      {"CAST(12345 AS VARCHAR)", "STRING/11"},
      {"CAST(Name AS VARCHAR(5))", "STRING/5"},
      {"UPPER(5)", "STRING/11"},
      {"UPPER(Name)", "STRING/21"},
      {"LENGTH(Name)", "INTEGER/0"},
      {"ROUND(Price)", "INTEGER/0"},
      {"ROUND(Price, 2)", "FLOAT/0"},
      {"Qtde + 1", "INTEGER/0"},
      {"SUM(Price)", "FLOAT/0"},
      {"TOSTRING(Born, 'DD/MM/YYYY')", "STRING/10"},
      {"TODATE('1', 'HH24')", "TIME/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(typeAndSize(c.text), c.typeSize) << c.text;
  // The branches of a CASE take the common type once its size is asked.
  TQorLexer lexer("COALESCE(Qtde, Price)", nullptr, true);
  lexer.GetNextCommand();
  TQorSQLExpression e;
  e.ParseForValueExpression(nullptr, lexer);
  e.AssignCursor(&t.cursor, nullptr, nullptr);
  e.GetDataSize();
  EXPECT_EQ(e.Print(), "COALESCE(CAST(Qtde AS FLOAT), Price)");
  t.SetInt(1, 3);
  EXPECT_EQ(Show(e.GetValue(true)), "3");
  EXPECT_EQ(e.GetValue(true).DataType(), bftDouble);
}

TEST(SqlExpressionTest, LocateAndRecordMatchConditions) {
  TTable t;
  t.SetText(0, "Ana");
  t.SetInt(1, 7);
  TQorSQLExpression e;
  e.ParseForLocate(&t.cursor, "name; qtde", rtl::Variant::VarArrayOf({"ana", 7}), true, false);
  EXPECT_EQ(e.Print(), "AND(EQ(NAME, 'ana'), EQ(QTDE, 7))");
  EXPECT_TRUE(e.GetResult());
  e.ParseForLocate(&t.cursor, "name", rtl::Variant("ana"), false, false);
  EXPECT_FALSE(e.GetResult());
  try {
    e.ParseForLocate(&t.cursor, "name;qtde", rtl::Variant("ana"), false, false);
    FAIL();
  } catch (const EQorException& x) {
    EXPECT_EQ(x.NativeError(), 30112);
    EXPECT_NE(std::string(x.what()).find("(2) not equal counts of KeyValues (1)"),
              std::string::npos);
  }
  TQorVariant five(bftSignedInt32);
  five.SetAsInteger(5);
  e.ParseForIsAnyRecordMatchCondition(&t.cursor, "Qtde", doGT, five);
  EXPECT_TRUE(e.GetResult());
  t.SetInt(1, std::nullopt);
  EXPECT_FALSE(e.GetResult());
}

TEST(SqlExpressionTest, ColumnDefaultsThatAreExpressions) {
  const auto text = [](const char* s) {
    auto v = std::make_unique<TQorVariant>(bftVarchar);
    v->SetAsAnsiString(rtl::Utf8ToCp1252(s));
    return v;
  };
  const struct {
    const char* text;
    bool expression;
  } cases[] = {
      {"NOW", true},  {"CURRENT_DATE", true}, {"1+1", true}, {"'x'", true},   {"123", false},
      {"Abc", false}, {"1 2", false},         {"(", false},  {"1; 2", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsDefaultValueExpression(*text(c.text)), c.expression) << c.text;
  TQorVariant number(bftSignedInt32);
  number.SetAsInteger(5);
  EXPECT_FALSE(IsDefaultValueExpression(number));

  TQorSQLExpression e;
  EXPECT_TRUE(e.ParseForDefaultValueExpression("NOW"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("("));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1;2"));

  // A column definition parses its default through the registered parser.
  auto saved = rtl::SetClock(
      std::make_unique<rtl::FixedClock>(rtl::EncodeDateTime(2022, 1, 2, 3, 4, 5, 0), 0));
  TQorFieldDef def;
  def.SetFieldDefDataType(aftDateTime, 0);
  def.DefaultValue.Clear(bftVarchar);
  def.DefaultValue.SetAsAnsiString("NOW");
  def.RebuildDefaultValueExpr();
  ASSERT_NE(def.DefaultValueExpr, nullptr);
  EXPECT_EQ(Show(def.DefaultValueExpr->GetValue(true)), "TS(2022-01-02 03:04:05)");
  def.DefaultValue.SetAsAnsiString("123");
  def.RebuildDefaultValueExpr();
  EXPECT_EQ(def.DefaultValueExpr, nullptr);
  rtl::SetClock(std::move(saved));
}

TEST(SqlExpressionTest, ParametersAreConstants) {
  TQorSQLParams params;
  params.AddCreated().SetAsAnsiString("x");
  TQorSQLParam& n = params.AddCreated();
  n.Clear(bftSignedInt32);
  n.SetAsInteger(4);
  TQorSQLParam& flag = params.AddCreated();
  flag.Clear(bftLogical);
  flag.SetAsBoolean(true);
  params.Items(0).Name = "p";
  n.Name = "n";
  flag.Name = "f";
  EXPECT_EQ(EvalValue(":p || 'y'", nullptr, &params), "'xy'");
  EXPECT_EQ(EvalValue(":n * 2", nullptr, &params), "8");
  EXPECT_EQ(EvalValue(":f", nullptr, &params), "TRUE");
  EXPECT_EQ(EvalValue("? || ?", nullptr, &params), "'x4'");
}

}  // namespace
}  // namespace exprtest

// ParseSQL and the parameter list.
#include "platform/dataset/Params.h"

#include <gtest/gtest.h>

#include "platform/dataset/Component.h"
#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

struct ParseCase {
  const char* sql;
  const char* parsed;
  const char* names;  // the parameters made, '|'-separated
};

const ParseCase kParse[] = {
    {"SELECT * FROM CADPFPJ WHERE CNPJCPF = :CNPJ", "SELECT * FROM CADPFPJ WHERE CNPJCPF = ?",
     "CNPJ"},
    {"UPDATE T SET A=:a,B=:b WHERE C=:a", "UPDATE T SET A=?,B=? WHERE C=?", "a|b|a"},
    {"SELECT ':naoparam' FROM T WHERE X = :p", "SELECT ':naoparam' FROM T WHERE X = ?", "p"},
    {"SELECT \"col:x\", `a:b` FROM T", "SELECT \"col:x\", `a:b` FROM T", ""},
    {"SELECT 'it''s :x' FROM T WHERE Y=:y", "SELECT 'it''s :x' FROM T WHERE Y=?", "y"},
    {"SELECT '10:30' || \":\" FROM T", "SELECT '10:30' || \":\" FROM T", ""},
    // A quote of one kind inside text of the other does not end it.
    {"SELECT 'a\"b :x' FROM T WHERE Z = :z", "SELECT 'a\"b :x' FROM T WHERE Z = ?", "z"},
    {"SELECT a::b FROM T", "SELECT a:b FROM T", ""},
    {"SELECT * FROM T -- hora 10:30\nWHERE A = :a", "SELECT * FROM T -- hora 10:30\nWHERE A = ?",
     "a"},
    {"SELECT /* :nao */ * FROM T WHERE A=:a)", "SELECT /* :nao */ * FROM T WHERE A=?)", "a"},
    {"SELECT * FROM T WHERE A = :\"nome com espaço\"", "SELECT * FROM T WHERE A = ?",
     "nome com espaço"},
    {"SELECT * FROM T WHERE A = : AND B = :", "SELECT * FROM T WHERE A = : AND B = :", ""},
    {"SELECT * FROM T WHERE A = :Razão", "SELECT * FROM T WHERE A = ?", "Razão"},
    {"SELECT 'unterminated :x", "SELECT 'unterminated :x", ""},
    // Names in brackets, a doubled bracket standing for one, and back-quoted names with their
    // backslash escapes are quoted text too.
    {"SELECT [Hora:Min] FROM T WHERE A = :a", "SELECT [Hora:Min] FROM T WHERE A = ?", "a"},
    {"SELECT [Pau d'Alho] FROM T WHERE A = :a AND B = 'x'",
     "SELECT [Pau d'Alho] FROM T WHERE A = ? AND B = 'x'", "a"},
    {"SELECT [a]]:b] FROM T WHERE A = :a", "SELECT [a]]:b] FROM T WHERE A = ?", "a"},
    {"SELECT `it\\`s :x` FROM T WHERE A = :a", "SELECT `it\\`s :x` FROM T WHERE A = ?", "a"},
    {"SELECT [unterminated :x", "SELECT [unterminated :x", ""},
    // A quote right after a name's letters is one of the name's characters, as the engine reads
    // it: the quoted text after it is still found.
    {"SELECT O'Neil, ':x' FROM T WHERE A = :a", "SELECT O'Neil, ':x' FROM T WHERE A = ?", "a"},
    // A name may be in single quotes or brackets too, a doubled closing character standing for
    // one; left open, the marker is no marker.
    {"SELECT * FROM T WHERE A = :'nome' AND B = :[outro nome] AND C = :\"x\"\"y\"",
     "SELECT * FROM T WHERE A = ? AND B = ? AND C = ?", "nome|outro nome|x\"y"},
    {"SELECT * FROM T WHERE A = :[a]]b] OR B = :'it''s:x'", "SELECT * FROM T WHERE A = ? OR B = ?",
     "a]b|it's:x"},
    {"SELECT * FROM T WHERE A = :'aberto", "SELECT * FROM T WHERE A = :'aberto", ""},
    {"SELECT * FROM T WHERE A = :[aberto", "SELECT * FROM T WHERE A = :[aberto", ""},
};

class ParseSQL : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSQL, MarkersOutsideQuotesCommentsAndDoubledColons) {
  const ParseCase& c = GetParam();
  db::TParams params;
  EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
  std::string names;
  for (int i = 0; i < params.Count(); ++i) names += (i ? "|" : "") + params[i].Name;
  EXPECT_EQ(names, c.names);
  db::TParams none;
  EXPECT_EQ(none.ParseSQL(c.sql, false), c.parsed);
  EXPECT_EQ(none.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseSQL, ::testing::ValuesIn(kParse));

TEST(Params, ValuesTypesBindingAndAssignment) {
  db::TParams params;
  params.ParseSQL("SELECT * FROM T WHERE A = :A AND B = :B AND C = :c", true);
  db::TParam& a = params.ParamByName("a");
  EXPECT_FALSE(a.Bound);
  EXPECT_TRUE(a.IsNull());
  a.SetAsString("x");
  EXPECT_EQ(a.DataType, db::ftString);
  EXPECT_TRUE(a.Bound);
  params.ParamByName("B").SetAsCurrency(rtl::Currency::FromInt(3));
  EXPECT_EQ(params.ParamByName("B").DataType, db::ftCurrency);
  params.ParamByName("C").SetValue(rtl::Variant(2.5));
  EXPECT_EQ(params.ParamByName("C").DataType, db::ftFloat);
  try {
    params.ParamByName("D");
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'D' not found");
  }
  // A new list for an edited text keeps the values of the names it still has.
  db::TParams edited;
  edited.ParseSQL("SELECT * FROM T WHERE B = :b AND Z = :z", true);
  edited.AssignValues(params);
  EXPECT_EQ(edited.ParamByName("b").AsCurrency(), rtl::Currency::FromInt(3));
  EXPECT_FALSE(edited.ParamByName("z").Bound);
  db::TParams copy(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy[0].Clear();
  EXPECT_FALSE(copy.IsEqual(params));

  auto ds = MakeDataSet({{"Nome", db::ftString, 10}}, {{"Ana"}});
  ds->Open();
  db::TParam p;
  p.AssignField(ds->FieldByName("Nome"));
  EXPECT_EQ(p.Name, "Nome");
  EXPECT_EQ(p.DataType, db::ftString);
  EXPECT_EQ(p.AsString(), "Ana");
}

}  // namespace
}  // namespace dstest

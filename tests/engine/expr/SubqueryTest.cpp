// Subquery, IN and quantified nodes over a subquery double: "SELECT v FROM <name>" reads the
// rows registered under <name>.
#include <map>
#include <vector>

#include "tests/engine/expr/ExprTestSupport.h"

namespace exprtest {
namespace {

// Checks how conditions and values containing subqueries evaluate, using canned integer rows in
// place of a real query layer. TSubqueryDouble installs itself as the subquery service when
// constructed and puts the previous one back when destroyed, so a test declares it before
// evaluating anything. Check moves the lexer to the end of the query text; Run goes back to the
// query's first token, picks the rows by the last word and hands them out as a TRows.
class TRows : public TQorSubqueryResult {
 public:
  TRows(std::vector<std::optional<int32_t>> rows, int32_t fields)
      : rows_(std::move(rows)), fields_(fields) {}
  int32_t FieldCount() override { return fields_; }
  int64_t RowCount() override { return static_cast<int64_t>(rows_.size()); }
  // The field index is ignored, so both columns of a "v, w" query give the same number. Clearing
  // first gives a null row the integer type too.
  void GetValue(int64_t rowNo, int32_t, TQorVariant& value) override {
    const auto& r = rows_[static_cast<size_t>(rowNo)];
    value.Clear(bftSignedInt32);
    if (r) value.SetAsInteger(*r);
  }

 private:
  std::vector<std::optional<int32_t>> rows_;
  int32_t fields_;
};

// Reads "SELECT v [, w] FROM name" up to the ")" that closes the query.
class TSubqueryDouble : public TQorSubqueryService {
 public:
  TSubqueryDouble() { saved_ = SetSubqueryService(this); }
  ~TSubqueryDouble() override { SetSubqueryService(saved_); }

  void Check(TQorLexer& lexer, TQorDataSet*) override {
    TToken t;
    int depth = 0;
    lexer.GetCurrentToken(t);
    while (t.TokenType != tktNone) {
      if (t.TokenType == tktLeftParenthesis) ++depth;
      // A ")" met at depth 0 closes the query and stays the current token. An inner pair raises
      // depth to 1 and its ")" lowers it to 0 again, so the scan goes on. Without a closing ")"
      // the loop ends at tktNone and raises nothing itself.
      if (t.TokenType == tktRightParenthesis && depth-- == 0) return;
      lexer.GetNextToken(t);
    }
  }
  bool IsCorrelated(TQorLexer&, int32_t, int32_t, TQorDataSet*) override { return false; }
  std::unique_ptr<TQorSubqueryResult> Run(TQorLexer& lexer, int32_t, int32_t tokenNo, TQorDataSet*,
                                          TQorCursor*, TQorAO*) override {
    ++Runs;
    std::vector<std::string> words;
    TToken t;
    lexer.SetCurrentTokenNo(tokenNo, t);
    while (t.TokenType != tktNone && t.TokenType != tktRightParenthesis) {
      words.push_back(t.Text);
      lexer.GetNextToken(t);
    }
    // "SELECT v , w FROM many" has "," as its third word and gives 2 fields; in "SELECT v FROM
    // many" that word is FROM, giving 1.
    const int32_t fields = words.size() > 2 && words[2] == "," ? 2 : 1;
    // A name not registered in Tables makes at() throw std::out_of_range.
    return std::make_unique<TRows>(Tables.at(words.back()), fields);
  }
  void GetResultColumn(TQorLexer&, int32_t, int32_t, TQorDataSet*, TQorAdvancedFieldType& type,
                       int32_t& size) override {
    type = aftInteger;
    size = 0;
  }

  std::map<std::string, std::vector<std::optional<int32_t>>> Tables{
      {"empty", {}},
      {"nulls", {std::nullopt}},
      {"one", {7}},
      {"many", {1, 2, 3}},
      {"withnull", {1, std::nullopt, 3}}};
  int Runs = 0;

 private:
  TQorSubqueryService* saved_;
};

TEST(SubqueryTest, QuantifiedInAndExists) {
  TSubqueryDouble subqueries;
  // Over no rows ALL holds and ANY fails. A null row counts as a comparison that fails: 5 > ALL
  // over 1, null, 3 is FALSE, while ANY still succeeds through 1.
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"5 > ALL (SELECT v FROM empty)", "TRUE"},    {"5 > ANY (SELECT v FROM empty)", "FALSE"},
      {"5 > SOME (SELECT v FROM nulls)", "FALSE"},  {"5 <> ANY (SELECT v FROM nulls)", "FALSE"},
      {"5 > ALL (SELECT v FROM many)", "TRUE"},     {"3 > ALL (SELECT v FROM many)", "FALSE"},
      {"3 >= ALL (SELECT v FROM many)", "TRUE"},    {"3 = ANY (SELECT v FROM many)", "TRUE"},
      {"0 = ANY (SELECT v FROM many)", "FALSE"},    {"5 > ALL (SELECT v FROM withnull)", "FALSE"},
      {"5 > ANY (SELECT v FROM withnull)", "TRUE"}, {"2 IN (SELECT v FROM many)", "TRUE"},
      {"4 IN (SELECT v FROM many)", "FALSE"},       {"4 NOT IN (SELECT v FROM many)", "TRUE"},
      {"NULL IN (SELECT v FROM withnull)", "NULL"}, {"2 IN (SELECT v FROM withnull)", "FALSE"},
      {"EXISTS (SELECT v FROM empty)", "FALSE"},    {"EXISTS (SELECT v FROM nulls)", "TRUE"},
      {"EXISTS ((SELECT v FROM many))", "TRUE"},    {"NOT EXISTS (SELECT v FROM many)", "FALSE"},
      {"7 = (SELECT v FROM one)", "TRUE"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalCondition(c.text), c.value) << c.text;
}

TEST(SubqueryTest, ScalarSubqueries) {
  TSubqueryDouble subqueries;
  EXPECT_EQ(EvalValue("(SELECT v FROM empty)"), "NULL");
  EXPECT_EQ(EvalValue("(SELECT v FROM many)"), "1");
  EXPECT_EQ(EvalValue("(SELECT v FROM one) + 1"), "8");
  // As an operand of a comparison, a subquery with no row or several raises an error, whereas read
  // as a value above it gave NULL or its first row.
  const struct {
    const char* text;
    int32_t code;
  } errors[] = {{"1 = (SELECT v FROM empty)", 20249},
                {"1 = (SELECT v FROM many)", 20247},
                {"1 IN (SELECT v, w FROM many)", 20246},
                {"EXISTS ((SELECT v FROM many)", 30059},
                {"1 = ANY 2", 40760}};
  for (const auto& e : errors) EXPECT_EQ(CodeOf([&] { EvalCondition(e.text); }), e.code) << e.text;
}

TEST(SubqueryTest, AnUncorrelatedSubqueryRunsOnceAndInRemembersItsLastAnswer) {
  TSubqueryDouble subqueries;
  TTable t;
  TQorSQLExpression e;
  e.ParseForFilter(&t.cursor, "Qtde IN (SELECT v FROM many)", false, false);
  // The repeated 1 can reuse the remembered answer; 4 and then 3 show that a changed value is
  // looked up afresh.
  for (int32_t q : {1, 1, 4, 3}) {
    t.SetInt(1, q);
    EXPECT_EQ(e.GetResult(), q != 4) << q;
  }
  EXPECT_EQ(subqueries.Runs, 1);
}

// No double is declared here, so this relies on the earlier tests' destructors having restored the
// previous service.
TEST(SubqueryTest, WithoutAQueryLayerASubqueryIsRefused) {
  EXPECT_EQ(CodeOf([] { EvalCondition("1 IN (SELECT v FROM many)"); }), 40751);
  // A parenthesised value is no subquery and needs no query layer.
  EXPECT_EQ(EvalCondition("1 IN ((1))"), "TRUE");
}

}  // namespace
}  // namespace exprtest

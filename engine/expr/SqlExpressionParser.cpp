// The expression grammar, loosest binding first. Alternatives that share a leading operand (the
// predicates) read it once and then look at the token after it; productions that fail at a
// position are remembered, so that back-tracking never parses the same failing text twice.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/expr/SqlExpressionParser.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

using Node = std::unique_ptr<TQorExprNode>;

// These numbers become the upper half of the keys in failed_, with a token position in the lower
// half. A new production needs its own number, or its failures would hide another's.
enum TProduction : uint64_t { pOperand = 1, pValueExpr, pNumericExpr, pStringExpr, pPrimary };

bool IsDateTimeType(TQorBaseFieldType t) {
  return t == bftDate || t == bftTime || t == bftDateTime;
}

bool IsTextType(TQorBaseFieldType t) {
  return IsStringBaseFieldType(t);
}

// Operator texts that the lexer gives as words; never names.
bool IsOperatorText(const std::string& s) {
  // The lexer gives these with the same token type as plain names, so ColumnReference compares
  // against this list to avoid taking an operator for a column.
  static const char* const kOps[] = {
      "+", "-", "*", "/", "=", "<", ">", "<=", ">=", "<>", "||", "|", ":", "?", "!"};
  for (const char* op : kOps)
    if (s == op) return true;
  return false;
}

// The levels of a tree, counted without recursion: the tree may already be deeper than a
// recursive walk could go.
int32_t TreeDepth(const TQorExprNode* root) {
  // Each entry pairs a node with its level, and the root is level 1. A boolean node over two plain
  // fields therefore gives 2.
  std::vector<std::pair<const TQorExprNode*, int32_t>> pending{{root, 1}};
  int32_t deepest = 0;
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    // Null entries add no level, so a null root gives 0.
    if (node == nullptr) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : node->Children) pending.emplace_back(child.get(), depth + 1);
  }
  return deepest;
}

TQorExprNodeConst* AsConst(TQorExprNode* n) {
  return NodeAs<TQorExprNodeConst>(n);
}
bool IsField(TQorExprNode* n) {
  return NodeAs<TQorExprNodeField>(n) != nullptr;
}

}  // namespace

// tok_ mirrors the lexer's current token, and the helpers below test that copy. The step budget
// grows with the command: it is the larger of kMaxSteps and kStepsPerToken times the number of
// tokens, so a long text gets proportionally more steps. Without a current command, maxSteps_
// keeps its initial value.
TQorExprParser::TQorExprParser(TQorSQLExpression& expr, TQorLexer& lexer) : e_(expr), lex_(lexer) {
  lex_.GetCurrentToken(tok_);
  if (lex_.CurrentCommandNo() >= 0)
    maxSteps_ =
        std::max(kMaxSteps, kStepsPerToken * lex_.Commands(lex_.CurrentCommandNo()).NumTokens());
}

TQorExprParser::~TQorExprParser() = default;

// ---- token helpers --------------------------------------------------------------------------

int32_t TQorExprParser::Pos() const {
  return lex_.GetCurrentTokenNo();
}
// Moves the lexer back to a position taken earlier with Pos() and reloads tok_ with it. This
// undoes the reading but not the bookkeeping: steps_ and the remembered failures stay as they are.
void TQorExprParser::Restore(int32_t pos) {
  lex_.SetCurrentTokenNo(pos, tok_);
}
void TQorExprParser::Next() {
  lex_.GetNextToken(tok_);
}
bool TQorExprParser::AtEnd() const {
  return tok_.TokenType == tktNone;
}
// The test against rwNone keeps a word that is not reserved from ever counting as a keyword.
bool TQorExprParser::Kw(TReservedWord w) const {
  return IsReservedWord(tok_, w) && w != rwNone;
}
// Quoted text has a token type of its own, so a quoted '+' does not match Sym("+").
bool TQorExprParser::Sym(const char* text) const {
  return tok_.TokenType == tktString && tok_.Text == text;
}
bool TQorExprParser::LParen() const {
  return tok_.TokenType == tktLeftParenthesis;
}
bool TQorExprParser::RParen() const {
  return tok_.TokenType == tktRightParenthesis;
}
bool TQorExprParser::Comma() const {
  return tok_.TokenType == tktComma;
}
// Null means either that the token is no parameter or that it is one without a value object;
// callers treat both alike.
const TQorVariant* TQorExprParser::Param() const {
  return tok_.TokenType == tktParameter ? tok_.ParamValue.get() : nullptr;
}
// The key puts the production above bit 32 and the position below it: pNumericExpr (3) at token 7
// is 3 * 2^32 + 7. The cast to an unsigned 32-bit value stops sign extension from spilling into
// the production half.
bool TQorExprParser::Failed(uint64_t production, int32_t pos) const {
  return failed_.count((production << 32) | static_cast<uint32_t>(pos)) != 0;
}
// Remembering is valid because a production that fails at a position would meet the same tokens
// there again. A production whose outcome depended on its caller could not be remembered under
// this key.
void TQorExprParser::MarkFailed(uint64_t production, int32_t pos) {
  failed_.insert((production << 32) | static_cast<uint32_t>(pos));
}

// ---- errors ---------------------------------------------------------------------------------

void TQorExprParser::FailExpected(int32_t code, const std::string& expected) const {
  // The values follow the order of the placeholders: expected text, found text, line, column. The
  // place reported is that of tok_, so callers must raise the error before moving past the
  // offending token.
  throw EQorException(code, msg::ExprTokenExpected,
                      {expected, tok_.Text, tok_.LineNum, tok_.ColumnNum});
}
void TQorExprParser::FailFound(int32_t code, const char* message) const {
  // The message must hold one %s and then two %d, for the found text, the line and the column.
  throw EQorException(code, message, {tok_.Text, tok_.LineNum, tok_.ColumnNum});
}
void TQorExprParser::FailArgument(int32_t code, const std::string& function) const {
  throw EQorException(code, "Argument expected for function '%s' at line %d, column %d",
                      {function, tok_.LineNum, tok_.ColumnNum});
}
void TQorExprParser::FailStringArgument(int32_t code, const std::string& function) const {
  throw EQorException(code,
                      "String argument expected for function '%s', but '%s' found at line %d, "
                      "column %d",
                      {function, tok_.Text, tok_.LineNum, tok_.ColumnNum});
}
void TQorExprParser::FailAt(int32_t code, const char* message) const {
  // For messages that hold two %d and no %s: the line and the column.
  throw EQorException(code, message, {tok_.LineNum, tok_.ColumnNum});
}
void TQorExprParser::ExpectLParen(int32_t code) {
  // The Expect helpers throw instead of returning a failure, so they belong where the text can no
  // longer be read in another way. Productions that may still back-track test LParen() or RParen()
  // themselves.
  if (!LParen()) FailExpected(code, "(");
  Next();
}
void TQorExprParser::ExpectRParen(int32_t code) {
  if (!RParen()) FailExpected(code, ")");
  Next();
}
void TQorExprParser::ExpectComma(int32_t code) {
  if (!Comma()) FailExpected(code, ",");
  Next();
}

TQorExprParser::TDepth::TDepth(TQorExprParser& p) : p_(p) {
  // Counts one level of recursion for as long as the guard object lives, so each return path of a
  // production gives its level back. Level MaxNesting is still accepted and the next one is
  // refused, before the native stack is at risk.
  if (++p_.depth_ > TQorSQLExpression::MaxNesting)
    p_.FailAt(err::ExprNestingTooDeep, msg::ExprNestingTooDeep);
}
TQorExprParser::TDepth::~TDepth() {
  --p_.depth_;
}

// ---- boolean expressions --------------------------------------------------------------------

Node TQorExprParser::BooleanExpression() {
  TDepth depth(*this);
  Node t = BooleanTerm();
  if (!t) return nullptr;
  // Carries the depth of the tree built so far from one operator to the next, so that the growing
  // left side is not walked again each time.
  TChainDepth chain;
  while (Kw(rwOR)) {
    Next();
    Node r = BooleanTerm();
    // Once OR has been read there is no other way to read the text, so a missing operand is an
    // error here and not a null result.
    if (!r) FailFound(30070, "Boolean expression expected, but '%s' found at line %d, column %d");
    // Must run before the two operands are moved into the new node, because it measures them where
    // they are.
    Chained(chain, t, r);
    auto n = std::make_unique<TQorExprNodeBoolean>(doOR);
    n->AddChild(std::move(t));
    n->AddChild(std::move(r));
    t = std::move(n);
  }
  return t;
}

// a OR b OR c is OR(OR(a, b), c): a chain of n operators is a tree n levels deep, which every
// evaluation, walk and destruction goes down recursively. The chain is refused at the operator
// that would take the tree past MaxTreeDepth levels, before such a tree exists.
void TQorExprParser::Chained(TChainDepth& chain, const Node& left, const Node& right) const {
  // Zero means that no operator has been counted yet, so the left operand is measured once. After
  // that, levels already describes the left side. With one-level operands a, b and c, a OR b gives
  // max(1, 1) + 1 = 2, and OR c gives max(2, 1) + 1 = 3.
  if (chain.levels == 0) chain.levels = TreeDepth(left.get());
  chain.levels = std::max(chain.levels, TreeDepth(right.get())) + 1;
  if (chain.levels > TQorSQLExpression::MaxTreeDepth)
    FailAt(err::ExprNestingTooDeep, msg::ExprNestingTooDeep);
}

// A chain of ANDs becomes one node with all operands as children: a AND b AND c is AND(a, b, c),
// two levels deep however long it gets. That is why no chain depth is counted here, unlike for OR.
Node TQorExprParser::BooleanTerm() {
  Node f = BooleanFactor();
  if (!f || !Kw(rwAND)) return f;
  auto n = std::make_unique<TQorExprNodeBoolean>(doAND);
  n->AddChild(std::move(f));
  while (Kw(rwAND)) {
    Next();
    Node g = BooleanFactor();
    if (!g) FailFound(30069, "Boolean expression expected, but '%s' found at line %d, column %d");
    n->AddChild(std::move(g));
  }
  return n;
}

// NOT applies to the whole test that follows, including its IS part: NOT a IS UNKNOWN is NOT(a IS
// UNKNOWN). When no test follows, the position goes back to before the NOT, so the caller sees
// nothing consumed.
Node TQorExprParser::BooleanFactor() {
  const int32_t start = Pos();
  const bool negate = Kw(rwNOT);
  if (negate) Next();
  Node t = BooleanTest();
  if (!t) {
    Restore(start);
    return nullptr;
  }
  if (!negate) return t;
  auto n = std::make_unique<TQorExprNodeBoolean>(doNOT);
  n->AddChild(std::move(t));
  return n;
}

// Reads the truth-value suffix of a primary. IS NULL does not arrive here, because PredicateAfter
// has already taken it; PredicateAfter puts the position back on IS for the other forms.
Node TQorExprParser::BooleanTest() {
  Node p = BooleanPrimary();
  if (!p || !Kw(rwIS)) return p;
  Next();
  const bool negate = Kw(rwNOT);
  if (negate) Next();
  // Each branch that goes on sets this, since the last one throws. doUNDEFINED stands for no
  // operator at all: IS TRUE and IS NOT FALSE hand back the primary itself, while IS FALSE and IS
  // NOT TRUE wrap it in NOT.
  TQorDataOperator op;
  if (Kw(rwTRUE))
    op = negate ? doNOT : doUNDEFINED;
  else if (Kw(rwFALSE))
    op = negate ? doUNDEFINED : doNOT;
  else if (Kw(rwUNKNOWN))
    op = negate ? doISNOTNULL : doISNULL;
  else
    FailExpected(30067, "TRUE, FALSE or UNKNOWN");
  Next();
  if (op == doUNDEFINED) return p;
  auto n = std::make_unique<TQorExprNodeBoolean>(op);
  n->AddChild(std::move(p));
  return n;
}

// Takes TRUE, FALSE or a parameter of logical type. Literal() refuses logical parameters, so they
// become constants here.
Node TQorExprParser::TruthLiteral() {
  const TQorVariant* pv = Param();
  if (Kw(rwTRUE) || Kw(rwFALSE) || (pv != nullptr && pv->DataType() == bftLogical)) {
    auto c = std::make_unique<TQorExprNodeConst>();
    if (pv != nullptr) {
      c->Value.Assign(*pv, true);
    } else {
      // Clear gives the value its type first; the boolean is stored into it afterwards.
      c->Value.Clear(bftLogical);
      c->Value.SetAsBoolean(Kw(rwTRUE));
    }
    Next();
    return c;
  }
  return nullptr;
}

// An operand is tried before a parenthesised condition, since both may begin with "(". In (a + 1)
// = 2 the parentheses belong to the operand. In (a = 1 OR b = 2) the operand fails at "=", the
// position goes back to "(", and the inside is read as a boolean expression.
Node TQorExprParser::BooleanPrimary() {
  if (Node t = TruthLiteral()) return t;
  if (Kw(rwEXISTS)) return Exists();
  const int32_t start = Pos();
  if (Node operand = Operand()) return PredicateAfter(std::move(operand));
  Restore(start);
  if (LParen()) {
    TDepth depth(*this);
    Next();
    Node b = BooleanExpression();
    if (b) {
      // A condition has been read by now, so a missing ")" is reported and not back-tracked over.
      ExpectRParen(err::ExprTokenExpected);
      return b;
    }
    Restore(start);
  }
  return nullptr;
}

// Called on the EXISTS token. Any number of parentheses is accepted, none included, and as many
// must close after the subquery. The subquery is not held to one field or one row.
Node TQorExprParser::Exists() {
  Next();
  int32_t opened = 0;
  const int32_t start = Pos();
  while (LParen()) {
    ++opened;
    Next();
  }
  if (!Kw(rwSELECT)) {
    // Goes back to the token right after EXISTS, so that the error names that place and not the
    // one behind the opening parentheses.
    Restore(start);
    FailExpected(err::ExprTokenExpected, "SELECT");
  }
  Node sub = MakeSubquery(false, false);
  for (int32_t i = 0; i < opened; ++i) {
    if (!RParen()) FailAt(30492, "Missing symbol ')' at line %d, column %d");
    Next();
  }
  auto n = std::make_unique<TQorExprNodeBoolean>(doEXISTS);
  n->AddChild(std::move(sub));
  return n;
}

// The predicates after their leading operand; without one the operand is a truth value.
Node TQorExprParser::PredicateAfter(Node left) {
  static const struct {
    const char* text;
    TQorDataOperator op;
  } kComparisons[] = {{"=", doEQ}, {"<>", doNE}, {">", doGT},
                      {"<", doLT}, {">=", doGE}, {"<=", doLE}};
  // The whole token text is compared, so "<" cannot match a "<=" token and the order of the table
  // does not matter.
  for (const auto& c : kComparisons) {
    if (!Sym(c.text)) continue;
    Next();
    if (Kw(rwALL) || Kw(rwANY) || Kw(rwSOME)) {
      // SOME means the same as ANY. The subquery must give one field but may give many rows, hence
      // the arguments true and false below.
      const TQorQuantifier q = Kw(rwALL) ? qALL : qANY;
      Next();
      Node sub = Subquery(true, false);
      if (!sub) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
      return std::make_unique<TQorExprNodeComparison>(c.op, q, std::move(left), std::move(sub),
                                                      e_.F3ValueLogic, e_.FCaseInsensitive,
                                                      e_.FPartialKey);
    }
    Node right = Operand();
    if (!right) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    return BuildComparison(c.op, std::move(left), std::move(right));
  }
  const int32_t start = Pos();
  bool negate = false;
  if (Kw(rwNOT)) {
    negate = true;
    Next();
    // A NOT that no LIKE, BETWEEN or IN follows is not part of this predicate. It is put back and
    // the operand is returned alone.
    if (!Kw(rwLIKE) && !Kw(rwBETWEEN) && !Kw(rwIN)) {
      Restore(start);
      return left;
    }
  }
  if (Kw(rwLIKE)) return Like(std::move(left), negate);
  if (Kw(rwBETWEEN)) {
    Next();
    // The bounds are operands, which do not take in an AND, so the first AND always separates
    // them. In x BETWEEN 1 AND 5 AND y = 2 the second AND is left for BooleanTerm.
    Node low = Operand();
    if (!low) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    if (!Kw(rwAND)) FailExpected(err::ExprTokenExpected, "AND");
    Next();
    Node high = Operand();
    if (!high) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    auto n = std::make_unique<TQorExprNodeBoolean>(negate ? doNOTBETWEEN : doBETWEEN);
    // The children go in as value, low bound, high bound; evaluation depends on that order.
    n->AddChild(std::move(left));
    n->AddChild(std::move(low));
    n->AddChild(std::move(high));
    return n;
  }
  if (Kw(rwIN)) return In(std::move(left), negate);
  if (Kw(rwIS)) {
    Next();
    const bool isNot = Kw(rwNOT);
    if (isNot) Next();
    if (Kw(rwNULL)) {
      Next();
      auto n = std::make_unique<TQorExprNodeBoolean>(isNot ? doISNOTNULL : doISNULL);
      n->AddChild(std::move(left));
      return n;
    }
    // IS [NOT] TRUE/FALSE/UNKNOWN belongs to the boolean test.
    Restore(start);
  }
  return left;
}

// Called on the LIKE token, with any NOT already consumed and passed in as negate.
Node TQorExprParser::Like(Node left, bool negate) {
  Next();
  Node pattern = Operand();
  if (!pattern) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
  std::string escape;
  bool hasEscape = false;
  if (Kw(rwESCAPE)) {
    Next();
    hasEscape = true;
    // The escape may come from a parameter, which is brought to UTF-8 so that the length check
    // counts characters alike for wide and ANSI text. A null parameter becomes empty text and is
    // refused by that check.
    if (const TQorVariant* pv = Param())
      escape = pv->IsNull() ? std::string()
                            : (pv->IsWideStringDataType() ? locale::Utf16ToUtf8(pv->AsWideString())
                                                          : rtl::Cp1252ToUtf8(pv->AsAnsiString()));
    else
      escape = tok_.Text;
    // Characters are counted, not bytes: an accented letter of two UTF-8 bytes is a valid escape.
    // The check runs before the token is passed, so the error points at the escape itself.
    if (AtEnd() || rtl::Utf8Length(escape) != 1)
      FailAt(20294,
             "Invalid escape character length (should be a single character) at line %d, column "
             "%d");
    Next();
  }
  // A constant pattern that passes the partial-compare test needs no pattern matching: it is
  // shortened and compared with = or <> using the partial flag. An ESCAPE clause rules this out.
  // The pointer refers into pattern, so the shortening has to happen before pattern is moved.
  TQorExprNodeConst* k = AsConst(pattern.get());
  if (!hasEscape && k != nullptr && k->IsLikePatternEqualToPartialComparePattern()) {
    k->TruncateForPartialCompare();
    return std::make_unique<TQorExprNodeComparison>(negate ? doNE : doEQ, qUNDEFINED,
                                                    std::move(left), std::move(pattern), false,
                                                    e_.FCaseInsensitive, true);
  }
  auto n = std::make_unique<TQorExprNodeBoolean>(negate ? doNOTLIKE : doLIKE, e_.FCaseInsensitive,
                                                 false, escape);
  n->AddChild(std::move(left));
  n->AddChild(std::move(pattern));
  return n;
}

Node TQorExprParser::In(Node left, bool negate) {
  Next();
  auto n = std::make_unique<TQorExprNodeBoolean>(negate ? doNOTIN : doIN);
  n->AddChild(std::move(left));
  // Kept at "(" because Subquery counts the parentheses itself and must start in front of them.
  const int32_t start = Pos();
  if (!LParen()) FailExpected(err::ExprTokenExpected, "(");
  Next();
  // Covers SELECT directly after one "(". With IN ((SELECT ...)) the next token is another "(", so
  // the subquery is read as an item of the list below.
  if (Kw(rwSELECT)) {
    Restore(start);
    Node sub = Subquery(true, false);
    n->AddChild(std::move(sub));
    return n;
  }
  for (;;) {
    // An empty list fails here, since ")" begins no value. NULL is accepted as an item because
    // ValueExpression reads it.
    Node item = ValueExpression();
    if (!item) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    n->AddChild(std::move(item));
    if (Comma()) {
      Next();
      continue;
    }
    ExpectRParen(err::ExprTokenExpected);
    return n;
  }
}

// Picks the node for a plain comparison: an IS NULL test where a null constant meets a field,
// otherwise a comparison node with its partial and three-valued flags.
Node TQorExprParser::BuildComparison(TQorDataOperator op, Node left, Node right) {
  bool partial = false;
  if (e_.FPartialKey) {
    // With partial keys on, a text constant ending in "*" is shortened and the whole comparison
    // becomes partial, whichever side it stands on. A null constant is passed over before its text
    // is read.
    for (TQorExprNode* side : {left.get(), right.get()}) {
      TQorExprNodeConst* k = AsConst(side);
      if (k == nullptr || k->Value.IsNull() || !k->Value.IsStringDataType()) continue;
      const std::u16string s = k->Value.AsWideString();
      if (!s.empty() && s.back() == u'*') {
        k->TruncateForPartialCompare();
        partial = true;
      }
    }
  }
  TQorExprNodeConst* lk = AsConst(left.get());
  TQorExprNodeConst* rk = AsConst(right.get());
  if (op == doEQ || op == doNE) {
    // Applies to nulls that carry a text or date type, such as the one Literal makes from an empty
    // quoted text, so name = '' becomes name IS NULL and <> becomes IS NOT NULL. The keyword NULL
    // is typed as an integer and stays an ordinary comparison.
    const auto nullTextOrDate = [](TQorExprNodeConst* k) {
      return k != nullptr && k->Value.IsNull() &&
             (IsTextType(k->Value.DataType()) || IsDateTimeType(k->Value.DataType()));
    };
    Node field;
    if (IsField(left.get()) && nullTextOrDate(rk)) field = std::move(left);
    // The test of field matters: once the left side has been moved out, its pointer is null and
    // the right side must not replace it.
    if (!field && IsField(right.get()) && nullTextOrDate(lk)) field = std::move(right);
    if (field) {
      auto n = std::make_unique<TQorExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL);
      n->AddChild(std::move(field));
      return n;
    }
  }
  const auto textDateOrNull = [](TQorExprNodeConst* k) {
    return k != nullptr && (k->Value.IsNull() || IsTextType(k->Value.DataType()) ||
                            IsDateTimeType(k->Value.DataType()));
  };
  const auto textConst = [](TQorExprNodeConst* k) {
    return k != nullptr && !k->Value.IsNull() && IsTextType(k->Value.DataType());
  };
  // True when the parser cannot see a value for this side: it is no constant, or it is a null one.
  const auto nullAtParse = [](TQorExprNode* n, TQorExprNodeConst* k) {
    return k == nullptr || k->Value.IsNull();
  };
  // Three-valued logic is dropped for a field against a text, date or null constant, and for a
  // text constant against anything without a known value. So name = 'x' gets false, while age = 5
  // and a = b between two fields keep true.
  bool threeValued = true;
  if ((IsField(left.get()) && textDateOrNull(rk)) || (IsField(right.get()) && textDateOrNull(lk)))
    threeValued = false;
  if ((textConst(lk) && nullAtParse(right.get(), rk)) ||
      (textConst(rk) && nullAtParse(left.get(), lk)))
    threeValued = false;
  return std::make_unique<TQorExprNodeComparison>(op, qUNDEFINED, std::move(left), std::move(right),
                                                  threeValued, e_.FCaseInsensitive, partial);
}

// ---- operands and value expressions ---------------------------------------------------------

Node TQorExprParser::Operand() {
  const int32_t start = Pos();
  // The same operand may be tried again after BooleanPrimary or another caller goes back, so a
  // known failure returns before any token is read.
  if (Failed(pOperand, start)) return nullptr;
  if (Node sub = Subquery(true, true)) {
    // A subquery that is only the first term of a computed value, as in
    // x < (SELECT ...) - 3, is read with the rest of the value.
    if (!Sym("+") && !Sym("-") && !Sym("*") && !Sym("/") && !Sym("||")) return sub;
    // The subquery is read a second time from its "(", now through Primary, which does not insist
    // on a single row.
    Restore(start);
  }
  if (Kw(rwNULL)) return NullKeyword();
  if (Node v = ValueExpression()) return v;
  Restore(start);
  MarkFailed(pOperand, start);
  return nullptr;
}

Node TQorExprParser::NullKeyword() {
  Next();
  auto c = std::make_unique<TQorExprNodeConst>();
  // An untyped NULL needs some type, and a 32-bit integer is used. Literal does the same for a
  // null parameter of unknown type.
  c->Value.Clear(bftSignedInt32);
  return c;
}

// Tries the kinds of value in turn: numeric, date arithmetic, date function, text chain, then
// truth values, NULL and MIMETOBIN. The order decides what "+" means, because it adds numbers and
// dates but joins texts. The position goes back to start between attempts that may have moved it.
Node TQorExprParser::ValueExpression() {
  const int32_t start = Pos();
  if (Failed(pValueExpr, start)) return nullptr;
  TDepth depth(*this);
  if (Node n = NumericExpression()) return n;
  Restore(start);
  // The numeric attempt stopped at "||" and left its operands behind. For a + b || c it hands over
  // a and b, reading goes on at "||", and the result is CONCAT(a, b, c). The position must match,
  // because nested expressions use the same fields.
  if (pendingStart_ == start && !pendingConcat_.empty()) {
    // Taken into a local and cleared before reading on, since the rest of the chain may contain
    // expressions that set these fields again.
    std::vector<Node> parts = std::move(pendingConcat_);
    pendingConcat_.clear();
    pendingStart_ = -1;
    Restore(pendingEnd_);
    return StringChainAfter(std::move(parts));
  }
  // Date arithmetic on a date function, a date function alone, then a text chain (which may be
  // followed by "-" and a date function). The chain is read once.
  if (Node n = DateLiteralArithmetic()) return n;
  bool dateFunctionHere = false;
  if (Node d = DateFunction()) {
    dateFunctionHere = true;
    if (Sym("+") || Sym("-")) return DateArithmeticAfter(std::move(d));
    // Nothing after it could continue a text chain: the value is the date function, read once
    // (reading it again for the chain and once more at the end took three times the work per
    // nested TODATE).
    if (!Sym("||")) return d;
  }
  Restore(start);
  Node chain = StringExpression();
  if (chain) {
    // chain is given up to the new node only if this succeeds; otherwise it is still whole and can
    // be returned on the next line.
    if (Node n = DateSubtractedFrom(chain)) return n;
    if (!dateFunctionHere) return chain;
  }
  Restore(start);
  if (dateFunctionHere) return DateFunction();
  // A truth value or NULL can stand as a value, for example as the result of a CASE or an argument
  // of COALESCE.
  if (Node n = TruthLiteral()) return n;
  if (Kw(rwNULL)) return NullKeyword();
  if (Kw(rwMIMETOBIN)) {
    Next();
    ExpectLParen(30479);
    // Only a quoted literal is accepted here, not an expression. Its text is stored as an ANSI
    // constant inside the blob node.
    if (tok_.TokenType != tktQuotedString) FailStringArgument(30480, "MimeToBin()");
    auto k = std::make_unique<TQorExprNodeConst>();
    k->Value.Clear(bftVarchar);
    k->Value.SetAsAnsiString(rtl::Utf8ToCp1252(tok_.Text));
    Next();
    ExpectRParen(30481);
    return std::make_unique<TQorExprNodeBlob>(std::move(k));
  }
  Restore(start);
  MarkFailed(pValueExpr, start);
  return nullptr;
}

// Reads terms joined by "+" and "-". It gives null, with the position restored, when the tokens
// turn out to be something else, such as a text chain.
Node TQorExprParser::NumericExpression() {
  const int32_t start = Pos();
  // Drops operands left by an earlier reading at this position, so that ValueExpression can only
  // pick up those from the attempt it has just made.
  if (pendingStart_ == start) pendingConcat_.clear(), pendingStart_ = -1;
  if (Failed(pNumericExpr, start)) return nullptr;
  std::vector<Node> terms;
  std::vector<bool> negated;
  // Stays true while the terms are single unsigned operands joined by "+" alone, which a text
  // chain could take over as they are. A "-", "*", "/", leading sign or numeric function makes it
  // false.
  bool plain = true;
  Node t = Term();
  if (!t) {
    Restore(start);
    MarkFailed(pNumericExpr, start);
    return nullptr;
  }
  // termPlain_ describes the latest Term() call, so it must be read before another term is parsed.
  plain = plain && termPlain_;
  terms.push_back(std::move(t));
  negated.push_back(false);
  while (Sym("+") || Sym("-")) {
    const int32_t signAt = Pos();
    const bool minus = Sym("-");
    Next();
    Node u = Term();
    if (!u) {
      // A sign with no term after it makes the whole numeric expression fail.
      (void)signAt;
      // This is how a + 'x' becomes a text: the quoted constant is no numeric term, the attempt is
      // withdrawn, and StringExpression reads the same tokens as CONCAT(a, 'x').
      Restore(start);
      MarkFailed(pNumericExpr, start);
      return nullptr;
    }
    plain = plain && termPlain_ && !minus;
    terms.push_back(std::move(u));
    negated.push_back(minus);
  }
  if (Sym("||")) {
    // The same tokens read as a text chain: when they are plain operands joined by "+", the
    // chain is made of the operands just read instead of reading them again.
    if (plain) {
      pendingConcat_ = std::move(terms);
      pendingStart_ = start;
      pendingEnd_ = Pos();
    }
    Restore(start);
    // Marked even when the operands were handed over. Another visit to this position then skips
    // the numeric attempt at once and reads the chain from its tokens.
    MarkFailed(pNumericExpr, start);
    return nullptr;
  }
  // A single term is returned bare, with no ADD node around it. The move must be written out
  // because a vector element is not moved implicitly.
  if (terms.size() == 1) return std::move(terms[0]);
  auto n = std::make_unique<TQorExprNodeArithmetic>(doADD);
  // Subtraction is stored as adding a negated child: a - b + c is ADD(a, SUB(b), c). All terms
  // share one node, so a long sum gets wider and not deeper.
  for (size_t i = 0; i < terms.size(); ++i) {
    if (negated[i]) {
      auto neg = std::make_unique<TQorExprNodeArithmetic>(doSUB);
      neg->AddChild(std::move(terms[i]));
      terms[i] = std::move(neg);
    }
    n->AddChild(std::move(terms[i]));
  }
  return n;
}

// Multiplication and division associate to the left: a * b / c is DIV(MUL(a, b), c). Each operator
// adds a level, so the chain is measured as it is for OR.
Node TQorExprParser::Term() {
  Node t = Factor();
  if (!t) return nullptr;
  // Copied at once, because reading the next factor overwrites the field.
  bool plain = factorPlain_;
  TChainDepth chain;
  while (Sym("*") || Sym("/")) {
    plain = false;
    const TQorDataOperator op = Sym("*") ? doMUL : doDIV;
    Next();
    Node f = Factor();
    if (!f) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    Chained(chain, t, f);
    auto n = std::make_unique<TQorExprNodeArithmetic>(op);
    n->AddChild(std::move(t));
    n->AddChild(std::move(f));
    t = std::move(n);
  }
  // Set last, since a parenthesised factor runs Term() again and would leave its own answer here.
  termPlain_ = plain;
  return t;
}

// A minus becomes SUB with one child, which means negation; a plus leaves no node. Either sign
// makes the factor not plain, because a text chain could not reuse it.
Node TQorExprParser::Factor() {
  const int32_t start = Pos();
  bool minus = false;
  const bool sign = Sym("+") || Sym("-");
  if (sign) {
    minus = Sym("-");
    Next();
  }
  Node p = NumericPrimary();
  if (!p) {
    Restore(start);
    return nullptr;
  }
  factorPlain_ = primaryPlain_ && !sign;
  if (!minus) return p;
  auto n = std::make_unique<TQorExprNodeArithmetic>(doSUB);
  n->AddChild(std::move(p));
  return n;
}

Node TQorExprParser::NumericPrimary() {
  const int32_t start = Pos();
  if (Node p = Primary()) {
    TQorExprNodeConst* k = AsConst(p.get());
    const TQorBaseFieldType t = k != nullptr ? k->Value.DataType() : bftUnknown;
    // Only constants can be rejected by type here. A field, subquery or CASE is let through
    // whatever it yields, since its type is not looked at while parsing.
    if (k == nullptr || !(IsTextType(t) || IsDateTimeType(t) || IsBLOBBaseFieldType(t))) {
      primaryPlain_ = true;
      return p;
    }
    // A text, date or blob constant is put back, so that the text and date productions can read it
    // from its first token.
    Restore(start);
  }
  Node f = NumericFunction();
  primaryPlain_ = false;
  return f;
}

Node TQorExprParser::StringExpression() {
  const int32_t start = Pos();
  if (Failed(pStringExpr, start)) return nullptr;
  Node s = StringPrimary();
  if (!s) {
    MarkFailed(pStringExpr, start);
    return nullptr;
  }
  // A lone operand is returned as it is; a CONCAT node is built only when a joining sign follows.
  if (!Sym("||") && !Sym("+")) return s;
  std::vector<Node> parts;
  parts.push_back(std::move(s));
  return Concat(std::move(parts));
}

// Appends to operands that have already been read and goes on from the current joining sign. In a
// chain "+" joins just as "||" does. A "-" is not consumed and stays for DateSubtractedFrom.
Node TQorExprParser::Concat(std::vector<Node> parts) {
  auto n = std::make_unique<TQorExprNodeStringFunction>(doCONCAT);
  for (auto& p : parts) n->AddChild(std::move(p));
  while (Sym("||") || Sym("+")) {
    Next();
    Node part = StringPrimary();
    if (!part) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    n->AddChild(std::move(part));
  }
  return n;
}

// A text chain whose first operands the numeric expression read.
Node TQorExprParser::StringChainAfter(std::vector<Node> parts) {
  Node s = Concat(std::move(parts));
  if (Node n = DateSubtractedFrom(s)) return n;
  return s;
}

Node TQorExprParser::StringPrimary() {
  if (Node p = Primary()) return p;
  if (Node f = StringFunction()) return f;
  return DateFunction();
}

// Date arithmetic is read left to right: SYSDATE - 1 + 2 is one day after yesterday.
Node TQorExprParser::DateArithmeticAfter(Node d) {
  auto n = std::make_unique<TQorExprNodeArithmetic>(doADD);
  // The date is the first child and the amounts follow with their signs: d - 1 + 2 is ADD(d,
  // SUB(1), 2). Each amount is a whole term, so d + 2 * 3 adds MUL(2, 3).
  n->AddChild(std::move(d));
  while (Sym("+") || Sym("-")) {
    const bool minus = Sym("-");
    Next();
    Node v = Term();
    if (!v) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    if (minus) {
      auto neg = std::make_unique<TQorExprNodeArithmetic>(doSUB);
      neg->AddChild(std::move(v));
      v = std::move(neg);
    }
    n->AddChild(std::move(v));
  }
  return n;
}

// A date, time or time stamp literal followed by "+" or "-" and a number is date arithmetic,
// as a date function is (not a text chain that writes the number after the date); otherwise
// null, the position left where it was (a text after "+" still joins the chain).
Node TQorExprParser::DateLiteralArithmetic() {
  if (!Kw(rwDATE) && !Kw(rwTIME) && !Kw(rwTIMESTAMP)) return nullptr;
  const int32_t start = Pos();
  Node d = Literal();
  if (d && (Sym("+") || Sym("-"))) {
    const int32_t sign = Pos();
    Next();
    // A trial reading that decides only whether a number follows. Its node is dropped and the
    // position goes back to the sign, where DateArithmeticAfter reads the term for good.
    const bool number = Term() != nullptr;
    Restore(sign);
    if (number) return DateArithmeticAfter(std::move(d));
  }
  Restore(start);
  return nullptr;
}

// ADD(s, SUB(d)) when "-" and a date function follow the text chain s (which it then takes);
// otherwise null, the position left after s.
Node TQorExprParser::DateSubtractedFrom(Node& s) {
  // s is moved only on the successful path, so after a null result the caller still owns an intact
  // chain.
  const int32_t end = Pos();
  if (!Sym("-")) return nullptr;
  Next();
  if (Node d = DateFunction()) {
    auto neg = std::make_unique<TQorExprNodeArithmetic>(doSUB);
    neg->AddChild(std::move(d));
    auto n = std::make_unique<TQorExprNodeArithmetic>(doADD);
    n->AddChild(std::move(s));
    n->AddChild(std::move(neg));
    return n;
  }
  Restore(end);
  return nullptr;
}

// ---- primaries ------------------------------------------------------------------------------

Node TQorExprParser::Primary() {
  const int32_t start = Pos();
  // Comes before the step count, so that asking again about a known failure uses up none of the
  // budget.
  if (Failed(pPrimary, start)) return nullptr;
  // Back-tracking over hostile texts is bounded: past the budget the text is refused.
  if (++steps_ > maxSteps_) FailAt(err::ExprNestingTooDeep, msg::ExprNestingTooDeep);
  // Subqueries are tried before plain parentheses, since both start with "(". They may give more
  // than one row as far as the parser is concerned, hence the second argument false.
  if (Node l = Literal()) return l;
  if (Node c = ColumnReference()) return c;
  if (Node a = Aggregate()) return a;
  if (Node s = Subquery(true, false)) return s;
  if (Kw(rwCOALESCE)) return Coalesce();
  if (Kw(rwCASE)) return Case();
  if (LParen()) {
    TDepth depth(*this);
    Next();
    Node v = ValueExpression();
    // A missing ")" is no error here: the parentheses may hold a condition, as in (a = 1), which
    // BooleanPrimary reads after this attempt fails.
    if (v && RParen()) {
      Next();
      return v;
    }
    Restore(start);
  }
  if (Kw(rwCAST)) {
    if (Node c = Cast()) return c;
    // Cast gives null when no "(" follows the word, having moved past the word itself, so the
    // position is put back here.
    Restore(start);
  }
  MarkFailed(pPrimary, start);
  return nullptr;
}

Node TQorExprParser::Literal() {
  auto c = std::make_unique<TQorExprNodeConst>();
  TQorVariant& v = c->Value;
  switch (tok_.TokenType) {
    case tktInt: {
      uint64_t u = 0;
      const char* b = tok_.Text.data();
      const auto [p, ec] = std::from_chars(b, b + tok_.Text.size(), u);
      // The whole text must be digits and fit a signed 64-bit value. The sign is not part of the
      // token; Factor applies it afterwards.
      if (ec != std::errc() || p != b + tok_.Text.size() || u > static_cast<uint64_t>(INT64_MAX))
        FailFound(err::ExprIntegerLiteralTooLarge, msg::ExprIntegerLiteralTooLarge);
      // Values up to 2147483646 are stored as 32 bits; from 2147483647 on the constant is a 64-bit
      // one.
      if (u < 2147483647u) {
        v.Clear(bftSignedInt32);
        v.SetAsInteger(static_cast<int32_t>(u));
      } else {
        v.Clear(bftSignedInt64);
        v.SetAsInt64(static_cast<int64_t>(u));
      }
      Next();
      return c;
    }
    case tktFloat: {
      // Read as the engine reads every real: one too small for a double is zero, one too large
      // is refused.
      rtl::TFormatSettings dot = rtl::FormatSettings();
      dot.DecimalSeparator = '.';
      double d = 0;
      if (!rtl::TryStrToFloat(tok_.Text, d, dot)) {
        // Reading the text again serves only to choose the message: a complete number that does
        // not fit a double is out of range, anything else is malformed.
        double ignored = 0;
        const char* b = tok_.Text.data();
        const auto [p, ec] = std::from_chars(b, b + tok_.Text.size(), ignored);
        const bool wellFormed = p == b + tok_.Text.size() && ec == std::errc::result_out_of_range;
        FailFound(err::ExprIntegerLiteralTooLarge,
                  wellFormed ? msg::ExprRealLiteralOutOfRange : msg::ExprMalformedNumber);
      }
      v.Clear(bftDouble);
      v.SetAsDouble(d);
      Next();
      return c;
    }
    case tktQuotedString:
      // An empty quoted text becomes a null of text type, not an empty string; BuildComparison
      // relies on this for its IS NULL rewriting.
      if (tok_.Text.empty()) {
        v.Clear(bftVarchar);
      } else {
        v.Clear(bftWideVarchar);
        v.SetAsWideString(locale::Utf8ToUtf16(tok_.Text));
        // Text is first stored wide and then reduced to an ANSI string where the variant can do
        // so.
        v.TryToReduceWideStringToAnsiString();
      }
      Next();
      return c;
    case tktParameter: {
      const TQorVariant* pv = Param();
      // Logical parameters are left for TruthLiteral, and date and time ones are left unread for
      // the other productions.
      if (pv == nullptr || pv->DataType() == bftLogical || IsDateTimeType(pv->DataType()))
        return nullptr;
      v.Assign(*pv, true);
      // A null without any type gets the type that the keyword NULL has, so both behave alike in
      // what is built from them.
      if (pv->IsNull() && pv->DataType() == bftUnknown) v.Clear(bftSignedInt32);
      c->UndefinedParameter = tok_.ParamUndefined;
      Next();
      return c;
    }
    case tktReservedWord: {
      struct TForm {
        TReservedWord word;
        bool (*parse)(std::string_view, rtl::TDateTime&);
        TQorBaseFieldType type;
        int32_t notText, bad;
        const char* expected;
        const char* notTextMessage;
      };
      // Each row ties a keyword to its parser, its result type, the code for a missing quoted text
      // and the code for a badly formed one.
      static const TForm kForms[] = {
          {rwDATE, ParseSQLDateLiteral, bftDate, 20283, 20284, "YYYY-MM-DD",
           "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"},
          {rwTIME, ParseSQLTimeLiteral, bftTime, 20285, 20286, "HH:MM:SS",
           "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"},
          {rwTIMESTAMP, ParseSQLDateTimeLiteral, bftDateTime, 20287, 20288, "YYYY-MM-DD HH:MM:SS",
           "Timestamp string expected \"YYYY-MM-DD HH:MM:SS\", but found \"%s\" at line %d, "
           "column %d"}};
      for (const TForm& f : kForms) {
        if (!Kw(f.word)) continue;
        Next();
        // After DATE, TIME or TIMESTAMP a quoted text is required and its absence is an error, so
        // these words cannot stand for columns unless a table name and a dot precede them.
        if (tok_.TokenType != tktQuotedString) FailFound(f.notText, f.notTextMessage);
        rtl::TDateTime dt = 0;
        bool ok = false;
        try {
          ok = f.parse(tok_.Text, dt);
        } catch (const rtl::Exception&) {
          ok = false;
        }
        // tok_ is still on the quoted text, which the error therefore quotes.
        if (!ok) FailExpected(f.bad, f.expected);
        v.Clear(f.type);
        if (f.type == bftDate)
          v.SetAsTDate(dt);
        else if (f.type == bftTime)
          v.SetAsTTime(dt);
        else
          v.SetAsTDateTime(dt);
        Next();
        return c;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

Node TQorExprParser::ColumnReference() {
  // anyWord is set for the part after a dot, where a reserved word cannot mean anything else:
  // t.date is a column, while date alone is not.
  const auto isName = [](const TToken& t, bool anyWord) {
    if (t.TokenType == tktString) return !IsOperatorText(t.Text) && !t.Text.empty();
    if (t.TokenType == tktBracketedString) return true;
    if (t.TokenType == tktReservedWord) return anyWord || t.ReservedWord == rwNone;
    return false;
  };
  if (!isName(tok_, false)) return nullptr;
  const int32_t start = Pos();
  // The text is copied before Next() overwrites tok_.
  std::string first = tok_.Text, table, field;
  Next();
  // A name followed by "(" is a function call, so it is handed back for the function productions.
  if (LParen()) {
    Restore(start);
    return nullptr;
  }
  if (tok_.TokenType == tktDot) {
    Next();
    if (!isName(tok_, true)) {
      Restore(start);
      return nullptr;
    }
    table = first;
    field = tok_.Text;
    Next();
  } else {
    field = first;
  }
  return std::make_unique<TQorExprNodeField>(e_.LCursor, field, table);
}

Node TQorExprParser::Aggregate() {
  // COUNT(*) has no argument expression and is tried first. Any other COUNT is put back and goes
  // through the table below like the rest.
  if (Kw(rwCOUNT)) {
    const int32_t start = Pos();
    Next();
    if (LParen()) {
      Next();
      if (Sym("*")) {
        Next();
        ExpectRParen(30073);
        return std::make_unique<TQorExprNodeAggregated>(doCOUNTALL);
      }
    }
    Restore(start);
  }
  static const struct {
    TReservedWord word;
    TQorDataOperator op;
    const char* name;
  } kAggregates[] = {{rwCOUNT, doCOUNT, "COUNT"},
                     {rwAVG, doAVG, "AVG"},
                     {rwMAX, doMAX, "MAX"},
                     {rwMIN, doMIN, "MIN"},
                     {rwSUM, doSUM, "SUM"}};
  for (const auto& a : kAggregates) {
    if (!Kw(a.word)) continue;
    Next();
    const bool distinct = Kw(rwDISTINCT);
    if (distinct) Next();
    ExpectLParen(30074);
    Node v = ValueExpression();
    // The keyword has been consumed, so a missing argument is an error and no other production
    // gets to try the text.
    if (!v) FailArgument(30102, a.name);
    ExpectRParen(30075);
    return std::make_unique<TQorExprNodeAggregated>(a.op, distinct, std::move(v));
  }
  return nullptr;
}

// Gives null, with nothing consumed, unless at least one "(" leads directly to SELECT. Several
// parentheses around the same SELECT count as one subquery.
Node TQorExprParser::Subquery(bool mustHaveOneField, bool mustHaveOneRow) {
  const int32_t start = Pos();
  int32_t opened = 0;
  while (LParen()) {
    ++opened;
    Next();
  }
  if (opened == 0 || !Kw(rwSELECT)) {
    Restore(start);
    return nullptr;
  }
  Node sub = MakeSubquery(mustHaveOneField, mustHaveOneRow);
  int32_t closed = 0;
  while (closed < opened && RParen()) {
    ++closed;
    Next();
  }
  if (closed > 0 && closed < opened) {
    // The outer parentheses hold an expression that begins with the subquery, as in
    // ((SELECT ...) + 1): they are the expression's around it.
    Restore(start);
    return nullptr;
  }
  // Only reached with none closed, so the current token is not ")" and this throws.
  if (closed < opened) ExpectRParen(err::ExprTokenExpected);
  return sub;
}

Node TQorExprParser::MakeSubquery(bool mustHaveOneField, bool mustHaveOneRow) {
  if (GetSubqueryService() == nullptr)
    throw EQorException(err::ExprNoSubqueries, msg::ExprNoSubqueries);
  auto n =
      std::make_unique<TQorExprNodeSubquery>(mustHaveOneField, mustHaveOneRow, e_.LDataset, lex_);
  // The subquery node reads its tokens straight from the lexer, which leaves tok_ outdated.
  // Without this reload the caller would test the token from before the subquery.
  lex_.GetCurrentToken(tok_);
  return n;
}

Node TQorExprParser::Coalesce() {
  Next();
  ExpectLParen(20275);
  // Checked ahead of the list, so that empty parentheses get their own message; at least one
  // argument is needed.
  if (RParen()) FailAt(20276, "COALESCE arguments are missing at line %d, column %d");
  std::vector<Node> items;
  for (;;) {
    Node v = ValueExpression();
    if (!v) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    items.push_back(std::move(v));
    if (Comma()) {
      Next();
      continue;
    }
    ExpectRParen(err::ExprTokenExpected);
    return TQorExprNodeCase::CreateCoalesce(std::move(items));
  }
}

// Called on the CASE token. A WHEN right after it selects the searched form, whose branches hold
// conditions; otherwise an input value comes first and the branches hold values to compare with
// it.
Node TQorExprParser::Case() {
  TDepth depth(*this);
  Next();
  std::unique_ptr<TQorExprNodeCase> n;
  if (Kw(rwWHEN)) {
    n = TQorExprNodeCase::CreateSearchedCase();
    while (Kw(rwWHEN)) {
      Next();
      Node cond = BooleanExpression();
      if (!cond)
        FailFound(30474,
                  "Search Condition for CASE function expected, but '%s' found at line %d, column "
                  "%d");
      if (!Kw(rwTHEN)) FailExpected(30475, "THEN");
      Next();
      Node result = ValueExpression();
      if (!result)
        FailFound(30476,
                  "When Expression for CASE function expected, but '%s' found at line %d, column "
                  "%d");
      // Condition and result are added together, after both have been read, so the two lists in
      // the node stay the same length and pair up by index.
      n->AddWhenExpression(std::move(cond));
      n->AddResultExpression(std::move(result));
    }
    // ELSE is optional; without it the node is left with no else result set.
    if (Kw(rwELSE)) {
      Next();
      Node e = ValueExpression();
      if (!e)
        FailFound(30477,
                  "'Else Result Expression' for CASE function expected, but '%s' found at line "
                  "%d, column %d");
      n->SetElseResultExpression(std::move(e));
    }
    if (!Kw(rwEND)) FailExpected(30478, "END");
    Next();
    return n;
  }
  Node input = ValueExpression();
  if (!input)
    FailFound(30467,
              "Input expression for CASE function expected, but '%s' found at line %d, "
              "column %d");
  n = TQorExprNodeCase::CreateSimpleCase(std::move(input));
  // The simple form needs its own check for at least one WHEN, which the searched form has from
  // the test that selected it.
  if (!Kw(rwWHEN)) FailExpected(30468, "WHEN");
  while (Kw(rwWHEN)) {
    Next();
    Node w = ValueExpression();
    if (!w)
      FailFound(30469,
                "When Expression for CASE function expected, but '%s' found at line %d, column %d");
    if (!Kw(rwTHEN)) FailExpected(30470, "THEN");
    Next();
    Node r = ValueExpression();
    if (!r)
      FailFound(30469,
                "When Expression for CASE function expected, but '%s' found at line %d, column %d");
    n->AddWhenExpression(std::move(w));
    n->AddResultExpression(std::move(r));
  }
  if (Kw(rwELSE)) {
    Next();
    Node e = ValueExpression();
    if (!e)
      FailFound(30471,
                "'Else Result Expression' for CASE function expected, but '%s' found at line %d, "
                "column %d");
    n->SetElseResultExpression(std::move(e));
  }
  if (!Kw(rwEND)) FailExpected(30472, "END");
  Next();
  return n;
}

// Without a "(" the word is not taken as a cast and null is returned; after the "(" every failure
// is an error. The type may be followed by a size in parentheses, as in CAST(a AS VARCHAR(10)).
Node TQorExprParser::Cast() {
  Next();
  if (!LParen()) return nullptr;
  Next();
  Node operand;
  if (Kw(rwNULL)) {
    operand = NullKeyword();
    // After NULL the separator, AS or a comma, is required. After an expression it may be left
    // out, and the type name is then expected at once.
    if (!Kw(rwAS) && !Comma()) FailExpected(err::ExprTokenExpected, "AS");
    Next();
  } else {
    operand = ValueExpression();
    if (!operand) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    if (Kw(rwAS) || Comma()) Next();
  }
  const TQorAdvancedFieldType type = SQLNameToAdvancedFieldType(rtl::UpperCase(tok_.Text));
  // Binary, blob, graphic and GUID types are refused along with unknown names. A text that ends
  // before the type gets the same error.
  if (AtEnd() || type == aftUnknown || type == aftBytes || type == aftVarBytes || type == aftBlob ||
      type == aftGraphic || type == aftGuid)
    throw EQorException(
        30077, "Cannot convert an expression to specified type: '%s'",
        {type == aftUnknown ? std::string("Unknown") : AdvancedFieldTypeToSQLName(type)});
  Next();
  Node size;
  if (LParen()) {
    Next();
    size = NumericExpression();
    if (!size) FailFound(err::ExprOperandExpected, msg::ExprOperandExpected);
    // The first ")" closes the size and the second the cast itself.
    ExpectRParen(err::ExprTokenExpected);
    ExpectRParen(30465);
  } else {
    ExpectRParen(30076);
  }
  // size is null when no size was written.
  return std::make_unique<TQorExprNodeCast>(std::move(operand), type, std::move(size));
}

}  // namespace qor

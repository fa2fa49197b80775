// The recursive-descent parser behind TQorSQLExpression (internal to this library).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/expr/SqlExpression.h"

namespace qor {

class TQorExprParser {
 public:
  TQorExprParser(TQorSQLExpression& expr, TQorLexer& lexer);
  ~TQorExprParser();

  std::unique_ptr<TQorExprNode> BooleanExpression();
  std::unique_ptr<TQorExprNode> ValueExpression();
  // One or more "(" and "SELECT": the subquery node; otherwise null, the position kept.
  std::unique_ptr<TQorExprNode> Subquery(bool mustHaveOneField, bool mustHaveOneRow);
  const TToken& Token() const { return tok_; }
  bool AtEnd() const;

 private:
  using Node = std::unique_ptr<TQorExprNode>;
  // Counts one level of nesting while it lives; past MaxNesting raises 40759.
  class TDepth {
   public:
    explicit TDepth(TQorExprParser& p);
    ~TDepth();

   private:
    TQorExprParser& p_;
  };

  // The levels of the tree a left-deep chain of operators (OR, * and /) has built so far; 0
  // before its first operator.
  struct TChainDepth {
    int32_t levels = 0;
  };
  // Counts one more operator of the chain over left and right; past MaxTreeDepth raises 40759.
  void Chained(TChainDepth& chain, const Node& left, const Node& right) const;

  int32_t Pos() const;
  void Restore(int32_t pos);
  void Next();
  bool Kw(TReservedWord w) const;
  bool Sym(const char* text) const;
  bool LParen() const;
  bool RParen() const;
  bool Comma() const;
  const TQorVariant* Param() const;
  bool Failed(uint64_t production, int32_t pos) const;
  void MarkFailed(uint64_t production, int32_t pos);

  [[noreturn]] void FailExpected(int32_t code, const std::string& expected) const;
  [[noreturn]] void FailFound(int32_t code, const char* message) const;
  [[noreturn]] void FailArgument(int32_t code, const std::string& function) const;
  [[noreturn]] void FailStringArgument(int32_t code, const std::string& function) const;
  [[noreturn]] void FailAt(int32_t code, const char* message) const;
  void ExpectLParen(int32_t code);
  void ExpectRParen(int32_t code);
  void ExpectComma(int32_t code);

  Node BooleanTerm();
  Node BooleanFactor();
  Node BooleanTest();
  Node BooleanPrimary();
  Node TruthLiteral();
  Node Exists();
  Node PredicateAfter(Node left);
  Node Like(Node left, bool negate);
  Node In(Node left, bool negate);
  Node BuildComparison(TQorDataOperator op, Node left, Node right);
  Node Operand();
  Node NullKeyword();
  Node NumericExpression();
  Node Term();
  Node Factor();
  Node NumericPrimary();
  Node StringExpression();
  Node StringPrimary();
  Node Concat(std::vector<Node> parts);
  Node StringChainAfter(std::vector<Node> parts);
  Node DateArithmeticAfter(Node d);
  Node DateLiteralArithmetic();
  Node DateSubtractedFrom(Node& s);
  Node Primary();
  Node Literal();
  Node ColumnReference();
  Node Aggregate();
  Node MakeSubquery(bool mustHaveOneField, bool mustHaveOneRow);
  Node Coalesce();
  Node Case();
  Node Cast();
  Node NumericFunction();
  Node StringFunction();
  Node DateFunction();

  TQorSQLExpression& e_;
  TQorLexer& lex_;
  TToken tok_;
  int32_t depth_ = 0;
  std::unordered_set<uint64_t> failed_;
  // Whether the last primary, factor and term were plain operands (no sign, function, * or /).
  bool primaryPlain_ = false, factorPlain_ = false, termPlain_ = false;
  // Operands a numeric expression read before "||", for the text chain that reads them.
  std::vector<Node> pendingConcat_;
  int32_t pendingStart_ = -1, pendingEnd_ = -1;
  // Back-tracking work is bounded by the command's size: a long flat list reads in full, a
  // hostile text cannot take more than a fixed number of steps per token.
  static constexpr int64_t kMaxSteps = 200000;
  static constexpr int64_t kStepsPerToken = 16;
  int64_t maxSteps_ = kMaxSteps;
  int64_t steps_ = 0;
};

}  // namespace qor

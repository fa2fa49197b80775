// Seeded random expression trees over integers, doubles, texts and nulls, written once in the
// engine's SQL and once in SQLite's, for differential tests of the expression layer.
//
// The translator states every documented difference between the two languages (each also has a
// test of its own):
//  - '' is null in the engine: the literal '' and empty stored texts are NULL for SQLite;
//  - null mode of comparisons: a comparison is never null in the engine. With the mode on (two
//    columns, a column against a number, ...) a null operand makes it false; with the mode off
//    (a column against a text or null constant, a text constant against a computed value) nulls
//    order before every value and equal each other;
//  - NULL LIKE p matches p against the empty text; a LIKE that is a prefix test ('ab%') is a
//    comparison with the mode off;
//  - || takes null parts as empty; the result is null only when every part is;
//  - LENGTH(NULL) is 0; POS reads a null as the empty text and never finds the empty text;
//  - IN and NOT IN over a list: a null item never matches (2 IN (1, NULL) is false), and texts
//    compare ignoring case; BETWEEN is null when any of its three values is (SQLite's may be
//    false) and ignores case too; simple CASE ignores case, and a simple CASE's null
//    input matches a null WHEN; MIN and MAX ignore case;
//  - division by zero raises in the engine (SQLite gives NULL);
//  - integers of 32 bits stay 32 bits in the engine, a result past them raising (SQLite computes
//    in 64): the generator keeps values small so that no sum or product leaves 32 bits.
// Texts come from a lower-case alphabet, where SQLite's byte order and the engine's collation
// agree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace exprdiff {

enum class TKind { Int, Double, Text, Bool };

struct TRow {
  int Id = 0;
  std::optional<int32_t> I, J;
  std::optional<double> D;
  std::optional<std::string> T, U;  // never empty: an empty text is stored as null
};

// Rows with every column null sometimes, small numbers, texts of "a", "b", "ab", "ba", "abc".
inline std::vector<TRow> MakeRows(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  static const char* const kTexts[] = {"a", "b", "ab", "ba", "abc"};
  std::vector<TRow> rows;
  for (int i = 0; i < count; ++i) {
    TRow r;
    r.Id = i;
    if (rng() % 5) r.I = static_cast<int32_t>(rng() % 21) - 10;
    if (rng() % 5) r.J = static_cast<int32_t>(rng() % 7) - 3;
    if (rng() % 5) r.D = (static_cast<int>(rng() % 41) - 20) / 4.0;
    if (rng() % 5) r.T = kTexts[rng() % 5];
    if (rng() % 5) r.U = kTexts[rng() % 5];
    rows.push_back(r);
  }
  return rows;
}

class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : rng_(seed) {}

  // One expression of the kind, written for the engine (Engine) and for SQLite (Sqlite).
  struct TExpr {
    std::string Engine, Sqlite;
    TKind Kind;
    bool IsColumn = false, IsConst = false, IsNullConst = false, IsTextConst = false;
  };

  TExpr Make(TKind kind, int depth = 3) {
    switch (kind) {
      case TKind::Int:
        return Int(depth);
      case TKind::Double:
        return Double(depth);
      case TKind::Text:
        return Text(depth);
      default:
        return Bool(depth);
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  static TExpr Same(const std::string& s, TKind k) { return {s, s, k}; }
  static TExpr Column(const char* name, TKind k) {
    TExpr e = Same(name, k);
    e.IsColumn = true;
    return e;
  }

  TExpr IntLeaf() {
    switch (Pick(4)) {
      case 0:
        return Column("I", TKind::Int);
      case 1:
        return Column("J", TKind::Int);
      default: {
        TExpr e = Same(std::to_string(Pick(10)), TKind::Int);
        e.IsConst = true;
        return e;
      }
    }
  }

  TExpr Int(int depth) {
    if (depth <= 0) return IntLeaf();
    switch (Pick(11)) {
      case 9: {
        // POS reads a null as the empty text and finds no empty text (instr finds it at 1).
        const TExpr a = Text(depth - 1), b = Text(depth - 1);
        return {"POS(" + a.Engine + ", " + b.Engine + ")",
                "(CASE WHEN " + a.Sqlite + " IS NULL OR " + b.Sqlite + " IS NULL THEN 0 ELSE " +
                    "INSTR(" + b.Sqlite + ", " + a.Sqlite + ") END)",
                TKind::Int};
      }
      case 0:
      case 1: {
        const TExpr a = Int(depth - 1), b = Int(depth - 1);
        const char* op = Pick(2) ? " + " : " - ";
        return {"(" + a.Engine + op + b.Engine + ")", "(" + a.Sqlite + op + b.Sqlite + ")",
                TKind::Int};
      }
      case 2: {
        const TExpr a = IntLeaf(), b = IntLeaf();
        return {"(" + a.Engine + " * " + b.Engine + ")", "(" + a.Sqlite + " * " + b.Sqlite + ")",
                TKind::Int};
      }
      case 3: {
        const TExpr a = Int(depth - 1), b = IntLeaf();
        return {"(" + a.Engine + " / " + b.Engine + ")", "(" + a.Sqlite + " / " + b.Sqlite + ")",
                TKind::Int};
      }
      case 4: {
        const TExpr a = Int(depth - 1);
        return {"ABS(" + a.Engine + ")", "ABS(" + a.Sqlite + ")", TKind::Int};
      }
      case 5: {
        const TExpr a = Text(depth - 1);
        return {"LENGTH(" + a.Engine + ")", "COALESCE(LENGTH(" + a.Sqlite + "), 0)", TKind::Int};
      }
      case 6: {
        const TExpr c = Bool(depth - 1), a = Int(depth - 1), b = Int(depth - 1);
        return {"CASE WHEN " + c.Engine + " THEN " + a.Engine + " ELSE " + b.Engine + " END",
                "CASE WHEN " + c.Sqlite + " THEN " + a.Sqlite + " ELSE " + b.Sqlite + " END",
                TKind::Int};
      }
      case 7: {
        const TExpr a = Int(depth - 1), b = Int(depth - 1);
        return {"COALESCE(" + a.Engine + ", " + b.Engine + ")",
                "COALESCE(" + a.Sqlite + ", " + b.Sqlite + ")", TKind::Int};
      }
      case 8: {
        // Simple CASE: a null input matches a null WHEN.
        const TExpr x = IntLeaf(), w = IntLeaf(), a = IntLeaf(), b = IntLeaf();
        return {"CASE " + x.Engine + " WHEN " + w.Engine + " THEN " + a.Engine + " ELSE " +
                    b.Engine + " END",
                "CASE WHEN " + x.Sqlite + " = " + w.Sqlite + " OR (" + x.Sqlite + " IS NULL AND " +
                    w.Sqlite + " IS NULL) THEN " + a.Sqlite + " ELSE " + b.Sqlite + " END",
                TKind::Int};
      }
      default:
        return IntLeaf();
    }
  }

  TExpr Double(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      if (Pick(2)) return Column("D", TKind::Double);
      TExpr e = Same(std::to_string(Pick(8)) + ".5", TKind::Double);
      e.IsConst = true;
      return e;
    }
    const TExpr a = Double(depth - 1);
    const TExpr b = Pick(2) ? Double(depth - 1) : Int(depth - 1);
    const char* op = Pick(3) == 0 ? " * " : (Pick(2) ? " + " : " - ");
    return {"(" + a.Engine + op + b.Engine + ")", "(" + a.Sqlite + op + b.Sqlite + ")",
            TKind::Double};
  }

  TExpr TextLeaf() {
    static const char* const kTexts[] = {"a", "b", "ab", "ba", "abc"};
    switch (Pick(5)) {
      case 0:
        return Column("T", TKind::Text);
      case 1:
        return Column("U", TKind::Text);
      case 2: {
        TExpr e{"''", "NULL", TKind::Text};
        e.IsConst = e.IsNullConst = true;
        return e;
      }
      default: {
        TExpr e = Same(std::string("'") + kTexts[Pick(5)] + "'", TKind::Text);
        e.IsConst = e.IsTextConst = true;
        return e;
      }
    }
  }

  TExpr Text(int depth) {
    if (depth <= 0 || Pick(2)) return TextLeaf();
    if (Pick(2)) {
      const TExpr a = Text(depth - 1), b = Text(depth - 1);
      return {"(" + a.Engine + " || " + b.Engine + ")",
              "(CASE WHEN " + a.Sqlite + " IS NULL AND " + b.Sqlite + " IS NULL THEN NULL ELSE " +
                  "COALESCE(" + a.Sqlite + ", '') || COALESCE(" + b.Sqlite + ", '') END)",
              TKind::Text};
    }
    const TExpr a = Text(depth - 1);
    const std::string start = std::to_string(1 + Pick(3)), length = std::to_string(Pick(3));
    return {"SUBSTRING(" + a.Engine + ", " + start + ", " + length + ")",
            "NULLIF(SUBSTR(" + a.Sqlite + ", " + start + ", " + length + "), '')", TKind::Text};
  }

  // The engine's comparison as SQLite must read it (see the header).
  static std::string Compare(const TExpr& l, const std::string& op, const TExpr& r) {
    const auto nullAtParse = [](const TExpr& e) { return !e.IsConst || e.IsNullConst; };
    const bool modeOff = (l.IsColumn && (r.IsNullConst || r.IsTextConst)) ||
                         (r.IsColumn && (l.IsNullConst || l.IsTextConst)) ||
                         (l.IsTextConst && nullAtParse(r)) || (r.IsTextConst && nullAtParse(l));
    const std::string plain = "(" + l.Sqlite + " " + op + " " + r.Sqlite + ")";
    if (!modeOff) return "COALESCE(" + plain + ", 0)";
    const bool eq = op == "=" || op == "<=" || op == ">=";
    const bool lower = op == "<" || op == "<=" || op == "<>";
    const bool greater = op == ">" || op == ">=" || op == "<>";
    return "(CASE WHEN " + l.Sqlite + " IS NULL AND " + r.Sqlite + " IS NULL THEN " +
           (eq ? "1" : "0") + " WHEN " + l.Sqlite + " IS NULL THEN " + (lower ? "1" : "0") +
           " WHEN " + r.Sqlite + " IS NULL THEN " + (greater ? "1" : "0") + " ELSE " + plain +
           " END)";
  }

  TExpr Bool(int depth) {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    const int choice = depth <= 0 ? Pick(3) : Pick(11);
    switch (choice) {
      case 0:
      case 1: {
        const TKind k = Pick(3) == 0 ? TKind::Text : (Pick(2) ? TKind::Int : TKind::Double);
        const TExpr l = k == TKind::Text ? Text(depth - 1)
                                         : (k == TKind::Int ? Int(depth - 1) : Double(depth - 1));
        const TExpr r =
            k == TKind::Text ? Text(depth - 1) : (Pick(2) ? Int(depth - 1) : Double(depth - 1));
        const std::string op = kOps[Pick(6)];
        return {l.Engine + " " + op + " " + r.Engine, Compare(l, op, r), TKind::Bool};
      }
      case 2: {
        const TExpr a = Pick(2) ? Int(depth - 1) : Text(depth - 1);
        const bool no = Pick(2);
        const std::string is = no ? " IS NOT NULL" : " IS NULL";
        return {a.Engine + is, "(" + a.Sqlite + is + ")", TKind::Bool};
      }
      case 3:
      case 4: {
        const TExpr a = Bool(depth - 1), b = Bool(depth - 1);
        const char* op = choice == 3 ? " AND " : " OR ";
        return {"(" + a.Engine + op + b.Engine + ")", "(" + a.Sqlite + op + b.Sqlite + ")",
                TKind::Bool};
      }
      case 5: {
        const TExpr a = Bool(depth - 1);
        return {"NOT (" + a.Engine + ")", "(NOT " + a.Sqlite + ")", TKind::Bool};
      }
      case 6: {
        const TExpr x = Int(depth - 1), lo = IntLeaf(), hi = IntLeaf();
        const bool no = Pick(2);
        const std::string between = no ? " NOT BETWEEN " : " BETWEEN ";
        return {x.Engine + between + lo.Engine + " AND " + hi.Engine,
                "(CASE WHEN " + x.Sqlite + " IS NULL OR " + lo.Sqlite + " IS NULL OR " + hi.Sqlite +
                    " IS NULL THEN NULL ELSE (" + x.Sqlite + between + lo.Sqlite + " AND " +
                    hi.Sqlite + ") END)",
                TKind::Bool};
      }
      case 7: {
        // IN over a list: null items never match; the result is null only for a null operand.
        const bool text = Pick(2);
        const TExpr x = text ? TextLeaf() : IntLeaf();
        std::string engineItems, sqliteItems;
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) {
          const TExpr item = text ? TextLeaf() : IntLeaf();
          engineItems += (i ? ", " : "") + item.Engine;
          sqliteItems += (i ? ", " : "") + item.Sqlite;
        }
        const bool no = Pick(2);
        const std::string matches =
            "(" + x.Sqlite + (text ? " COLLATE NOCASE" : "") + " IN (" + sqliteItems + ")) IS 1";
        return {x.Engine + (no ? " NOT IN (" : " IN (") + engineItems + ")",
                "(CASE WHEN " + x.Sqlite + " IS NULL THEN NULL WHEN " + matches + " THEN " +
                    (no ? "0" : "1") + " ELSE " + (no ? "1" : "0") + " END)",
                TKind::Bool};
      }
      case 8: {
        // LIKE: a prefix pattern is a comparison with the mode off; any other pattern matches a
        // null value as the empty text.
        static const char* const kPatterns[] = {"a%", "ab%", "%b", "_", "%", "a_c", "%a%", "''"};
        const std::string p = kPatterns[Pick(8)];
        const TExpr x = Pick(3) ? TextLeaf() : Text(depth - 1);
        const bool no = Pick(2);
        const std::string quoted = p == "''" ? p : "'" + p + "'";
        const std::string engine = x.Engine + (no ? " NOT LIKE " : " LIKE ") + quoted;
        if (p == "''") return {engine, "NULL", TKind::Bool};
        const bool prefix = p.size() >= 2 && p.back() == '%' && p.find('%') == p.size() - 1 &&
                            p.find('_') == std::string::npos;
        const std::string like = "(" + x.Sqlite + " LIKE " + quoted + ")";
        if (prefix)
          return {engine,
                  "(CASE WHEN " + x.Sqlite + " IS NULL THEN " + (no ? "1" : "0") + " ELSE " +
                      (no ? "NOT " : "") + like + " END)",
                  TKind::Bool};
        return {engine,
                std::string(no ? "(NOT " : "(") + "(COALESCE(" + x.Sqlite + ", '') LIKE " + quoted +
                    "))",
                TKind::Bool};
      }
      default: {
        const bool t = Pick(2);
        return {t ? "TRUE" : "FALSE", t ? "1" : "0", TKind::Bool};
      }
    }
  }

  std::mt19937 rng_;
};

}  // namespace exprdiff

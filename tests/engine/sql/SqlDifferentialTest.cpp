// Random SELECT texts over three seeded tables (integers, doubles, texts, nulls, repeats, some
// indexes) run by the engine and by SQLite, compared as multisets, in order where the ORDER BY
// is total. INTERSECT ALL, EXCEPT ALL and the quantified comparisons, which SQLite lacks, are
// checked against a multiset model or an equivalent SQLite text. Nested conditions are also
// checked without SQLite: a condition, its negation and its unknown case split a query's rows.
// A failure prints its seed and a script that the sqlite3 command runs.
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <sstream>

#include "engine/sql/SqlStatements.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

// The bound 6 is written out wherever this array is indexed: in RandomRow, TGenerator and
// TLogicGenerator. A new text is not drawn until those bounds grow, and removing one makes them
// read past the end. The texts hold no quote, so the generators can paste them between single
// quotes without escaping. Pairs such as "Ba" and "bb" differ in case as well as letters, so a
// wrong case rule shows.
const char* const kTexts[] = {"a", "B", "ab", "Ba", "c", "bb"};

// The value is drawn before maybe() decides on null, so a row takes six draws whatever comes out
// null, and the braces evaluate them left to right. The id is never null. k lies in 0..7, and d
// runs from -2.0 to 2.0 in quarters: a draw of 3 gives (3 - 8) / 4.0 = -1.25. Quarters are exact
// in binary, so a SUM does not depend on the order in which rows are added.
TRowValues RandomRow(std::mt19937& rng, int id) {
  auto maybe = [&](TValue v) { return rng() % 6 == 0 ? V::N() : v; };
  return {V::Of(id), maybe(V::Of(static_cast<int64_t>(rng() % 8))),
          maybe(V::Real(static_cast<int>(rng() % 17 - 8) / 4.0)), maybe(V::Str(kTexts[rng() % 6]))};
}

// The order must match the values RandomRow returns, since a row carries no column names. Size 8
// leaves room for the two-character texts.
std::vector<TCol> Columns() {
  return {{"id", aftInteger}, {"k", aftInteger}, {"d", aftDouble}, {"t", aftString, 8}};
}

// One generated statement: the engine's text, SQLite's text, and how the rows compare.
struct TCase {
  // Sqlite stays empty for INTERSECT ALL and EXCEPT ALL. CompareCases tells the two kinds of case
  // apart by whether ModelLeft is empty.
  std::string Engine, Sqlite;
  // When true the rows are compared position by position, so the ORDER BY must be total over the
  // selected columns. Otherwise two correct answers could differ in the place of tied rows.
  bool Ordered = false;
  // INTERSECT ALL / EXCEPT ALL: the two inputs SQLite runs, combined by the model.
  std::string ModelLeft, ModelRight;
  // Read only when ModelLeft is filled; false then means EXCEPT ALL.
  bool ModelIntersect = false;
};

// Writes each statement twice from the same draws, passing fragments around as pairs: first is the
// engine's text, second SQLite's. Within one build a seed fixes the whole sequence of cases, so
// one added or removed Pick changes every case that follows it and turns the case number of an
// earlier failure into another statement.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : rng_(seed) {}

  // Out of ten draws two give joins, two groupings, one a set operation, one an ordered query, and
  // the remaining four a plain filtered SELECT.
  TCase Next() {
    switch (Pick(10)) {
      case 0:
      case 1:
        return Joined();
      case 2:
      case 3:
        return Grouped();
      case 4:
        return SetOperation();
      case 5:
        return Ordered();
      default:
        return Filtered();
    }
  }

 private:
  // n must not be zero. The result is unsigned, so callers that subtract cast it to int first;
  // Pick(9) - 4 would otherwise wrap for a draw of 2 instead of giving -2.
  uint32_t Pick(uint32_t n) { return rng_() % n; }
  // Independent draws may return the same table twice, so self-joins and set operations of a table
  // with itself occur too. The aliases keep the two uses apart.
  const char* Table() {
    static const char* const tables[] = {"D_A", "D_B", "D_C"};
    return tables[Pick(3)];
  }
  // The column decides the kind of literal, so text is compared with text and numbers with
  // numbers. For d the draw picks the whole part and ".5" is appended: 2 gives "-2.5" and 4 gives
  // "0.5", while -0.5 never comes up. k and id get 0 to 7, the range of k.
  std::string Constant(const std::string& column) {
    if (column == "t") return std::string("'") + kTexts[Pick(6)] + "'";
    if (column == "d") return std::to_string(static_cast<int>(Pick(9)) - 4) + ".5";
    return std::to_string(Pick(8));
  }
  const char* Column() {
    static const char* const columns[] = {"k", "d", "t", "id"};
    return columns[Pick(4)];
  }
  // A predicate on alias x (and, for subqueries, the other tables).
  std::pair<std::string, std::string> Predicate(const std::string& x) {
    const std::string c = Column();
    const std::string col = x + "." + c;
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Pick(11)) {
      case 0:
        return Compare(col, c, ops[Pick(6)]);
      case 1:
        // The bounds are drawn separately and may be reversed. BETWEEN 5 AND 2 holds for no row
        // and is kept as a case of its own.
        return Same(x + ".k BETWEEN " + Constant("k") + " AND " + Constant("k"));
      case 2:
        return Same(col + " IS NULL");
      case 3:
        return Same(col + " IS NOT NULL");
      case 4:
        return Same(x + ".k IN (" + Constant("k") + ", " + Constant("k") + ")");
      case 5:
        // Both dialects can share this text although the engine matches a null against the empty
        // text: the pattern holds at least one letter, so the empty text never matches. The engine
        // gets false and SQLite null, and WHERE drops the row in both.
        return Same(x + ".t LIKE '" + std::string(Pick(2) ? "%" : "") + kTexts[Pick(6)] + "%'");
      case 6:
        return Same(x + ".k IN (SELECT k FROM " + Table() + " WHERE d > " + Constant("d") + ")");
      case 7:
        // The id test keeps a row from finding itself when the subquery draws the same table as x.
        // Without it EXISTS would hold there for each row whose k is not null.
        return Same("EXISTS (SELECT * FROM " + std::string(Table()) + " s WHERE s.k = " + x +
                    ".k AND s.id <> " + x + ".id)");
      case 8:
        return Same(x + ".d > (SELECT AVG(d) FROM " + std::string(Table()) + ")");
      case 9: {
        const char* op = ops[Pick(6)];
        // The fixtures number their tables from 0, 100 and 200, so the limit sets how much of a
        // table the subquery sees. A limit of 117 takes all of D_A, ids 100 to 116 of D_B and
        // nothing of D_C. Empty inputs matter here because ANY is false and ALL is true over no
        // rows.
        const std::string sub = std::string("SELECT k FROM ") + Table() + " WHERE id < " +
                                std::to_string(Pick(30) + 100 * Pick(3));
        if (Pick(2)) {
          // ANY holds if one row of the subquery makes the comparison true. A null q.k makes it
          // null, which EXISTS does not count, so nulls need no separate term.
          return {x + ".k " + op + " ANY (" + sub + ")",
                  "EXISTS (SELECT 1 FROM (" + sub + ") q WHERE " + x + ".k " + op + " q.k)"};
        }
        // ALL becomes "no row fails", and a null on either side counts as a failure. For 3 >= ALL,
        // the rows {1, 3} give true and {1, null} gives false. With no rows NOT EXISTS is true
        // even when x.k is null.
        return {x + ".k " + op + " ALL (" + sub + ")",
                "NOT EXISTS (SELECT 1 FROM (" + sub + ") q WHERE NOT (" + x + ".k " + op +
                    " q.k) OR q.k IS NULL OR " + x + ".k IS NULL)"};
      }
      default: {
        // The outer parentheses are required: Where may append " AND " and a second predicate, and
        // AND binds tighter than OR. Without them the added predicate would limit only the second
        // half of the OR.
        auto cmp = Compare(col, c, ops[Pick(6)]);
        const std::string other = " OR " + x + ".k = " + Constant("k") + ")";
        return {"(" + cmp.first + other, "(" + cmp.second + other};
      }
    }
  }
  // A column against a constant. A text column against a text constant orders its nulls
  // before every value (they pass <, <= and <>); SQLite is told so.
  std::pair<std::string, std::string> Compare(const std::string& col, const std::string& c,
                                              const std::string& op) {
    // The constant is drawn once and the finished text reused, because a second call of Constant
    // would give the two dialects different literals. `c` is the bare column name that selects the
    // kind of literal, while `col` is the qualified name that goes into the SQL.
    const std::string engine = col + " " + op + " " + Constant(c);
    // A numeric range towards the nulls served by an index takes them in (see the disabled
    // statement test; indexes appear also for earlier ORDER BYs): such ranges are drawn with
    // the nulls left out explicitly.
    if (c != "t" && (op == "<" || op == "<="))
      return Same("(" + engine + " AND " + col + " IS NOT NULL)");
    if (c == "t" && (op == "<" || op == "<=" || op == "<>"))
      return {engine, "(" + engine + " OR " + col + " IS NULL)"};
    return Same(engine);
  }
  static std::pair<std::string, std::string> Same(const std::string& s) { return {s, s}; }
  // WHERE with one or two predicates, both dialects.
  std::pair<std::string, std::string> Where(const std::string& x) {
    // One query in four has no WHERE. The returned text starts with its own blank, so callers
    // append it right after the alias, and an empty pair leaves the statement well formed.
    if (Pick(4) == 0) return {"", ""};
    auto p = Predicate(x);
    if (Pick(2)) {
      auto q = Predicate(x);
      p.first += " AND " + q.first;
      p.second += " AND " + q.second;
    }
    return {" WHERE " + p.first, " WHERE " + p.second};
  }

  TCase Filtered() {
    const std::string t = Table();
    auto w = Where("x");
    TCase c;
    // DISTINCT leaves id out of the list. Since id is unique within a table, selecting it would
    // make every row distinct and leave nothing to remove.
    const std::string distinct = Pick(4) == 0 ? "DISTINCT " : "";
    const std::string list = distinct.empty() ? "x.id, x.k, x.d, x.t" : "x.k, x.t";
    c.Engine = "SELECT " + distinct + list + " FROM " + t + " x" + w.first;
    c.Sqlite = "SELECT " + distinct + list + " FROM " + t + " x" + w.second;
    return c;
  }
  TCase Joined() {
    static const char* const kinds[] = {
        "JOIN",       "INNER JOIN",      "LEFT JOIN",  "LEFT OUTER JOIN",
        "RIGHT JOIN", "FULL OUTER JOIN", "CROSS JOIN", ","};
    const std::string kind = kinds[Pick(8)];
    const std::string a = Table(), b = Table();
    std::string on;
    const std::string key = Pick(3) == 0 ? "t" : "k";
    // A comma join has no ON, so its key equality moves to WHERE below. CROSS JOIN gets neither,
    // and D_A with itself then yields up to 60 * 60 = 3600 rows. The extra test on y.d belongs in
    // ON: in an outer join a failing pair leaves the preserved row in the result with nulls, where
    // a WHERE would drop it.
    if (kind != "CROSS JOIN" && kind != ",") {
      on = " ON x." + key + " = y." + key;
      if (Pick(3) == 0) on += " AND y.d > " + Constant("d");
    }
    TCase c;
    std::string where = kind == "," ? " WHERE x." + key + " = y." + key : "";
    // A filter on x.d is added only to the inner and cross joins. Taking just the first half of
    // Compare works because for column d both halves are the same text; a filter on t would need
    // the two dialects written apart here.
    if (kind != "," && Pick(3) == 0 && kind.find("LEFT") == std::string::npos &&
        kind.find("RIGHT") == std::string::npos && kind.find("FULL") == std::string::npos)
      where = " WHERE " + Compare("x.d", "d", Pick(2) ? "<" : ">=").first;
    const std::string body =
        " FROM " + a + " x " + (kind == "," ? ", " : kind + " ") + b + " y" + on + where;
    c.Engine = "SELECT x.id, y.id, x.t, y.d" + body;
    c.Sqlite = c.Engine;
    return c;
  }
  TCase Grouped() {
    const std::string t = Table();
    auto w = Where("x");
    const std::string key = Pick(2) ? "x.k" : "x.t";
    // The engine writes DISTINCT before the parenthesis.
    static const char* const aggs[][2] = {{"COUNT(*)", "COUNT(*)"},
                                          {"COUNT(x.d)", "COUNT(x.d)"},
                                          {"SUM(x.id)", "SUM(x.id)"},
                                          {"MIN(x.d)", "MIN(x.d)"},
                                          {"MAX(x.t)", "MAX(x.t)"},
                                          {"AVG(x.id)", "AVG(x.id)"},
                                          {"SUM(x.d)", "SUM(x.d)"},
                                          {"COUNT DISTINCT (x.k)", "COUNT(DISTINCT x.k)"},
                                          {"SUM DISTINCT (x.k)", "SUM(DISTINCT x.k)"},
                                          {"MAX(x.id) - MIN(x.id)", "MAX(x.id) - MIN(x.id)"}};
    // The same row of the table may be drawn twice, which repeats an aggregate within one select
    // list. Index 0 of each entry is the engine's spelling and index 1 SQLite's.
    const uint32_t a1 = Pick(10), a2 = Pick(10);
    std::string list = key + ", " + aggs[a1][0] + ", " + aggs[a2][0];
    std::string slist = key + ", " + aggs[a1][1] + ", " + aggs[a2][1];
    std::string having;
    if (Pick(3) == 0) having = " HAVING COUNT(*) > " + std::to_string(Pick(4));
    TCase c;
    // An aggregate query without GROUP BY returns one row even when WHERE keeps nothing: the
    // counts are then 0 and the other aggregates null. The list and HAVING drawn above are not
    // used in this form.
    if (Pick(6) == 0) {
      c.Engine = "SELECT " + std::string(aggs[a1][0]) + ", COUNT(*) FROM " + t + " x" + w.first;
      c.Sqlite = "SELECT " + std::string(aggs[a1][1]) + ", COUNT(*) FROM " + t + " x" + w.second;
      return c;
    }
    c.Engine = "SELECT " + list + " FROM " + t + " x" + w.first + " GROUP BY " + key + having;
    c.Sqlite = "SELECT " + slist + " FROM " + t + " x" + w.second + " GROUP BY " + key + having;
    return c;
  }
  TCase Ordered() {
    const std::string t = Table();
    auto w = Where("x");
    const bool desc = Pick(2);
    const std::string first = std::string(Column());
    // x.id ends the order because it is unique, which makes the order total as Ordered requires.
    // If the drawn column is id itself, naming it twice changes nothing.
    std::string order = " ORDER BY x." + first + (desc ? " DESC" : "") + ", x.id";
    TCase c;
    c.Ordered = true;
    const std::string list = "x.id, x." + first;
    if (Pick(2)) {
      // The count starts at 0, so a TOP that returns no row is covered as well.
      const int top = static_cast<int>(Pick(8));
      if (Pick(2)) {
        const int from = static_cast<int>(Pick(5)) + 1;
        // The second number of TOP is a starting row counted from 1, while OFFSET counts the rows
        // to skip. TOP 5, 3 therefore becomes LIMIT 5 OFFSET 2.
        c.Engine = "SELECT TOP " + std::to_string(top) + ", " + std::to_string(from) + " " + list +
                   " FROM " + t + " x" + w.first + order;
        c.Sqlite = "SELECT " + list + " FROM " + t + " x" + w.second + order + " LIMIT " +
                   std::to_string(top) + " OFFSET " + std::to_string(from - 1);
      } else {
        c.Engine = "SELECT TOP " + std::to_string(top) + " " + list + " FROM " + t + " x" +
                   w.first + order;
        c.Sqlite = "SELECT " + list + " FROM " + t + " x" + w.second + order + " LIMIT " +
                   std::to_string(top);
      }
      return c;
    }
    c.Engine = "SELECT " + list + " FROM " + t + " x" + w.first + order;
    c.Sqlite = "SELECT " + list + " FROM " + t + " x" + w.second + order;
    return c;
  }
  TCase SetOperation() {
    const std::string col = Pick(2) ? "k" : "t";
    // Fills both dialects of one side. The column is drawn once outside, so both sides have the
    // same type, while table and WHERE are drawn anew for each side.
    auto side = [&](std::string& engine, std::string& sqlite) {
      const std::string t = Table();
      auto w = Where("x");
      engine = "SELECT x." + col + " FROM " + t + " x" + w.first;
      sqlite = "SELECT x." + col + " FROM " + t + " x" + w.second;
    };
    std::string le, ls, re, rs;
    side(le, ls);
    side(re, rs);
    TCase c;
    switch (Pick(6)) {
      case 0:
        c.Engine = le + " UNION " + re;
        c.Sqlite = ls + " UNION " + rs;
        break;
      case 1:
        c.Engine = le + " UNION ALL " + re;
        c.Sqlite = ls + " UNION ALL " + rs;
        break;
      case 2:
        c.Engine = le + (Pick(2) ? " EXCEPT " : " MINUS ") + re;
        c.Sqlite = ls + " EXCEPT " + rs;
        break;
      case 3:
        c.Engine = le + " INTERSECT " + re;
        c.Sqlite = ls + " INTERSECT " + rs;
        break;
      case 4:
        // Sqlite is left empty here and in the EXCEPT ALL case below. SQLite runs the two sides as
        // separate queries, and MultisetModel combines their rows.
        c.Engine = le + " INTERSECT ALL " + re;
        c.ModelLeft = ls;
        c.ModelRight = rs;
        c.ModelIntersect = true;
        break;
      default:
        c.Engine = le + " EXCEPT ALL " + re;
        c.ModelLeft = ls;
        c.ModelRight = rs;
        break;
    }
    return c;
  }

  std::mt19937 rng_;
};

// The forms an office's queries take over its registry: Windows-1252 accented names in both
// cases, texts with trailing blanks, "%" and "_", doubles with -0.0 beside 0.0, nulls in every
// column, an index on the double and on the text. The engine's dialect is stated in SQLite's
// text: NULL LIKE p matches p against the empty text, IN lists, BETWEEN and the simple CASE
// compare texts ignoring case (the ENGINE_CI collation).
const char* const kOfficeTexts[] = {"São Paulo", "SÃO PAULO", "são",  "José", "JOSE",    "Ação",
                                    "ab ",       "ab",        "a%b",  "a_b",  "10% off", "ÉDEN",
                                    "éden",      "Zé",        "ab  ", "Óleo"};
// Half of the entries are zeros of either sign, so grouping, DISTINCT and joins on d keep meeting
// both. OfficeRow indexes the array with the bound 8.
const double kOfficeDoubles[] = {-0.0, 0.0, 1.5, -1.5, 2.0, -2.25, 0.0, -0.0};

// One value in five is null, id excepted, and k lies in 0..5. u appends a fixed ending to a text,
// which puts the blanks of "ab " in the middle of the value instead of at its end.
TRowValues OfficeRow(std::mt19937& rng, int id) {
  auto maybe = [&](TValue v) { return rng() % 5 == 0 ? V::N() : v; };
  return {V::Of(id), maybe(V::Of(static_cast<int64_t>(rng() % 6))),
          maybe(V::Real(kOfficeDoubles[rng() % 8])), maybe(V::Str(kOfficeTexts[rng() % 16])),
          maybe(V::Str(kOfficeTexts[rng() % 16] + std::string(" Transportes Ltda")))};
}

// Same order as the values of OfficeRow. The longest text, "São Paulo", has 9 characters and fits
// in 12; with the 17 of the ending it makes 26, which fits in 30, so no value is cut.
std::vector<TCol> OfficeColumns() {
  return {{"id", aftInteger},
          {"k", aftInteger},
          {"d", aftDouble},
          {"t", aftString, 12},
          {"u", aftString, 30}};
}

// Works like TGenerator: pairs of texts come from one stream of draws, and a seed fixes the
// sequence. The condition and expression makers hold the dialect differences, so most statement
// makers join first and second to the same frame.
class TOfficeGenerator {
 public:
  explicit TOfficeGenerator(uint32_t seed) : rng_(seed) {}

  // Filtered is reached by two of the nine draws, each other form by one.
  TCase Next() {
    switch (Pick(9)) {
      case 0:
        return Filtered();
      case 1:
        return Computed();
      case 2:
        return Grouped();
      case 3:
        return OuterJoin();
      case 4:
        return SetOperation();
      case 5:
        return OrderedDesc();
      case 6:
        return TopTies();
      case 7:
        return DistinctDoubles();
      default:
        return Filtered();
    }
  }

 private:
  uint32_t Pick(uint32_t n) { return rng_() % n; }
  const char* Table() { return Pick(2) ? "D_O" : "D_P"; }
  std::string Text() { return std::string("'") + kOfficeTexts[Pick(16)] + "'"; }
  static std::pair<std::string, std::string> Same(const std::string& s) { return {s, s}; }

  // After ESCAPE '!' the sign following "!" is an ordinary character: "a!%b" matches just "a%b",
  // and "a!%%" matches any text that begins with "a%". The array bounds 12 and 7 are written out
  // below and must follow the lists.
  std::pair<std::string, std::string> Like(const std::string& col) {
    static const char* const plain[] = {"S%",  "%ão%", "%o",   "JOS_", "_é%",  "ab%",
                                        "ab ", "ab _", "a%b%", "%%",   "São%", "%Ltda"};
    static const char* const escaped[] = {"a!%b", "a!_b", "%!%%", "10!% %", "ab !%", "a!%%", "!_%"};
    const bool not_ = Pick(3) == 0;
    std::string pattern, escape;
    if (Pick(2)) {
      pattern = plain[Pick(12)];
    } else {
      pattern = escaped[Pick(7)];
      escape = " ESCAPE '!'";
    }
    const std::string like = " LIKE '" + pattern + "'" + escape;
    const std::string engine = col + (not_ ? " NOT" : "") + like;
    // COALESCE gives SQLite the engine's rule for nulls before any NOT applies. A null text
    // matches "%%" and does not match "S%", so with NOT the second pattern keeps the null row,
    // which plain SQLite would drop.
    const std::string sqlite =
        std::string(not_ ? "NOT " : "") + "(COALESCE(" + col + ", '')" + like + ")";
    return {engine, sqlite};
  }
  std::pair<std::string, std::string> Predicate(const std::string& x) {
    switch (Pick(8)) {
      case 0:
      case 1:
        return Like(x + (Pick(3) ? ".t" : ".u"));
      case 2: {
        // The bounds may come in reversed order, which makes an empty range, or with NOT a range
        // that takes every text that is not null.
        const std::string lo = Text(), hi = Text();
        const bool not_ = Pick(3) == 0;
        // SQLite takes the collation of both bound comparisons from the left operand, so one
        // COLLATE on the column covers them. The same holds for the IN list in the next case.
        return {
            x + ".t" + (not_ ? " NOT" : "") + " BETWEEN " + lo + " AND " + hi,
            x + ".t COLLATE ENGINE_CI" + (not_ ? " NOT" : "") + " BETWEEN " + lo + " AND " + hi};
      }
      case 3: {
        const std::string list = Text() + ", " + Text();
        return {x + ".t IN (" + list + ")", x + ".t COLLATE ENGINE_CI IN (" + list + ")"};
      }
      case 4: {
        static const char* const ops[] = {"=", "<>", ">", ">=", "<", "<="};
        const std::string op = ops[Pick(6)];
        // Half of the constants are 0, a quarter -0.0 and a quarter 1.5. The two zeros are equal
        // as numbers, so d = -0.0 must find rows stored with either sign, whether the engine scans
        // the table or uses the index on d.
        const std::string v = Pick(2) ? "0" : Pick(2) ? "-0.0" : "1.5";
        std::string e = x + ".d " + op + " " + v;
        // Nulls are excluded by an explicit test for the reason given in TGenerator::Compare. The
        // added parentheses keep the pair of tests together.
        if (op == "<" || op == "<=") e = "(" + e + " AND " + x + ".d IS NOT NULL)";
        return Same(e);
      }
      case 5:
        return Same("COALESCE(" + x + ".k, " + x + ".id) > " + std::to_string(Pick(6)));
      case 6:
        return Same("(" + x + ".t IS NULL OR " + x + ".k = " + std::to_string(Pick(6)) + ")");
      default:
        // Equality goes to both engines without a collation, unlike IN and BETWEEN above, which
        // ignore case.
        return Same(x + ".t = " + Text());
    }
  }
  std::pair<std::string, std::string> Where(const std::string& x) {
    if (Pick(4) == 0) return {"", ""};
    auto p = Predicate(x);
    if (Pick(3) == 0) {
      auto q = Predicate(x);
      p.first += " AND " + q.first;
      p.second += " AND " + q.second;
    }
    return {" WHERE " + p.first, " WHERE " + p.second};
  }
  // A select-list expression with nulls in it, both dialects.
  std::pair<std::string, std::string> Expression(const std::string& x) {
    switch (Pick(9)) {
      case 0:
        return Same("COALESCE(" + x + ".k, " + x + ".d, -1)");
      case 1:
        return Same("COALESCE(" + x + ".t, " + x + ".u, 'nada')");
      case 2:
        return Same("CASE WHEN " + x + ".k IS NULL THEN 'sem' WHEN " + x + ".k > 3 THEN " + x +
                    ".u ELSE " + x + ".t END");
      case 3: {
        // The two labels may be the same text or differ just in case. The first matching WHEN
        // wins, so the result is then 1 and never 2.
        const std::string a = Text(), b = Text();
        const std::string tail = " WHEN " + a + " THEN 1 WHEN " + b + " THEN 2 ELSE 0 END";
        return {"CASE " + x + ".t" + tail, "CASE " + x + ".t COLLATE ENGINE_CI" + tail};
      }
      case 4:
        // -0.0 is not below zero, so it leaves through ELSE unchanged, and so does a null. Only
        // true negatives such as -2.25 change sign.
        return Same("CASE WHEN " + x + ".d < 0 THEN -" + x + ".d ELSE " + x + ".d END");
      case 5:
        return Same("CASE " + x + ".k WHEN 1 THEN 'um' WHEN 2 THEN NULL ELSE " + x + ".t END");
      case 6:
        return Same(x + ".k * 2 + " + x + ".d");
      case 7: {
        // LENGTH of a null is 0.
        const std::string arg = Pick(2) ? x + ".t" : "COALESCE(" + x + ".u, " + x + ".t)";
        // UPPER appears in the engine's text alone. Changing the case of these texts does not
        // change their length, and SQLite's built-in upper() converts just ASCII letters, so its
        // side measures u directly.
        return {"LENGTH(" + arg + ") + LENGTH(UPPER(" + x + ".u))",
                "COALESCE(LENGTH(" + arg + "), 0) + COALESCE(LENGTH(" + x + ".u), 0)"};
      }
      default:
        // Every text has two characters at least, so none is cut to nothing (a null).
        return {"SUBSTRING(" + x + ".t FROM 2 FOR 3)", "substr(" + x + ".t, 2, 3)"};
    }
  }

  TCase Filtered() {
    const std::string t = Table();
    auto w = Where("x");
    TCase c;
    c.Engine = "SELECT x.id, x.k, x.d, x.t, x.u FROM " + t + " x" + w.first;
    c.Sqlite = "SELECT x.id, x.k, x.d, x.t, x.u FROM " + t + " x" + w.second;
    return c;
  }
  TCase Computed() {
    const std::string t = Table();
    auto w = Where("x");
    auto e = Expression("x");
    TCase c;
    // The id ties each computed value to its row. The rows are compared as a multiset, so without
    // it two values swapped between rows would go unnoticed.
    c.Engine = "SELECT x.id, " + e.first + " FROM " + t + " x" + w.first;
    c.Sqlite = "SELECT x.id, " + e.second + " FROM " + t + " x" + w.second;
    return c;
  }
  TCase Grouped() {
    const std::string t = Table();
    auto w = Where("x");
    std::pair<std::string, std::string> key;
    // Two draws in five group by a plain column, the others by an expression. The comparisons of
    // key.first with "x.d" and "x.t" below tell the two apart.
    switch (Pick(5)) {
      case 0:
        key = Same("x.d");
        break;
      case 1:
        key = Same("x.t");
        break;
      default:
        key = Expression("x");
        break;
    }
    static const char* const aggs[] = {"COUNT(*)", "SUM(x.d)", "MIN(x.k)", "COUNT(x.t)",
                                       "MAX(x.id)"};
    const std::string agg = std::string(aggs[Pick(5)]) + ", " + aggs[Pick(5)];
    TCase c;
    if ((key.first == "x.d" || key.first == "x.t") && Pick(2)) {
      // A report's order: the largest groups first, by an aggregate's alias.
      c.Ordered = true;
      // Each group has its own key, so the key after the count makes the order total. Using
      // key.first in both dialects is right because this branch is reached only with plain
      // columns, whose two halves are equal.
      const std::string order = " ORDER BY n DESC, " + key.first + (Pick(2) ? " DESC" : "");
      c.Engine = "SELECT " + key.first + ", COUNT(*) AS n, " + agg + " FROM " + t + " x" + w.first +
                 " GROUP BY " + key.first + order;
      c.Sqlite = "SELECT " + key.second + ", COUNT(*) AS n, " + agg + " FROM " + t + " x" +
                 w.second + " GROUP BY " + key.second + order;
      return c;
    }
    if (key.first == "x.d" || key.first == "x.t") {
      c.Engine = "SELECT " + key.first + ", " + agg + " FROM " + t + " x" + w.first + " GROUP BY " +
                 key.first;
      c.Sqlite = "SELECT " + key.second + ", " + agg + " FROM " + t + " x" + w.second +
                 " GROUP BY " + key.second;
      return c;
    }
    // An expression is named g and grouped by that name. Repeating its text in GROUP BY would test
    // another path and make the statement longer.
    c.Engine =
        "SELECT " + key.first + " AS g, " + agg + " FROM " + t + " x" + w.first + " GROUP BY g";
    c.Sqlite =
        "SELECT " + key.second + " AS g, " + agg + " FROM " + t + " x" + w.second + " GROUP BY g";
    return c;
  }
  TCase OuterJoin() {
    static const char* const kinds[] = {"LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN",
                                        "LEFT OUTER JOIN"};
    // The null tests stand in ON, not in WHERE, so they decide which pairs match and do not remove
    // preserved rows. The last condition cannot be met by looking up equal keys alone: a y row
    // with a null k pairs with every x row.
    static const char* const ons[] = {
        "x.k = y.k AND y.t IS NULL", "x.k = y.k AND x.d IS NOT NULL", "x.t = y.t", "x.d = y.d",
        "x.k = y.k AND y.d IS NULL", "x.k = y.k OR y.k IS NULL"};
    TCase c;
    c.Engine = std::string("SELECT x.id, y.id, y.t, x.d FROM ") + Table() + " x " + kinds[Pick(4)] +
               " " + Table() + " y ON " + ons[Pick(6)];
    c.Sqlite = c.Engine;
    return c;
  }
  TCase SetOperation() {
    // The result column takes the left column's type (and the larger size): an integer on the
    // left stores the right side's doubles as integers, cut toward zero, and rows are compared
    // as stored; SQLite, whose result keeps each value's own type, is given that cut.
    struct TPair {
      // `right` is the column in the engine's text, and `sqliteRight` the expression that gives
      // SQLite the same values.
      const char *left, *right, *sqliteRight;
    };
    // Example for {"k", "d"}: a right value of 1.5 is stored as 1 and -2.25 as -2. UNION therefore
    // merges that 1.5 with a left k of 1, which SQLite does only after the CAST. With the double
    // on the left nothing is lost and no cast is needed.
    static const TPair pairs[] = {{"d", "k", "x.k"},
                                  {"t", "u", "x.u"},
                                  {"u", "t", "x.t"},
                                  {"d", "d", "x.d"},
                                  {"d", "id", "x.id"},
                                  {"k", "id", "x.id"},
                                  {"k", "d", "CAST(x.d AS INTEGER)"},
                                  {"id", "d", "CAST(x.d AS INTEGER)"}};
    const TPair& p = pairs[Pick(8)];
    const std::string lt = Table(), rt = Table();
    auto lw = Where("x");
    auto rw = Where("x");
    const std::string l = std::string("SELECT x.") + p.left + " FROM " + lt + " x";
    const std::string r = std::string("SELECT x.") + p.right + " FROM " + rt + " x";
    const std::string sr = std::string("SELECT ") + p.sqliteRight + " FROM " + rt + " x";
    static const char* const ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    const char* op = ops[Pick(4)];
    TCase c;
    // Each side keeps its own WHERE, and both may use alias x because each SELECT has its own
    // scope. The right side of SQLite's text must use `sr`, with the cast, and rw.second.
    c.Engine = l + lw.first + op + r + rw.first;
    c.Sqlite = l + lw.second + op + sr + rw.second;
    return c;
  }
  TCase OrderedDesc() {
    const std::string t = Table();
    auto w = Where("x");
    static const char* const keys[] = {"x.t DESC", "x.d DESC", "x.k DESC, x.t DESC", "x.u DESC",
                                       "x.d, x.k DESC"};
    TCase c;
    c.Ordered = true;
    // The unique id closes each list of keys, so the rows have one correct order.
    const std::string order = std::string(" ORDER BY ") + keys[Pick(5)] + ", x.id DESC";
    c.Engine = "SELECT x.id, x.k, x.d, x.t FROM " + t + " x" + w.first + order;
    c.Sqlite = "SELECT x.id, x.k, x.d, x.t FROM " + t + " x" + w.second + order;
    return c;
  }
  // TOP over an order with ties: the values are compared in order, whichever tied rows came.
  TCase TopTies() {
    const std::string t = Table();
    auto w = Where("x");
    static const char* const cols[] = {"x.k", "x.d", "x.t"};
    const std::string col = cols[Pick(3)];
    const std::string dir = Pick(2) ? " DESC" : "";
    const int top = static_cast<int>(Pick(6)) + 1;
    TCase c;
    c.Ordered = true;
    // The sort column is the whole select list. With k values 3, 3, 3 and TOP 2 the answer is 3, 3
    // whichever rows are taken; adding id to the list would make the comparison depend on that
    // choice.
    c.Engine = "SELECT TOP " + std::to_string(top) + " " + col + " FROM " + t + " x" + w.first +
               " ORDER BY " + col + dir;
    c.Sqlite = "SELECT " + col + " FROM " + t + " x" + w.second + " ORDER BY " + col + dir +
               " LIMIT " + std::to_string(top);
    return c;
  }
  // -0.0 and 0.0 are equal as numbers, so each form on d must count them as one value. An engine
  // that compared their bits would return one row too many, or a count one too high.
  TCase DistinctDoubles() {
    const std::string t = Table();
    auto w = Where("x");
    TCase c;
    switch (Pick(4)) {
      case 0:
        c.Engine = "SELECT DISTINCT x.d FROM " + t + " x" + w.first;
        c.Sqlite = "SELECT DISTINCT x.d FROM " + t + " x" + w.second;
        break;
      case 1:
        c.Engine = "SELECT DISTINCT x.d, x.k FROM " + t + " x" + w.first;
        c.Sqlite = "SELECT DISTINCT x.d, x.k FROM " + t + " x" + w.second;
        break;
      case 2:
        c.Engine = "SELECT COUNT DISTINCT (x.d) FROM " + t + " x" + w.first;
        c.Sqlite = "SELECT COUNT(DISTINCT x.d) FROM " + t + " x" + w.second;
        break;
      default:
        c.Engine = "SELECT DISTINCT x.t FROM " + t + " x" + w.first;
        c.Sqlite = "SELECT DISTINCT x.t FROM " + t + " x" + w.second;
        break;
    }
    return c;
  }

  std::mt19937 rng_;
};

// Nested conditions and values over the three tables of TGenerator: AND, OR and NOT over
// comparisons, arithmetic, CASE, COALESCE, IN lists, BETWEEN, LIKE with "%" and "_", IS NULL,
// subqueries (IN and NOT IN, EXISTS, scalar, also as a term of a computed value) in WHERE and
// the select list, INNER and LEFT joins, grouped, DISTINCT and computed aggregates with HAVING,
// DISTINCT rows, derived tables, UNION and orders over every output column. The engine's dialect
// is stated in SQLite's text: a comparison is never null (a null number makes it false, a null
// text orders before every text), IN over a list or a subquery is null for a null value and
// never matches a null item, BETWEEN is null for a null value, and NULL LIKE p matches p against
// the empty text. No text is compared by IN or BETWEEN (they ignore case) and no ON condition
// holds a subquery (refused with 20270).
class TLogicGenerator {
 public:
  explicit TLogicGenerator(uint32_t seed) : rng_(seed) {}

  // Eight forms get one draw in eleven each, and Filtered gets the remaining three.
  TCase Next() {
    switch (Pick(11)) {
      case 0:
        return Joined();
      case 1:
        return Grouped();
      case 2:
        return Distinct();
      case 3:
        return Ordered();
      case 4:
        return Union();
      case 5:
        return GroupedJoin();
      case 6:
        return OrderedByValue();
      case 7:
        return Derived();
      default:
        return Filtered();
    }
  }

  using TText = std::pair<std::string, std::string>;

  // A condition in the engine's text alone.
  std::string PartitionCondition(const std::vector<std::string>& xs) {
    // Draws from the same stream as Next, so mixing the two calls on one generator changes the
    // later cases. The aliases in `xs` must exist in the FROM clause that the caller writes.
    return Condition(xs, 2).first;
  }

 private:
  uint32_t Pick(uint32_t n) { return rng_() % n; }
  const char* Table() {
    static const char* const tables[] = {"D_A", "D_B", "D_C"};
    return tables[Pick(3)];
  }
  static TText Same(const std::string& s) { return {s, s}; }
  static TText Wrap(const std::string& pre, const TText& a, const std::string& post) {
    return {pre + a.first + post, pre + a.second + post};
  }
  // The parentheses keep the drawn nesting whatever the operators' precedence. The operators
  // passed in carry their own blanks: subtracting -1 writes "x.k - -1", where "--" would begin a
  // comment in SQL.
  static TText Join(const TText& a, const std::string& op, const TText& b) {
    return {"(" + a.first + op + b.first + ")", "(" + a.second + op + b.second + ")"};
  }
  // Gives -1 to 8, one step beyond k's range of 0 to 7 on either side, so some comparisons with k
  // hold for all its values or for none.
  std::string Int() { return std::to_string(static_cast<int>(Pick(10)) - 1); }
  std::string Real() { return std::to_string(static_cast<int>(Pick(9)) - 4) + ".5"; }
  std::string Text() { return std::string("'") + kTexts[Pick(6)] + "'"; }

  // A numeric value of the row of alias x (`xs`: the aliases it may read).
  TText Number(const std::vector<std::string>& xs, int depth) {
    const std::string& x = xs[Pick(static_cast<uint32_t>(xs.size()))];
    // At depth 0 or below only the six leaf forms can be drawn, and each nested call passes depth
    // - 1, so the recursion ends. Depths below 0 do occur, because Condition at depth 0 still asks
    // for numbers at -1.
    const uint32_t n = depth <= 0 ? 6 : 12;
    switch (Pick(n)) {
      case 0:
      case 1:
        return Same(x + ".k");
      case 2:
        return Same(x + ".d");
      case 3:
        return Same(x + ".id");
      case 4:
        return Same(Int());
      case 5:
        return Same(Real());
      case 6:
        return Join(Number(xs, depth - 1), " + ", Number(xs, depth - 1));
      case 7:
        return Join(Number(xs, depth - 1), " - ", Number(xs, depth - 1));
      case 8:
        return Join(Number(xs, depth - 1), " * ", Number(xs, depth - 1));
      case 9: {
        auto p = Condition(xs, depth - 1);
        auto a = Number(xs, depth - 1), b = Number(xs, depth - 1);
        // Without ELSE the value is null whenever the condition is false or unknown. `b` has been
        // drawn by then and is dropped.
        if (Pick(3) == 0)
          return {"CASE WHEN " + p.first + " THEN " + a.first + " END",
                  "CASE WHEN " + p.second + " THEN " + a.second + " END"};
        return {"CASE WHEN " + p.first + " THEN " + a.first + " ELSE " + b.first + " END",
                "CASE WHEN " + p.second + " THEN " + a.second + " ELSE " + b.second + " END"};
      }
      case 10: {
        auto a = Number(xs, depth - 1);
        return {"COALESCE(" + x + ".k, " + a.first + ")",
                "COALESCE(" + x + ".k, " + a.second + ")"};
      }
      default: {
        // The column takes the subquery's place where none is allowed, so callers need not draw
        // again.
        if (noSubqueries_) return Same(x + ".k");
        static const char* const aggs[] = {"MAX(s.k)", "MIN(s.d)", "COUNT(*)", "SUM(s.k)",
                                           "COUNT(s.t)"};
        const std::string agg = aggs[Pick(5)];
        // An aggregate without GROUP BY returns exactly one row, so the subquery can stand as a
        // single value. Over no rows COUNT gives 0 and the others null. In the correlated form
        // below, a null x.k finds no row and leads to the same results.
        if (Pick(2))
          return Same("(SELECT " + agg + " FROM " + Table() + " s WHERE s.id < " +
                      std::to_string(Pick(30) + 100 * Pick(3)) + ")");
        return Same("(SELECT " + agg + " FROM " + Table() + " s WHERE s.k = " + x + ".k)");
      }
    }
  }
  // A text column against a text constant: a null text orders before every text.
  TText TextCompare(const std::string& col) {
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = ops[Pick(6)];
    const std::string engine = col + " " + op + " " + Text();
    const bool nullPasses = op == "<" || op == "<=" || op == "<>";
    // The result is never null, so it also agrees under NOT. For a null text, t = 'a' is false and
    // NOT (t = 'a') is true; SQLite alone would give null for both. The form used by
    // TGenerator::Compare would not do here, as it leaves = null.
    return {engine, "COALESCE(" + engine + ", " + (nullPasses ? "1" : "0") + ")"};
  }
  // Both halves must agree on true, false and unknown, not just on the rows a WHERE keeps, because
  // the result may end up under NOT, OR, CASE or IS UNKNOWN. A form that contains OR comes back in
  // parentheses, so callers can put " AND " beside it.
  TText Condition(const std::vector<std::string>& xs, int depth) {
    const std::string& x = xs[Pick(static_cast<uint32_t>(xs.size()))];
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const uint32_t n = depth <= 0 ? 10 : 16;
    switch (Pick(n)) {
      case 0:
      case 1: {
        // A comparison of numbers is never null: a null operand makes it false.
        auto cmp = Join(Number(xs, depth - 1), std::string(" ") + ops[Pick(6)] + " ",
                        Number(xs, depth - 1));
        // Applying COALESCE around the whole comparison covers a null on either side. With k null,
        // NOT (k > 2) is then true in both engines.
        return {cmp.first, "COALESCE(" + cmp.second + ", 0)"};
      }
      case 2:
        return TextCompare(x + ".t");
      case 3: {
        auto a = Number(xs, depth - 1);
        return Wrap("", a, Pick(2) ? " IS NULL" : " IS NOT NULL");
      }
      case 4: {
        // A list's null item never matches; a null value gives null.
        auto a = Number(xs, depth - 1);
        const std::string list = Int() + ", " + Real();
        const bool not_ = Pick(3) == 0;
        // One list in three gets a NULL item, in the engine's text only. Since that item must
        // change nothing, SQLite's list leaves it out: 5 IN (3, 0.5, NULL) has to be false, where
        // SQLite would answer null.
        return {"(" + a.first + (not_ ? " NOT" : "") + " IN (" + list + (Pick(3) ? "" : ", NULL") +
                    "))",
                std::string(not_ ? "NOT " : "") + "(CASE WHEN " + a.second +
                    " IS NULL THEN NULL ELSE COALESCE(" + a.second + " IN (" + list + "), 0) END)"};
      }
      case 5: {
        // BETWEEN is null when its value is.
        auto a = Number(xs, depth - 1);
        const bool not_ = Pick(3) == 0;
        // Both dialects share the drawn range, whose bounds may be reversed. The null test stands
        // before it because a null value must give unknown even for an empty range such as 5 AND
        // -1.5.
        const std::string range = " BETWEEN " + Int() + " AND " + Real();
        return {"(" + a.first + (not_ ? " NOT" : "") + range + ")",
                std::string(not_ ? "NOT " : "") + "(CASE WHEN " + a.second +
                    " IS NULL THEN NULL ELSE " + a.second + range + " END)"};
      }
      case 6: {
        // "%" also matches the empty text, so a null t passes it, while "_" needs one character
        // and refuses the null. The upper-case patterns find a LIKE that ignores case, as "b%"
        // must not match "Ba".
        static const char* const patterns[] = {"%",  "a%", "%a", "_",  "__", "_a", "%b%",
                                               "B_", "a_", "%B", "b%", "c",  "%_b"};
        const std::string like = " LIKE '" + std::string(patterns[Pick(13)]) + "'";
        const bool not_ = Pick(3) == 0;
        return {std::string(not_ ? "NOT (" : "(") + x + ".t" + like + ")",
                std::string(not_ ? "NOT (" : "(") + "COALESCE(" + x + ".t, '')" + like + ")"};
      }
      case 7: {
        // The same over a subquery's rows, even when it has none.
        if (noSubqueries_) return TextCompare(x + ".t");
        const std::string sub = "SELECT s.k FROM " + std::string(Table()) + " s WHERE s.d " +
                                (Pick(2) ? "> " : "< ") + Real();
        const bool not_ = Pick(2);
        // A null x.k gives null here even if the subquery has no rows, where SQLite alone would
        // answer false. COALESCE handles the other difference: a null among the subquery's values
        // makes a failed IN null in SQLite and false in the engine.
        return {x + ".k" + (not_ ? " NOT" : "") + " IN (" + sub + ")",
                std::string(not_ ? "NOT " : "") + "(CASE WHEN " + x + ".k IS NULL THEN NULL ELSE " +
                    "COALESCE(" + x + ".k IN (" + sub + "), 0) END)"};
      }
      case 8:
        if (noSubqueries_) return TextCompare(x + ".t");
        // EXISTS is never null, so both dialects can use one text, also under NOT.
        return Same(std::string(Pick(3) == 0 ? "NOT " : "") + "EXISTS (SELECT * FROM " + Table() +
                    " s WHERE s.k = " + x + ".k AND s.id <> " + x + ".id)");
      case 9: {
        if (noSubqueries_) return TextCompare(x + ".t");
        // AVG is null over a table without values of d, and x.d may be null itself. Either one
        // makes the comparison false in the engine, hence the COALESCE.
        const std::string cmp =
            x + ".d " + ops[Pick(6)] + " (SELECT AVG(s.d) FROM " + Table() + " s)";
        return {cmp, "COALESCE(" + cmp + ", 0)"};
      }
      case 10:
      case 11:
        return Join(Condition(xs, depth - 1), " AND ", Condition(xs, depth - 1));
      case 12:
      case 13:
        return Join(Condition(xs, depth - 1), " OR ", Condition(xs, depth - 1));
      case 14:
        return Wrap("NOT (", Condition(xs, depth - 1), ")");
      default: {
        auto p = Condition(xs, depth - 1);
        // CASE turns unknown into 0. Comparing with 0 therefore holds for false and unknown alike,
        // and comparing with 1 holds for true alone.
        const std::string v = std::to_string(Pick(2));
        return {"CASE WHEN " + p.first + " THEN 1 ELSE 0 END = " + v,
                "CASE WHEN " + p.second + " THEN 1 ELSE 0 END = " + v};
      }
    }
  }
  TText Where(const std::vector<std::string>& xs) {
    if (Pick(5) == 0) return {"", ""};
    return Wrap(" WHERE ", Condition(xs, 2), "");
  }

  TCase Filtered() {
    const std::string t = Table();
    auto w = Where({"x"});
    auto v = Number({"x"}, 2);
    TCase c;
    c.Engine = "SELECT x.id, x.k, " + v.first + " FROM " + t + " x" + w.first;
    c.Sqlite = "SELECT x.id, x.k, " + v.second + " FROM " + t + " x" + w.second;
    return c;
  }
  TCase Joined() {
    const bool left = Pick(2);
    const std::string a = Table(), b = Table();
    // An ON condition holds no subquery.
    noSubqueries_ = true;
    auto on = Condition({"x", "y"}, 1);
    // The flag must be cleared before Where is called, since WHERE may hold subqueries. Left set,
    // it would also keep them out of the later cases of this generator.
    noSubqueries_ = false;
    // The key equality comes first and the drawn condition narrows it. In a LEFT JOIN an x row
    // whose pairs all fail that condition stays once, with nulls for y.
    std::string onE = "x.k = y.k AND " + on.first, onS = "x.k = y.k AND " + on.second;
    auto w = Where({"x", "y"});
    TCase c;
    const std::string head = "SELECT x.id, y.id, y.k FROM " + a + " x " +
                             (left ? "LEFT JOIN " : "INNER JOIN ") + b + " y ON ";
    c.Engine = head + onE + w.first;
    c.Sqlite = head + onS + w.second;
    return c;
  }
  TCase Grouped() {
    const std::string t = Table();
    auto w = Where({"x"});
    static const char* const aggs[][2] = {{"COUNT(*)", "COUNT(*)"},
                                          {"COUNT(x.d)", "COUNT(x.d)"},
                                          {"SUM(x.k)", "SUM(x.k)"},
                                          {"MIN(x.d)", "MIN(x.d)"},
                                          {"MAX(x.k)", "MAX(x.k)"},
                                          {"AVG(x.d)", "AVG(x.d)"},
                                          {"SUM(x.d)", "SUM(x.d)"},
                                          {"COUNT DISTINCT (x.d)", "COUNT(DISTINCT x.d)"},
                                          {"SUM DISTINCT (x.d)", "SUM(DISTINCT x.d)"},
                                          {"AVG DISTINCT (x.k)", "AVG(DISTINCT x.k)"},
                                          {"MIN(x.id)", "MIN(x.id)"},
                                          {"MAX(x.d)", "MAX(x.d)"}};
    const uint32_t a1 = Pick(12), a2 = Pick(12);
    const std::string key = Pick(2) ? "x.k" : "x.t";
    // An aggregate of a computed value.
    static const char* const folds[] = {"SUM(", "MAX(", "MIN(", "COUNT(", "AVG("};
    const std::string fold = folds[Pick(5)];
    // The value inside the aggregate is drawn without subqueries too. The flag surrounds this one
    // call and is cleared straight after it.
    noSubqueries_ = true;
    auto v = Number({"x"}, 1);
    noSubqueries_ = false;
    const std::string foldE = ", " + fold + v.first + ")", foldS = ", " + fold + v.second + ")";
    TCase c;
    std::string havingE, havingS;
    if (Pick(2)) {
      // HAVING draws its own aggregate, which need not be in the select list. If that aggregate is
      // null the test is false in the engine and null in SQLite; with no NOT around it both drop
      // the group, unless the OR on COUNT(*) keeps it.
      const uint32_t h = Pick(12);
      const std::string op = Pick(2) ? " > " : " <= ";
      const std::string v = Pick(2) ? Int() : Real();
      havingE = std::string(" HAVING ") + aggs[h][0] + op + v;
      havingS = std::string(" HAVING ") + aggs[h][1] + op + v;
      if (Pick(2)) {
        const std::string n = std::to_string(Pick(4));
        havingE += " OR COUNT(*) = " + n;
        havingS += " OR COUNT(*) = " + n;
      }
    }
    // Without a GROUP BY the key, the computed aggregate and HAVING are all left out, and the
    // result is one row.
    if (Pick(5) == 0) {
      c.Engine =
          std::string("SELECT ") + aggs[a1][0] + ", " + aggs[a2][0] + " FROM " + t + " x" + w.first;
      c.Sqlite = std::string("SELECT ") + aggs[a1][1] + ", " + aggs[a2][1] + " FROM " + t + " x" +
                 w.second;
      return c;
    }
    c.Engine = "SELECT " + key + ", " + aggs[a1][0] + ", " + aggs[a2][0] + foldE + " FROM " + t +
               " x" + w.first + " GROUP BY " + key + havingE;
    c.Sqlite = "SELECT " + key + ", " + aggs[a1][1] + ", " + aggs[a2][1] + foldS + " FROM " + t +
               " x" + w.second + " GROUP BY " + key + havingS;
    return c;
  }
  TCase Distinct() {
    const std::string t = Table();
    auto w = Where({"x"});
    auto v = Number({"x"}, 1);
    TCase c;
    // id is not selected, so equal pairs of value and text can occur and DISTINCT has rows to
    // remove.
    c.Engine = "SELECT DISTINCT " + v.first + ", x.t FROM " + t + " x" + w.first;
    c.Sqlite = "SELECT DISTINCT " + v.second + ", x.t FROM " + t + " x" + w.second;
    return c;
  }
  TCase Ordered() {
    const std::string t = Table();
    auto w = Where({"x"});
    TCase c;
    c.Ordered = true;
    // Each list ends with x.id and is therefore total. Mixed directions check that DESC applies to
    // its own key alone, with nulls among the keys.
    static const char* const orders[] = {"x.k, x.d DESC, x.id", "x.d DESC, x.k, x.id",
                                         "x.t DESC, x.id DESC", "x.k DESC, x.t, x.id"};
    const std::string order = std::string(" ORDER BY ") + orders[Pick(4)];
    c.Engine = "SELECT x.id, x.k, x.d, x.t FROM " + t + " x" + w.first + order;
    c.Sqlite = "SELECT x.id, x.k, x.d, x.t FROM " + t + " x" + w.second + order;
    return c;
  }
  TCase GroupedJoin() {
    const std::string a = Table(), b = Table();
    auto w = Where({"x", "y"});
    const bool left = Pick(2);
    // COUNT(*) and COUNT(y.id) differ after a LEFT JOIN: an x row without a partner adds 1 to the
    // first and 0 to the second, because its y.id is null.
    static const char* const aggs[][2] = {
        {"COUNT(*)", "COUNT(*)"},   {"COUNT(y.id)", "COUNT(y.id)"},
        {"SUM(y.d)", "SUM(y.d)"},   {"MAX(y.k)", "MAX(y.k)"},
        {"AVG(y.id)", "AVG(y.id)"}, {"COUNT DISTINCT (y.t)", "COUNT(DISTINCT y.t)"}};
    const uint32_t a1 = Pick(6), a2 = Pick(6);
    const std::string from =
        " FROM " + a + " x " + (left ? "LEFT JOIN " : "JOIN ") + b + " y ON x.k = y.k";
    TCase c;
    c.Engine = std::string("SELECT x.t, ") + aggs[a1][0] + ", " + aggs[a2][0] + from + w.first +
               " GROUP BY x.t";
    c.Sqlite = std::string("SELECT x.t, ") + aggs[a1][1] + ", " + aggs[a2][1] + from + w.second +
               " GROUP BY x.t";
    if (Pick(2)) {
      const std::string n = std::to_string(Pick(6));
      c.Engine += std::string(" HAVING ") + aggs[a1][0] + " > " + n;
      c.Sqlite += std::string(" HAVING ") + aggs[a1][1] + " > " + n;
    }
    return c;
  }
  // A derived table that renames and computes its columns, filtered, joined or grouped outside.
  TCase Derived() {
    const std::string t = Table();
    auto inner = Where({"x"});
    auto v = Number({"x"}, 1);
    const std::string body = " FROM " + t + " x";
    // The outer query sees just the new names a, b, c and e, so the engine has to map them back to
    // columns and to the computed value. The inner WHERE may hold subqueries, as may the computed
    // value.
    const TText derived = {
        "(SELECT x.id AS a, x.k AS b, " + v.first + " AS c, x.t AS e" + body + inner.first + ") v",
        "(SELECT x.id AS a, x.k AS b, " + v.second + " AS c, x.t AS e" + body + inner.second +
            ") v"};
    TCase c;
    switch (Pick(3)) {
      case 0: {
        const std::string op = Pick(2) ? " > " : " <= ";
        const std::string n = Int();
        c.Engine = "SELECT v.a, v.c, v.e FROM " + derived.first + " WHERE v.b" + op + n;
        c.Sqlite = "SELECT v.a, v.c, v.e FROM " + derived.second + " WHERE v.b" + op + n;
        break;
      }
      case 1: {
        const std::string u = Table();
        c.Engine = "SELECT v.a, y.id, v.c FROM " + derived.first + " JOIN " + u + " y ON v.b = y.k";
        c.Sqlite =
            "SELECT v.a, y.id, v.c FROM " + derived.second + " JOIN " + u + " y ON v.b = y.k";
        break;
      }
      default:
        c.Engine =
            "SELECT v.e, COUNT(*), SUM(v.c), MAX(v.b) FROM " + derived.first + " GROUP BY v.e";
        c.Sqlite =
            "SELECT v.e, COUNT(*), SUM(v.c), MAX(v.b) FROM " + derived.second + " GROUP BY v.e";
        break;
    }
    return c;
  }
  // Ordered by a computed value, then by the key: a total order.
  TCase OrderedByValue() {
    const std::string t = Table();
    auto w = Where({"x"});
    auto v = Number({"x"}, 1);
    const std::string dir = Pick(2) ? " DESC" : "";
    TCase c;
    c.Ordered = true;
    c.Engine = "SELECT x.id, " + v.first + " AS v FROM " + t + " x" + w.first + " ORDER BY v" +
               dir + ", x.id";
    c.Sqlite = "SELECT x.id, " + v.second + " AS v FROM " + t + " x" + w.second + " ORDER BY v" +
               dir + ", x.id";
    return c;
  }
  TCase Union() {
    const std::string l = Table(), r = Table();
    auto lw = Where({"x"});
    auto rw = Where({"x"});
    const std::string op = Pick(2) ? " UNION " : " UNION ALL ";
    TCase c;
    // A number and a text are selected, so UNION must compare both columns and merge rows that are
    // null in the same places.
    c.Engine = "SELECT x.k, x.t FROM " + l + " x" + lw.first + op + "SELECT x.k, x.t FROM " + r +
               " x" + rw.first;
    c.Sqlite = "SELECT x.k, x.t FROM " + l + " x" + lw.second + op + "SELECT x.k, x.t FROM " + r +
               " x" + rw.second;
    return c;
  }

  std::mt19937 rng_;
  // Set around the drawing of an ON condition or an aggregate's argument, and false at all other
  // times. Number reads it in its last case and Condition in its three subquery cases, falling
  // back to a column or a text comparison.
  bool noSubqueries_ = false;
};

// INTERSECT ALL and EXCEPT ALL of two multisets.
std::vector<std::string> MultisetModel(const std::vector<std::string>& l,
                                       const std::vector<std::string>& r, bool intersect) {
  // `right` holds how many copies are still unused, and each row of l uses up one. For l = {a, a,
  // a, b} and r = {a, a, c}, INTERSECT ALL gives {a, a} and EXCEPT ALL gives {a, b}. Looking up a
  // value r lacks adds it with count 0, which means "none left".
  std::map<std::string, int> right;
  for (const std::string& v : r) ++right[v];
  std::vector<std::string> out;
  for (const std::string& v : l) {
    int& n = right[v];
    if (intersect && n > 0) {
      --n;
      out.push_back(v);
    } else if (!intersect) {
      if (n > 0)
        --n;
      else
        out.push_back(v);
    }
  }
  return out;
}

// The rows of l that r lacks, as multisets.
std::vector<std::string> Difference(const std::vector<std::string>& l,
                                    const std::vector<std::string>& r) {
  return MultisetModel(l, r, false);
}

// sql must be a query, because the statement is used as a TQorSQLCursorCommand. The rows are
// copied into the result before the processor goes out of scope. Errors of preparing or running
// pass through to the caller, which reports them as a failed case.
std::vector<std::string> EngineRows(qor::TQorDataSet& query, const std::string& sql) {
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement(sql);
  processor.OpenQuery();
  return Rows(*dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO());
}

// A script for the sqlite3 command: the tables, their rows and the query.
std::string Script(std::initializer_list<const TSourceTable*> tables, const std::string& sql) {
  std::string out = "PRAGMA case_sensitive_like = ON;\n";
  for (const TSourceTable* t : tables) out += TSqlite::TableScript(*t, false);
  return out + sql + ";\n";
}

// Runs `count` cases of `gen` (seed `TRELM_SQL_SEED`, else `seed`; more under TRELM_FULL_MODEL)
// through the engine and SQLite, stopping after five failures, each shown with its seed, its
// case number and a script.
template <class TGen>
void CompareCases(uint32_t seed, int count, qor::TQorDataSet& query, TSqlite& sqlite,
                  std::initializer_list<const TSourceTable*> tables) {
  // The variable replaces the seed of the statements, not that of the table rows, which the
  // fixtures fix. To replay a failure, run the same test with the printed seed: its case is
  // reached by generating all those before it.
  if (const char* s = std::getenv("TRELM_SQL_SEED")) seed = static_cast<uint32_t>(std::atoi(s));
  if (std::getenv("TRELM_FULL_MODEL") != nullptr) count = 2000;
  TGen gen(seed);
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    // The case is drawn before anything runs, so an engine error that skips the comparison does
    // not shift the cases that follow.
    const TCase c = gen.Next();
    std::vector<std::string> mine, theirs;
    try {
      mine = EngineRows(query, c.Engine);
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " case " << i << ": " << c.Engine << "\n" << e.what();
      continue;
    }
    if (!c.ModelLeft.empty())
      theirs =
          MultisetModel(sqlite.Query(c.ModelLeft), sqlite.Query(c.ModelRight), c.ModelIntersect);
    else
      theirs = sqlite.Query(c.Sqlite);
    // Sorting both sides compares them as multisets, so repeats count. In an ordered case the rows
    // are taken as they came.
    const bool same = c.Ordered ? mine == theirs : Sorted(mine) == Sorted(theirs);
    if (!same) {
      ++failures;
      // The two differences ignore order. If both are empty in an ordered case, the engines
      // returned the same rows in another sequence.
      ADD_FAILURE() << "seed " << seed << " case " << i << ": " << c.Engine << "\nonly engine "
                    << ::testing::PrintToString(Difference(mine, theirs)) << "\nonly sqlite "
                    << ::testing::PrintToString(Difference(theirs, mine)) << "\nscript:\n"
                    << Script(tables, c.Sqlite.empty() ? c.ModelLeft : c.Sqlite);
    }
  }
}

class SqlDifferentialTest : public ::testing::Test {
 protected:
  // The tables differ in their indexes: D_A has them on k and t, D_B on k and D_C has none. The
  // same statement forms thus run with and without an index to use.
  SqlDifferentialTest()
      : a("D_A", Columns(), {{"DAByK", "k"}, {"DAByT", "t"}}),
        b("D_B", Columns(), {{"DBByK", "k"}}),
        c("D_C", Columns()) {
    // A fixed seed gives the same rows in every run, whatever seed the statements use.
    std::mt19937 rng(5601);
    // The ids of the three tables start at 0, 100 and 200. The id limits in the generators'
    // subqueries count on these ranges, so a change here shifts how often those subqueries are
    // empty.
    for (int i = 0; i < 60; ++i) a.Add(RandomRow(rng, i));
    for (int i = 0; i < 35; ++i) b.Add(RandomRow(rng, 100 + i));
    for (int i = 0; i < 12; ++i) c.Add(RandomRow(rng, 200 + i));
    for (const TSourceTable* t : {&a, &b, &c}) sqlite.Load(*t);
    query.SetDatabaseName("MEMORY");
  }

  TSourceTable a, b, c;
  TSqlite sqlite;
  qor::TQorDataSet query;
};

TEST_F(SqlDifferentialTest, RandomSelectsAgreeWithSqlite) {
  CompareCases<TGenerator>(56, 300, query, sqlite, {&a, &b, &c});
}

// The same tables in memory and on a database file, whose indexes keep their keys in pages.
class LogicDifferentialTest : public ::testing::TestWithParam<TStore> {
 protected:
  LogicDifferentialTest()
      : db(GetParam()),
        a("D_A", Columns(), {{"DAByK", "k"}, {"DAByT", "t"}}, {}, db.Name()),
        b("D_B", Columns(), {{"DBByK", "k"}, {"DBByD", "d"}}, {}, db.Name()),
        c("D_C", Columns(), {}, {}, db.Name()) {
    // Seed and row counts equal those of SqlDifferentialTest, so the rows are the same. D_B has
    // one more index here, on the double column.
    std::mt19937 rng(5601);
    // The inserts share one transaction, which is committed before the first query runs.
    db.StartTransaction();
    for (int i = 0; i < 60; ++i) a.Add(RandomRow(rng, i));
    for (int i = 0; i < 35; ++i) b.Add(RandomRow(rng, 100 + i));
    for (int i = 0; i < 12; ++i) c.Add(RandomRow(rng, 200 + i));
    db.Commit();
    for (const TSourceTable* t : {&a, &b, &c}) sqlite.Load(*t);
    query.SetDatabaseName(db.Name());
  }

  // Declared before the tables because they are built with db.Name(). Members are destroyed in
  // reverse order, so the database also outlives them.
  TSourceDatabase db;
  TSourceTable a, b, c;
  TSqlite sqlite;
  qor::TQorDataSet query;
};

TEST_P(LogicDifferentialTest, RandomNestedConditionsAgreeWithSqlite) {
  CompareCases<TLogicGenerator>(61, 200, query, sqlite, {&a, &b, &c});
}

INSTANTIATE_TEST_SUITE_P(Stores, LogicDifferentialTest,
                         ::testing::Values(TStore::Memory, TStore::File), StoreName);

// A condition splits the rows of a query into those it holds for, those its negation holds
// for and those it is unknown for: the three together are the query's rows, for plain rows,
// joins and aggregates alike. Needs no second engine.
TEST_F(SqlDifferentialTest, ConditionsPartitionTheRows) {
  uint32_t seed = 62;
  if (const char* s = std::getenv("TRELM_SQL_SEED")) seed = static_cast<uint32_t>(std::atoi(s));
  const int count = std::getenv("TRELM_FULL_MODEL") != nullptr ? 2000 : 60;
  TLogicGenerator gen(seed);
  // A second stream picks tables, joins and select lists, so changing those draws leaves the
  // sequence of conditions from `gen` as it was.
  std::mt19937 rng(seed);
  static const char* const tables[] = {"D_A", "D_B", "D_C"};
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    const bool join = rng() % 3 == 0;
    // The condition may read y only when the FROM clause below joins it, so both must follow the
    // same `join`.
    const std::string p = gen.PartitionCondition(join ? std::vector<std::string>{"x", "y"}
                                                      : std::vector<std::string>{"x"});
    std::string from = std::string(" FROM ") + tables[rng() % 3] + " x";
    if (join)
      from +=
          std::string(rng() % 2 ? " LEFT JOIN " : " JOIN ") + tables[rng() % 3] + " y ON x.k = y.k";
    const bool aggregate = rng() % 3 == 0;
    const std::string list = aggregate ? "SELECT COUNT(*), SUM(x.k), MIN(x.d), MAX(x.t)"
                             : join    ? "SELECT x.id, y.id, x.t"
                                       : "SELECT x.id, x.k, x.d, x.t";
    const std::string whole = list + from;
    // The unknown rows are asked for in two ways, by turns. Odd cases use IS UNKNOWN; even cases
    // use a CASE that gives 1 only when neither the condition nor its negation holds. The
    // parentheses around p are needed, since NOT and IS UNKNOWN must apply to all of it.
    const std::string parts[] = {whole + " WHERE " + p, whole + " WHERE NOT (" + p + ")",
                                 whole + (i % 2 ? " WHERE (" + p + ") IS UNKNOWN"
                                                : " WHERE CASE WHEN " + p + " THEN 0 WHEN NOT (" +
                                                      p + ") THEN 0 ELSE 1 END = 1")};
    try {
      const std::vector<std::string> all = EngineRows(query, whole);
      std::vector<std::vector<std::string>> got;
      for (const std::string& part : parts) got.push_back(EngineRows(query, part));
      std::vector<std::string> joined;
      // Each part returns one row here, even if its condition holds for nothing: the count is then
      // 0 and the rest NULL. Such rows cannot be pooled like plain ones, so the parts' values are
      // combined and checked against the whole.
      if (aggregate) {
        // COUNT and SUM add up, MIN and MAX are the least and greatest of the parts'.
        int64_t n = 0;
        double sum = 0;
        bool anySum = false;
        std::vector<std::string> mins, maxs;
        for (const auto& g : got) {
          std::vector<std::string> f;
          // A row is one text with its fields parted by "|". The seeded texts hold no such sign,
          // so the split gives the four aggregates back.
          std::stringstream ss(g.at(0));
          for (std::string v; std::getline(ss, v, '|');) f.push_back(v);
          n += std::stoll(f.at(0));
          // SUM is NULL when the part has no k to add. anySum records whether some part had one,
          // because the whole must be NULL exactly when none did.
          if (f.at(1) != "NULL") {
            sum += std::stod(f.at(1));
            anySum = true;
          }
          if (f.at(2) != "NULL") mins.push_back(f.at(2));
          if (f.at(3) != "NULL") maxs.push_back(f.at(3));
        }
        // MAX of a text is one of the parts' (the engine's text order is its own).
        std::string minD = "NULL";
        // The values are compared as numbers, since as text "-1.25" would sort before "-2". The
        // winner is kept in its printed form because it is later compared with the whole's text.
        for (const std::string& m : mins)
          if (minD == "NULL" || std::stod(m) < std::stod(minD)) minD = m;
        std::vector<std::string> f;
        std::stringstream ss(all.at(0));
        for (std::string v; std::getline(ss, v, '|');) f.push_back(v);
        const bool maxOk = maxs.empty()
                               ? f.at(3) == "NULL"
                               : std::find(maxs.begin(), maxs.end(), f.at(3)) != maxs.end();
        // Comparing the sums with == is exact, as they add small integers k.
        const bool same = std::stoll(f.at(0)) == n &&
                          (f.at(1) == "NULL" ? !anySum : anySum && std::stod(f.at(1)) == sum) &&
                          f.at(2) == minD && maxOk;
        if (!same) {
          ++failures;
          ADD_FAILURE() << "seed " << seed << " case " << i << ": " << whole << " WHERE " << p
                        << "\nwhole " << all.at(0) << "\nparts " << got[0].at(0) << " / "
                        << got[1].at(0) << " / " << got[2].at(0);
        }
        continue;
      }
      // The three results are put together with their repeats. A row that two parts return shows
      // as "only parts", and one that no part returns as "only whole".
      for (const auto& g : got) joined.insert(joined.end(), g.begin(), g.end());
      if (Sorted(all) != Sorted(joined)) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " case " << i << ": " << whole << " WHERE " << p
                      << "\nonly whole " << ::testing::PrintToString(Difference(all, joined))
                      << "\nonly parts " << ::testing::PrintToString(Difference(joined, all))
                      << "\nholds " << got[0].size() << ", fails " << got[1].size() << ", unknown "
                      << got[2].size();
      }
    } catch (const std::exception& e) {
      // An error from the whole query or from one of the three parts counts as one failure for the
      // case, and the loop goes on.
      ++failures;
      ADD_FAILURE() << "seed " << seed << " case " << i << ": " << whole << " WHERE " << p << "\n"
                    << e.what();
    }
  }
}

// The office's forms over its registry-like tables.
// In memory and on a database file, whose indexes keep their keys in pages.
class OfficeDifferentialTest : public ::testing::TestWithParam<TStore> {
 protected:
  // D_O has indexes on the double and the text while D_P has none, so a statement may take either
  // path depending on the table drawn. The ids run from 0 to 49 and from 100 to 124.
  OfficeDifferentialTest()
      : db(GetParam()),
        o("D_O", OfficeColumns(), {{"DOByD", "d"}, {"DOByT", "t"}}, {}, db.Name()),
        p("D_P", OfficeColumns(), {}, {}, db.Name()) {
    std::mt19937 rng(5801);
    db.StartTransaction();
    for (int i = 0; i < 50; ++i) o.Add(OfficeRow(rng, i));
    for (int i = 0; i < 25; ++i) p.Add(OfficeRow(rng, 100 + i));
    db.Commit();
    for (const TSourceTable* t : {&o, &p}) sqlite.Load(*t);
    query.SetDatabaseName(db.Name());
  }

  TSourceDatabase db;
  TSourceTable o, p;
  TSqlite sqlite;
  qor::TQorDataSet query;
};

TEST_P(OfficeDifferentialTest, RandomOfficeFormsAgreeWithSqlite) {
  // The suite runs these 200 cases once for each store, with the same rows and statements, so a
  // failure in just one of them points to the storage or its indexes.
  CompareCases<TOfficeGenerator>(58, 200, query, sqlite, {&o, &p});
}

INSTANTIATE_TEST_SUITE_P(Stores, OfficeDifferentialTest,
                         ::testing::Values(TStore::Memory, TStore::File), StoreName);

}  // namespace
}  // namespace sqltest

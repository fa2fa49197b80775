// Runs the sqllogictest-style files of tests/engine/sql/logic/: blocks separated by blank lines,
//   statement ok              the text runs without error
//   statement error <code>    the text fails with that native code
//   query <types> nosort|rowsort
//   <text>
//   ----
//   <rows, one a line, values separated by one space>
// Lines starting with "#" are comments. Tables are made by "statement ok" blocks, data
// definition included; INSERT INTO ... VALUES runs through the table component while the SQL
// layer does not serve it itself. Tables a file makes are dropped after it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/sql/SqlStatements.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

namespace fs = std::filesystem;

// Carriage returns are stripped too, so a file with CRLF line ends reads like one with LF. Text of
// blanks alone gives an empty string, which RunFile takes as the end of a block.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper on a negative char, as UTF-8 bytes may be, is
  // undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The tables statements of a file made, and their stand-in for the statements the SQL layer
// does not run yet.
class TScript {
 public:
  // The table names present now are remembered, so the destructor drops just those that appeared
  // later and leaves the tables of other tests alone.
  explicit TScript(qor::TQorDataSet& query) : query_(query), before_(MemoryTables()) {}
  ~TScript() {
    for (const std::string& name : MemoryTables()) {
      if (std::find(before_.begin(), before_.end(), name) != before_.end()) continue;
      // Each drop has its own try: one table that cannot be deleted neither stops the others nor
      // lets its exception leave the destructor.
      try {
        TQorTable t;
        t.SetDatabaseName("MEMORY");
        t.SetTableName(name);
        t.DeleteTable();
      } catch (...) {
      }
    }
  }

  // Runs one statement; the rows of a query.
  std::vector<std::string> Run(const std::string& sql) {
    try {
      return Engine(sql);
    } catch (const EQorException& e) {
      // The fallback hangs on this wording in the engine's message. Any other engine error goes on
      // to the caller, so "statement error" blocks see its native code.
      if (std::string(e.what()).find("not available yet") == std::string::npos) throw;
    }
    StandIn(sql);
    return {};
  }

 private:
  std::vector<std::string> Engine(const std::string& sql) {
    TQorSQLProcessor processor(&query_);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
    // A statement that is not a cursor command, or has no result set, counts as run and gives no
    // rows.
    if (command == nullptr || command->RootAO() == nullptr) return {};
    std::vector<std::string> rows = Rows(*command->RootAO());
    // Rows are compared in the file's form, with spaces between values: "1|ab" becomes "1 ab". A
    // bar inside a value turns into a space as well.
    for (std::string& r : rows)
      for (char& c : r)
        if (c == '|') c = ' ';
    return rows;
  }

  void StandIn(const std::string& sql) {
    TQorLexer lex(sql, nullptr, true);
    if (!lex.GetNextCommand()) throw std::runtime_error("empty statement");
    TToken tok;
    // Moves the lexer one token on and copies that token into tok. Each branch below relies on tok
    // holding the token the lexer stands on.
    auto next = [&] {
      lex.GetNextToken(tok);
      lex.GetCurrentToken(tok);
    };
    lex.GetCurrentToken(tok);
    const std::string first = Upper(tok.Text);
    next();
    const std::string second = Upper(tok.Text);
    if (first == "CREATE" && second == "TABLE") {
      next();
      const std::string name = tok.Text;
      next();  // (
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(name);
      // Each pass starts with tok on a column name and ends on the next name or the closing
      // parenthesis. The tktNone test ends the loop when the text runs out early.
      for (next(); tok.TokenType != tktNone && tok.TokenType != tktRightParenthesis;) {
        const std::string column = tok.Text;
        next();
        const TQorAdvancedFieldType type = SQLNameToAdvancedFieldType(tok.Text);
        if (type == aftUnknown) throw std::runtime_error("unknown type " + tok.Text);
        next();
        int32_t size = 0;
        // For VARCHAR(10) tok is on "(": one step reaches 10, the next ")", and the last goes past
        // it to the comma or the end of the list. Types without a length keep size 0.
        if (tok.TokenType == tktLeftParenthesis) {
          next();
          size = std::stoi(tok.Text);
          next();
          next();
        }
        t.AdvFieldDefs().Add(column, type, size);
        if (tok.TokenType == tktComma) next();
      }
      t.CreateTable();
    } else if (first == "CREATE" && second == "INDEX") {
      next();
      const std::string index = tok.Text;
      next();  // ON
      next();
      const std::string table = tok.Text;
      std::string fields;
      // Collects the column names into one list parted by semicolons: (a, b) gives "a;b".
      for (next(); tok.TokenType != tktNone && tok.TokenType != tktRightParenthesis; next())
        if (tok.TokenType != tktLeftParenthesis && tok.TokenType != tktComma)
          fields += (fields.empty() ? "" : ";") + tok.Text;
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(table);
      t.AddIndex(index, fields, 0);
    } else if (first == "INSERT") {
      next();
      const std::string table = tok.Text;
      next();  // VALUES
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(table);
      t.Open();
      next();
      // One pass per parenthesized row, so VALUES (1, 'a'), (2, 'b') appends and posts two
      // records.
      while (tok.TokenType == tktLeftParenthesis) {
        next();
        t.Append();
        // Values go to fields by position, counted from 0 in the table's field order.
        for (int32_t field = 0; tok.TokenType != tktRightParenthesis; ++field) {
          TQorSQLExpression e;
          // The expression parser reads from the same lexer and moves it past the value, which
          // leaves tok stale; it is fetched again below before the comma test.
          e.ParseForValueExpression(nullptr, lex);
          TQorVariant& v = e.GetValue(true);
          // A NULL is not assigned, so the field stays as Append left it.
          if (!v.IsNull()) t.SetFieldValue(v, field, true);
          lex.GetCurrentToken(tok);
          if (tok.TokenType == tktComma) next();
        }
        t.Post();
        next();
        if (tok.TokenType == tktComma) next();
      }
      t.Close();
    } else if (first == "DROP" && second == "TABLE") {
      next();
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(tok.Text);
      t.DeleteTable();
    } else {
      // This is not an EQorException, so in a "statement error" block it leaves the code at 0 and
      // shows up as a mismatch with this message.
      throw std::runtime_error("statement not served: " + sql);
    }
  }

  static std::vector<std::string> MemoryTables() {
    TQorDatabase* db = DefaultSession().OpenDatabase("MEMORY");
    std::vector<std::string> list;
    db->GetTablesList(list);
    DefaultSession().CloseDatabase(db);
    return list;
  }

  // Held by reference: the dataset must outlive the script, which RunFile ensures by declaring it
  // first.
  qor::TQorDataSet& query_;
  std::vector<std::string> before_;
};

void RunFile(const fs::path& path) {
  std::ifstream in(path);
  // A failed ASSERT leaves this function only; the caller goes on to the next file.
  ASSERT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  qor::TQorDataSet query;
  query.SetDatabaseName("MEMORY");
  TScript script(query);
  size_t i = 0;
  while (i < lines.size()) {
    const std::string head = Trim(lines[i]);
    if (head.empty() || head[0] == '#') {
      ++i;
      continue;
    }
    const size_t headLine = i + 1;
    std::istringstream words(head);
    std::string kind, arg, mode;
    // In "statement error 100" mode is the code, in "query II rowsort" the sort mode. The types of
    // a query land in arg and are not checked.
    words >> kind >> arg >> mode;
    std::string sql;
    std::vector<std::string> expected;
    bool inResult = false;
    // A blank line ends the block, so neither SQL nor expected rows can contain one. A line
    // starting with "#" is skipped only between blocks; in here it becomes part of the text.
    for (++i; i < lines.size() && !Trim(lines[i]).empty(); ++i) {
      if (Trim(lines[i]) == "----") {
        inResult = true;
        continue;
      }
      if (inResult)
        expected.push_back(Trim(lines[i]));
      else
        sql += (sql.empty() ? "" : "\n") + lines[i];
    }
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(headLine) + ": " + sql);
    if (kind == "statement" && arg == "ok") {
      try {
        script.Run(sql);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    } else if (kind == "statement" && arg == "error") {
      // Stays 0 when the statement succeeds or fails outside the engine, so either case fails the
      // comparison with the expected code.
      int32_t code = 0;
      std::string message;
      try {
        script.Run(sql);
      } catch (const EQorException& e) {
        code = e.NativeError();
        message = e.what();
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(std::to_string(code), mode) << message;
    } else if (kind == "query") {
      std::vector<std::string> rows;
      try {
        rows = script.Run(sql);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        // The index already stands past this block, so continuing skips only the row comparison,
        // which would add a second, misleading failure.
        continue;
      }
      // Both sides are sorted, so the file may list its rows in any order. With any other mode the
      // order counts.
      if (mode == "rowsort") {
        rows = Sorted(rows);
        expected = Sorted(expected);
      }
      EXPECT_EQ(rows, expected);
    } else {
      ADD_FAILURE() << "unknown block: " << head;
    }
  }
}

TEST(LogicTest, EveryFileOfTheLogicFolder) {
  const fs::path dir = fs::path(TRELM_TEST_DIR) / "logic";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes each run take the files in the same
  // sequence.
  std::sort(files.begin(), files.end());
  // Without this check an empty folder would let the test pass having run nothing.
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    RunFile(f);
  }
}

}  // namespace
}  // namespace sqltest

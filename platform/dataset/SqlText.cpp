/*
 * Splits an SQL text into words tagged with their parenthesis depth, then picks a table name or a
 * sort order out of them. Both public functions take the words of the last command and walk them
 * with one index, stepping past what they recognize and giving up with an empty result when
 * something does not fit. Depth 0 marks the outer statement, which keeps the clauses of a subquery
 * from being taken for its own.
 */
#include "platform/dataset/SqlText.h"

#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/rtl/Text.h"

namespace db {

namespace {

struct TSqlWord {
  std::string text;   // a quoted name without its quotes
  bool name = false;  // a word or a quoted name, as opposed to a sign or a literal
  bool quoted = false;
  int depth = 0;  // parentheses around it
};

bool IsSqlWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

std::vector<TSqlWord> SqlWords(std::string_view sql) {
  std::vector<TSqlWord> out;
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find_first_of("\r\n", i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '"' || c == '`' || c == '\'' || c == '[') {
      // Quoted as the engine reads it: a doubled quote stands for one, and in a back-quoted
      // name a backslash takes the next character as it is.
      const char closing = c == '[' ? ']' : c;
      std::string text;
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (c == '`' && sql[j] == '\\' && j + 1 < n) {
          text.push_back(sql[j + 1]);
          j += 2;
        } else if (sql[j] != closing) {
          text.push_back(sql[j++]);
        } else if (j + 1 < n && sql[j + 1] == closing) {
          text.push_back(closing);
          j += 2;
        } else {
          closed = true;
          break;
        }
      }
      out.push_back({std::move(text), c != '\'', true, depth});
      i = closed ? j + 1 : n;
    } else if (IsSqlWordChar(c)) {
      size_t j = i;
      while (j < n && IsSqlWordChar(sql[j])) ++j;
      out.push_back({std::string(sql.substr(i, j - i)), true, false, depth});
      i = j;
    } else {
      // Both parentheses carry the depth outside them: in '(x)' the signs have depth 0 and x has
      // 1. An unmatched ')' leaves the depth at 0 instead of driving it below.
      if (c == ')' && depth > 0) --depth;
      out.push_back({std::string(1, c), false, false, depth});
      if (c == '(') ++depth;
      ++i;
    }
  }
  return out;
}

// The words of the text's last command: a script's result is its last command's.
std::vector<TSqlWord> LastCommandWords(std::string_view sql) {
  std::vector<TSqlWord> words = SqlWords(sql);
  size_t start = 0;
  // Closing semicolons start no new command: in 'SELECT 1; SELECT 2;;' the first one sets start to
  // 3, and the last two have no other word after them.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (!words[i].quoted && words[i].text == ";" &&
        !(words[i + 1].text == ";" && !words[i + 1].quoted))
      start = i + 1;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
  return words;
}

bool IsKeyword(const TSqlWord& w, std::string_view keyword) {
  return w.name && !w.quoted && rtl::SameText(w.text, keyword);
}

bool IsOneOfKeywords(const TSqlWord& w, std::initializer_list<std::string_view> keywords) {
  for (std::string_view k : keywords)
    if (IsKeyword(w, k)) return true;
  return false;
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  const std::vector<TSqlWord> words = LastCommandWords(sql);
  if (words.empty() || !IsKeyword(words[0], "SELECT")) return {};
  // In 'SELECT (SELECT MAX(x) FROM a) FROM b' the inner FROM has depth 1 and is passed over, so b
  // is found.
  size_t i = 1;
  while (i < words.size() && !(words[i].depth == 0 && IsKeyword(words[i], "FROM"))) ++i;
  if (++i >= words.size() || !words[i].name) return {};
  // MEMORY before a name, or a quoted name joined to another by a dot, names a table of another
  // database: not one to be told by a name alone (the first word is no table at all).
  const bool nameFollows = i + 1 < words.size() && words[i + 1].name;
  if (IsKeyword(words[i], "MEMORY") && nameFollows) return {};
  // The quoted test comes first because a quoted name may be empty and front() needs a character;
  // an unquoted word has at least one.
  if (nameFollows && !words[i + 1].quoted && words[i + 1].text.front() == '.') return {};
  if (!words[i].quoted && words[i].text.back() == '.') return {};
  const std::string table = words[i].text;
  ++i;
  // An alias, with or without AS.
  if (i < words.size() && IsKeyword(words[i], "AS")) ++i;
  // These words start the next clause, so they are no alias, and the join words must still be in
  // place for the test below. In 'FROM t a, u' the alias a is skipped and the comma then gives an
  // empty result.
  if (i < words.size() && words[i].depth == 0 && words[i].name &&
      !IsOneOfKeywords(words[i],
                       {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "JOIN",
                        "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL"}))
    ++i;
  if (i < words.size() &&
      (words[i].text == "," ||
       IsOneOfKeywords(words[i], {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL"})))
    return {};
  for (; i < words.size(); ++i)
    if (words[i].depth == 0 && IsOneOfKeywords(words[i], {"UNION", "INTERSECT", "EXCEPT"}))
      return {};
  return table;
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataSet) {
  const std::vector<TSqlWord> words = LastCommandWords(sql);
  // The outer statement's last ORDER BY.
  size_t start = words.size();
  // An ORDER BY in a subquery or in a window's OVER (...) lies deeper and is not considered.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i].depth == 0 && IsKeyword(words[i], "ORDER") && IsKeyword(words[i + 1], "BY"))
      start = i + 2;
  if (start >= words.size()) return nullptr;
  auto index = std::make_unique<TIndexDef>();
  size_t i = start;
  while (true) {
    if (i >= words.size() || !words[i].name) return nullptr;
    std::string field = words[i].text;
    if (!words[i].quoted && !field.empty() &&
        field.find_first_not_of("0123456789") == std::string::npos) {
      // More than nine digits become 0, which the check below refuses, so stoul is not given a
      // number too large for its result.
      const size_t position = field.size() > 9 ? 0 : std::stoul(field);
      if (dataSet == nullptr || position < 1 ||
          position > static_cast<size_t>(dataSet->FieldCount()))
        return nullptr;
      field = dataSet->Fields(static_cast<int>(position) - 1).FieldName();
    } else if (!words[i].quoted) {
      // Cuts up to the last dot: db.t.name gives name. Nothing is left of 't.', the word before a
      // quoted column, and the order is given up.
      const size_t dot = field.rfind('.');
      if (dot != std::string::npos) field.erase(0, dot + 1);
      if (field.empty()) return nullptr;
    }
    ++i;
    bool descending = false;
    if (i < words.size() && IsOneOfKeywords(words[i], {"DESC", "DESCENDING"})) {
      descending = true;
      ++i;
    } else if (i < words.size() && IsOneOfKeywords(words[i], {"ASC", "ASCENDING"})) {
      ++i;
    }
    // For 'ORDER BY a, t.b DESC' Fields becomes 'a;b' and DescFields 'b'.
    index->Fields += (index->Fields.empty() ? "" : ";") + field;
    if (descending) index->DescFields += (index->DescFields.empty() ? "" : ";") + field;
    if (i >= words.size() || words[i].text == ";") return index;
    // Expressions end here: in UPPER(name) the word UPPER was taken as a column, and the '(' after
    // it is neither ';' nor ','.
    if (words[i].text != ",") return nullptr;
    ++i;
  }
}

}  // namespace db

/*
 * Maps SQL reserved words to their fixed ordinals and back. A text table indexed by ordinal serves
 * the direction from word to text, and a hash map built from that same table on first use serves
 * the direction from text to ordinal. Position is the only link between the table and the enum, so
 * a new word has to go at the same place in both, with the count raised to match. Lookups fold
 * ASCII case into a stack buffer first, because the map holds only the upper-case spellings.
 */
#include "engine/expr/ReservedWords.h"

#include <array>
#include <string_view>
#include <unordered_map>

namespace qor {

namespace {

// clang-format off
constexpr std::array<std::string_view, kReservedWordCount> kWordTexts = {
    // 0
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS",
    // 10
    "ASC", "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",
    // 20
    "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH",
    // 30
    "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT",
    // 40
    "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME",
    // 50
    "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    // 60
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN",
    // 70
    "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE",
    // 80
    "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND",
    // 90
    "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING", "HOUR",
    // 100
    "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT",
    // 110
    "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST",
    // 120
    "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN",
    // 130
    "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO",
    // 140
    "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION",
    // 150
    "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE",
    // 160
    "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE",
    // 170
    "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT",
    // 180
    "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR",
    // 190
    "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR",
    // 200
    "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION",
    // 210
    "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR",
    // 220
    "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE",
    // 230
    "PASSWORD", "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM",
    // 240
    "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT",
    // 250
    "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED", "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME",
    // 260
    "START", "FLUSH", "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN",
    // 270
    "ATAN", "CEIL", "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN",
    // 280
    "SIN", "SQR", "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP", "RNDNEG", "RNDPOS",
    // 290
    "RNDDOWN", "RNDUP",
};
// clang-format on

// The texts with their ordinals: a word is looked up once per token of every statement text.
const std::unordered_map<std::string_view, int>& WordOrdinals() {
  // Built once, on the first call; the language makes this initialisation safe when several
  // threads arrive together. The keys are views of string literals, which live as long as the
  // program, so the map copies no text.
  static const std::unordered_map<std::string_view, int> ordinals = [] {
    std::unordered_map<std::string_view, int> out;
    out.reserve(kReservedWordCount);
    // emplace keeps the first entry for a repeated text, so a duplicate in the table would resolve
    // to its lower ordinal.
    for (int i = 0; i < kReservedWordCount; ++i) out.emplace(kWordTexts[i], i);
    return out;
  }();
  return ordinals;
}

// Sizes the buffer in FindReservedWord and is also its length limit. Appending a longer word means
// raising this, or that word would be in the map yet never be found.
constexpr std::size_t kLongestWord = 24;  // BLOBCOMPRESSIONALGORITHM

}  // namespace

std::string_view ReservedWordText(TReservedWord word) {
  // The enum's underlying type is unsigned, so no value turns negative and one upper bound check
  // is enough: rwNone gives 292, which is not below 292.
  const auto index = static_cast<std::size_t>(word);
  return index < kWordTexts.size() ? kWordTexts[index] : std::string_view();
}

int FindReservedWord(std::string_view word) {
  // Besides skipping a pointless lookup, the length test keeps the loop below inside the buffer.
  if (word.empty() || word.size() > kLongestWord) return -1;
  char upper[kLongestWord];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // A plain range test does not depend on the locale and leaves digits, underscores, hyphens and
    // the bytes of non-ASCII letters as they are. For 'e' it gives 4 + 'A', which is 'E', so
    // "Select" becomes "SELECT" and is found at 179.
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const auto& ordinals = WordOrdinals();
  // The buffer has no terminator and is filled only up to the word's length, so the view needs
  // that length explicitly.
  const auto it = ordinals.find(std::string_view(upper, word.size()));
  return it == ordinals.end() ? -1 : it->second;
}

}  // namespace qor

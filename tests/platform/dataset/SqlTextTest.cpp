// The table and the order a provider reads from an SQL text.
#include "platform/dataset/SqlText.h"

#include <gtest/gtest.h>

namespace dstest {
namespace {

// An empty result means the text does not read from one plain table: a join, a comma list, a
// UNION, a subquery in FROM, or a last command that is no SELECT. In the second case the FROM in
// parentheses belongs to the subquery and the one after the dashes is comment text, which leaves T
// without its alias t. MEMORY is special only before another name; alone it is a table.
TEST(SqlText, TableOfAOneTableSelect) {
  const struct {
    const char* sql;
    const char* table;
  } cases[] = {
      {"SELECT * FROM CADPFPJ\r\nORDER BY RazaoSocial", "CADPFPJ"},
      {"select a, (select max(b) from U, V) from T t where x = ':y' -- FROM W", "T"},
      {"SELECT * FROM \"Tabela Munc\" AS m WHERE m.A = 1", "Tabela Munc"},
      {"SELECT * FROM T;", "T"},
      {"SELECT * FROM T ; -- fim\n", "T"},
      // A script's result is its last command's.
      {"SELECT * FROM T; SELECT * FROM U", "U"},
      {"DELETE FROM U; SELECT * FROM T ;", "T"},
      {"SELECT * FROM T;;DELETE FROM U", ""},
      {"SELECT * FROM T WHERE A = ';' -- ; SELECT * FROM U", "T"},
      // Names in brackets and back-quotes are read whole, whatever they hold.
      {"SELECT [a FROM b] FROM T", "T"},
      {"SELECT [x'] , 'y' FROM T", "T"},
      {"SELECT * FROM [Minha Tabela] m WHERE m.A = 1", "Minha Tabela"},
      {"SELECT `a\\` FROM b` FROM T", "T"},
      {"SELECT \"a\"\" FROM b\" FROM T", "T"},
      // A table of another database.
      {"SELECT * FROM MEMORY T", ""},
      {"SELECT * FROM MEMORY T m WHERE m.A = 1", ""},
      {"SELECT * FROM \"outro.qdb\".T", ""},
      {"SELECT * FROM [outro banco].T x", ""},
      {"SELECT * FROM BANCO.\"Minha Tabela\"", ""},
      {"SELECT * FROM Memory", "Memory"},
      {"SELECT * FROM T, U", ""},
      {"SELECT * FROM T a JOIN U b ON a.x = b.x", ""},
      {"SELECT * FROM T LEFT OUTER JOIN U ON T.x = U.x", ""},
      {"SELECT * FROM T UNION SELECT * FROM U", ""},
      {"SELECT * FROM (SELECT * FROM T)", ""},
      {"UPDATE T SET A = 1", ""},
      {"SELECT 1", ""},
      {"", ""},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed SQL tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(db::GetTableNameFromSQL(c.sql), c.table) << c.sql;
}

// Fields keeps the sort order and DescFields repeats the descending names, so "t.A desc, \"B c\"
// ASC, C DESCENDING" gives "A;B c;C" and "A;C", without qualifier or quotes. One term that is no
// column name, such as A + 1, discards the whole order.
TEST(SqlText, OrderByAsAnIndex) {
  const struct {
    const char* sql;
    const char* fields;  // nullptr: no order
    const char* desc;
  } cases[] = {
      {"SELECT * FROM CADPFPJ\r\nORDER BY RazaoSocial", "RazaoSocial", ""},
      {"SELECT * FROM T order by t.A desc, \"B c\" ASC, C DESCENDING;", "A;B c;C", "A;C"},
      {"SELECT * FROM T WHERE X IN (SELECT Y FROM U ORDER BY Y)", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY Upper(A)", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY A + 1", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY 'A'", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY [Data Emissao] DESC, [a]]b]", "Data Emissao;a]b", "Data Emissao"},
      {"SELECT [x ORDER BY y] FROM T", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY A,", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY 2", nullptr, nullptr},  // no dataset to name it
      {"SELECT * FROM T", nullptr, nullptr},
      {"SELECT * FROM T ORDER BY A; /* B */", "A", ""},
      {"SELECT * FROM T ORDER BY A; SELECT * FROM U", nullptr, nullptr},
      {"SELECT * FROM T; SELECT * FROM U ORDER BY B", "B", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::unique_ptr<db::TIndexDef> index = db::GetIndexForOrderBy(c.sql, nullptr);
    // A null fields entry must leave the loop body here, as the comparisons below would build
    // strings from null pointers.
    if (c.fields == nullptr) {
      EXPECT_EQ(index, nullptr);
      continue;
    }
    // ASSERT ends the test on a null index, because the next lines dereference it.
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Fields, c.fields);
    EXPECT_EQ(index->DescFields, c.desc);
    // Options stays 0 even for descending columns, whose direction is held in DescFields alone.
    EXPECT_EQ(index->Options, 0u);
  }
}

}  // namespace
}  // namespace dstest

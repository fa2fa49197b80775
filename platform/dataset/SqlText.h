// What the dataset layer reads of an SQL text for a provider: the table of a SELECT over one
// table, and the order its ORDER BY gives, as an index definition. Neither runs the SQL: they
// read its words (names in double quotes, back-quotes or brackets taken whole, text in quotes
// and comments skipped) and answer nothing (empty, nullptr) for what they cannot tell. Of a
// script of several commands, whose result is the last command's, they read the last command.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/FieldDefs.h"

namespace db {

class TDataSet;

// The table after FROM of a SELECT that reads one table; empty for another statement, a
// subquery, a join, several tables or a set operation.
std::string GetTableNameFromSQL(std::string_view sql);
// The ORDER BY of the text's outer statement as an unnamed index: its columns in Fields
// (qualified names without their table), those sorted DESC in DescFields; a column given by
// its position is the dataset's field of that number. nullptr when there is no ORDER BY, or it
// orders by an expression or a position the dataset has no field for.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataSet);

}  // namespace db

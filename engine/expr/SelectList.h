// The items of a select list, a GROUP BY list or a join's field list, as the planning services
// and the query operators share them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor {

class TQorSQLExpression;

struct TQorSelectListItem {
  std::string TableName;   // table name or alias qualifying the column; empty when none
  bool AllFields = false;  // "*" alone or after a table name
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  // The computed value; the item holds it until an operator takes it over.
  std::shared_ptr<TQorSQLExpression> ValueExpr;
  std::string Pseudonym;  // the alias given with AS
};

class TQorFields {
 public:
  const std::vector<TQorSelectListItem>& Items() const { return items_; }
  std::vector<TQorSelectListItem>& Items() { return items_; }
  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  void Append(const TQorSelectListItem& item) { items_.push_back(item); }
  // A plain column reference appended.
  void FillItem(const std::string& tableName, const std::string& fieldName) {
    TQorSelectListItem item;
    item.TableName = tableName;
    item.FieldName = fieldName;
    items_.push_back(std::move(item));
  }

 private:
  std::vector<TQorSelectListItem> items_;
};

}  // namespace qor

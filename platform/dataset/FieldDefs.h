// Field and index definitions of a dataset: what its cursor offers, before fields are made.
//
// Both collections belong to their dataset and are refreshed from it on demand (Update). Not
// thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/FieldType.h"

namespace db {

class TDataSet;

class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  // Characters of a string field, bytes of a byte field, 0 for the others.
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  // 1-based position in the collection.
  int FieldNo = 0;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& Items(int index) const;  // "Field index out of range" (EDatabaseError)
  TFieldDef& Add(std::string_view name, TFieldType type, int size = 0, bool required = false);
  void Clear() { items_.clear(); }
  // Ignoring case; -1 / nullptr when absent. Find raises "Field '%s' not found".
  int IndexOf(std::string_view name) const;
  TFieldDef* FindDef(std::string_view name) const;
  TFieldDef& Find(std::string_view name) const;
  void Assign(const TFieldDefs& other);

  // Refreshes from the dataset when marked outdated (the dataset reads its cursor's columns).
  void Update();
  bool Updated = false;

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

enum TIndexOption : unsigned {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};

class TIndexDef {
 public:
  std::string Name;
  // Semicolon-separated field names; DescFields and CaseInsFields name those of them that sort
  // descending or ignoring case.
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Expression;
  std::string Source;
  unsigned Options = 0;
  bool HasOption(TIndexOption o) const { return (Options & o) != 0; }
  // Whether field (one name) sorts descending / ignoring case: the whole index says so or the
  // field is listed.
  bool IsDescending(std::string_view field) const;
  bool IsCaseInsensitive(std::string_view field) const;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& Items(int index) const;
  TIndexDef& Add(std::string_view name, std::string_view fields, unsigned options);
  void Clear() { items_.clear(); }
  int IndexOf(std::string_view name) const;
  // "Index '%s' not found".
  TIndexDef& Find(std::string_view name) const;
  // The first index, neither descending nor an expression (and case-insensitive when asked),
  // whose fields begin with the given ones (names compared ignoring case); nullptr when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
  // The same, raising "No index for fields '%s'" when none.
  TIndexDef& FindIndexForFields(std::string_view fields);
  void Assign(const TIndexDefs& other);

  void Update();
  bool Updated = false;

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

// Splits a field list at ';' (blanks around names dropped, empty names skipped).
std::vector<std::string> SplitFieldNames(std::string_view fields);

}  // namespace db

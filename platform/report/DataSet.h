// The in-memory dataset that feeds report detail bands: string fields of fixed width, rows kept
// in memory in insertion order, one cursor. Not safe from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/ComponentLink.h"
#include "platform/rtl/Exception.h"

namespace report {

class EDatabaseError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

enum class TDataSetState { dsInactive, dsBrowse, dsInsert, dsEdit };

class TClientDataSet;

// A field of the current row. Reading gives the row's (or the pending edit's) value; writing
// needs an insert or edit state and cuts the text to Size characters (code points).
class TField {
 public:
  const std::string& FieldName() const { return name_; }
  int Size() const { return size_; }
  std::string AsString() const;
  void SetAsString(std::string_view value);

 private:
  friend class TClientDataSet;
  TField(TClientDataSet& owner, std::string name, int size, size_t index)
      : owner_(owner), name_(std::move(name)), size_(size), index_(index) {}
  TClientDataSet& owner_;
  std::string name_;
  int size_;
  size_t index_;
};

class TClientDataSet : public rtl::TNotificaDestruicao {
 public:
  // Field definitions, used by CreateDataSet when there are no fields yet.
  void AddFieldDef(std::string name, int size);
  void ClearFieldDefs() { defs_.clear(); }
  // Makes the fields from the definitions (when there are none) and opens the dataset empty; a
  // pending insert or edit is cancelled.
  void CreateDataSet();
  void ClearFields();
  int FieldCount() const { return static_cast<int>(fields_.size()); }

  void Open();   // needs fields
  void Close();  // keeps the rows; a pending insert or edit is cancelled
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }
  void EmptyDataSet();

  // Kept for callers that switch it; this dataset keeps no change log.
  bool LogChanges = true;

  void Append();  // a new empty row at the end, in insert state
  void Edit();    // the current row, in edit state
  void Post();    // stores a pending insert or edit
  void Cancel();

  // Moving posts a pending insert or edit first.
  void First();
  void Next();
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return rows_.empty(); }
  int RecordCount() const { return static_cast<int>(rows_.size()); }
  int RecNo() const { return Active() && !rows_.empty() ? static_cast<int>(cur_) + 1 : 0; }

  // Raises EDatabaseError "Field '<name>' not found". Whole names are compared, ASCII letters
  // without regard to case, other bytes as they are, whatever the process locale.
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

 private:
  friend class TField;
  void CheckActive() const;
  struct Def {
    std::string name;
    int size;
  };
  std::vector<Def> defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> buffer_;  // the row being inserted or edited
  size_t cur_ = 0;
  bool eof_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
};

// Binds a dataset to reports and data-aware controls.
class TDataSource : public rtl::TNotificaDestruicao {
 public:
  void SetDataSet(TClientDataSet* dataSet) { dataSet_.Set(dataSet); }
  TClientDataSet* DataSet() const { return dataSet_.Get(); }

 private:
  rtl::TLink<TClientDataSet> dataSet_;
};

}  // namespace report

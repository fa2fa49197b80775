// Data sources and data links: the road from a dataset to whatever shows or follows it (grids,
// edits, detail datasets). A data source forwards its dataset's events to its links; a link
// sees BufferCount rows of the dataset's window, FirstRecord being the first of them.
//
// Pointers between them are non-owning and cleared when either side goes. Not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace db {

class TDataSource;
using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource& sender)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // A detail dataset may not be given a source that leads back to itself ("Circular datalinks
  // are not allowed" is raised where such a link is set).
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The dataset's state as the links see it (dsInactive while disabled or without dataset).
  TDataSetState State() const { return state_; }
  bool AutoEdit = true;
  // Puts the dataset into edit state when AutoEdit is set and it is browsing.
  void Edit();
  bool IsLinkedTo(TDataSet* dataSet) const;
  int DataLinkCount() const { return static_cast<int>(dataLinks_.size()); }

  TDataSourceNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetState(TDataSetState value);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly = false;
  // Rows this link shows; the dataset's window grows to the largest BufferCount of its links.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // The active row relative to FirstRecord; setting it points the dataset's active record at
  // that row of the link (a grid draws row after row so).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Rows available to this link: the window's records up to BufferCount.
  int RecordCount() const;
  int FirstRecord() const { return firstRecord_; }
  // The bookmark of the stored record shown in `row` of this link, whatever the dataset's state
  // (a grid keeps it while another row is being inserted); empty for a row that shows none (the
  // row being inserted, a row past the records).
  TBookmark RowBookmark(int row) const;
  bool Edit();
  void UpdateRecord();
  bool Bof() const { return DataSet() && DataSet()->Bof(); }
  bool Eof() const { return DataSet() && DataSet()->Eof(); }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, intptr_t info);
  void SetActive(bool value);
  void UpdateState();
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// The link of a dataset that follows another (a detail dataset, a query with a master source).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// The link by which a detail dataset follows its master: OnMasterChange fires when the master
// moves or a master field of FieldNames changes, OnMasterDisable when the master closes.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : dataSet_(dataSet) {}
  TDataSet* DetailDataSet() const override { return dataSet_; }
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(std::string_view names);
  // The master's fields named by FieldNames (found while the link is active).
  const std::vector<TField*>& Fields() const { return fields_; }
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* dataSet_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace db

// A dataset over a vector of rows in memory, written only with the dataset's record-buffer
// protocol: the tables of a program that has no database yet (their rows last for the run),
// and the dataset tests and benchmarks, which exercise the base classes the way the engine's
// datasets will. Rows carry a never-reused id, which is their bookmark.
//
// Columns are the FieldDefs given before opening. It follows a master through MasterSource and
// MasterFields (rows whose DetailFields equal the master's fields), filters with OnFilterRecord
// and with a Filter text of "Name = 'text'" or "Name = number" terms joined by " and ", and
// keeps BLOB and memo values beside each row. RefusePosts makes the next posts fail with
// EDatabaseError, as a locked record would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

namespace db {

class TMemDataSet : public TDataSet {
 public:
  struct Row {
    uint64_t Id = 0;
    std::string Data;  // per column: a not-null byte, then the native value
    std::vector<std::string> Blobs;
  };

  explicit TMemDataSet(TComponent* owner = nullptr);
  ~TMemDataSet() override;

  // Appends a row straight into the store (open or closed), values in column order as the
  // fields' value forms take them; Null or Empty for null.
  void LoadRow(const std::vector<rtl::Variant>& values);
  const std::vector<Row>& Rows() const { return rows_; }
  // A column's value of a stored row as text ("" for null), read without any field.
  std::string RowText(size_t row, int column) const;

  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  std::string DetailFields;
  TDataSource* GetDataSource() const override { return MasterSource(); }

  int RefusePosts = 0;
  bool ReadOnly = false;

  std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() const override { return recordSize_; }
  void InternalInitRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<long>(rows_.size()); }
  void InternalGotoBookmark(const void* data) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override {}
  bool IsCursorOpen() const override { return open_; }
  void InternalPost() override;
  void InternalDelete() override;
  void InternalInsert() override { EndBlobWrites(); }
  void InternalEdit() override { EndBlobWrites(); }
  void InternalCancel() override { EndBlobWrites(); }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  bool GetCanModify() const override { return !ReadOnly; }
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoValue(int value) override;
  char* CalcFieldsArea(TRecordBuffer buffer) const override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  bool RecordMatchesFilter(TRecordBuffer buffer, bool force) override;

 private:
  struct Buf;
  static Buf* B(TRecordBuffer b) { return reinterpret_cast<Buf*>(b); }
  long IndexOf(uint64_t id) const;
  bool Visible(size_t row);
  bool MasterMatches(const Row& row) const;
  void MasterChanged();
  // Bytes of a column's value in its slot (a text with its zero byte), bounded by the slot.
  size_t ValueLength(const TField& field, const char* value) const;
  const char* Slot(const std::string& data, int column) const {
    return data.data() + offsets_[static_cast<size_t>(column)];
  }

  // A writing BLOB stream stores into the record only within the edit it was made in: the
  // start and end of every edit, and the closing or going of the dataset, make the streams
  // still open store nothing (their record buffer may hold another record by then, or be
  // gone).
  void EndBlobWrites() { ++*editSerial_; }
  std::shared_ptr<uint64_t> editSerial_ = std::make_shared<uint64_t>(0);

  std::vector<Row> rows_;
  std::vector<int> offsets_;
  std::vector<int> slotSizes_;  // native bytes of each column's value
  std::vector<int> slotChars_;  // characters of a text column's value, its field's Size
  int recordSize_ = 0;
  long cursor_ = -1;
  uint64_t nextId_ = 1;
  bool open_ = false;
  TRecordBuffer scratch_ = nullptr;

  class Link : public TMasterDataLink {
   public:
    using TMasterDataLink::TMasterDataLink;
  };
  Link masterLink_;
};

}  // namespace db

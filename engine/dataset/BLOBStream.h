// The stream a dataset hands out for a BLOB field: a TQorStream (hence an rtl::TStream) over the
// cursor's engine stream of that field in the dataset's active record. Writing bytes or
// changing the size marks the engine stream modified, and so does opening a write-mode stream on
// a field that held a value (the stream starts empty); when the stream goes, the dataset closes
// that engine stream (the field's other streams stay open) and, if modified, the field is
// marked changed. Without an engine stream, or once the cursor let it go (a post, a cancel, the
// dataset closed), every operation answers 0.
#pragma once

#include <cstdint>

#include "engine/core/Streams.h"
#include "platform/dataset/DataSet.h"

namespace qor {

class TQorDataSet;

class TQorBLOBStream : public TQorStream {
 public:
  // 10106 for a writing mode on a ReadOnly dataset; a write-mode stream starts empty.
  TQorBLOBStream(db::TField& field, db::TBlobStreamMode mode);
  ~TQorBLOBStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetSize() override;
  void Truncate() { SetSize(Seek(0, TSeekOrigin::soCurrent)); }

  TQorStream* BLOBStream = nullptr;  // the cursor's, not owned

 private:
  // BLOBStream while the dataset's cursor still holds it, else null.
  TQorStream* Live() const;
  db::TField& field_;
  TQorDataSet& dataSet_;
  bool modified_ = false;
};

}  // namespace qor

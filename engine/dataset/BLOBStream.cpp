#include "engine/dataset/BLOBStream.h"

#include "engine/core/QorErrors.h"
#include "engine/dataset/DataSet.h"

namespace qor {

namespace {

TQorDataSet& DataSetOf(db::TField& field) {
  auto* ds = dynamic_cast<TQorDataSet*>(field.DataSet());
  if (!ds) throw EQorException(err::BlobStreamNoDataSet, msg::NilPointerOccured);
  return *ds;
}

}  // namespace

TQorBLOBStream::TQorBLOBStream(db::TField& field, db::TBlobStreamMode mode)
    : field_(field), dataSet_(DataSetOf(field)) {
  if (mode != db::TBlobStreamMode::bmRead && dataSet_.ReadOnly())
    throw EQorException(err::BlobStreamReadOnlyDataSet, msg::DatasetReadOnly);
  BLOBStream = dataSet_.OpenBlobStream(field, mode);
  if (BLOBStream) {
    BlockSize = BLOBStream->BlockSize;
    if (mode == db::TBlobStreamMode::bmWrite) SetSize(0);
  }
}

TQorBLOBStream::~TQorBLOBStream() {
  if (BLOBStream) modified_ = modified_ || BLOBStream->Modified;
  BLOBStream = nullptr;
  try {
    dataSet_.CloseBlob(&field_);
    if (modified_)
      dataSet_.DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field_));
  } catch (const std::exception& e) {
    db::ApplicationHandleException(e);
  }
}

std::int32_t TQorBLOBStream::Read(void* buffer, std::int32_t count) {
  return BLOBStream ? BLOBStream->Read(buffer, count) : 0;
}

std::int32_t TQorBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (!BLOBStream) return 0;
  const std::int32_t written = BLOBStream->Write(buffer, count);
  if (written > 0) BLOBStream->Modified = true;
  return written;
}

std::int64_t TQorBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return BLOBStream ? BLOBStream->Seek(offset, origin) : 0;
}

void TQorBLOBStream::SetSize(std::int64_t newSize) {
  if (!BLOBStream) return;
  const std::int64_t before = BLOBStream->GetSize();
  BLOBStream->SetSize(newSize);
  if (BLOBStream->GetSize() != before) BLOBStream->Modified = true;
}

std::int64_t TQorBLOBStream::GetSize() {
  return BLOBStream ? BLOBStream->GetSize() : 0;
}

}  // namespace qor

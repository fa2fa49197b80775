/*
 * Forwards stream calls to the engine stream that the dataset opened for a field. Reads, writes,
 * seeks and size calls first ask Live() whether the cursor still holds that stream. Changes
 * collect in the engine stream's Modified flag, which the destructor turns into a field-change
 * event after closing. The field and dataset are kept by reference and must outlive this object.
 */
#include "engine/dataset/BLOBStream.h"

#include "engine/core/QorErrors.h"
#include "engine/dataset/DataSet.h"

namespace qor {

namespace {

TQorDataSet& DataSetOf(db::TField& field) {
  // The cast gives null both for a field without a dataset and for one of another dataset class.
  auto* ds = dynamic_cast<TQorDataSet*>(field.DataSet());
  if (!ds) throw EQorException(err::BlobStreamNoDataSet, msg::NilPointerOccured);
  return *ds;
}

}  // namespace

TQorBLOBStream::TQorBLOBStream(db::TField& field, db::TBlobStreamMode mode)
    : field_(field), dataSet_(DataSetOf(field)) {
  if (mode != db::TBlobStreamMode::bmRead && dataSet_.ReadOnly())
    throw EQorException(err::BlobStreamReadOnlyDataSet, msg::DatasetReadOnly);
  // A write-mode stream starts empty: a value the field held is dropped, which is a change
  // even when nothing is written (the text set to "", an empty file loaded).
  const bool dropsValue = mode == db::TBlobStreamMode::bmWrite && !field.IsNull();
  BLOBStream = dataSet_.OpenBlobStream(field, mode);
  if (BLOBStream) {
    BlockSize = BLOBStream->BlockSize;
    if (mode == db::TBlobStreamMode::bmWrite) SetSize(0);
    // SetSize marks only a differing size, so a stream that opened with 0 bytes needs this.
    if (dropsValue) BLOBStream->Modified = true;
  }
}

TQorStream* TQorBLOBStream::Live() const {
  TQorCursor* cursor = dataSet_.Handle();
  return BLOBStream && cursor && cursor->HoldsBLOBStream(BLOBStream) ? BLOBStream : nullptr;
}

TQorBLOBStream::~TQorBLOBStream() {
  TQorStream* stream = Live();
  // Read before the close, after which the stream may be gone.
  if (stream) modified_ = modified_ || stream->Modified;
  BLOBStream = nullptr;
  try {
    // Only this stream closes: another one open on the field stays usable.
    if (stream) dataSet_.CloseBlobStream(field_, stream);
    if (modified_)
      dataSet_.DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field_));
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the program.
    db::ApplicationHandleException(e);
  }
}

std::int32_t TQorBLOBStream::Read(void* buffer, std::int32_t count) {
  TQorStream* stream = Live();
  return stream ? stream->Read(buffer, count) : 0;
}

std::int32_t TQorBLOBStream::Write(const void* buffer, std::int32_t count) {
  TQorStream* stream = Live();
  if (!stream) return 0;
  const std::int32_t written = stream->Write(buffer, count);
  if (written > 0) stream->Modified = true;
  return written;
}

std::int64_t TQorBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  TQorStream* stream = Live();
  return stream ? stream->Seek(offset, origin) : 0;
}

void TQorBLOBStream::SetSize(std::int64_t newSize) {
  TQorStream* stream = Live();
  if (!stream) return;
  const std::int64_t before = stream->GetSize();
  stream->SetSize(newSize);
  // Compares the resulting size, so resizing 10 bytes to 10 marks nothing.
  if (stream->GetSize() != before) stream->Modified = true;
}

std::int64_t TQorBLOBStream::GetSize() {
  TQorStream* stream = Live();
  return stream ? stream->GetSize() : 0;
}

}  // namespace qor

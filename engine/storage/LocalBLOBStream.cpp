/*
 * Passes reads, writes, seeks and size changes straight to the stream that holds the value and
 * keeps no position or buffer of its own, so code using TemporaryStream() directly moves the same
 * position. The open mode is tested before the call goes on, so a refused write or resize leaves
 * the value as it was.
 */
#include "engine/storage/LocalBLOBStream.h"

#include <utility>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

TQorLocalBLOBStream::TQorLocalBLOBStream(std::unique_ptr<TQorStream> temporaryStream,
                                         TQorCursor* cursor, TQorBLOBOpenMode openMode,
                                         int32_t fieldNo, std::unique_ptr<TQorStream> beneath)
    : FBeneath(std::move(beneath)),
      FTemporaryStream(std::move(temporaryStream)),
      FCursor(cursor),
      FOpenMode(openMode),
      FFieldNo(fieldNo) {
  // Tested once here, so the methods use the pointer without a test. The members already own both
  // streams, so the throw frees them.
  if (FTemporaryStream == nullptr)
    throw EQorException(err::ReadFieldRecordBufferNil, msg::NilPointerOccured);
}

TQorLocalBLOBStream::~TQorLocalBLOBStream() {
  // The value's stream reads from the one beneath: it goes first.
  FTemporaryStream.reset();
  FBeneath.reset();
}

void TQorLocalBLOBStream::SetSize(std::int64_t newSize) {
  if (FOpenMode == bomRead) throw EQorException(err::BlobStreamReadOnlySize, msg::ReadOnlyStream);
  FTemporaryStream->SetSize(newSize);
}

std::int32_t TQorLocalBLOBStream::Read(void* buffer, std::int32_t count) {
  return FTemporaryStream->Read(buffer, count);
}

std::int32_t TQorLocalBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (FOpenMode == bomRead) throw EQorException(err::BlobStreamReadOnlyWrite, msg::ReadOnlyStream);
  return FTemporaryStream->Write(buffer, count);
}

std::int64_t TQorLocalBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

}  // namespace qor

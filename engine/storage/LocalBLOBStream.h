// The stream through which one BLOB field of a cursor's current record is read or written. It
// owns the stream holding the value (for a disk table a compressed BLOB stream over a temporary
// stream, which it owns too) and forwards every read, write, seek and size change to it; in
// read mode writing and resizing are refused.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/Cursor.h"
#include "engine/core/Streams.h"

namespace qor {

class TQorLocalBLOBStream : public TQorStream {
 public:
  // temporaryStream holds the value (10003 when null); beneath, when given, is the stream
  // temporaryStream reads from, freed after it.
  TQorLocalBLOBStream(std::unique_ptr<TQorStream> temporaryStream, TQorCursor* cursor,
                      TQorBLOBOpenMode openMode, int32_t fieldNo,
                      std::unique_ptr<TQorStream> beneath = nullptr);
  ~TQorLocalBLOBStream() override;

  std::int64_t GetSize() override { return FTemporaryStream->GetSize(); }
  // 10116 in read mode.
  void SetSize(std::int64_t newSize) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // 10115 in read mode.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  TQorBLOBOpenMode OpenMode() const { return FOpenMode; }
  int32_t FieldNo() const { return FFieldNo; }
  TQorCursor* Cursor() const { return FCursor; }
  TQorStream& TemporaryStream() const { return *FTemporaryStream; }
  // The dataset-level stream attached to this one (not owned).
  void* UserBLOBStream = nullptr;

 private:
  std::unique_ptr<TQorStream> FBeneath;
  std::unique_ptr<TQorStream> FTemporaryStream;
  TQorCursor* FCursor;
  TQorBLOBOpenMode FOpenMode;
  int32_t FFieldNo;
};

}  // namespace qor

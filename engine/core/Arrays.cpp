/*
 * Implements integer lists, bitmaps and index scan conditions over raw blocks from the engine's
 * memory manager. The integer array routes its growth through SetSize, which alone decides when
 * storage is reallocated. The bit array keeps a running count of set bits beside the buffer, so
 * rank, select and searches can take shortcuts; this holds only while the bits past the size stay
 * clear. Scan conditions begin as entries that carry an expression; the expressions append index
 * conditions to the same array, and later steps refer to the chosen ones by their position in it.
 */
#include "engine/core/Arrays.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/Streams.h"

namespace qor {

// ---- TQorIntegerArray ------------------------------------------------------------------------

TQorIntegerArray::TQorIntegerArray(int32_t size, TQorAllocStep defaultAllocBy,
                                   TQorMaxAllocStep maximumAllocBy)
    : allocBy_(static_cast<int32_t>(defaultAllocBy)),
      deAllocBy_(static_cast<int32_t>(defaultAllocBy)),
      maxAllocBy_(static_cast<int32_t>(maximumAllocBy)) {
  // The first allocation already passes through the growth branch, so the step is doubled before
  // its first use: with a default of 10, a maximum of 100 and size 5, AllocBy becomes 20 and 20
  // slots are allocated. Size 0 leaves items_ null.
  SetSize(size);
}

TQorIntegerArray::~TQorIntegerArray() {
  if (items_) EngineMemoryManager().FreeAndNillMem(items_);
}

// Sets the item count and moves the storage only when it must. The item count and the allocated
// count are tracked apart, so most calls that change the size by one touch no memory manager.
void TQorIntegerArray::SetSize(int32_t newSize) {
  TQorMemoryManager& mm = EngineMemoryManager();
  if (newSize <= 0) {
    if (items_) mm.FreeAndNillMem(items_);
    itemCount_ = 0;
    allocItemCount_ = 0;
    return;
  }
  if (newSize > allocItemCount_) {
    // The step doubles before it is added, up to the maximum. With 20 slots and a step of 20,
    // asking for 21 items raises the step to 40 and allocates 60; a request beyond that sum is
    // allocated exactly.
    allocBy_ = std::min(allocBy_ * 2, maxAllocBy_);
    const int32_t newAlloc = std::max(allocItemCount_ + allocBy_, newSize);
    if (items_)
      mm.ReallocMem(items_, int64_t(newAlloc) * 4, true);
    else
      items_ = static_cast<int32_t*>(mm.AllocMem(int64_t(newAlloc) * 4));
    allocItemCount_ = newAlloc;
  } else if (newSize < itemCount_ && allocItemCount_ - newSize > deAllocBy_) {
    // Storage is given back only when more than deAllocBy_ slots would stand idle, and that
    // threshold doubles as well, so an array that swings in size reallocates less often. With 100
    // slots and a threshold of 10, a cut to 95 keeps the block, while a cut to 50 trims it to
    // exactly 50.
    deAllocBy_ = std::min(deAllocBy_ * 2, maxAllocBy_);
    mm.ReallocMem(items_, int64_t(newSize) * 4);
    allocItemCount_ = newSize;
  }
  // Slots given back and taken again hold 0, like new ones.
  if (newSize > itemCount_) std::memset(items_ + itemCount_, 0, size_t(newSize - itemCount_) * 4);
  itemCount_ = newSize;
}

void TQorIntegerArray::Append(int32_t value) {
  SetSize(itemCount_ + 1);
  items_[itemCount_ - 1] = value;
}

void TQorIntegerArray::Insert(int32_t itemNo, int32_t value) {
  if (itemNo < 0) itemNo = 0;
  if (itemNo >= itemCount_) {
    Append(value);
    return;
  }
  // Growing first frees the last slot for the shift and may move the block, so items_ must be read
  // afterwards. Inserting at 1 into three items makes the count 4 and moves 4 - 1 - 1 = 2 items
  // up.
  SetSize(itemCount_ + 1);
  std::memmove(items_ + itemNo + 1, items_ + itemNo, size_t(itemCount_ - 1 - itemNo) * 4);
  items_[itemNo] = value;
}

void TQorIntegerArray::CheckItemNo(int32_t itemNo, TQorError code) const {
  if (itemNo < 0 || itemNo >= itemCount_)
    throw EQorException(code, msg::InvalidItemNumber, {itemNo, itemCount_});
}

void TQorIntegerArray::Delete(int32_t itemNo) {
  CheckItemNo(itemNo, err::IntegerArrayDeleteOutOfRange);
  std::memmove(items_ + itemNo, items_ + itemNo + 1, size_t(itemCount_ - 1 - itemNo) * 4);
  // Only the count drops; the block keeps its size, and the stale last slot is zeroed by SetSize
  // if it is taken again.
  --itemCount_;
}

void TQorIntegerArray::Assign(const TQorIntegerArray& v) {
  if (&v == this) return;
  // Sizing through SetSize keeps this array's own growth steps; those of the source are not
  // copied.
  SetSize(v.itemCount_);
  if (v.itemCount_ > 0) std::memcpy(items_, v.items_, size_t(v.itemCount_) * 4);
}

// newItemNo names a gap in the order before the move, except for neighbours, which swap. From A B
// C D, MoveTo(0, 3) gives B C A D, MoveTo(0, 4) gives B C D A and MoveTo(0, 1) gives B A C D.
// Moving the last item to the end is refused, because the neighbour swap would then reach one slot
// past the items.
void TQorIntegerArray::MoveTo(int32_t itemNo, int32_t newItemNo) {
  CheckItemNo(itemNo, err::IntegerArrayMoveOutOfRange);
  // newItemNo may be the end: moving forward puts the item at newItemNo - 1.
  if (newItemNo < 0 || newItemNo > itemCount_ ||
      (newItemNo == itemCount_ && itemNo + 1 == newItemNo))
    throw EQorException(err::IntegerArrayMoveOutOfRange, msg::InvalidItemNumber,
                        {newItemNo, itemCount_});
  if (newItemNo == itemNo) return;
  // The value is saved first because the shifts below overwrite its slot.
  const int32_t v = items_[itemNo];
  if (newItemNo == itemNo + 1 || newItemNo == itemNo - 1) {
    std::swap(items_[itemNo], items_[newItemNo]);
  } else if (newItemNo < itemNo) {
    std::memmove(items_ + newItemNo + 1, items_ + newItemNo, size_t(itemNo - newItemNo) * 4);
    items_[newItemNo] = v;
  } else {
    std::memmove(items_ + itemNo, items_ + itemNo + 1, size_t(newItemNo - 1 - itemNo) * 4);
    items_[newItemNo - 1] = v;
  }
}

void TQorIntegerArray::CopyTo(int32_t* ar, int32_t itemNo, int32_t iCount) const {
  if (itemCount_ == 0 || iCount == 0) return;
  // The sum is formed in 64 bits, so a large itemNo plus a large iCount cannot wrap round and pass
  // the check.
  if (itemNo < 0 || iCount < 0 || int64_t(itemNo) + iCount > itemCount_)
    throw EQorException(err::IntegerArrayCopyOutOfRange, msg::InvalidItemNumber,
                        {int64_t(itemNo) + iCount - 1, itemCount_});
  std::memcpy(ar, items_ + itemNo, size_t(iCount) * 4);
}

// Linear scan from the front; with duplicates the lowest index is returned, and -1 when the value
// is absent.
int32_t TQorIntegerArray::IndexOf(int32_t value) const {
  for (int32_t i = 0; i < itemCount_; ++i)
    if (items_[i] == value) return i;
  return -1;
}

// ---- TQorBitsArray ---------------------------------------------------------------------------

TQorBitsArray::TQorBitsArray() = default;

TQorBitsArray::~TQorBitsArray() {
  if (fBits_) EngineMemoryManager().FreeAndNillMem(fBits_);
}

// Masks the last, partly used byte: at 11 bits, byte 1 is kept under (1 << 3) - 1 = 7. When the
// size is a multiple of 8 there is no such byte, and the index could point past the buffer, hence
// the test.
void TQorBitsArray::ClearSpareBits() {
  if (fBitCount_ % 8 != 0)
    fBits_[fBitCount_ / 8] &= static_cast<uint8_t>((1u << (fBitCount_ % 8)) - 1);
}

// Counts whole bytes from fromByte up to but not including toByte, so the result is right only if
// spare bits are clear. The copy into a word avoids unaligned reads, and byte order does not
// matter to a plain count.
int32_t TQorBitsArray::CountBits(int32_t fromByte, int32_t toByte) const {
  int32_t n = 0;
  int32_t i = fromByte;
  for (; i + 8 <= toByte; i += 8) {
    uint64_t w;
    std::memcpy(&w, fBits_ + i, 8);
    n += std::popcount(w);
  }
  for (; i < toByte; ++i) n += std::popcount(static_cast<unsigned>(fBits_[i]));
  return n;
}

// The slow path of SetSize: first allocation, growth past the capacity, shrinking and freeing.
// Growth needs no recount because the added bits are clear.
void TQorBitsArray::Resize(int32_t newSize) {
  if (newSize < 0)
    throw EQorException(err::BitsArrayNegativeSize, msg::InvalidBitsArraySize, {newSize});
  TQorMemoryManager& mm = EngineMemoryManager();
  if (newSize == 0) {
    if (fBits_) mm.FreeAndNillMem(fBits_);
    fBitCount_ = 0;
    fNonZeroBitCount_ = 0;
    fCapacity_ = 0;
    return;
  }
  const int32_t oldBytes = ByteCount(fBitCount_), newBytes = ByteCount(newSize);
  if (fBits_ == nullptr) {
    fBits_ = static_cast<uint8_t*>(mm.AllocMem(newBytes));
    fCapacity_ = newBytes;
  } else if (newBytes > fCapacity_) {
    // A record bitmap grows a bit at a time: the buffer grows by half again, so growing to n
    // bits copies O(n) bytes in all rather than the whole map at every new byte. The bytes past
    // the size are kept clear up to the capacity, so that a growth within it only counts.
    const int32_t grown = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(newBytes, int64_t{fCapacity_} + fCapacity_ / 2),
                          std::numeric_limits<int32_t>::max()));
    // With 100 bytes held and 101 needed, 150 are taken. The memset must start at the old
    // capacity, so it has to run before fCapacity_ is updated.
    mm.ReallocMem(fBits_, grown);
    std::memset(fBits_ + fCapacity_, 0, static_cast<size_t>(grown - fCapacity_));
    fCapacity_ = grown;
  } else if (newBytes < oldBytes) {
    // Shrinking by whole bytes trims the buffer to the exact need, so the next growth into a new
    // byte reallocates. A shrink within the same byte skips this and only has its dropped bits
    // masked below.
    mm.ReallocMem(fBits_, newBytes, true);
    fCapacity_ = newBytes;
  }
  const bool shrink = newSize < fBitCount_;
  fBitCount_ = newSize;
  // Bits beyond the size stay clear, so a later growth within the byte shows no old bits.
  ClearSpareBits();
  // The dropped bits may have been set, and how many is not known without counting, so the
  // remaining bytes are counted after the spare bits are cleared.
  if (shrink) fNonZeroBitCount_ = CountBits(0, newBytes);
}

bool TQorBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= fBitCount_)
    throw EQorException(err::BitNoGetOutOfRange, msg::InvalidBitNo, {bitNo, fBitCount_});
  return (fBits_[bitNo / 8] >> (bitNo % 8)) & 1;
}

void TQorBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= fBitCount_)
    throw EQorException(err::BitNoSetOutOfRange, msg::InvalidBitNo, {bitNo, fBitCount_});
  uint8_t& b = fBits_[bitNo / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bitNo % 8));
  // Writing the value a bit already has must not touch the counter, or fNonZeroBitCount_ would
  // drift from the real number of set bits.
  if (bool(b & mask) == value) return;
  if (value) {
    b |= mask;
    ++fNonZeroBitCount_;
  } else {
    b &= static_cast<uint8_t>(~mask);
    --fNonZeroBitCount_;
  }
}

void TQorBitsArray::SetAllBits() {
  if (fBitCount_ == 0) return;
  std::memset(fBits_, 0xFF, ByteCount(fBitCount_));
  // The fill also sets the bits past the size in the last byte; they must be cleared again, since
  // counting and Find read whole bytes.
  ClearSpareBits();
  fNonZeroBitCount_ = fBitCount_;
}

// Select works by subtracting the set bits of whole words, then of bytes, until the target lies in
// the current byte. When every bit is set, position and bit number are equal and no scan is
// needed.
int32_t TQorBitsArray::GetBitNoByBitPosition(int32_t bitPosition) const {
  if (bitPosition < 0 || bitPosition >= fNonZeroBitCount_)
    throw EQorException(err::BitPositionOutOfRange, msg::InvalidBitNo,
                        {bitPosition, fNonZeroBitCount_});
  if (fNonZeroBitCount_ == fBitCount_) return bitPosition;
  int32_t left = bitPosition;  // set bits still to pass
  const int32_t bytes = ByteCount(fBitCount_);
  int32_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, fBits_ + i, 8);
    const int c = std::popcount(w);
    // The target lies inside this word; the byte loop below goes on from the same i with left
    // unchanged.
    if (left < c) break;
    left -= c;
  }
  for (; i < bytes; ++i) {
    unsigned b = fBits_[i];
    const int c = std::popcount(b);
    if (left < c) {
      // Each b &= b - 1 removes the lowest set bit. With bits 4, 5 and 7 set and left = 1, bit 4
      // goes and countr_zero gives 5.
      for (int k = 0; k < left; ++k) b &= b - 1;  // drop the lowest set bits passed
      return i * 8 + std::countr_zero(b);
    }
    left -= c;
  }
  return -1;  // unreachable while the count is right
}

// The inverse of GetBitNoByBitPosition for a set bit. For a clear bit the result is the position
// of the nearest set bit below it, or -1 when there is none.
int32_t TQorBitsArray::GetBitPositionByBitNo(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= fBitCount_)
    throw EQorException(err::BitRankOutOfRange, msg::InvalidBitNo, {bitNo, fBitCount_});
  if (fNonZeroBitCount_ == fBitCount_) return bitNo;
  const int32_t whole = bitNo / 8;
  // The mask keeps the bits up to and including bitNo. With bits 3, 9 and 10 set, bitNo 10 gives
  // the mask (2 << 2) - 1 = 7 on byte 1, hence 1 + 2 - 1 = 2.
  const unsigned last = fBits_[whole] & ((2u << (bitNo % 8)) - 1);
  return CountBits(0, whole) + std::popcount(last) - 1;
}

bool TQorBitsArray::FindBit(bool value, int32_t& bitNo) const {
  const int32_t bytes = ByteCount(fBitCount_);
  // A byte equal to skip holds no bit of the wanted value and is passed whole. A partly used last
  // byte is never 0xFF, so the inner loop's limit at fBitCount_ keeps its spare bits from being
  // reported as clear bits. bitNo stays untouched when nothing is found.
  const uint8_t skip = value ? 0x00 : 0xFF;
  for (int32_t i = 0; i < bytes; ++i) {
    if (fBits_[i] == skip) continue;
    for (int32_t k = i * 8; k < std::min(fBitCount_, i * 8 + 8); ++k)
      if (bool((fBits_[k / 8] >> (k % 8)) & 1) == value) {
        bitNo = k;
        return true;
      }
  }
  return false;
}

namespace {

// Eight bytes of bits as one word, bit 0 of the first byte lowest.
uint64_t BitWord(const uint8_t* p) {
  // Callers turn a bit's place in the word into a bit number, so the byte order matters here,
  // unlike in CountBits; a big-endian host builds the word from the last byte down.
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  } else {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
  }
}

// Whether 64 bytes from p are all clear.
bool BlockClear(const uint8_t* p) {
  // The eight words are merged without an early exit, which leaves a single test per block.
  uint64_t any = 0;
  for (int i = 0; i < 64; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  return any == 0;
}

}  // namespace

bool TQorBitsArray::Find(TQorFindStart start, TQorFindDirection direction, int32_t curBitNo,
                         int32_t& foundBitNo) const {
  // Whole words of clear bits are passed at once; bits beyond the size are always clear.
  if (fNonZeroBitCount_ == 0 || fBitCount_ == 0) return false;
  const bool forward = direction == TQorFindDirection::Forward;
  // The start is computed in 64 bits, because curBitNo + 1 or - 1 could overflow at the ends of
  // the 32-bit range. Restart ignores curBitNo.
  int64_t k = start == TQorFindStart::Restart
                  ? (forward ? 0 : int64_t{fBitCount_} - 1)
                  : (forward ? int64_t{curBitNo} + 1 : int64_t{curBitNo} - 1);
  const int32_t bytes = ByteCount(fBitCount_);
  if (forward) {
    // A cursor before the first bit starts at bit 0; one at or beyond the last bit finds nothing.
    k = std::max<int64_t>(k, 0);
    if (k >= fBitCount_) return false;
    int32_t i = static_cast<int32_t>(k / 8);
    // The shift drops the bits below k in the first byte. For k = 13 and only bit 14 set, byte 1
    // shifted by 5 is binary 10, and 13 + 1 gives 14.
    if (const unsigned b = unsigned(fBits_[i]) >> (k % 8); b != 0) {
      foundBitNo = static_cast<int32_t>(k) + std::countr_zero(b);
      return true;
    }
    // The first byte is done, so the scan moves on from the next one in steps of 64 bytes, then 8,
    // then 1. Each loop leaves i where the finer one must continue, and the last covers the tail
    // where a wider read would pass the size's bytes.
    for (++i; i + 64 <= bytes && BlockClear(fBits_ + i);) i += 64;
    for (; i + 8 <= bytes; i += 8)
      if (const uint64_t w = BitWord(fBits_ + i); w != 0) {
        foundBitNo = i * 8 + std::countr_zero(w);
        return true;
      }
    for (; i < bytes; ++i)
      if (fBits_[i] != 0) {
        foundBitNo = i * 8 + std::countr_zero(unsigned(fBits_[i]));
        return true;
      }
    return false;
  }
  // Going backward, a cursor beyond the size starts at the last bit, and one at or before bit 0
  // finds nothing.
  k = std::min<int64_t>(k, int64_t{fBitCount_} - 1);
  if (k < 0) return false;
  int32_t i = static_cast<int32_t>(k / 8);
  // The mask keeps bits up to k, and bit_width - 1 is the highest one left. For k = 13 with bits
  // 10 and 12 set, byte 1 is 20, its width is 5, and 8 + 5 - 1 gives 12.
  if (const unsigned b = fBits_[i] & ((2u << (k % 8)) - 1); b != 0) {
    foundBitNo = i * 8 + std::bit_width(b) - 1;
    return true;
  }
  // Here i is the last byte of the block under test, which spans i - 63 to i; the word loop
  // likewise reads i - 7 to i. The lower limits on i keep those reads from starting before the
  // buffer.
  for (--i; i >= 63 && BlockClear(fBits_ + i - 63);) i -= 64;
  for (; i >= 7; i -= 8)
    if (const uint64_t w = BitWord(fBits_ + i - 7); w != 0) {
      foundBitNo = (i - 7) * 8 + std::bit_width(w) - 1;
      return true;
    }
  for (; i >= 0; --i)
    if (fBits_[i] != 0) {
      foundBitNo = i * 8 + std::bit_width(unsigned(fBits_[i])) - 1;
      return true;
    }
  return false;
}

void TQorBitsArray::SaveToStream(TQorStream& stream) const {
  if (fBitCount_ > 0 && fBits_ == nullptr)
    throw EQorException(err::BitsArrayBitsNil, msg::NilPointerOccured);
  // The shifts fix the byte order whatever the host: a size of 300 is written as 2C 01 00 00.
  const uint8_t head[8] = {uint8_t(fBitCount_),
                           uint8_t(fBitCount_ >> 8),
                           uint8_t(fBitCount_ >> 16),
                           uint8_t(fBitCount_ >> 24),
                           uint8_t(fNonZeroBitCount_),
                           uint8_t(fNonZeroBitCount_ >> 8),
                           uint8_t(fNonZeroBitCount_ >> 16),
                           uint8_t(fNonZeroBitCount_ >> 24)};
  WriteBufferToStream(head, 4, stream, err::BitsArraySaveSizeWrite);
  WriteBufferToStream(head + 4, 4, stream, err::BitsArraySaveCountWrite);
  if (fBitCount_ > 0)
    WriteBufferToStream(fBits_, ByteCount(fBitCount_), stream, err::BitsArraySaveBitsWrite);
}

void TQorBitsArray::LoadFromStream(TQorStream& stream) {
  uint8_t head[8];
  ReadBufferFromStream(head, 4, stream, err::BitsArrayLoadSizeRead);
  ReadBufferFromStream(head + 4, 4, stream, err::BitsArrayLoadCountRead);
  const auto size = static_cast<int32_t>(uint32_t(head[0]) | uint32_t(head[1]) << 8 |
                                         uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24);
  // The stored size is checked against what the stream still holds before anything is
  // allocated; the stored count is not trusted but recounted.
  const int64_t left = stream.GetSize() - stream.Position();
  if (size < 0 || ByteCount(size) > left)
    throw EQorException(err::BitsArrayStoredSizeInvalid, msg::StoredBitsArraySizeInvalid,
                        {size, left});
  // Freeing first drops the old bits and their count, so the SetSize that follows allocates a new
  // block instead of keeping old contents.
  SetSize(0);
  if (size == 0) return;
  SetSize(size);
  ReadBufferFromStream(fBits_, ByteCount(size), stream, err::BitsArrayLoadBitsRead);
  // The spare bits come from the stream and may be set, so they are cleared before the count,
  // which reads the whole last byte.
  ClearSpareBits();
  fNonZeroBitCount_ = CountBits(0, ByteCount(size));
}

// ---- TQorScanSearchCondition -----------------------------------------------------------------

TQorScanSearchCondition::TQorScanSearchCondition(TQorKeyBufferOwner owner)
    : fExternalKeyRecordBuffer_(owner == TQorKeyBufferOwner::External) {}

TQorScanSearchCondition::~TQorScanSearchCondition() {
  ClearKeyRecordBuffer();
}

// An external buffer is only forgotten, not freed; its owner must release it. KeyRecordBufferSize
// keeps its old value.
void TQorScanSearchCondition::ClearKeyRecordBuffer() {
  if (KeyRecordBuffer && !fExternalKeyRecordBuffer_)
    EngineMemoryManager().FreeAndNillMem(KeyRecordBuffer);
  KeyRecordBuffer = nullptr;
}

void TQorScanSearchCondition::Assign(const TQorScanSearchCondition& source) {
  if (&source == this) return;
  // The old buffer must go while the flag still tells who owns it; resetting the flag first would
  // free a caller's external buffer.
  ClearKeyRecordBuffer();
  fExternalKeyRecordBuffer_ = false;
  Condition = source.Condition;
  if (source.KeyRecordBuffer && source.KeyRecordBufferSize > 0) {
    KeyRecordBuffer =
        static_cast<uint8_t*>(EngineMemoryManager().GetMem(source.KeyRecordBufferSize));
    std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer, size_t(source.KeyRecordBufferSize));
  }
  KeyRecordBufferSize = source.KeyRecordBufferSize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  // Expressions and nodes are copied as bare pointers, so the copy stays usable only as long as
  // they live.
  Expression = source.Expression;
  CreatedFromExpression = source.CreatedFromExpression;
  PartialCompare = source.PartialCompare;
  ParentExpressions = source.ParentExpressions;
  ParentExpressionNodes = source.ParentExpressionNodes;
}

// ---- TQorScanSearchConditionArray ------------------------------------------------------------

void TQorScanSearchConditionArray::AddExpression(TQorExpression* expression) {
  auto c = std::make_unique<TQorScanSearchCondition>();
  c->Expression = expression;
  items_.push_back(std::move(c));
}

// Stores a private copy, so the caller may change or destroy its condition afterwards. IndexID -1
// stands for no index.
void TQorScanSearchConditionArray::AddCondition(const TQorScanSearchCondition& condition) {
  if (condition.Expression == nullptr && condition.IndexID == -1)
    throw EQorException(err::ScanConditionInvalid, msg::InvalidScanCondition,
                        {condition.IndexID, Count()});
  auto c = std::make_unique<TQorScanSearchCondition>();
  c->Assign(condition);
  items_.push_back(std::move(c));
}

void TQorScanSearchConditionArray::MoveToFront(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count())
    throw EQorException(err::ItemNumberInvalid, msg::InvalidItemNumber, {itemNo, Count()});
  // Rotating the range up to itemNo shifts the earlier entries back by one: moving entry 2 of A B
  // C D gives C A B D. Condition numbers held by a caller are not adjusted.
  std::rotate(items_.begin(), items_.begin() + itemNo, items_.begin() + itemNo + 1);
}

void TQorScanSearchConditionArray::Delete(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count())
    throw EQorException(err::ItemNumberInvalid, msg::InvalidItemNumber, {itemNo, Count()});
  if (!items_[itemNo]) throw EQorException(err::ScanConditionNil, msg::NilPointerOccured);
  items_.erase(items_.begin() + itemNo);
}

void TQorScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    const TQorIndexDefsView& indexDefs, TQorSessionID sessionID) {
  // The expressions' own conditions are appended behind them: walk the entries present now.
  std::vector<TQorExpression*> expressions;
  // The pointers are gathered first because CreateIndexScanConditions receives this array and may
  // append to it, which would invalidate an iterator over items_.
  for (const auto& c : items_)
    if (c->Expression) expressions.push_back(c->Expression);
  for (TQorExpression* e : expressions) e->CreateIndexScanConditions(indexDefs, *this, sessionID);
  if (expressions.empty()) return;
  for (int32_t i = 0; i < Count(); ++i) {
    TQorScanSearchCondition* c = items_[i].get();
    // Only index conditions on indexes with at least two columns can be widened; entries carrying
    // an expression are passed over.
    if (c->Expression || c->IndexID == -1) continue;
    const TQorIndexDef* def = indexDefs.GetDefByObjectId(c->IndexID);
    if (def == nullptr || indexDefs.ColumnCount(*def) < 2) continue;
    // After every success the offers start again from the first expression.
    bool extended = true;
    // An expression that was refused may fit once another has extended the condition, so the loop
    // ends only after a full round in which none succeeded.
    while (extended) {
      extended = false;
      for (TQorExpression* e : expressions)
        if (e->ExtendMultiFieldIndexCondition(*c, *def)) {
          extended = true;
          break;
        }
    }
  }
}

void TQorScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(
    int32_t& scanConditionNo, int32_t& scanEndConditionNo) {
  // Any condition number counts as chosen, not only those up to 255.
  int32_t i = 0;
  while (i < Count() - 1) {
    const TQorScanSearchCondition& c = *items_[i];
    if (c.CreatedFromExpression && i != scanConditionNo && i != scanEndConditionNo) {
      // Deleting moves later entries down, so i stays and chosen numbers above it drop by one.
      // With start 2 and end 3, deleting entry 0 makes them 1 and 2. The caller must use the
      // adjusted numbers from here on; a -1 is left as it is.
      Delete(i);
      if (scanConditionNo > i) --scanConditionNo;
      if (scanEndConditionNo > i) --scanEndConditionNo;
    } else {
      ++i;
    }
  }
}

void TQorScanSearchConditionArray::ExtractChosenConditionsFromExpressions(
    int32_t scanConditionNo, int32_t scanEndConditionNo) {
  // RemoveExtractedNodes is given this array as well, so the expressions are gathered before the
  // first call, as in the creation step.
  std::vector<TQorExpression*> expressions;
  for (const auto& c : items_)
    if (c->Expression) expressions.push_back(c->Expression);
  for (TQorExpression* e : expressions)
    e->RemoveExtractedNodes(*this, scanConditionNo, scanEndConditionNo);
}

void TQorScanSearchConditionArray::ReturnExtractedConditionsToExpressions(
    int32_t scanConditionNo, int32_t scanEndConditionNo) {
  // The numbers must still name the same entries as when the nodes were extracted, so the array
  // must not be reordered or cut in between. A number outside the array, such as -1, is skipped.
  const int32_t chosen[2] = {scanConditionNo, scanEndConditionNo};
  // One condition chosen as both start and end gives its nodes back once.
  const int n = scanConditionNo == scanEndConditionNo ? 1 : 2;
  for (int k = 0; k < n; ++k) {
    if (chosen[k] < 0 || chosen[k] >= Count()) continue;
    const TQorScanSearchCondition& c = *items_[chosen[k]];
    // Entry j of one list belongs to entry j of the other, so each node returns to the expression
    // it came from; the loop stops at the shorter list.
    for (size_t j = 0; j < c.ParentExpressionNodes.size() && j < c.ParentExpressions.size(); ++j)
      c.ParentExpressions[j]->AddNode(c.ParentExpressionNodes[j]);
  }
}

}  // namespace qor

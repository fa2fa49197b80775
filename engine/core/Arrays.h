// Small containers of the engine's storage and query code: a growable integer array, a bit array
// with rank and select, a cursor's remembered index position, and the index scan conditions
// derived from filter expressions. None of them locks: each has one owner that serialises its
// use. Storage comes from EngineMemoryManager. Failures raise EQorException.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Expression.h"
#include "engine/core/KeyPath.h"
#include "engine/core/PageTypes.h"
#include "engine/core/QorException.h"

namespace qor {

// Growth steps of an integer array, typed apart so that the two cannot be swapped in a call.
enum class TQorAllocStep : int32_t {};
enum class TQorMaxAllocStep : int32_t {};

// A growable array of signed 32-bit integers, grown and shrunk in doubling steps.
class TQorIntegerArray {
 public:
  TQorIntegerArray(int32_t size, TQorAllocStep defaultAllocBy, TQorMaxAllocStep maximumAllocBy);
  ~TQorIntegerArray();
  TQorIntegerArray(const TQorIntegerArray&) = delete;
  TQorIntegerArray& operator=(const TQorIntegerArray&) = delete;

  int32_t* Items() { return items_; }
  const int32_t* Items() const { return items_; }
  int32_t operator[](int32_t i) const { return items_[i]; }
  int32_t& operator[](int32_t i) { return items_[i]; }
  int32_t ItemCount() const { return itemCount_; }
  int32_t AllocItemCount() const { return allocItemCount_; }
  int32_t AllocBy() const { return allocBy_; }

  // 0 frees the storage; new slots hold 0.
  void SetSize(int32_t newSize);
  void Append(int32_t value);
  // At ItemNo (at or beyond the end: appended); later items move up one.
  void Insert(int32_t itemNo, int32_t value);
  // Later items move down one; an ItemNo outside the items raises.
  void Delete(int32_t itemNo);
  void Assign(const TQorIntegerArray& v);
  // Neighbours swap; back: the item goes to newItemNo; forward by more than one: to
  // newItemNo - 1. Numbers outside the items raise.
  void MoveTo(int32_t itemNo, int32_t newItemNo);
  // Copies iCount items from itemNo into the caller's array; a range outside the items raises.
  void CopyTo(int32_t* ar, int32_t itemNo, int32_t iCount) const;
  bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
  int32_t IndexOf(int32_t value) const;

 private:
  void CheckItemNo(int32_t itemNo, TQorError code) const;
  int32_t* items_ = nullptr;
  int32_t itemCount_ = 0;
  int32_t allocBy_, deAllocBy_, maxAllocBy_;
  int32_t allocItemCount_ = 0;
};

class TQorStream;

// Direction and start of TQorBitsArray::Find, typed apart from each other.
enum class TQorFindDirection : bool { Backward = false, Forward = true };
enum class TQorFindStart : bool { After = false, Restart = true };

// A bit array with counting, rank and select. Bit n is bit n mod 8 (least significant first) of
// byte n div 8. Bits beyond Size are always clear, so NonZeroBitCount counts the bits below Size.
class TQorBitsArray {
 public:
  TQorBitsArray();
  ~TQorBitsArray();
  TQorBitsArray(const TQorBitsArray&) = delete;
  TQorBitsArray& operator=(const TQorBitsArray&) = delete;

  int32_t Size() const { return fBitCount_; }
  // New bits are clear; a negative size raises.
  void SetSize(int32_t newSize) {
    // Growth within the buffer takes bits that are clear already.
    if (newSize > fBitCount_ && fBits_ != nullptr && ByteCount(newSize) <= fCapacity_)
      fBitCount_ = newSize;
    else
      Resize(newSize);
  }
  int32_t NonZeroBitCount() const { return fNonZeroBitCount_; }
  const uint8_t* Bits() const { return fBits_; }

  bool GetBit(int32_t bitNo) const;        // 10394 outside 0 .. Size - 1
  void SetBit(int32_t bitNo, bool value);  // 10395 outside 0 .. Size - 1
  void SetAllBits();
  // Select: the number of the BitPosition-th set bit from 0; 10428 at or beyond NonZeroBitCount.
  int32_t GetBitNoByBitPosition(int32_t bitPosition) const;
  // Rank: set bits among 0 .. BitNo, minus one; 10429 at or beyond Size.
  int32_t GetBitPositionByBitNo(int32_t bitNo) const;
  // The first bit equal to Value.
  bool FindBit(bool value, int32_t& bitNo) const;
  // The next set bit after (or before) CurBitNo, or the first (last) one on Restart.
  bool Find(TQorFindStart start, TQorFindDirection direction, int32_t curBitNo,
            int32_t& foundBitNo) const;

  // Stream form, little-endian: Size (4), NonZeroBitCount (4), ceil(Size / 8) bytes of bits.
  // Loading refuses a negative or oversized Size before allocating, clears the spare bits of the
  // last byte and counts the set bits itself instead of trusting the stored count.
  void LoadFromStream(TQorStream& stream);
  void SaveToStream(TQorStream& stream) const;

 private:
  static int32_t ByteCount(int32_t bits) { return static_cast<int32_t>((int64_t(bits) + 7) / 8); }
  void Resize(int32_t newSize);
  void ClearSpareBits();
  int32_t CountBits(int32_t fromByte, int32_t toByte) const;
  uint8_t* fBits_ = nullptr;
  int32_t fBitCount_ = 0;
  int32_t fNonZeroBitCount_ = 0;
  // Bytes held from fBits_ on; those past the size's bytes are clear.
  int32_t fCapacity_ = 0;
};

// A cursor's remembered position in an index.
class TQorIndexPositionCache {
 public:
  std::unique_ptr<TQorKeyPath> Position = std::make_unique<TQorKeyPath>();
  int32_t IndexID = -1;
  TQorPageItemID RecordID{TQorPageNo{0}, 0};
  int32_t TableState = -1;
};

enum class TQorSearchCondition : uint8_t {
  scNone = 0,
  scEqual = 1,
  scLower = 2,
  scGreater = 3,
  scLowerEqual = 4,
  scGreaterEqual = 5
};

// Whether a scan condition's key buffer belongs to the caller.
enum class TQorKeyBufferOwner : bool { Own = false, External = true };

// One condition of an index scan, or an entry that only carries an expression.
class TQorScanSearchCondition {
 public:
  explicit TQorScanSearchCondition(TQorKeyBufferOwner owner = TQorKeyBufferOwner::Own);
  ~TQorScanSearchCondition();
  TQorScanSearchCondition(const TQorScanSearchCondition&) = delete;
  TQorScanSearchCondition& operator=(const TQorScanSearchCondition&) = delete;

  TQorExpression* Expression = nullptr;  // not owned
  TQorSearchCondition Condition = TQorSearchCondition::scNone;
  // Key values in the index's columns: a block of EngineMemoryManager unless external.
  uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  bool PartialCompare = false;
  // Parallel lists: the expressions and their nodes that the condition stands for (not owned).
  std::vector<TQorExpression*> ParentExpressions;
  std::vector<TQorExprNode*> ParentExpressionNodes;

  bool ExternalKeyRecordBuffer() const { return fExternalKeyRecordBuffer_; }
  // Frees the key buffer unless it is external.
  void ClearKeyRecordBuffer();
  // Copies everything, with a private copy of the key buffer (never external).
  void Assign(const TQorScanSearchCondition& source);

 private:
  bool fExternalKeyRecordBuffer_;
};

// The conditions of one index scan, owned.
class TQorScanSearchConditionArray {
 public:
  TQorScanSearchConditionArray() = default;
  TQorScanSearchConditionArray(const TQorScanSearchConditionArray&) = delete;
  TQorScanSearchConditionArray& operator=(const TQorScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TQorScanSearchCondition& operator[](int32_t i) { return *items_.at(i); }
  const TQorScanSearchCondition& operator[](int32_t i) const { return *items_.at(i); }

  // An entry that carries only the expression.
  void AddExpression(TQorExpression* expression);
  // Appends a copy; 10388 for a condition with neither an expression nor an index.
  void AddCondition(const TQorScanSearchCondition& condition);
  // 10413 outside 0 .. Count - 1.
  void Delete(int32_t itemNo);
  // Exchanges the conditions of the two arrays.
  void Swap(TQorScanSearchConditionArray& other) noexcept { items_.swap(other.items_); }
  // Moves the entry at itemNo ahead of all others; the rest keep their order.
  void MoveToFront(int32_t itemNo);

  // The steps of an index scan, in order: conditions from the expressions (then widened over
  // multi-column indexes), the unused ones dropped, the chosen ones taken out of the
  // expressions for the scan and given back afterwards.
  void CreateIndexScanConditionsFromExpressions(const TQorIndexDefsView& indexDefs,
                                                TQorSessionID sessionID);
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& scanConditionNo,
                                                    int32_t& scanEndConditionNo);
  void ExtractChosenConditionsFromExpressions(int32_t scanConditionNo, int32_t scanEndConditionNo);
  void ReturnExtractedConditionsToExpressions(int32_t scanConditionNo, int32_t scanEndConditionNo);

 private:
  std::vector<std::unique_ptr<TQorScanSearchCondition>> items_;
};

// A plain ordered list of pointers (no sorting takes place).
using TQorSortedStringPtrArray = std::vector<void*>;

}  // namespace qor

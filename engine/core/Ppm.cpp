/*
 * Packs and unpacks byte buffers with a context model that predicts the next byte and a range
 * coder that turns the predictions into bits. PPMCompressBuf writes a 4-byte header, feeds the
 * input through Model::EncodeSymbol and closes with an end mark; PPMDecompressBuf rebuilds the
 * same Model from the header and runs DecodeSymbol until that mark. The two directions share the
 * update steps of Model, because the decoder can follow only if its model changes exactly as the
 * encoder's did. Contexts, symbol states and recent text live in one block, and the model starts
 * afresh when it is full. A process-wide lock lets one run work at a time, and CodingFailure
 * carries an abandoned run back to the two buffer functions.
 */
#include "engine/core/Ppm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/rtl/Exception.h"

namespace qor {
namespace {

// Model constants of PPMd variant G.
constexpr int kMaxOrder = 64;
// The two 7-bit parts add up to 14, so the probabilities of one-symbol contexts are fractions of
// 16384.
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kBinScale = 1u << kTotBits;
// A frequency grows by 4 at a time, so it can reach 128 before Rescale halves it, which still fits
// the one-byte field.
constexpr unsigned kMaxFreq = 124;
// One unit holds either one context or two 6-byte states, so n states need (n + 1) / 2 units.
constexpr std::uint32_t kUnitSize = 12;
// Size classes rise in steps of 1, 2, 3 and then 4 units: 4*1 + 4*2 + 4*3 + 26*4 = 128 units,
// enough for 256 states.
constexpr unsigned kNumIndexes = 4 + 4 + 4 + 26;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
constexpr std::uint32_t kVariantG = 6;

// Indexed by the top four bits of a 14-bit probability. The less likely the expected symbol was,
// the larger the escape share a context gets when it grows to two symbols.
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4,
                                                     4,  3,  3, 3, 2, 2, 2, 2};
constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};

// Fixed tables of the model, built once.
struct Tables {
  // Indx2Units gives the units of a size class; Units2Indx gives the smallest class that holds a
  // number of units and is indexed by that number minus one.
  std::uint8_t Indx2Units[kNumIndexes];
  std::uint8_t Units2Indx[128];
  std::uint8_t NS2Indx[256];
  std::uint8_t NS2BSIndx[256];
  std::uint8_t HB2Flag[256];

  Tables() {
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
      unsigned step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
      k += step;
      Indx2Units[i] = static_cast<std::uint8_t>(k);
    }
    // A count between two classes is rounded up: 5 units map to class 4, which has 6 units.
    for (unsigned nu = 1, i = 0; nu <= 128; ++nu) {
      if (Indx2Units[i] < nu) ++i;
      Units2Indx[nu - 1] = static_cast<std::uint8_t>(i);
    }
    // The values are even, which leaves bit 0 of the binSumm_ column for prevSuccess_.
    NS2BSIndx[0] = 0;
    NS2BSIndx[1] = 2;
    std::memset(NS2BSIndx + 2, 4, 9);
    std::memset(NS2BSIndx + 11, 6, 256 - 11);
    unsigned i = 0;
    for (; i < 3; ++i) NS2Indx[i] = static_cast<std::uint8_t>(i);
    // From 3 on, each value is repeated once more than the one before: 3, 4, 4, 5, 5, 5 and so on.
    // The last run ends exactly at index 255 with value 24, hence the 25 rows of see_.
    for (unsigned m = i, cnt = 1, step = 1; i < 256; ++i) {
      NS2Indx[i] = static_cast<std::uint8_t>(m);
      if (--cnt == 0) {
        cnt = ++step;
        ++m;
      }
    }
    // Symbols from 0x40 up give 8, a ready-made bit for the table columns in BinSumm and
    // MakeEscFreq.
    std::memset(HB2Flag, 0, 0x40);
    std::memset(HB2Flag + 0x40, 8, 0x100 - 0x40);
  }
};

// Built on first use; the language makes the initialisation of a function-local static
// thread-safe.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// A coding run that cannot go on (output full, input not a coded stream, no memory).
struct CodingFailure {};

// Restarts of a model whose memory filled up (the first start of a run is not counted).
std::atomic<std::int64_t> restartsWhenFull{0};

// An adaptive estimate of the escape frequency: Summ is a running sum and Summ >> Shift its mean.
struct See {
  std::uint16_t Summ;
  std::uint8_t Shift;
  std::uint8_t Count;

  // Takes the mean out of the sum, so it changes state and must run once per coding step in both
  // directions. The caller adds the new total back after an escape. With Summ 80 and Shift 3 it
  // returns 10 and leaves 70. The result is at least 1, so an escape can be coded at any time.
  unsigned Mean() {
    unsigned r = Summ >> Shift;
    Summ = static_cast<std::uint16_t>(Summ - r);
    return r + (r == 0);
  }
  // Doubling Summ while raising Shift keeps the mean but makes later changes weigh less. Shift
  // stops at kPeriodBits, so dummySee_, which starts there, is left alone.
  void Update() {
    if (Shift < kPeriodBits && --Count == 0) {
      Summ = static_cast<std::uint16_t>(Summ + Summ);
      Count = static_cast<std::uint8_t>(3 << Shift++);
    }
  }
};

// Carry-less range encoder (TOP 2^24, BOT 2^15) writing into a bounded buffer.
class RangeEncoder {
 public:
  RangeEncoder(std::uint8_t* out, std::size_t capacity) : out_(out), cap_(capacity) {}

  // The range is divided before it is multiplied, so the product cannot overflow 32 bits as long
  // as start + size stays within total.
  void Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
    range_ /= total;
    Code(start, size);
  }
  void EncodeShift(std::uint32_t start, std::uint32_t size, unsigned shift) {
    range_ >>= shift;
    Code(start, size);
  }
  // Four bytes empty low_, matching the four bytes the decoder reads before its first symbol.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  std::size_t Written() const { return pos_; }

 private:
  void Code(std::uint32_t start, std::uint32_t size) {
    // The range turns zero when total exceeds it, and a zero size would leave nothing to code in.
    if (range_ == 0 || size == 0) throw CodingFailure{};
    low_ += start * range_;
    range_ *= size;
    for (;;) {
      // Equal top bytes of both ends mean that byte is settled and can go out. If they differ, the
      // loop ends only while the range is still at least kBot.
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        // A narrow range across a top-byte boundary is cut to end at it, so no carry can reach
        // bytes already written. With low_ 0x12FFF000 and range_ 0x2000 the range becomes 0x1000,
        // and 0x12 is settled. The decoder makes the same cut.
        range_ = (0u - low_) & (kBot - 1);
      }
      Put(static_cast<std::uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Put(std::uint8_t b) {
    if (pos_ == cap_) throw CodingFailure{};
    out_[pos_++] = b;
  }

  std::uint8_t* out_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

// The matching decoder; a byte asked for past the input reads as -1 (all bits set).
class RangeDecoder {
 public:
  RangeDecoder(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }
  // Also scales range_, so each call must be followed by one Decode, which relies on the division
  // being done. The result is the position of the code within total and may reach total or more on
  // bad input, which callers check.
  std::uint32_t Threshold(std::uint32_t total) {
    range_ /= total;
    if (range_ == 0) throw CodingFailure{};
    return (code_ - low_) / range_;
  }
  std::uint32_t ThresholdShift(unsigned shift) {
    range_ >>= shift;
    if (range_ == 0) throw CodingFailure{};
    return (code_ - low_) / range_;
  }
  void Decode(std::uint32_t start, std::uint32_t size) {
    if (size == 0) throw CodingFailure{};
    low_ += start * range_;
    range_ *= size;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  // Since the result is OR-ed into code_, a read past the end sets the whole code to ones instead
  // of failing.
  std::uint32_t Get() { return pos_ < size_ ? in_[pos_++] : 0xFFFFFFFFu; }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

// The context model and its sub-allocator over one zero-filled block. Every reference is a
// 32-bit offset into the block (0 = none), so that units stay 12 bytes on every platform.
//
// Layout of the block: [unit 0: list head of the glue pass][align][text ... units][end unit]
// Context (12 bytes): NumStats u16 @0, SummFreq u16 @2, Stats u32 @4, Suffix u32 @8; a
//   context with one symbol keeps that state in place at @2 (its successor overlays Stats).
// State (6 bytes): Symbol u8 @0, Freq u8 @1, Successor u32 @2.
// Free block during the glue pass: Stamp u16 @0 (0xFFFF), NU u16 @2, Next u32 @4, Prev u32 @8.
class Model {
 public:
  // The padding brings memory + align_ to a multiple of 4, so hiUnit_ starts on a 4-byte boundary.
  // The extra unit at the end stays zero and stops GlueFreeBlocks from merging past the block.
  // RestartModel counts each call, so the first one is taken back here.
  Model(std::uint32_t memory, int maxOrder) : size_(memory), maxOrder_(maxOrder) {
    align_ = 4 - (memory & 3);
    const std::size_t total = std::size_t{kUnitSize} + align_ + memory + kUnitSize;
    base_.reset(static_cast<std::uint8_t*>(std::calloc(total, 1)));
    if (!base_) throw CodingFailure{};
    RestartModel();
    restartsWhenFull.fetch_sub(1, std::memory_order_relaxed);
  }

  void EncodeSymbol(RangeEncoder& rc, int symbol);
  int DecodeSymbol(RangeDecoder& rc);

 private:
  // Raw field access (the block carries no C++ objects).
  std::uint8_t* P(std::uint32_t off) const { return base_.get() + off; }
  // Copied bytewise because fields such as a state's successor at @2 need not be aligned for their
  // size.
  std::uint16_t Get16(std::uint32_t off) const {
    std::uint16_t v;
    std::memcpy(&v, P(off), 2);
    return v;
  }
  std::uint32_t Get32(std::uint32_t off) const {
    std::uint32_t v;
    std::memcpy(&v, P(off), 4);
    return v;
  }
  void Set16(std::uint32_t off, unsigned v) {
    auto w = static_cast<std::uint16_t>(v);
    std::memcpy(P(off), &w, 2);
  }
  void Set32(std::uint32_t off, std::uint32_t v) { std::memcpy(P(off), &v, 4); }

  unsigned NumStats(std::uint32_t c) const { return Get16(c); }
  void SetNumStats(std::uint32_t c, unsigned v) { Set16(c, v); }
  unsigned SummFreq(std::uint32_t c) const { return Get16(c + 2); }
  void SetSummFreq(std::uint32_t c, unsigned v) { Set16(c + 2, v); }
  std::uint32_t Stats(std::uint32_t c) const { return Get32(c + 4); }
  void SetStats(std::uint32_t c, std::uint32_t v) { Set32(c + 4, v); }
  std::uint32_t Suffix(std::uint32_t c) const { return Get32(c + 8); }
  void SetSuffix(std::uint32_t c, std::uint32_t v) { Set32(c + 8, v); }
  // Overlays SummFreq and Stats, so those two have no meaning while NumStats is 1.
  static std::uint32_t OneState(std::uint32_t c) { return c + 2; }

  unsigned Sym(std::uint32_t s) const { return *P(s); }
  void SetSym(std::uint32_t s, unsigned v) { *P(s) = static_cast<std::uint8_t>(v); }
  unsigned Freq(std::uint32_t s) const { return *P(s + 1); }
  void SetFreq(std::uint32_t s, unsigned v) { *P(s + 1) = static_cast<std::uint8_t>(v); }
  std::uint32_t Succ(std::uint32_t s) const { return Get32(s + 2); }
  void SetSucc(std::uint32_t s, std::uint32_t v) { Set32(s + 2, v); }
  // States are moved whole, so a state offset kept across a swap afterwards names another symbol.
  void SwapStates(std::uint32_t a, std::uint32_t b) {
    std::uint8_t t[6];
    std::memcpy(t, P(a), 6);
    std::memcpy(P(a), P(b), 6);
    std::memcpy(P(b), t, 6);
  }
  void CopyState(std::uint32_t to, std::uint32_t from) { std::memmove(P(to), P(from), 6); }

  static std::uint32_t U2B(unsigned nu) { return nu * kUnitSize; }
  static unsigned I2U(unsigned i) { return T().Indx2Units[i]; }
  static unsigned U2I(unsigned nu) { return T().Units2Indx[nu - 1]; }

  // Sub-allocator.
  void InsertNode(std::uint32_t node, unsigned indx) {
    // The link to the next free block sits in the first four bytes of the block, overwriting what
    // was there; needed data must be copied out first.
    Set32(node, freeList_[indx]);
    freeList_[indx] = node;
  }
  std::uint32_t RemoveNode(unsigned indx) {
    // The list must not be empty; callers test freeList_ first.
    std::uint32_t node = freeList_[indx];
    freeList_[indx] = Get32(node);
    return node;
  }
  // Keeps the front of a block and frees the tail. Cutting 8 units down to 3 leaves 5, which is no
  // class size, so it becomes one block of 4 and one of 1. The second piece has at most 3 units,
  // and for those the class is the unit count minus one.
  void SplitBlock(std::uint32_t ptr, unsigned oldIndx, unsigned newIndx) {
    unsigned nu = I2U(oldIndx) - I2U(newIndx);
    ptr += U2B(I2U(newIndx));
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      unsigned k = I2U(--i);
      InsertNode(ptr + U2B(k), nu - k - 1);
    }
    InsertNode(ptr, i);
  }
  void GlueFreeBlocks();
  std::uint32_t AllocUnitsRare(unsigned indx);
  // State arrays are taken from the low end of the free gap and contexts from the high end, so
  // both fill it towards each other. A result of 0 means no memory, and the caller must restart
  // the model.
  std::uint32_t AllocUnits(unsigned indx) {
    if (freeList_[indx] != 0) return RemoveNode(indx);
    std::uint32_t numBytes = U2B(I2U(indx));
    if (hiUnit_ - loUnit_ >= numBytes) {
      std::uint32_t r = loUnit_;
      loUnit_ += numBytes;
      return r;
    }
    return AllocUnitsRare(indx);
  }
  std::uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    if (freeList_[0] != 0) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  // Moves the states into a free block of the smaller class if there is one, else cuts the block
  // in place. Callers must use the returned offset, as the old block may be free by then.
  std::uint32_t ShrinkUnits(std::uint32_t oldPtr, unsigned oldNU, unsigned newNU) {
    unsigned i0 = U2I(oldNU);
    unsigned i1 = U2I(newNU);
    if (i0 == i1) return oldPtr;
    if (freeList_[i1] != 0) {
      std::uint32_t ptr = RemoveNode(i1);
      std::memmove(P(ptr), P(oldPtr), U2B(newNU));
      InsertNode(oldPtr, i0);
      return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
  }

  // Model.
  void RestartModel();
  std::uint32_t CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  // A successor beyond text_ is a real context, and at full order (orderFall_ is 0) moving there
  // is all that is needed. A smaller one is only a position in the text or none.
  void NextContext() {
    std::uint32_t c = Succ(foundState_);
    if (orderFall_ == 0 && c > text_)
      minContext_ = maxContext_ = c;
    else
      UpdateModel();
  }
  // Used for states other than the first, so s - 6 exists. Swapping with a less frequent neighbour
  // keeps common symbols near the front.
  void Update1() {
    std::uint32_t s = foundState_;
    SetFreq(s, Freq(s) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(s) > Freq(s - 6)) {
      SwapStates(s, s - 6);
      foundState_ = s -= 6;
      if (Freq(s) > kMaxFreq) Rescale();
    }
    NextContext();
  }
  // Handles a hit on the first state. It counts as a success only if that state held over half the
  // total: frequency 10 of 18 does, 9 of 18 does not.
  void Update1_0() {
    prevSuccess_ = (2 * Freq(foundState_) > SummFreq(minContext_)) ? 1 : 0;
    runLength_ += prevSuccess_;
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    SetFreq(foundState_, Freq(foundState_) + 4);
    if (Freq(foundState_) > kMaxFreq) Rescale();
    NextContext();
  }
  // Ends a symbol found after an escape. The order has dropped, so UpdateModel must run to add the
  // symbol to the longer contexts.
  void Update2() {
    SetFreq(foundState_, Freq(foundState_) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(foundState_) > kMaxFreq) Rescale();
    runLength_ = initRL_;
    UpdateModel();
  }
  // The frequency stops at 128 because it picks one of the 128 rows of binSumm_.
  void UpdateBin() {
    unsigned f = Freq(foundState_);
    SetFreq(foundState_, f + (f < 128 ? 1 : 0));
    prevSuccess_ = 1;
    ++runLength_;
    NextContext();
  }
  // Picks the adaptive probability for a one-symbol context. It must run before foundState_
  // changes, as that still names the previous symbol. The column adds separate bits: prevSuccess_
  // 1, suffix size 2 and 4, previous symbol 8, own symbol 16, and 32 taken from the sign of
  // runLength_, so it stays below 64.
  std::uint16_t& BinSumm() {
    const std::uint32_t s = OneState(minContext_);
    const unsigned f = Freq(s);
    if (f == 0 || f > 128) throw CodingFailure{};
    hiBitsFlag_ = T().HB2Flag[Sym(foundState_)];
    return binSumm_[f - 1][prevSuccess_ + T().NS2BSIndx[NumStats(Suffix(minContext_)) - 1] +
                           hiBitsFlag_ + 2 * T().HB2Flag[Sym(s)] +
                           ((static_cast<std::uint32_t>(runLength_ >> 26)) & 0x20)];
  }
  // Picks the estimator by the number of symbols still possible and by yes/no facts worth 1, 2, 4
  // and 8. A context with all 256 symbols needs no estimate and uses a fixed escape frequency of
  // 1.
  See* MakeEscFreq(unsigned numMasked, std::uint32_t& escFreq) {
    const unsigned ns = NumStats(minContext_);
    if (ns == 256) {
      escFreq = 1;
      return &dummySee_;
    }
    const unsigned nonMasked = ns - numMasked;
    See* see = see_[T().NS2Indx[nonMasked - 1]] + (nonMasked < NumStats(Suffix(minContext_)) - ns) +
               2 * (SummFreq(minContext_) < 11 * ns) + 4 * (numMasked > nonMasked) + hiBitsFlag_;
    escFreq = see->Mean();
    return see;
  }
  // Model steps shared by the encoder and the decoder.
  void BinaryHit(std::uint16_t& prob, std::uint32_t s) {
    // Moves the probability about 1/128 of the way to certainty: 8192 becomes 8192 + 128 - 64 =
    // 8256.
    prob = static_cast<std::uint16_t>(prob + kInterval - Mean(prob));
    foundState_ = s;
    UpdateBin();
  }
  void BinaryMiss(std::uint16_t& prob, std::uint32_t s) {
    // From 8192 the probability falls by 64 to 8128, and 8128 >> 10 = 7 selects the escape value
    // 4.
    prob = static_cast<std::uint16_t>(prob - Mean(prob));
    initEsc_ = kExpEscape[prob >> 10];
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    charMask_[Sym(s)] = 0;
    prevSuccess_ = 0;
  }
  // Every symbol of the context escaped from is masked; last is its last state.
  void MaskContext(std::uint32_t last) {
    // Must be read while foundState_ still names the previous symbol; MakeEscFreq uses it for the
    // contexts that follow.
    hiBitsFlag_ = T().HB2Flag[Sym(foundState_)];
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    for (unsigned i = NumStats(minContext_); i != 0; --i, last -= 6) charMask_[Sym(last)] = 0;
  }
  // Moves to the next shorter context with more symbols than were masked; false when there is
  // none left (the end of data).
  bool EscapeToSuffix() {
    // A shorter context holds the symbols of the longer one, so an equal count means nothing new
    // to choose from and it is skipped. The encoder and decoder both skip it without coding
    // anything.
    const unsigned numMasked = NumStats(minContext_);
    do {
      ++orderFall_;
      if (Suffix(minContext_) == 0) return false;
      minContext_ = Suffix(minContext_);
    } while (NumStats(minContext_) == numMasked);
    return true;
  }
  // A rounded 1/128 of the probability. The rounding keeps adapted values between 95 and 16352, so
  // neither the symbol nor the escape ever gets a zero share.
  static unsigned Mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

  // Owns the block; the offsets below are valid only within it.
  std::unique_ptr<std::uint8_t[], HeapFree> base_;
  std::uint32_t size_;
  std::uint32_t align_ = 0;
  int maxOrder_;
  // Raw text grows up from the start and units lie above it: text_ < unitsStart_ <= loUnit_ <=
  // hiUnit_. The gap between the last two is not yet used.
  std::uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
  // Failed searches left before free blocks are merged again; 0 asks for a merge at the next one.
  unsigned glueCount_ = 0;
  std::uint32_t freeList_[kNumIndexes] = {};
  // minContext_ is where the symbol was found, maxContext_ the longest context tried; between
  // symbols they are equal.
  std::uint32_t minContext_ = 0, maxContext_ = 0, foundState_ = 0;
  // orderFall_ tells how many orders the current context is short of the maximum.
  int orderFall_ = 0, prevSuccess_ = 0;
  unsigned initEsc_ = 0, hiBitsFlag_ = 0;
  std::int32_t runLength_ = 0, initRL_ = 0;
  std::uint16_t binSumm_[128][64] = {};
  See see_[25][16] = {};
  See dummySee_{0, kPeriodBits, 64};
  // 0xFF for symbols still possible, 0 for those ruled out by an escape, so that Freq & mask
  // yields the frequency or 0.
  std::uint8_t charMask_[256] = {};
};

// Drops everything learned and builds the shortest context with all 256 byte values. Old offsets
// become meaningless, so callers return at once after it.
void Model::RestartModel() {
  restartsWhenFull.fetch_add(1, std::memory_order_relaxed);
  std::memset(freeList_, 0, sizeof(freeList_));
  text_ = kUnitSize + align_;
  hiUnit_ = text_ + size_;
  // About 7/8 of the memory goes to units and the rest to text. For 2 MB that is 21845 * 7 * 12 =
  // 1834980 bytes of units and 262172 of text.
  loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glueCount_ = 0;

  orderFall_ = maxOrder_;
  runLength_ = initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  prevSuccess_ = 0;

  minContext_ = maxContext_ = (hiUnit_ -= kUnitSize);
  SetSuffix(minContext_, 0);
  SetNumStats(minContext_, 256);
  // Each symbol starts with frequency 1, and the extra 1 is the escape share.
  SetSummFreq(minContext_, 256 + 1);
  // Leaves foundState_ on a valid state (symbol 0), because the first symbol already asks for the
  // previous one.
  foundState_ = loUnit_;
  SetStats(minContext_, loUnit_);
  loUnit_ += U2B(256 / 2);
  for (unsigned i = 0; i < 256; ++i) {
    std::uint32_t s = foundState_ + 6 * i;
    SetSym(s, i);
    SetFreq(s, 1);
    SetSucc(s, 0);
  }
  // Rows with higher frequency start nearer to certainty, and the eight start values repeat over
  // the 64 columns. Row 0, column 0 gets 16384 - 15581 / 2 = 8594.
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k)
      for (unsigned m = 0; m < 64; m += 8)
        binSumm_[i][k + m] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  // The starting means run from 10 in row 0 to 130 in row 24.
  for (unsigned i = 0; i < 25; ++i)
    for (auto& s : see_[i]) {
      s.Shift = kPeriodBits - 4;
      s.Summ = static_cast<std::uint16_t>((5 * i + 10) << s.Shift);
      s.Count = 4;
    }
}

// Joins neighbouring free blocks into larger ones: it empties the free lists into one linked list,
// merges, then hands the pieces back by size class.
void Model::GlueFreeBlocks() {
  // Unit 0 of the block is the head of a circular list of every free block.
  constexpr std::uint32_t head = 0;
  Set32(head + 4, head);
  Set32(head + 8, head);
  auto insertAfterHead = [&](std::uint32_t p) {
    std::uint32_t next = Get32(head + 4);
    Set32(p + 4, next);
    Set32(p + 8, head);
    Set32(next + 8, p);
    Set32(head + 4, p);
  };
  auto unlink = [&](std::uint32_t p) {
    std::uint32_t next = Get32(p + 4), prev = Get32(p + 8);
    Set32(prev + 4, next);
    Set32(next + 8, prev);
  };
  // The free gap between the two allocation fronts must not look like a free block.
  if (loUnit_ != hiUnit_) Set32(loUnit_, 0);
  for (unsigned i = 0; i < kNumIndexes; ++i)
    while (freeList_[i] != 0) {
      // The block has to leave its free list first, since the stamp overwrites the link.
      std::uint32_t p = RemoveNode(i);
      insertAfterHead(p);
      // Units in use cannot start with 0xFFFF: a context begins with NumStats, at most 256, and a
      // state array has a frequency below 0xFF as its second byte.
      Set16(p, 0xFFFF);
      Set16(p + 2, I2U(i));
    }
  for (std::uint32_t p = Get32(head + 4); p != head; p = Get32(p + 4)) {
    for (;;) {
      std::uint32_t p1 = p + U2B(Get16(p + 2));
      // The joined size must still fit the 16-bit NU field.
      if (Get16(p1) != 0xFFFF || Get16(p + 2) + Get16(p1 + 2) >= 0x10000) break;
      unlink(p1);
      Set16(p + 2, Get16(p + 2) + Get16(p1 + 2));
    }
  }
  for (std::uint32_t p; (p = Get32(head + 4)) != head;) {
    unlink(p);
    unsigned sz = Get16(p + 2);
    Set16(p, 0);
    // Cuts a merged block into class sizes. 133 units give one block of 128, then the remaining 5
    // become 4 and 1.
    for (; sz > 128; sz -= 128, p += U2B(128)) InsertNode(p, kNumIndexes - 1);
    unsigned i = U2I(sz);
    if (I2U(i) != sz) {
      unsigned k = sz - I2U(--i);
      InsertNode(p + U2B(sz - k), k - 1);
    }
    InsertNode(p, i);
  }
}

// The slow path: merge if due, then split a block of a larger class, then take space from the text
// area.
std::uint32_t Model::AllocUnitsRare(unsigned indx) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    GlueFreeBlocks();
    if (freeList_[indx] != 0) return RemoveNode(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      std::uint32_t numBytes = U2B(I2U(indx));
      --glueCount_;
      // Lowers unitsStart_ into the unused text area, leaving at least a byte for text. If that is
      // too small, 0 tells the caller that memory is full.
      return (unitsStart_ - text_ > numBytes) ? (unitsStart_ -= numBytes) : 0;
    }
  } while (freeList_[i] == 0);
  std::uint32_t r = RemoveNode(i);
  SplitBlock(r, i, indx);
  return r;
}

// Turns a text position into real contexts. It walks the suffixes as long as their states for the
// found symbol point to the same position, then builds one context for each state collected. With
// skip set, foundState_ is left for the caller to link.
std::uint32_t Model::CreateSuccessors(bool skip) {
  std::uint32_t c = minContext_;
  const std::uint32_t upBranch = Succ(foundState_);
  const unsigned fSym = Sym(foundState_);
  std::uint32_t ps[kMaxOrder];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = foundState_;
  while (Suffix(c) != 0) {
    c = Suffix(c);
    std::uint32_t s;
    if (NumStats(c) != 1) {
      // Has no end test: it relies on the shorter context containing the symbol.
      for (s = Stats(c); Sym(s) != fSym; s += 6) {
      }
    } else {
      s = OneState(c);
    }
    std::uint32_t successor = Succ(s);
    // A different successor is a context that already exists; the new ones are chained onto it.
    if (successor != upBranch) {
      c = successor;
      if (numPs == 0) return c;
      break;
    }
    if (numPs == kMaxOrder) throw CodingFailure{};
    ps[numPs++] = s;
  }

  // The byte at the text position is the symbol that followed last time, so it becomes the only
  // symbol of the new contexts, with the next position as its successor.
  const unsigned upSym = *P(upBranch);
  const std::uint32_t upSucc = upBranch + 1;
  unsigned upFreq;
  if (NumStats(c) == 1) {
    upFreq = Freq(OneState(c));
  } else {
    std::uint32_t s;
    for (s = Stats(c); Sym(s) != upSym; s += 6) {
    }
    const unsigned cf = Freq(s) - 1;
    const unsigned s0 = SummFreq(c) - NumStats(c) - cf;
    // Estimates the start frequency from the share in the shorter context. With SummFreq 20, 3
    // symbols and frequency 5, cf is 4 and s0 is 13; as 8 <= 13 and 20 > 13 the result is 2.
    // std::max keeps the divisor above zero.
    upFreq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u)
                                 : (2 * cf + 3 * s0 - 1) / (2 * std::max(s0, 1u)));
  }

  // Works from the shortest new context to the longest, so that each one's suffix already exists.
  // Running out of memory leaves a partial chain, which the caller's restart discards.
  do {
    std::uint32_t c1 = AllocContext();
    if (c1 == 0) return 0;
    SetNumStats(c1, 1);
    const std::uint32_t one = OneState(c1);
    SetSym(one, upSym);
    SetFreq(one, upFreq);
    SetSucc(one, upSucc);
    SetSuffix(c1, c);
    SetSucc(ps[--numPs], c1);
    c = c1;
  } while (numPs != 0);
  return c;
}

// Learns the symbol just coded: it raises its count in the next shorter context, adds it to the
// longer contexts that lacked it, and moves on to the next context. Whenever memory runs out the
// model restarts instead.
void Model::UpdateModel() {
  std::uint32_t fSuccessor = Succ(foundState_);
  const unsigned fSym = Sym(foundState_);
  const unsigned fFreq = Freq(foundState_);

  // Rarer symbols also count in the shorter context, so that it keeps learning although it was not
  // used. The caps 32 and 115 keep these extra counts clear of the rescale limit.
  if (fFreq < kMaxFreq / 4 && Suffix(minContext_) != 0) {
    const std::uint32_t c = Suffix(minContext_);
    if (NumStats(c) == 1) {
      const std::uint32_t s = OneState(c);
      if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
    } else {
      std::uint32_t s = Stats(c);
      if (Sym(s) != fSym) {
        do {
          s += 6;
        } while (Sym(s) != fSym);
        if (Freq(s) >= Freq(s - 6)) {
          SwapStates(s, s - 6);
          s -= 6;
        }
      }
      if (Freq(s) < kMaxFreq - 9) {
        SetFreq(s, Freq(s) + 2);
        SetSummFreq(c, SummFreq(c) + 2);
      }
    }
  }

  // At full order there is nothing to add to longer contexts; only the missing successor has to be
  // made.
  if (orderFall_ == 0) {
    minContext_ = maxContext_ = CreateSuccessors(true);
    if (minContext_ == 0) {
      RestartModel();
      return;
    }
    SetSucc(foundState_, minContext_);
    return;
  }

  *P(text_++) = static_cast<std::uint8_t>(fSym);
  // Points just behind the symbol stored; new states use it as successor until a real context is
  // needed.
  std::uint32_t successor = text_;
  if (text_ >= unitsStart_) {
    RestartModel();
    return;
  }

  if (fSuccessor != 0) {
    if (fSuccessor <= text_) {
      // Still a position in the text: the context it stands for is made now.
      std::uint32_t cs = CreateSuccessors(false);
      if (cs == 0) {
        RestartModel();
        return;
      }
      fSuccessor = cs;
    }
    // Back at full order, new states can point to the real context. The byte just stored is then
    // not referred to and is given back.
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      text_ -= (maxContext_ != minContext_) ? 1 : 0;
    }
  } else {
    // The symbol has no successor yet, so it gets the text position, and the same context is used
    // for the next symbol.
    SetSucc(foundState_, successor);
    fSuccessor = minContext_;
  }

  const unsigned ns = NumStats(minContext_);
  // The weight of the other symbols where this one was found. It is used only in the loop below,
  // which runs only after an escape, when that context has at least two symbols.
  const unsigned s0 = SummFreq(minContext_) - ns - (fFreq - 1);

  for (std::uint32_t c = maxContext_; c != minContext_; c = Suffix(c)) {
    const unsigned ns1 = NumStats(c);
    if (ns1 != 1) {
      // Two states fill a unit, so an even count may mean a full block. With 8 symbols the block
      // of 4 units is exchanged for one of 6; with 10 the block of 6 still has room.
      if ((ns1 & 1) == 0) {
        const unsigned oldNU = ns1 >> 1;
        const unsigned i = U2I(oldNU);
        if (i != U2I(oldNU + 1)) {
          std::uint32_t ptr = AllocUnits(i + 1);
          if (ptr == 0) {
            RestartModel();
            return;
          }
          const std::uint32_t oldPtr = Stats(c);
          std::memmove(P(ptr), P(oldPtr), U2B(oldNU));
          // Freed only after the copy, because the free-list link overwrites the first state.
          InsertNode(oldPtr, i);
          SetStats(c, ptr);
        }
      }
      const unsigned sf = SummFreq(c);
      // Raises the total, and so the escape share, of contexts that have few symbols compared with
      // the one where the symbol was found.
      SetSummFreq(c, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
    } else {
      const std::uint32_t s = AllocUnits(0);
      if (s == 0) {
        RestartModel();
        return;
      }
      // The in-place state must be copied before SetStats, which overwrites its successor.
      CopyState(s, OneState(c));
      SetStats(c, s);
      unsigned f = Freq(s);
      SetFreq(s, f < kMaxFreq / 4 - 1 ? f << 1 : kMaxFreq - 4);
      SetSummFreq(c, Freq(s) + initEsc_ + (ns > 3));
    }
    // Gives the new symbol a start frequency that follows its share in the shorter context. With
    // fFreq 2, SummFreq 14 and s0 20, cf is 80 and sf is 34: 80 < 204, so the frequency is 1 + 1 +
    // 0 = 2 and the total rises by 3.
    std::uint32_t cf = 2 * fFreq * (SummFreq(c) + 6);
    const std::uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    // The new state goes behind the last one, so ns1 must still be the old count here.
    const std::uint32_t s = Stats(c) + 6 * ns1;
    SetSucc(s, successor);
    SetSym(s, fSym);
    SetFreq(s, cf);
    SetNumStats(c, ns1 + 1);
  }
  maxContext_ = minContext_ = fSuccessor;
}

// Halves the frequencies of minContext_ once one has passed kMaxFreq, so that recent symbols weigh
// more. It sorts the states again, drops those that fall to zero and leaves foundState_ on the
// same symbol.
void Model::Rescale() {
  const std::uint32_t stats = Stats(minContext_);
  std::uint32_t s = foundState_;
  // The found state moves to the front.
  if (s != stats) {
    std::uint8_t tmp[6];
    std::memcpy(tmp, P(s), 6);
    for (; s != stats; s -= 6) CopyState(s, s - 6);
    std::memcpy(P(s), tmp, 6);
  }
  // Taking each old frequency off the total leaves the escape share in escFreq.
  unsigned escFreq = SummFreq(minContext_) - Freq(s);
  SetFreq(s, Freq(s) + 4);
  // Below full order halving rounds up, so no state falls to zero there. Symbols are thus removed
  // only from full-order contexts, and the searches in shorter ones still find theirs.
  const unsigned adder = orderFall_ != 0 ? 1 : 0;
  SetFreq(s, (Freq(s) + adder) >> 1);
  unsigned sumFreq = Freq(s);

  unsigned i = NumStats(minContext_) - 1;
  do {
    s += 6;
    escFreq -= Freq(s);
    SetFreq(s, (Freq(s) + adder) >> 1);
    sumFreq += Freq(s);
    // An insertion step that keeps the frequencies in falling order; tmp[1] is the frequency of
    // the state being moved.
    if (Freq(s) > Freq(s - 6)) {
      std::uint32_t s1 = s;
      std::uint8_t tmp[6];
      std::memcpy(tmp, P(s1), 6);
      do {
        CopyState(s1, s1 - 6);
        s1 -= 6;
      } while (s1 != stats && tmp[1] > Freq(s1 - 6));
      std::memcpy(P(s1), tmp, 6);
    }
  } while (--i);

  // After sorting, zero frequencies are all at the end. Each dropped symbol adds 1 to the escape
  // share.
  if (Freq(s) == 0) {
    const unsigned numStats = NumStats(minContext_);
    do {
      ++i;
      s -= 6;
    } while (Freq(s) == 0);
    escFreq += i;
    SetNumStats(minContext_, numStats - i);
    // With one symbol left, the state returns into the context itself. It is saved first, as
    // freeing the array overwrites its start.
    if (NumStats(minContext_) == 1) {
      std::uint8_t tmp[6];
      std::memcpy(tmp, P(stats), 6);
      do {
        tmp[1] = static_cast<std::uint8_t>(tmp[1] - (tmp[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, U2I((numStats + 1) >> 1));
      foundState_ = OneState(minContext_);
      std::memcpy(P(foundState_), tmp, 6);
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (NumStats(minContext_) + 1) >> 1;
    if (n0 != n1) SetStats(minContext_, ShrinkUnits(stats, n0, n1));
  }
  // The escape share is halved too, rounding up: 7 becomes 4.
  SetSummFreq(minContext_, sumFreq + escFreq - (escFreq >> 1));
  // ShrinkUnits may have moved the array, so the offset is read again; the found state is its
  // first.
  foundState_ = Stats(minContext_);
}

// Codes one byte, or the end of data if symbol is -1. As no state matches -1, that call escapes
// through all the contexts. Calls must follow the input order, since each changes the model.
void Model::EncodeSymbol(RangeEncoder& rc, int symbol) {
  if (NumStats(minContext_) != 1) {
    std::uint32_t s = Stats(minContext_);
    const unsigned summ = SummFreq(minContext_);
    if (static_cast<int>(Sym(s)) == symbol) {
      rc.Encode(0, Freq(s), summ);
      foundState_ = s;
      Update1_0();
      return;
    }
    // Must be cleared before the escape or a later hit, as BinSumm reads it for the next symbol.
    prevSuccess_ = 0;
    std::uint32_t sum = Freq(s);
    unsigned i = NumStats(minContext_) - 1;
    do {
      s += 6;
      if (static_cast<int>(Sym(s)) == symbol) {
        rc.Encode(sum, Freq(s), summ);
        foundState_ = s;
        Update1();
        return;
      }
      sum += Freq(s);
    } while (--i);
    MaskContext(s);
    // The escape needs a share of its own, so the frequencies must add up to less than the total.
    if (sum >= summ) throw CodingFailure{};
    rc.Encode(sum, summ - sum, summ);
  } else {
    std::uint16_t& prob = BinSumm();
    const std::uint32_t s = OneState(minContext_);
    if (static_cast<int>(Sym(s)) == symbol) {
      rc.EncodeShift(0, prob, kTotBits);
      BinaryHit(prob, s);
      return;
    }
    rc.EncodeShift(prob, kBinScale - prob, kTotBits);
    BinaryMiss(prob, s);
  }
  for (;;) {
    const unsigned numMasked = NumStats(minContext_);
    if (!EscapeToSuffix()) {
      // Only the end of data may escape past the shortest context.
      if (symbol >= 0) throw CodingFailure{};
      return;
    }

    std::uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    std::uint32_t s = Stats(minContext_);
    std::uint32_t sum = 0;
    unsigned i = NumStats(minContext_);
    do {
      const unsigned cur = Sym(s);
      if (static_cast<int>(cur) == symbol) {
        const std::uint32_t low = sum;
        const std::uint32_t s1 = s;
        // Goes on past the match, because the decoder scales by the sum of all frequencies not
        // masked.
        do {
          sum += Freq(s) & charMask_[Sym(s)];
          s += 6;
        } while (--i);
        rc.Encode(low, Freq(s1), sum + escFreq);
        see->Update();
        foundState_ = s1;
        Update2();
        return;
      }
      sum += Freq(s) & charMask_[cur];
      // Marks the symbol as ruled out for the next shorter context, where it would only waste code
      // space.
      charMask_[cur] = 0;
      s += 6;
    } while (--i);
    rc.Encode(sum, escFreq, sum + escFreq);
    // Puts the coded total back into the sum that Mean reduced, so each escape makes the next one
    // look more likely.
    see->Summ = static_cast<std::uint16_t>(see->Summ + sum + escFreq);
  }
}

// Mirrors EncodeSymbol step by step; a model change made in one and not in the other would put the
// two out of step. Returns the byte, or -1 for the end of data.
int Model::DecodeSymbol(RangeDecoder& rc) {
  if (NumStats(minContext_) != 1) {
    std::uint32_t s = Stats(minContext_);
    const unsigned summ = SummFreq(minContext_);
    const std::uint32_t count = rc.Threshold(summ);
    std::uint32_t hiCnt = Freq(s);
    if (count < hiCnt) {
      rc.Decode(0, Freq(s));
      foundState_ = s;
      // Read before the update, which may swap, move or free the states.
      const int symbol = static_cast<int>(Sym(s));
      Update1_0();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = NumStats(minContext_) - 1;
    do {
      s += 6;
      if ((hiCnt += Freq(s)) > count) {
        rc.Decode(hiCnt - Freq(s), Freq(s));
        foundState_ = s;
        const int symbol = static_cast<int>(Sym(s));
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= summ) throw CodingFailure{};
    rc.Decode(hiCnt, summ - hiCnt);
    MaskContext(s);
  } else {
    std::uint16_t& prob = BinSumm();
    const std::uint32_t s = OneState(minContext_);
    if (rc.ThresholdShift(kTotBits) < prob) {
      rc.Decode(0, prob);
      const int symbol = static_cast<int>(Sym(s));
      BinaryHit(prob, s);
      return symbol;
    }
    rc.Decode(prob, kBinScale - prob);
    BinaryMiss(prob, s);
  }
  for (;;) {
    const unsigned numMasked = NumStats(minContext_);
    if (!EscapeToSuffix()) return -1;

    // Collects the offsets of symbols not yet ruled out, so that the hit can be found and the rest
    // masked without a second mask test.
    std::uint32_t ps[256];
    std::uint32_t hiCnt = 0;
    std::uint32_t s = Stats(minContext_);
    const unsigned num = NumStats(minContext_) - numMasked;
    // Checked before num is used, since the unsigned difference would wrap to a huge count.
    if (NumStats(minContext_) < numMasked) throw CodingFailure{};
    unsigned i = 0;
    for (unsigned left = NumStats(minContext_); i != num && left != 0; --left, s += 6) {
      if (charMask_[Sym(s)] != 0) {
        hiCnt += Freq(s);
        ps[i++] = s;
      }
    }
    if (i != num) throw CodingFailure{};
    std::uint32_t freqSum;
    // freqSum first receives only the escape frequency; the symbol frequencies are added on the
    // next line.
    See* see = MakeEscFreq(numMasked, freqSum);
    freqSum += hiCnt;
    const std::uint32_t count = rc.Threshold(freqSum);
    if (count < hiCnt) {
      std::uint32_t* pps = ps;
      // Needs no end test, since count is below the sum of the frequencies collected.
      for (hiCnt = 0; (hiCnt += Freq(*pps)) <= count; ++pps) {
      }
      s = *pps;
      rc.Decode(hiCnt - Freq(s), Freq(s));
      see->Update();
      foundState_ = s;
      const int symbol = static_cast<int>(Sym(s));
      Update2();
      return symbol;
    }
    if (count >= freqSum) throw CodingFailure{};
    rc.Decode(hiCnt, freqSum - hiCnt);
    see->Summ = static_cast<std::uint16_t>(see->Summ + freqSum);
    while (i != 0) charMask_[Sym(ps[--i])] = 0;
  }
}

// Created on first use, so it is ready even for calls made while other globals are still being set
// up.
std::mutex& PPMLock() {
  static std::mutex lock;
  return lock;
}

// Releases the lock on exceptions as well, which the error paths of the buffer functions rely on.
struct PPMGuard {
  PPMGuard() { PPMEnter(); }
  ~PPMGuard() { PPMLeave(); }
  PPMGuard(const PPMGuard&) = delete;
  PPMGuard& operator=(const PPMGuard&) = delete;
};

// Asks for at least one byte, so that null means only a failed allocation. The memory comes from
// calloc, which is what allows the later realloc.
THeapBuffer ZeroedHeap(std::size_t size) {
  THeapBuffer b(static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
  return b;
}

}  // namespace

// Totals over all models of the process.
std::int64_t PPMModelRestarts() {
  return restartsWhenFull.load();
}

// The lock is not recursive: a thread that holds it must not call PPMCompressBuf or
// PPMDecompressBuf, which take it themselves. Each call needs one PPMLeave on the same thread.
void PPMEnter() {
  PPMLock().lock();
}
void PPMLeave() {
  PPMLock().unlock();
}

// Levels outside 1 to 9 are clamped, so 0 acts as 1 and 12 as 9.
TPPMLevelParams PPMLevelParams(int level) {
  static constexpr TPPMLevelParams kTable[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                                {8, 25}, {10, 40}, {13, 100}, {16, 100}};
  return kTable[std::clamp(level, 1, 9) - 1];
}

// Order minus one takes bits 0 to 3, megabytes minus one bits 4 to 11, and the variant follows.
// Order 7 with 22 MB gives 6 + 0x150 + 0x6000 = 0x6156. Order must be 1 to 16 and memory 1 to 256
// or the fields overlap.
std::uint32_t PPMHeader(int order, int memoryMB) {
  return static_cast<std::uint32_t>(order - 1) | (static_cast<std::uint32_t>(memoryMB - 1) << 4) |
         (kVariantG << 12);
}

// outBuf is replaced only on success; on failure it throws with outSize at 0. The result may be a
// little larger than the input: 1000 bytes get room for 1000 + 50 + 50 = 1100, and a run needing
// more fails.
void PPMCompressBuf(const std::uint8_t* inBuf, std::int32_t inSize, THeapBuffer& outBuf, int level,
                    std::int32_t& outSize) {
  outSize = 0;
  if (inSize <= 0) throw rtl::Exception("PPM Compression error");
  const std::size_t capacity =
      static_cast<std::size_t>(inSize) + static_cast<std::size_t>(inSize / 20) + 50;
  const TPPMLevelParams params = PPMLevelParams(level);
  std::size_t written = 0;
  THeapBuffer out;
  {
    PPMGuard guard;
    out = ZeroedHeap(capacity);
    if (!out) throw rtl::Exception("PPM Compression error");
    const std::uint32_t header = PPMHeader(params.Order, params.MemoryMB);
    // Written low byte first, so the format does not depend on the platform's byte order.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(header >> (8 * i));
    try {
      Model model(static_cast<std::uint32_t>(params.MemoryMB) << 20, params.Order);
      RangeEncoder rc(out.get() + 4, capacity - 4);
      for (std::int32_t i = 0; i < inSize; ++i) model.EncodeSymbol(rc, inBuf[i]);
      // The end mark tells the decoder where to stop, as the length is not stored.
      model.EncodeSymbol(rc, -1);
      rc.Flush();
      written = 4 + rc.Written();
    } catch (const CodingFailure&) {
      written = 0;
    }
  }
  if (written == 0) throw rtl::Exception("PPM Compression error");
  // Gives back the unused tail. If realloc fails, the old block is still valid and is kept; if it
  // succeeds, out must let go of the old pointer before taking the new one.
  if (void* cut = std::realloc(out.get(), written)) {
    (void)out.release();
    out.reset(static_cast<std::uint8_t*>(cut));
  }
  outBuf = std::move(out);
  outSize = static_cast<std::int32_t>(written);
}

// outSize is the room for the result on entry and the number of bytes decoded on return. It must
// be at least the real size; a smaller result is accepted.
void PPMDecompressBuf(const std::uint8_t* inBuf, std::int32_t inSize, THeapBuffer& outBuf,
                      std::int32_t& outSize) {
  if (outSize <= 0) throw rtl::Exception("PPM DecpmpressBuf: OutSize must be set");
  const std::int32_t expected = outSize;
  outSize = 0;
  std::int32_t decoded = 0;
  THeapBuffer out;
  {
    PPMGuard guard;
    out = ZeroedHeap(static_cast<std::size_t>(expected));
    if (!out) throw rtl::Exception("PPM Decompression error");
    // Input that is null, too short or of another variant decodes nothing and ends in the error
    // below.
    if (inBuf != nullptr && inSize >= 4) {
      std::uint32_t header = 0;
      for (int i = 0; i < 4; ++i) header |= static_cast<std::uint32_t>(inBuf[i]) << (8 * i);
      // Compares all bits above the two fields, so a header with any higher bit set is refused as
      // well.
      if ((header >> 12) == kVariantG) {
        const int order = static_cast<int>(header & 0xF) + 1;
        const std::uint32_t memoryMB = ((header >> 4) & 0xFF) + 1;
        try {
          // Order and memory must equal the encoder's, because the memory size decides when the
          // model restarts.
          Model model(memoryMB << 20, order);
          RangeDecoder rc(inBuf + 4, static_cast<std::size_t>(inSize) - 4);
          for (;;) {
            const int c = model.DecodeSymbol(rc);
            if (c < 0) break;
            // Reached only when a further byte was decoded after the buffer became full.
            if (decoded == expected) throw CodingFailure{};
            out[decoded++] = static_cast<std::uint8_t>(c);
          }
        } catch (const CodingFailure&) {
          // Throws away a partial result, so a damaged stream yields an error and not the bytes
          // decoded before it.
          decoded = 0;
        }
      }
    }
  }
  if (decoded <= 0) throw rtl::Exception("PPM Decompression error");
  outBuf = std::move(out);
  outSize = decoded;
}

}  // namespace qor

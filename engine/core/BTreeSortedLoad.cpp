// Building a record index from a table in one pass: the entries of all records are gathered,
// sorted in the tree's own order (key, then record id) and written bottom-up, leaf level first,
// every page filled once and linked to its neighbours, with the levels above naming each child
// by its first key. The tree is the one inserting the records one by one would make, apart from
// how full its pages are.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/Cursor.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/TextEntries.h"
#include "platform/locale/Collation.h"

namespace qor {

namespace {

// Large working memory of a load. Fresh memory is first touched at one fault per 4 kB page, and
// in a large load those faults are much of what gathering and sorting the entries costs: a
// large buffer is asked to lie on 2 MB huge pages instead. The system may refuse the advice;
// the pages are then ordinary ones. Freed with std::free.
constexpr size_t HugePage = size_t{2} << 20;
constexpr size_t HugeFrom = HugePage;

void* AllocLarge(size_t bytes) {
  void* p = nullptr;
  if (bytes >= HugeFrom) {
    const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    p = std::aligned_alloc(HugePage, rounded);
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(std::max<size_t>(bytes, 1));
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The allocator of a load's large arrays.
template <class T>
struct TLargeAllocator {
  using value_type = T;
  TLargeAllocator() = default;
  template <class U>
  explicit TLargeAllocator(const TLargeAllocator<U>&) noexcept {}
  // Elements are left uninitialised as the vector grows: every array of a load is written
  // through before it is read, and clearing it first would touch its memory twice.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }
  friend bool operator==(const TLargeAllocator&, const TLargeAllocator&) { return true; }
};

template <class T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

// Sets the key layout to compare whole keys over every part for the load, and back after.
class TWholeKeyScope {
 public:
  explicit TWholeKeyScope(TQorRecordKeyRef& ref) : ref_(ref), count_(ref.CompareFieldCount()) {
    ref_.SetCompareFieldCount(ref_.PartCount());
    ref_.SetPartialCompare(nullptr, false);
  }
  ~TWholeKeyScope() { ref_.SetCompareFieldCount(count_); }
  TWholeKeyScope(const TWholeKeyScope&) = delete;
  TWholeKeyScope& operator=(const TWholeKeyScope&) = delete;

 private:
  TQorRecordKeyRef& ref_;
  int32_t count_;
};

// An entry in the sort: a number whose order agrees with the key's first part (equal numbers
// leave the order to the whole key) and the entry's place among those gathered.
struct TRanked {
  uint64_t Rank;
  uint32_t Entry;
};

enum TRankKind { rkNone, rkExact, rkCoarse };

// Whether values of the type get a rank: exact when equal ranks mean equal values (nulls
// included), coarse when a null may share its rank with the lowest value.
TRankKind RankKind(TQorBaseFieldType type) {
  switch (type) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime:
    case bftSingle:
    case bftDouble:
    case bftCurrency:
      return rkExact;
    case bftSignedInt64:
      return rkCoarse;
    default:
      return rkNone;
  }
}

template <class T>
T ReadStored(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The rank of a key part (its null mark, then its value): nulls first, then the values in
// their order, all reversed for a descending part. False for a value without an order of its
// own (NaN), whose key is then sorted by comparison alone.
bool RankOf(const TQorKeyPart& part, const uint8_t* stored, uint64_t& rank) {
  uint64_t r = 0;
  if (stored[0] != 1) {
    const uint8_t* v = stored + 1;
    int64_t small = 0;
    double real = 0;
    bool isReal = false;
    switch (part.DataType) {
      case bftSignedInt8:
        small = ReadStored<int8_t>(v);
        break;
      case bftSignedInt16:
        small = ReadStored<int16_t>(v);
        break;
      case bftSignedInt32:
      case bftDate:
      case bftTime:
        small = ReadStored<int32_t>(v);
        break;
      case bftUnsignedInt8:
        small = ReadStored<uint8_t>(v);
        break;
      case bftUnsignedInt16:
        small = ReadStored<uint16_t>(v);
        break;
      case bftUnsignedInt32:
        small = ReadStored<uint32_t>(v);
        break;
      case bftSignedInt64:
        r = static_cast<uint64_t>(ReadStored<int64_t>(v)) ^ (uint64_t{1} << 63);
        break;
      case bftSingle:
        real = ReadStored<float>(v), isReal = true;
        break;
      case bftDouble:
      case bftCurrency:
        real = ReadStored<double>(v), isReal = true;
        break;
      default:
        return false;
    }
    if (isReal) {
      if (std::isnan(real)) return false;
      if (real == 0) real = 0;  // -0 equals 0
      const uint64_t bits = std::bit_cast<uint64_t>(real);
      r = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    } else if (part.DataType != bftSignedInt64) {
      r = static_cast<uint64_t>(small + (int64_t{1} << 31)) + 1;
    }
  }
  rank = part.Descending ? ~r : r;
  return true;
}

// An entry in the sort by text: the first bytes of the sort key of its first key part (as
// big-endian words, so that the words compare as the bytes do) and the key's whole length
// (Unknown while only its start was made), with the entry's place; for an entry among others
// whose words are the same, where the rest of its key is kept while that run is sorted (NoTail
// when it was not kept). Forty bytes hold the primary weights of the first nineteen characters:
// texts such as names of firms, which often share their first words, are mostly told apart by
// them, and the rests of the keys are made for few runs of ties.
struct TTextRanked {
  static constexpr size_t Bytes = 40;
  static constexpr uint32_t NoTail = UINT32_MAX;
  static constexpr uint32_t Unknown = UINT32_MAX;
  uint64_t Words[Bytes / 8];
  uint32_t Entry;
  uint32_t Length;
  uint32_t Tail;
  // Whether the whole key is known: it ended within the words or its rest was kept.
  bool Whole() const { return Length <= Bytes || Tail != NoTail; }
};

// Puts the first bytes of a key (zeros past its end) into the words of an entry, complemented for
// a descending part.
// The words of all the bytes they hold.
void LoadWholeWords(const char (&bytes)[TTextRanked::Bytes], bool descending, TTextRanked& r) {
  for (size_t w = 0; w < TTextRanked::Bytes / 8; ++w) {
    uint64_t v;
    std::memcpy(&v, bytes + w * 8, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    r.Words[w] = descending ? ~v : v;
  }
}

void LoadWords(const void* key, size_t size, bool descending, TTextRanked& r) {
  char bytes[TTextRanked::Bytes] = {};
  std::memcpy(bytes, key, std::min(size, TTextRanked::Bytes));
  LoadWholeWords(bytes, descending, r);
}

// Whether the words of x come before those of y.
bool WordsBefore(const TTextRanked& x, const TTextRanked& y) {
  for (size_t w = 0; w < TTextRanked::Bytes / 8; ++w)
    if (x.Words[w] != y.Words[w]) return x.Words[w] < y.Words[w];
  return false;
}

// Sorts n entries by their words, a byte at a time from the first: a run is split by the first
// byte at which its entries differ (bytes they all share take no pass) into the parts of each
// value of that byte, each part then split from the byte after; small parts are sorted by
// comparison. Entries are swapped in place into the part of their byte's value, each one moved
// once a split. The order of entries whose words are the same is left open, as a comparison
// sort would leave it.
void SortByWords(TTextRanked* a, size_t n) {
  constexpr size_t Small = 48;
  constexpr size_t Words = TTextRanked::Bytes / 8;
  struct TPart {
    size_t From, Count, Byte;
  };
  std::vector<TPart> parts;
  parts.push_back({0, n, 0});
  std::array<size_t, 256> counts{}, next{}, ends{};
  while (!parts.empty()) {
    const TPart p = parts.back();
    parts.pop_back();
    TTextRanked* const r = a + p.From;
    if (p.Count <= Small) {
      std::sort(r, r + p.Count, WordsBefore);
      continue;
    }
    // The first byte at which the part's entries differ; those before p.Byte are the same in all.
    size_t at = Words * 8;
    for (size_t w = p.Byte / 8; w < Words; ++w) {
      const uint64_t first = r[0].Words[w];
      uint64_t differ = 0;
      for (size_t i = 1; i < p.Count; ++i) differ |= r[i].Words[w] ^ first;
      if (differ != 0) {
        at = w * 8 + static_cast<size_t>(std::countl_zero(differ)) / 8;
        break;
      }
    }
    if (at == Words * 8) continue;  // the same words throughout
    const size_t word = at / 8, shift = 56 - 8 * (at % 8);
    auto value = [&](const TTextRanked& e) { return (e.Words[word] >> shift) & 0xFF; };
    counts.fill(0);
    for (size_t i = 0; i < p.Count; ++i) ++counts[value(r[i])];
    size_t place = 0;
    for (size_t v = 0; v < 256; ++v) {
      next[v] = place;
      place += counts[v];
      ends[v] = place;
    }
    // Each part is filled in turn: an entry found there that belongs elsewhere is swapped into
    // the next free place of its own part, and the one it displaces goes on the same way, until
    // one belonging here comes back.
    for (size_t v = 0; v < 256; ++v) {
      while (next[v] < ends[v]) {
        TTextRanked e = r[next[v]];
        for (size_t own = value(e); own != v; own = value(e)) std::swap(e, r[next[own]++]);
        r[next[v]++] = e;
      }
    }
    for (size_t v = 0; v < 256; ++v)
      if (counts[v] > 1) parts.push_back({p.From + ends[v] - counts[v], counts[v], at + 1});
  }
}

// The most bytes kept at once for the rests of the keys of one run of entries whose first words
// are the same; past it the run's other entries are compared whole.
constexpr size_t TextTailBudget = size_t{16} << 20;

// The whole keys of the entries of one run whose first words are the same, one after the other,
// each written in place: room is asked for before a key is made, and memory is grown (never
// cleared) up to the budget.
class TTailBuffer {
 public:
  void Clear() { size_ = 0; }
  // Room for `bytes` more; false past the budget.
  bool Reserve(size_t bytes) {
    if (bytes > TextTailBudget - size_) return false;
    if (bytes <= capacity_ - size_) return true;
    const size_t capacity =
        std::min(TextTailBudget, std::max({size_ + bytes, 2 * capacity_, size_t{64} << 10}));
    std::unique_ptr<char, TFree> more(static_cast<char*>(AllocLarge(capacity)));
    if (size_ != 0) std::memcpy(more.get(), data_.get(), size_);
    data_ = std::move(more);
    capacity_ = capacity;
    return true;
  }
  char* End() { return data_.get() + size_; }
  size_t Room() const { return capacity_ - size_; }
  void Commit(size_t bytes) { size_ += bytes; }
  const char* Data() const { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  struct TFree {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, TFree> data_;
  size_t size_ = 0, capacity_ = 0;
};

// Sort keys of the first key part's texts, for a part of Windows-1252 text compared by the
// locale layer's own collation (the one whose keys it can make): per entry its null mark, the
// key of the stored prefix as the short keys compare it and, for a shortened part, the key of
// the whole value from the full key, which the comparison reads after a tie of the prefixes.
// Whole keys compare bytewise, the shorter first where one begins the other, and give the
// comparison's order of the part (reversed for a descending part).
class TTextKeys {
 public:
  TTextKeys(const TQorRecordKeyRef& ref, size_t fullOffset)
      : part_(ref.Parts.front()),
        flags_(part_.CaseInsensitive ? locale::cfIgnoreCase : 0),
        prefix_(part_.ShortSize - part_.AddedSize - 1),
        fullOffset_(fullOffset) {}

  // Whether the part is one whose keys can be made.
  bool Usable() const {
    return (part_.DataType == bftVarchar || part_.DataType == bftChar) &&
           TextEntries().AnsiCompareEntry == &locale::CompareAnsi;
  }

  // Writes the whole key of an entry's part to out where it fits in `room` bytes: its length
  // (more than room when it did not fit, out then holding no meaning), or 0 when its text has
  // none. The key begins with the null mark and the stored prefix's key, which end at
  // *prefixEnd; where `known` is not 0, out holds them already up to there (as made for another
  // entry whose stored prefix is the same, see SamePrefix) and they are not made again.
  size_t Whole(const uint8_t* entry, char* out, size_t room, size_t known = 0,
               size_t* prefixEnd = nullptr) const {
    const uint8_t* stored = entry + part_.OffsetInShortKeyBuffer;
    const bool isNull = stored[0] == 1;
    if (known == 0 && room >= 1) out[0] = isNull ? '\0' : '\1';
    if (prefixEnd != nullptr) *prefixEnd = 1;
    if (isNull) return 1;
    size_t size = 1;
    // Appends the key of a text where it still fits.
    auto put = [&](const char* text, int length) {
      const size_t at = std::min(size, room);
      const int made = locale::SortKeyAnsi(
          flags_, text, length, out + at, static_cast<int>(std::min<size_t>(room - at, INT32_MAX)));
      if (made < 0) return false;
      size += static_cast<size_t>(made);
      return true;
    };
    const char* prefix = reinterpret_cast<const char*>(stored + 1);
    int prefixLength = -1;  // not yet read
    if (known != 0) {
      size = known;
    } else {
      prefixLength = Length(stored + 1, prefix_);
      if (!put(prefix, prefixLength)) return 0;
    }
    if (prefixEnd != nullptr) *prefixEnd = size;
    if (part_.AddedSize == 0) return size;
    const uint8_t* full = entry + fullOffset_ + part_.OffsetInFullKeyBuffer;
    const int fullLength = Length(full + 1, part_.FullSize - 1);
    // Only a text no longer than the prefix may be the one the prefix holds.
    if (fullLength <= prefix_ && prefixLength < 0) prefixLength = Length(stored + 1, prefix_);
    if (fullLength == prefixLength &&
        std::memcmp(full + 1, prefix, static_cast<size_t>(prefixLength)) == 0) {
      // A text the prefix holds whole has the key just made for it: copied, not made again.
      const size_t prefixKey = size - 1;
      if (size + prefixKey <= room) std::memcpy(out + size, out + 1, prefixKey);
      return size + prefixKey;
    }
    return put(reinterpret_cast<const char*>(full + 1), fullLength) ? size : 0;
  }

  // Whether two entries hold the same null mark and stored prefix bytes, so that the start of
  // their whole keys up to the prefix's end is the same.
  bool SamePrefix(const uint8_t* a, const uint8_t* b) const {
    const size_t offset = static_cast<size_t>(part_.OffsetInShortKeyBuffer);
    return std::memcmp(a + offset, b + offset, 1 + static_cast<size_t>(std::max(prefix_, 0))) == 0;
  }

  // Loads the first bytes of an entry's key into its words, with the key's length where they
  // hold it whole (Unknown where only its start was made); false when its text has none. The
  // start is made from the stored prefix alone where its key fills the words, else the whole
  // key in `scratch`.
  bool Start(const uint8_t* entry, bool descending, TTextRanked& r, std::string& scratch) const {
    constexpr int most = static_cast<int>(TTextRanked::Bytes) - 1;
    char bytes[TTextRanked::Bytes];
    const uint8_t* stored = entry + part_.OffsetInShortKeyBuffer;
    size_t length = 1;
    if (stored[0] == 1) {
      bytes[0] = '\0';
    } else {
      bytes[0] = '\1';
      const int written =
          locale::SortKeyStartAnsi(flags_, reinterpret_cast<const char*>(stored + 1),
                                   Length(stored + 1, prefix_), bytes + 1, most);
      if (written < 0) return false;
      if (written == most) {
        length = TTextRanked::Unknown;
      } else if (part_.AddedSize == 0) {
        length = 1 + static_cast<size_t>(written);
      } else {
        // The prefix's key ends within the words: the full value's key follows it.
        length = Whole(entry, scratch.data(), scratch.size());
        if (length > scratch.size()) {
          scratch.resize(length);
          length = Whole(entry, scratch.data(), scratch.size());
        }
        if (length == 0) return false;
        LoadWords(scratch.data(), length, descending, r);
        r.Length = static_cast<uint32_t>(std::min<size_t>(length, TTextRanked::Unknown));
        return true;
      }
    }
    if (length < TTextRanked::Bytes) std::memset(bytes + length, 0, TTextRanked::Bytes - length);
    LoadWholeWords(bytes, descending, r);
    r.Length = static_cast<uint32_t>(length);
    return true;
  }

  // About the longest key of a text whose characters weigh one collation element each (four
  // bytes a character and four to end the levels), for the prefix and the whole value.
  size_t SimpleKeyMost() const {
    const size_t prefix = 4 * static_cast<size_t>(std::max(prefix_, 0)) + 4;
    return 1 + prefix +
           (part_.AddedSize != 0 ? 4 * static_cast<size_t>(std::max(part_.FullSize - 1, 0)) + 4
                                 : 0);
  }

 private:
  static int Length(const uint8_t* text, int32_t most) {
    const void* end = std::memchr(text, 0, static_cast<size_t>(std::max(most, 0)));
    return end != nullptr ? static_cast<int>(static_cast<const uint8_t*>(end) - text) : most;
  }

  const TQorKeyPart& part_;
  uint32_t flags_;
  int32_t prefix_;
  size_t fullOffset_;
};

// The first words of every entry's key: the first bytes of two keys decide where they differ,
// and where they tie the rest of the keys does. False, with nothing made, when a text has no
// key.
template <class At>
bool MakeTextRanks(const TQorRecordKeyRef& ref, const TTextKeys& keys, size_t count, const At& at,
                   TLargeVector<TTextRanked>& ranked) {
  const bool descending = ref.Parts.front().Descending;
  ranked.resize(count);
  std::string scratch(keys.SimpleKeyMost(), '\0');  // a whole key where one is made
  for (size_t i = 0; i < count; ++i) {
    TTextRanked& r = ranked[i];
    if (!keys.Start(at(i), descending, r, scratch)) {
      ranked.clear();
      return false;
    }
    r.Entry = static_cast<uint32_t>(i);
    r.Tail = TTextRanked::NoTail;
  }
  return true;
}

// Sorts the entries by rank, stably, a byte of the rank at a time from the lowest; bytes that
// every rank shares take no pass.
void SortByRank(TLargeVector<TRanked>& ranked) {
  if (ranked.size() < 2) return;
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const TRanked& r : ranked)
    for (size_t b = 0; b < 8; ++b) ++counts[b][(r.Rank >> (8 * b)) & 0xFF];
  TLargeVector<TRanked> other;
  for (size_t b = 0; b < 8; ++b) {
    std::array<size_t, 256>& at = counts[b];
    if (at[(ranked.front().Rank >> (8 * b)) & 0xFF] == ranked.size()) continue;
    size_t place = 0;
    for (size_t& c : at) place += std::exchange(c, place);
    other.resize(ranked.size());
    for (const TRanked& r : ranked) other[at[(r.Rank >> (8 * b)) & 0xFF]++] = r;
    ranked.swap(other);
  }
}

// How many entries ahead of the one being read a scattered read asks for memory.
constexpr ptrdiff_t PrefetchAhead = 8;

// Index pages numbered at once while a level is written.
constexpr size_t PagesPerRun = 64;

// One page of a level being written: its number and the sorted position of its first entry.
struct TLevelPage {
  int32_t PageNo;
  size_t First;
};

}  // namespace

TQorBTreeRecordIndex::TSortedLoad::TSortedLoad(TQorBTreeRecordIndex& index, size_t budget)
    : index_(index) {
  if (!index.FKeyRef) throw EQorException(err::IndexNoRootOnCurrent, msg::NilPointerOccured);
  const TQorRecordKeyRef& ref = *index.FKeyRef;
  keySize_ = static_cast<size_t>(ref.ShortKeySize());
  withFull_ = ref.HasShortenedParts();
  // Per entry: the short key, the record id, and the full key where keys are shortened.
  entrySize_ =
      keySize_ + RecordIDReferenceSize + (withFull_ ? static_cast<size_t>(ref.FullKeySize()) : 0);
  maxEntries_ = std::max<size_t>(1, budget / entrySize_);
  // Whether the parts lie one after the other over the whole short and full keys.
  size_t shortAt = 0, fullAt = 0;
  partsCover_ = true;
  for (const TQorKeyPart& p : ref.Parts) {
    partsCover_ = partsCover_ && p.ShortSize >= 1 && p.FullSize >= 1 &&
                  static_cast<size_t>(p.OffsetInShortKeyBuffer) == shortAt &&
                  static_cast<size_t>(p.OffsetInFullKeyBuffer) == fullAt;
    shortAt += static_cast<size_t>(std::max(p.ShortSize, 0));
    fullAt += static_cast<size_t>(std::max(p.FullSize, 0));
  }
  partsCover_ = partsCover_ && shortAt == keySize_ &&
                (!withFull_ || fullAt == static_cast<size_t>(ref.FullKeySize()));
}

TQorBTreeRecordIndex::TSortedLoad::~TSortedLoad() = default;

void TQorBTreeRecordIndex::TSortedLoad::TFree::operator()(void* p) const noexcept {
  std::free(p);
}

uint8_t* TQorBTreeRecordIndex::TSortedLoad::NewBlock(size_t bytes) {
  // The first blocks come on their own; past them the table is a large one, and its blocks are
  // carved from large chunks (on huge pages where the system gives them).
  constexpr size_t OwnBlocks = 2;
  constexpr size_t ChunkBytes = size_t{8} << 20;
  chunks_.reserve(chunks_.size() + 1);
  if (blocks_.size() < OwnBlocks || bytes > ChunkBytes) {
    void* own = AllocLarge(bytes);
    chunks_.emplace_back(own);
    return static_cast<uint8_t*>(own);
  }
  if (chunkRestSize_ < bytes) {
    void* chunk = AllocLarge(ChunkBytes);
    chunks_.emplace_back(chunk);
    chunkRest_ = static_cast<uint8_t*>(chunk);
    chunkRestSize_ = ChunkBytes;
  }
  uint8_t* block = chunkRest_;
  chunkRest_ += bytes;
  chunkRestSize_ -= bytes;
  return block;
}

bool TQorBTreeRecordIndex::TSortedLoad::Add(const uint8_t* record, TQorPageItemID id) {
  if (count_ >= maxEntries_) return false;
  // Keys are made here, not compared: the layout's comparison settings are left as they are.
  TQorRecordKeyRef& ref = *index_.FKeyRef;
  // Entries are gathered in blocks that are never moved, their memory not cleared: the keys
  // write every byte of a part that has a value (zeros after a cut text), and the value bytes of
  // a null part are cleared here, as a page holds them. Where the parts do not cover the keys
  // the whole entry is cleared first.
  if (count_ % EntriesPerBlock == 0) {
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(NewBlock(EntriesPerBlock * entrySize_));
  }
  uint8_t* e = At(count_);
  if (!partsCover_) std::memset(e, 0, entrySize_);
  ref.MakeShortKeyFromRecordBuffer(record, e);
  std::memcpy(e + keySize_, &id.PageNo, 4);
  std::memcpy(e + keySize_ + 4, &id.PageItemNo, 2);
  uint8_t* const full = e + keySize_ + RecordIDReferenceSize;
  for (const TQorKeyPart& p : ref.Parts) {
    uint8_t* const part = e + p.OffsetInShortKeyBuffer;
    if (part[0] != 1) continue;
    std::memset(part + 1, 0, static_cast<size_t>(p.ShortSize - 1));
    if (withFull_)
      std::memset(full + p.OffsetInFullKeyBuffer + 1, 0, static_cast<size_t>(p.FullSize - 1));
  }
  // Records come in record-id order as a rule; then the place among them orders equal keys.
  if (count_ > 0 && (id.PageNo < lastID_.PageNo ||
                     (id.PageNo == lastID_.PageNo && id.PageItemNo <= lastID_.PageItemNo)))
    idsAscending_ = false;
  lastID_ = id;
  if (withFull_) ref.MakeFullKeyFromRecordBuffer(record, full);
  ++count_;
  return true;
}

void TQorBTreeRecordIndex::CreateIndexFrom(TSortedLoad& load, TQorSessionID sessionID,
                                           TQorIndexDef& aIndexDef) {
  if (&load.index_ != this) throw EQorException(err::IndexNoRootOnCurrent, msg::NilPointerOccured);
  TQorIndex::CreateIndex(nullptr, aIndexDef);
  BuildKeyRef(true);
  MakeRoot(sessionID, aIndexDef);
  WriteSorted(load, sessionID);
}

void TQorBTreeRecordIndex::LoadSorted(TQorCursor& local, TQorSessionID sessionID) {
  TSortedLoad load(*this);
  bool more = false;
  while (local.GetRecordBuffer(grmNext) == grrOK) {
    if (!load.Add(local.CurrentRecordBuffer, local.CurrentRecordID)) {
      more = true;
      break;
    }
  }
  WriteSorted(load, sessionID);
  // The records beyond what the sort may hold are inserted.
  if (more) {
    TWholeKeyScope scope(*FKeyRef);
    const bool unique = FIndexDef && (FIndexDef->Unique || FIndexDef->Primary);
    do {
      if (unique && !CanInsertRecord(sessionID, local.CurrentRecordBuffer))
        throw EQorException(
            FIndexDef->Primary ? err::ConstraintPKViolated : err::ConstraintUniqueViolated,
            FIndexDef->Primary ? msg::PrimaryKeyDuplicate : msg::UniqueDuplicate,
            {FIndexDef->Name});
      InsertRecord(local);
    } while (local.GetRecordBuffer(grmNext) == grrOK);
  }
}

void TQorBTreeRecordIndex::CreateIndexOf(TQorSessionID sessionID, TQorIndexDef& aIndexDef,
                                         TQorRecordFeed& feed) {
  TQorIndex::CreateIndex(nullptr, aIndexDef);
  BuildKeyRef(true);
  MakeRoot(sessionID, aIndexDef);
  TSortedLoad load(*this);
  TQorPageItemID id{TQorPageNo::None, 0};
  const uint8_t* record = nullptr;
  bool more = false;
  while (feed.Next(id, record)) {
    if (!load.Add(record, id)) {
      more = true;
      break;
    }
  }
  WriteSorted(load, sessionID);
  // The records beyond what the sort may hold are inserted.
  if (!more) return;
  TWholeKeyScope scope(*FKeyRef);
  const bool unique = FIndexDef && (FIndexDef->Unique || FIndexDef->Primary);
  do {
    if (unique && !CanInsertRecord(sessionID, record))
      throw EQorException(
          FIndexDef->Primary ? err::ConstraintPKViolated : err::ConstraintUniqueViolated,
          FIndexDef->Primary ? msg::PrimaryKeyDuplicate : msg::UniqueDuplicate, {FIndexDef->Name});
    InsertEntry(sessionID, record, id);
  } while (feed.Next(id, record));
}

void TQorBTreeRecordIndex::WriteSorted(TSortedLoad& load, TQorSessionID sessionID) {
  TQorRecordKeyRef& ref = *FKeyRef;
  TWholeKeyScope scope(ref);
  const size_t keySize = load.keySize_;
  const bool withFull = load.withFull_;
  const size_t count = load.count_;
  const bool idsAscending = load.idsAscending_;
  auto at = [&](size_t entryNo) -> uint8_t* { return load.At(entryNo); };
  // Entries are read in sorted order, scattered through the blocks: the one a few places on
  // is asked for ahead of its turn.
  auto prefetch = [](const uint8_t* e, size_t bytes) {
    for (size_t line = 0; line < bytes; line += 64) __builtin_prefetch(e + line);
  };
  // The order: a rank from the first part where its type allows one, else the first bytes of
  // its text's sort key where it has one, then the whole key, then the record id.
  const TQorKeyPart& first = ref.Parts.front();
  auto compareKeys = [&](const uint8_t* ea, const uint8_t* eb) {
    return withFull ? ref.CompareShortKeysWithFullKeys(ea, eb, ea + keySize + RecordIDReferenceSize,
                                                       eb + keySize + RecordIDReferenceSize)
                    : ref.CompareShortKeys(ea, eb, false, sessionID, nullptr, nullptr);
  };
  auto recordOrder = [&](uint32_t x, uint32_t y) {
    if (idsAscending) return x < y;
    return TQorBTreeKeyRef::CompareReferences(at(x) + keySize, at(y) + keySize,
                                              RecordIDReferenceSize) < 0;
  };
  // Rows already holding a key twice cannot take a unique index: it is refused, as the second
  // row would have been had the index been there first.
  const bool unique = FIndexDef && (FIndexDef->Unique || FIndexDef->Primary);
  auto refuseDuplicate = [&] {
    throw EQorException(
        FIndexDef->Primary ? err::ConstraintPKViolated : err::ConstraintUniqueViolated,
        FIndexDef->Primary ? msg::PrimaryKeyDuplicate : msg::UniqueDuplicate, {FIndexDef->Name});
  };
  // The entries in their sorted order. Each way of sorting checks a unique index on its
  // neighbours: keys told apart by their ranks or text keys differ, others are compared whole.
  TLargeVector<uint32_t> order(count);
  TLargeVector<TRanked> ranked;
  TLargeVector<TTextRanked> textRanked;
  bool useRanks = RankKind(first.DataType) != rkNone;
  if (useRanks) {
    ranked.resize(count);
    for (size_t i = 0; i < count && useRanks; ++i) {
      ranked[i].Entry = static_cast<uint32_t>(i);
      useRanks = RankOf(first, at(i) + first.OffsetInShortKeyBuffer, ranked[i].Rank);
    }
  }
  if (useRanks) {
    // Equal ranks of a one-part key whose rank tells every value apart are equal keys.
    const bool ranksDecide = ref.PartCount() == 1 && RankKind(first.DataType) == rkExact;
    // By rank first (equal ranks stay in the order gathered), then each run of equal ranks by
    // the rest where the rank leaves an order open.
    SortByRank(ranked);
    if (!ranksDecide || !idsAscending) {
      for (auto run = ranked.begin(); run != ranked.end();) {
        auto end = run + 1;
        while (end != ranked.end() && end->Rank == run->Rank) ++end;
        if (end - run > 1)
          std::sort(run, end, [&](const TRanked& x, const TRanked& y) {
            if (!ranksDecide) {
              const int32_t c = compareKeys(at(x.Entry), at(y.Entry));
              if (c != 0) return c < 0;
            }
            return recordOrder(x.Entry, y.Entry);
          });
        run = end;
      }
    }
    for (size_t i = 0; i < count; ++i) {
      order[i] = ranked[i].Entry;
      if (!unique || i == 0 || ranked[i - 1].Rank != ranked[i].Rank) continue;
      if (ranksDecide || compareKeys(at(order[i - 1]), at(order[i])) == 0) refuseDuplicate();
    }
  } else if (TTextKeys keys(ref, keySize + RecordIDReferenceSize);
             keys.Usable() && MakeTextRanks(ref, keys, count, at, textRanked)) {
    // Whole text keys that are equal are equal first parts.
    const bool textDecides = ref.PartCount() == 1;
    const bool descending = first.Descending;
    // The rests of the keys of the run being sorted, past their first words.
    TTailBuffer tails;
    // Compares two entries whose first words tie: by the rest of the whole text keys when both
    // are known (bytewise, then the shorter first), then by the whole key; 0 for equal keys.
    auto tied = [&](const TTextRanked& x, const TTextRanked& y) -> int32_t {
      if (x.Whole() && y.Whole()) {
        const size_t restX = x.Length > TTextRanked::Bytes ? x.Length - TTextRanked::Bytes : 0;
        const size_t restY = y.Length > TTextRanked::Bytes ? y.Length - TTextRanked::Bytes : 0;
        int c = 0;
        if (restX != 0 && restY != 0)
          c = std::memcmp(tails.Data() + x.Tail, tails.Data() + y.Tail, std::min(restX, restY));
        if (c == 0 && restX != restY) c = restX < restY ? -1 : 1;
        if (c != 0) return (c < 0) != descending ? -1 : 1;
        if (textDecides) return 0;
      }
      return compareKeys(at(x.Entry), at(y.Entry));
    };
    auto sameWords = [](const TTextRanked& x, const TTextRanked& y) {
      return std::equal(std::begin(x.Words), std::end(x.Words), std::begin(y.Words));
    };
    using TRankedAt = TLargeVector<TTextRanked>::iterator;
    auto byWords = [&](TRankedAt b, TRankedAt e) {
      if (e - b > 1) SortByWords(&*b, static_cast<size_t>(e - b));
    };
    // Sorts entries whose keys tie on their first words by the rest. Where every key is known
    // whole, the rest is taken a further few words at a time, loaded into the entries' words
    // (those of a run are all the same, so no longer needed) and sorted by them as the first
    // words were; a run whose keys all go on past the words it tied on is split again the same
    // way. A run where a key ends within them (or one not known whole) is sorted by comparing
    // the rests, then the whole keys and record ids.
    struct TPendingRun {
      TRankedAt From, To;
      size_t At;  // the key bytes before this tie on every entry of the run
    };
    std::vector<TPendingRun> pending;
    auto sortTied = [&](TRankedAt from, TRankedAt to) {
      auto compared = [&](TRankedAt b, TRankedAt e) {
        std::sort(b, e, [&](const TTextRanked& x, const TTextRanked& y) {
          const int32_t c = tied(x, y);
          if (c != 0) return c < 0;
          return recordOrder(x.Entry, y.Entry);
        });
      };
      if (!std::all_of(from, to, [](const TTextRanked& r) { return r.Whole(); }))
        return compared(from, to);
      pending.clear();
      pending.push_back({from, to, TTextRanked::Bytes});
      while (!pending.empty()) {
        const TPendingRun p = pending.back();
        pending.pop_back();
        const TRankedAt b = p.From, e = p.To;
        const size_t at = p.At;
        if (std::any_of(b, e, [&](const TTextRanked& r) { return r.Length <= at; })) {
          compared(b, e);
          continue;
        }
        for (auto r = b; r != e; ++r) {
          LoadWords(tails.Data() + r->Tail + (at - TTextRanked::Bytes), r->Length - at, descending,
                    *r);
        }
        byWords(b, e);
        for (auto sub = b; sub != e;) {
          auto subEnd = sub + 1;
          while (subEnd != e && sameWords(*sub, *subEnd)) ++subEnd;
          if (subEnd - sub > 1) pending.push_back({sub, subEnd, at + TTextRanked::Bytes});
          sub = subEnd;
        }
      }
    };
    // By the first words, then each run of entries with the same words by the rest of their
    // keys, made again for that run alone so that the rests of all keys are never held at once.
    byWords(textRanked.begin(), textRanked.end());
    for (auto run = textRanked.begin(); run != textRanked.end();) {
      auto end = run + 1;
      while (end != textRanked.end() && sameWords(*run, *end)) ++end;
      if (end - run > 1) {
        tails.Clear();
        // The last entry whose key was kept: where its key starts and its prefix's key ends.
        const uint8_t* last = nullptr;
        size_t lastStart = 0, lastPrefixEnd = 0;
        for (auto r = run; r != end; ++r) {
          if (end - r > PrefetchAhead) prefetch(at((r + PrefetchAhead)->Entry), load.entrySize_);
          if (r->Length <= TTextRanked::Bytes) continue;
          // The whole key is written where the run's keys are kept; past the budget the entry is
          // compared whole. A key longer than a simple text's is made again in the room it asked.
          // Entries of a run often share their stored prefix: its key is then copied from the
          // last entry's.
          const uint8_t* e = at(r->Entry);
          const size_t room = keys.SimpleKeyMost();
          if (!tails.Reserve(room)) continue;
          size_t known = 0, prefixEnd = 0;
          if (last != nullptr && lastPrefixEnd <= room && keys.SamePrefix(last, e)) {
            std::memcpy(tails.End(), tails.Data() + lastStart, lastPrefixEnd);
            known = lastPrefixEnd;
          }
          size_t made = keys.Whole(e, tails.End(), room, known, &prefixEnd);
          if (made > room) {
            if (!tails.Reserve(made)) continue;
            made = keys.Whole(e, tails.End(), made, 0, &prefixEnd);
          }
          // Made once already (its start at least), so it has a key.
          if (made == 0 || made >= TTextRanked::Unknown) continue;
          r->Length = static_cast<uint32_t>(made);
          if (made <= TTextRanked::Bytes) continue;
          last = e;
          lastStart = tails.Size();
          lastPrefixEnd = prefixEnd;
          r->Tail = static_cast<uint32_t>(tails.Size() + TTextRanked::Bytes);
          tails.Commit(made);
        }
        sortTied(run, end);
        for (auto r = run + 1; unique && r != end; ++r)
          if (tied(*(r - 1), *r) == 0) refuseDuplicate();
      }
      run = end;
    }
    for (size_t i = 0; i < count; ++i) order[i] = textRanked[i].Entry;
  } else {
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const int32_t c = compareKeys(at(x), at(y));
      if (c != 0) return c < 0;
      return recordOrder(x, y);
    });
    for (size_t i = 1; unique && i < count; ++i)
      if (compareKeys(at(order[i - 1]), at(order[i])) == 0) refuseDuplicate();
  }
  TLargeVector<TRanked>().swap(ranked);
  TLargeVector<TTextRanked>().swap(textRanked);
  auto entry = [&](size_t sortedNo) -> const uint8_t* { return at(order[sortedNo]); };

  if (count > 0) {
    if (!FIndexDef || FIndexDef->RootPageNo < 0)
      throw EQorException(err::IndexNoRootOnCurrent, msg::InvalidPageNumber);
    TQorBTreePageHold root(LoadIndexPage(sessionID, FIndexDef->RootPageNo));
    TQorBTreePage& rootPage = *root;
    const int32_t leafCapacity = rootPage.MaxEntryCount();
    const int32_t nodeCapacity = (rootPage.PageDataSize() - rootPage.EntriesOffset()) /
                                 (static_cast<int32_t>(keySize) + TQorBTreePage::NodeReferenceSize);
    if (leafCapacity < TQorBTreePage::MinEntriesPerPage ||
        nodeCapacity < TQorBTreePage::MinEntriesPerPage)
      throw EQorException(err::IndexPageTooSmall, msg::InvalidIndexPage);
    // Pages are written seven eighths full: records the table takes later find room on most
    // of them without a split.
    auto filled = [](int32_t capacity) {
      return std::max(TQorBTreePage::MinEntriesPerPage, capacity - capacity / 8);
    };
    // Writes the items of one level (sorted entries on the leaf level, the pages of the level
    // below above it) evenly onto as few pages as hold them, or onto the root when it is the
    // last level.
    auto fill = [&](TQorBTreePage& page, bool leaf, size_t from, size_t n,
                    const std::vector<TLevelPage>* children) {
      page.SetIsLeaf(leaf);
      page.SetHasKeys(true);
      page.SetKeyPrefixSize(static_cast<uint16_t>(keySize));
      page.SetEntryCount(static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) {
        uint8_t* key = page.GetPKey(static_cast<int32_t>(i));
        if (leaf) {
          if (const size_t ahead = from + i + size_t{PrefetchAhead}; ahead < count)
            prefetch(entry(ahead), keySize + RecordIDReferenceSize);
          std::memcpy(key, entry(from + i), keySize + RecordIDReferenceSize);
          continue;
        }
        const TLevelPage& child = (*children)[from + i];
        // The first entry of a level's first node stands for everything below its second key.
        if (from + i == 0)
          std::memset(key, 0, keySize);
        else
          std::memcpy(key, entry(child.First), keySize);
        std::memcpy(key + keySize, &child.PageNo, 4);
      }
      page.MarkDirty();
    };
    auto writeLevel = [&](bool leaf, size_t items, int32_t capacity,
                          const std::vector<TLevelPage>* children) {
      std::vector<TLevelPage> pages;
      const size_t pageCount = (items + size_t(capacity) - 1) / size_t(capacity);
      std::unique_ptr<TQorBTreePage> previous;
      // The level's pages are numbered a run at a time.
      std::vector<std::unique_ptr<TQorBTreePage>> run;
      size_t nextInRun = 0;
      size_t from = 0;
      for (size_t p = 0; p < pageCount; ++p) {
        const size_t n = items / pageCount + (p < items % pageCount ? 1 : 0);
        if (nextInRun == run.size()) {
          run = TQorBTreePage::AddIndexPages(
              PageManager(), ref, sessionID,
              static_cast<int32_t>(std::min<size_t>(pageCount - p, PagesPerRun)));
          nextInRun = 0;
        }
        std::unique_ptr<TQorBTreePage> page = std::move(run[nextInRun++]);
        fill(*page, leaf, from, n, children);
        const int32_t pageNo = ToInt(page->PageNo());
        if (previous) {
          page->SetLeftPageNo(ToInt(previous->PageNo()));
          previous->SetRightPageNo(pageNo);
          previous->MarkDirty();
          TQorBTreePage::PutIndexPage(std::move(previous));
        }
        pages.push_back({pageNo, leaf ? from : (*children)[from].First});
        previous = std::move(page);
        from += n;
      }
      if (previous) TQorBTreePage::PutIndexPage(std::move(previous));
      return pages;
    };
    if (count <= static_cast<size_t>(leafCapacity)) {
      fill(rootPage, true, 0, count, nullptr);
    } else {
      std::vector<TLevelPage> level = writeLevel(true, count, filled(leafCapacity), nullptr);
      int32_t levels = 1;
      while (level.size() > static_cast<size_t>(nodeCapacity)) {
        if (++levels >= TQorKeyPath::MaxLevels)
          throw EQorException(err::KeyPathTooDeep, msg::KeyPathTooDeep, {TQorKeyPath::MaxLevels});
        level = writeLevel(false, level.size(), filled(nodeCapacity), &level);
      }
      fill(rootPage, false, 0, level.size(), &level);
    }
  }
}

}  // namespace qor

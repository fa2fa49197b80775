#include "platform/locale/Collation.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Text.h"

namespace locale {

namespace {

struct TRange {
  char32_t first, last;
};
struct TCaseMap {
  char16_t from, to;
};

#include "platform/locale/CollationTable.inc"

// Index of a code point among the covered ones, or -1.
int CoveredIndex(char32_t cp) {
  int base = 0;
  for (const TRange& r : kRanges) {
    if (cp < r.first) return -1;
    if (cp <= r.last) return base + int(cp - r.first);
    base += int(r.last - r.first + 1);
  }
  return -1;
}

char32_t MapCase(const TCaseMap* begin, const TCaseMap* end, char32_t cp) {
  if (cp > 0xFFFF) return cp;
  const auto it =
      std::lower_bound(begin, end, cp, [](const TCaseMap& m, char32_t c) { return m.from < c; });
  return it != end && it->from == cp ? it->to : cp;
}

// One collation element, the primary widened so that code points outside the table rank after
// every primary of it.
struct TElement {
  uint32_t w[3];
};

// Weights of a code point outside the table: its own primary, the common secondary and
// tertiary (those of "a").
TElement Implicit(char32_t cp) {
  static const uint32_t common = kElements[kElementIndex[0x61] >> 8];
  return {{kPrimaryRanks + 1 + uint32_t(cp), (common >> 8) & 0xFF, common & 0xFF}};
}

// Walks the collation elements of a text, yielding the nonzero weights of one level.
template <class Unit>
class TWeights {
 public:
  TWeights(const Unit* text, int length, bool ignoreCase, int level)
      : p_(text), end_(text + length), ignoreCase_(ignoreCase), level_(level) {}

  // Next nonzero weight of the level; false at the end of the text.
  bool Next(uint32_t& weight) {
    for (;;) {
      while (pending_ > 0) {
        const TElement e = Unpack(kElements[next_++]);
        --pending_;
        if (e.w[level_] != 0) {
          weight = e.w[level_];
          return true;
        }
      }
      if (p_ == end_) return false;
      char32_t cp = Decode();
      if (ignoreCase_) cp = SimpleLower(cp);
      const int idx = CoveredIndex(cp);
      if (idx < 0) {
        weight = Implicit(cp).w[level_];
        return true;
      }
      next_ = kElementIndex[idx] >> 8;
      pending_ = kElementIndex[idx] & 0xFF;
    }
  }

 private:
  static TElement Unpack(uint32_t e) { return {{e >> 16, (e >> 8) & 0xFF, e & 0xFF}}; }

  char32_t Decode() {
    if constexpr (sizeof(Unit) == 1) {
      return rtl::Cp1252ToUnicode(static_cast<unsigned char>(*p_++));
    } else {
      const char32_t u = *p_++;
      if (u >= 0xD800 && u <= 0xDBFF && p_ != end_ && *p_ >= 0xDC00 && *p_ <= 0xDFFF)
        return 0x10000 + ((u - 0xD800) << 10) + (char32_t(*p_++) - 0xDC00);
      return u;
    }
  }

  const Unit* p_;
  const Unit* end_;
  bool ignoreCase_;
  int level_;
  uint32_t next_ = 0;
  uint32_t pending_ = 0;
};

// The weights of the ASCII characters, for texts made of them alone: each such character maps
// to at most one collation element, so their weights of a level are read from a table instead
// of walking the elements.
struct TAsciiWeights {
  uint32_t w[3][128];
  // The three weights of a character packed as its element is (primary << 16 | secondary << 8
  // | tertiary), zero for an ignorable one; Folded as read under cfIgnoreCase.
  uint32_t packed[128];
  uint32_t folded[128];
  bool simple[128];
  // Simple for all 256 bytes (false from 0x80 on).
  bool simpleByte[256];
  // Per byte, plain and under cfIgnoreCase: the two key bytes of its primary in the order they
  // are stored (zero for an ignorable character), NotSimple for a byte that is not simple.
  uint16_t primaryKey[2][256];
  static constexpr uint16_t NotSimple = 0xFFFF;  // above every primary of the table
  // Per byte, plain and under cfIgnoreCase: its packed weights, NotSimpleBit for a byte that is
  // not simple (no weight reaches that bit).
  uint32_t packedByte[2][256];
  static constexpr uint32_t NotSimpleBit = 0x80000000;
};
static_assert(kPrimaryRanks < TAsciiWeights::NotSimple);
static_assert((uint32_t{kPrimaryRanks} << 16) < TAsciiWeights::NotSimpleBit);

const TAsciiWeights& AsciiWeights() {
  static const TAsciiWeights table = [] {
    TAsciiWeights t{};
    for (int c = 0; c < 128; ++c) {
      const int idx = CoveredIndex(char32_t(c));
      const uint32_t count = idx < 0 ? 2 : kElementIndex[idx] & 0xFF;
      t.simple[c] = count <= 1;
      if (count == 1) {
        const uint32_t e = kElements[kElementIndex[idx] >> 8];
        t.w[0][c] = e >> 16;
        t.w[1][c] = (e >> 8) & 0xFF;
        t.w[2][c] = e & 0xFF;
        t.packed[c] = (t.w[0][c] << 16) | (t.w[1][c] << 8) | t.w[2][c];
      }
    }
    for (int c = 0; c < 128; ++c) t.folded[c] = t.packed[c >= 'A' && c <= 'Z' ? c + 32 : c];
    for (int c = 0; c < 256; ++c) t.simpleByte[c] = c < 128 && t.simple[c];
    for (int folded = 0; folded < 2; ++folded) {
      for (int c = 0; c < 256; ++c) {
        const uint32_t w = t.simpleByte[c] ? (folded != 0 ? t.folded : t.packed)[c] >> 16 : 0;
        const unsigned char bytes[2] = {static_cast<unsigned char>(w >> 8),
                                        static_cast<unsigned char>(w & 0xFF)};
        uint16_t stored = TAsciiWeights::NotSimple;
        if (t.simpleByte[c]) std::memcpy(&stored, bytes, 2);
        t.primaryKey[folded][c] = stored;
        t.packedByte[folded][c] =
            t.simpleByte[c] ? (folded != 0 ? t.folded : t.packed)[c] : TAsciiWeights::NotSimpleBit;
      }
    }
    return t;
  }();
  return table;
}

// The comparison of two ASCII texts whose characters all map simply; crFailed when a text has
// another character, so that the caller takes the general way.
int CompareAscii(const char* a, int na, const char* b, int nb, bool ignoreCase) {
  const TAsciiWeights& t = AsciiWeights();
  auto usable = [&](const char* text, int n) {
    for (int i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || !t.simple[c]) return false;
    }
    return true;
  };
  if (!usable(a, na) || !usable(b, nb)) return crFailed;
  auto unit = [&](const char* text, int i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (ignoreCase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    return c;
  };
  for (int level = 0; level < 3; ++level) {
    const uint32_t* w = t.w[level];
    int i = 0, j = 0;
    for (;;) {
      uint32_t x = 0, y = 0;
      while (i < na && (x = w[unit(a, i)]) == 0) ++i;
      while (j < nb && (y = w[unit(b, j)]) == 0) ++j;
      const bool hasA = i < na, hasB = j < nb;
      if (!hasA && !hasB) break;
      if (!hasA) return crLessThan;
      if (!hasB) return crGreaterThan;
      if (x != y) return x < y ? crLessThan : crGreaterThan;
      ++i, ++j;
    }
  }
  return crEqual;
}

template <class Unit>
int Length(const Unit* text, int length) {
  if (length >= 0) return length;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

template <class Unit>
int Compare(uint32_t locale, uint32_t flags, const Unit* a, int lengthA, const Unit* b,
            int lengthB) {
  if (locale != UserDefaultLocale && locale != SystemDefaultLocale &&
      locale != PortugueseBrazilLocale)
    return crFailed;
  if ((flags & ~cfIgnoreCase) != 0 || lengthA < -1 || lengthB < -1 || (!a && lengthA != 0) ||
      (!b && lengthB != 0))
    return crFailed;
  const int na = a ? Length(a, lengthA) : 0;
  const int nb = b ? Length(b, lengthB) : 0;
  if (na == nb && (na == 0 || std::memcmp(a, b, size_t(na) * sizeof(Unit)) == 0)) return crEqual;
  const bool ignoreCase = (flags & cfIgnoreCase) != 0;
  if constexpr (sizeof(Unit) == 1) {
    const int quick = CompareAscii(a, na, b, nb, ignoreCase);
    if (quick != crFailed) return quick;
  }
  for (int level = 0; level < 3; ++level) {
    TWeights<Unit> wa(a, na, ignoreCase, level), wb(b, nb, ignoreCase, level);
    for (;;) {
      uint32_t x = 0, y = 0;
      const bool hasA = wa.Next(x), hasB = wb.Next(y);
      if (!hasA && !hasB) break;
      if (!hasA) return crLessThan;
      if (!hasB) return crGreaterThan;
      if (x != y) return x < y ? crLessThan : crGreaterThan;
    }
  }
  return crEqual;
}

// The sort key of a text whose characters each weigh at most one collation element, in one
// pass over it, written to out (room for 4 * n + 4 bytes): the primaries go in place, the
// secondaries and tertiaries to the room's far end, and are moved behind them at the end. Its
// length, or -1 (out spoilt) where a character weighs otherwise.
int SimpleKey(const char* text, int n, bool ignoreCase, char* out) {
  const TAsciiWeights& t = AsciiWeights();
  const uint32_t* weights = t.packedByte[ignoreCase ? 1 : 0];
  char* p0 = out;
  char* const from1 = out + 2 * static_cast<size_t>(n) + 2;
  char* const from2 = from1 + n + 1;
  char* p1 = from1;
  char* p2 = from2;
  // Each weight is stored whether or not it counts and the place moves on only past one that
  // does: there is room for it either way, and no branch to mispredict. A byte that is not
  // simple stores weights too (within the same room); the key is then given up at the end.
  uint32_t marks = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t e = weights[static_cast<unsigned char>(text[i])];
    marks |= e;
    const uint32_t w0 = (e >> 16) & 0xFFFF, w1 = (e >> 8) & 0xFF, w2 = e & 0xFF;
    p0[0] = static_cast<char>(w0 >> 8);
    p0[1] = static_cast<char>(w0 & 0xFF);
    p0 += w0 != 0 ? 2 : 0;
    *p1 = static_cast<char>(w1);
    p1 += w1 != 0 ? 1 : 0;
    *p2 = static_cast<char>(w2);
    p2 += w2 != 0 ? 1 : 0;
  }
  if ((marks & TAsciiWeights::NotSimpleBit) != 0) return -1;
  *p0++ = 0;
  *p0++ = 0;
  const size_t secondaries = static_cast<size_t>(p1 - from1);
  std::memmove(p0, from1, secondaries);
  p0 += secondaries;
  *p0++ = 0;
  const size_t tertiaries = static_cast<size_t>(p2 - from2);
  std::memmove(p0, from2, tertiaries);
  p0 += tertiaries;
  *p0++ = 0;
  return static_cast<int>(p0 - out);
}

// The first `most` bytes of the key SimpleKey makes (all of it when it is shorter), level by
// level, each level read only while bytes are still wanted; the number written, or -1 where a
// character weighs otherwise and the key was not finished before it.
int SimpleKeyStart(const char* text, int n, bool ignoreCase, char* out, int most) {
  const TAsciiWeights& t = AsciiWeights();
  const uint32_t* weights = ignoreCase ? t.folded : t.packed;
  char* p = out;
  char* const end = out + most;
  if (p == end) return 0;
  // The primaries, in two bytes each, as far as they are asked for; past them the whole text
  // is read, so that a character weighing otherwise is found before any later level is
  // written. While two bytes are left a weight is stored whether or not it counts (an
  // ignorable one is written over by what follows), and the place moves on past one that does.
  const uint16_t* primaries = t.primaryKey[ignoreCase ? 1 : 0];
  int i = 0;
  // Four characters at a time while eight bytes are left, then one at a time.
  while (n - i >= 4 && end - p >= 8) {
    const uint16_t w0 = primaries[static_cast<unsigned char>(text[i])];
    const uint16_t w1 = primaries[static_cast<unsigned char>(text[i + 1])];
    const uint16_t w2 = primaries[static_cast<unsigned char>(text[i + 2])];
    const uint16_t w3 = primaries[static_cast<unsigned char>(text[i + 3])];
    // NotSimple is above every primary.
    if (std::max({w0, w1, w2, w3}) == TAsciiWeights::NotSimple) return -1;
    std::memcpy(p, &w0, 2);
    p += w0 != 0 ? 2 : 0;
    std::memcpy(p, &w1, 2);
    p += w1 != 0 ? 2 : 0;
    std::memcpy(p, &w2, 2);
    p += w2 != 0 ? 2 : 0;
    std::memcpy(p, &w3, 2);
    p += w3 != 0 ? 2 : 0;
    i += 4;
  }
  for (; i < n && end - p >= 2; ++i) {
    const uint16_t w = primaries[static_cast<unsigned char>(text[i])];
    if (w == TAsciiWeights::NotSimple) return -1;
    std::memcpy(p, &w, 2);
    p += w != 0 ? 2 : 0;
  }
  if (p == end) return most;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!t.simpleByte[c]) return -1;
    const uint32_t w = weights[c] >> 16;
    if (w == 0) continue;
    *p = static_cast<char>(w >> 8);  // the one byte left
    return most;
  }
  for (int level = 0; level < 3; ++level) {
    if (level > 0) {
      const int shift = level == 1 ? 8 : 0;
      for (int i = 0; i < n; ++i) {
        const uint32_t w = (weights[static_cast<unsigned char>(text[i])] >> shift) & 0xFF;
        if (w == 0) continue;
        *p++ = static_cast<char>(w);
        if (p == end) return most;
      }
    }
    // The level's end: two zero bytes after the primaries, one after the others.
    for (int k = level == 0 ? 2 : 1; k > 0; --k) {
      *p++ = 0;
      if (p == end) return most;
    }
  }
  return static_cast<int>(p - out);
}

template <class Array>
void Mix(uint64_t& h, const Array& values) {
  for (const auto& v : values) {
    unsigned char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001B3ull;
    }
  }
}

}  // namespace

bool AppendSortKeyAnsi(uint32_t flags, const char* text, int length, std::string& out) {
  if ((flags & ~cfIgnoreCase) != 0 || length < -1 || (!text && length != 0)) return false;
  const int n = text ? Length(text, length) : 0;
  const bool ignoreCase = (flags & cfIgnoreCase) != 0;
  const size_t start = out.size();
  // Level by level: the primaries in two bytes each, then the secondaries and the tertiaries in
  // one; each level ends in a zero unit, below every weight, so that a text whose weights are
  // the start of another's sorts first, and the next level is compared only after a tie. A
  // text of ASCII characters of at most one element each is keyed in place in one pass.
  out.resize(start + 4 * static_cast<size_t>(n) + 4);
  if (const int made = SimpleKey(text, n, ignoreCase, out.data() + start); made >= 0) {
    out.resize(start + static_cast<size_t>(made));
    return true;
  }
  out.resize(start);
  for (int level = 0; level < 3; ++level) {
    auto put = [&](uint32_t w) {
      if (level == 0) out += static_cast<char>(w >> 8);
      out += static_cast<char>(w & 0xFF);
    };
    TWeights<char> weights(text, n, ignoreCase, level);
    for (uint32_t w = 0; weights.Next(w);) {
      if (w > (level == 0 ? 0xFFFFu : 0xFFu)) {
        out.resize(start);
        return false;
      }
      put(w);
    }
    put(0);
  }
  return true;
}

int SortKeyStartAnsi(uint32_t flags, const char* text, int length, char* out, int most) {
  if ((flags & ~cfIgnoreCase) != 0 || length < -1 || (!text && length != 0) || most < 0) return -1;
  const int n = text ? Length(text, length) : 0;
  auto give = [&](const char* key, size_t size) {
    const size_t taken = std::min(size, static_cast<size_t>(most));
    std::memcpy(out, key, taken);
    return static_cast<int>(taken);
  };
  // A text of simple characters is keyed as far as the bytes asked for need (every
  // Windows-1252 character has a key, so nothing after them could leave the text without one),
  // any other the general way.
  if (const int made = SimpleKeyStart(text, n, (flags & cfIgnoreCase) != 0, out, most); made >= 0)
    return made;
  std::string key;
  if (!AppendSortKeyAnsi(flags, text, n, key)) return -1;
  return give(key.data(), key.size());
}

int SortKeyAnsi(uint32_t flags, const char* text, int length, char* out, int room) {
  if ((flags & ~cfIgnoreCase) != 0 || length < -1 || (!text && length != 0) || room < 0) return -1;
  const int n = text ? Length(text, length) : 0;
  if (static_cast<int64_t>(room) >= 4 * static_cast<int64_t>(n) + 4) {
    if (const int made = SimpleKey(text, n, (flags & cfIgnoreCase) != 0, out); made >= 0)
      return made;
  }
  std::string key;
  if (!AppendSortKeyAnsi(flags, text, n, key)) return -1;
  if (key.size() > static_cast<size_t>(INT32_MAX)) return -1;
  if (key.size() <= static_cast<size_t>(room)) std::memcpy(out, key.data(), key.size());
  return static_cast<int>(key.size());
}

int CompareWide(uint32_t locale, uint32_t flags, const char16_t* a, int lengthA, const char16_t* b,
                int lengthB) {
  return Compare(locale, flags, a, lengthA, b, lengthB);
}

int CompareAnsi(uint32_t locale, uint32_t flags, const char* a, int lengthA, const char* b,
                int lengthB) {
  return Compare(locale, flags, a, lengthA, b, lengthB);
}

char32_t SimpleUpper(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
  return MapCase(std::begin(kUpperMap), std::end(kUpperMap), cp);
}

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  return MapCase(std::begin(kLowerMap), std::end(kLowerMap), cp);
}

uint32_t UpperBuffWide(char16_t* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) text[i] = char16_t(SimpleUpper(text[i]));
  return length;
}

uint32_t LowerBuffWide(char16_t* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) text[i] = char16_t(SimpleLower(text[i]));
  return length;
}

uint64_t CollationTableChecksum() {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const TRange& r : kRanges) Mix(h, std::initializer_list<uint32_t>{r.first, r.last});
  Mix(h, kElementIndex);
  Mix(h, kElements);
  Mix(h, std::initializer_list<uint32_t>{kPrimaryRanks});
  for (const TCaseMap& m : kUpperMap) Mix(h, std::initializer_list<char16_t>{m.from, m.to});
  for (const TCaseMap& m : kLowerMap) Mix(h, std::initializer_list<char16_t>{m.from, m.to});
  return h;
}

}  // namespace locale

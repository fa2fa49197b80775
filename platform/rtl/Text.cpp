/*
 * Converts, measures, cuts, compares and parses text held as UTF-8 bytes, and translates it to and
 * from Windows-1252. The multi-byte work rests on one decoder that steps through the text by index
 * and always moves at least one byte, so loops over malformed input still end. Case mapping,
 * counting and code page conversion build on that decoder, while trimming, searching and number
 * parsing work directly on bytes. Conversion to the code page goes through a walker that joins a
 * letter and its following accent before either is finally written. The functions share constant
 * tables but no mutable state, so calls need no particular order.
 */
#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include "platform/rtl/Accents.h"
#include "platform/rtl/Exception.h"

namespace rtl {
namespace {

// Also the decoder's failure result. Since a text may genuinely contain U+FFFD, callers that care
// tell the two apart by the advance: one byte for a failure, three for the real character.
constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; zero marks the undefined bytes (mapped to C1 controls).
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one code point at text[i]; advances i.
char32_t DecodeOne(std::string_view text, size_t& i) {
  // The caller must ensure i < text.size(); there is no check here.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // len is the sequence length announced by the first byte, cp collects the payload bits, and min
  // is the smallest value that needs that length.
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte standing alone (0x80..0xBF) or a byte from 0xF8 up cannot start a
    // sequence.
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text fails here, before the loop below could read past
  // the view.
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Advance by one and not by k, so the byte that broke the sequence is looked at again as a
      // possible start. E2 82 41 gives two replacements and then 'A', and the 'A' is not
      // swallowed.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values beyond Unicode and surrogates. C0 80 decodes to 0, which is
  // below the minimum 0x80 for two bytes, so it fails instead of passing as a NUL.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// The unsigned cast matters where char is signed: bytes from 0x80 up would be negative there,
// count as blanks, and trimming would eat into UTF-8 sequences.
bool IsAsciiSpaceOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

char32_t UpperCp(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // In Latin-1 the lower-case letters lie 32 above their capitals; 0xF7 is the division sign in
  // the middle of that range and must stay.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  // The capital of U+00FF lies outside Latin-1, so the offset of 32 does not apply; LowerCp has
  // the matching exception.
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Latin Extended-A alternates upper/lower, with the block 0x139..0x148 and 0x179..0x17E
    // shifted by one.
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Outside the shifted blocks lower case is odd (0x101 to 0x100); inside them it is even (0x13A
    // to 0x139). The code points excluded above have no partner next to them.
    const bool lower = shifted ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? c - 1 : c;
  }
  return c;
}

// Mirror of UpperCp with the parities swapped; a change to the ranges or exceptions of one has to
// be made in the other.
char32_t LowerCp(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool upper = shifted ? (c % 2 == 1) : (c % 2 == 0);
    return upper ? c + 1 : c;
  }
  return c;
}

// Applies f to each code point and re-encodes the result. f must map ASCII to ASCII, because the
// fast path stores its result as a single byte.
template <typename F>
std::string MapCodePoints(std::string_view text, F f) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(static_cast<char>(f(static_cast<unsigned char>(text[i]))));
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = DecodeOne(text, i);
    // The advance separates a failed byte from a genuine U+FFFD, so damaged input survives a case
    // change byte for byte.
    if (cp == kReplacement && i == start + 1) {
      out.push_back(text[start]);  // keep undecodable bytes as they are
    } else {
      Utf8Append(out, f(cp));
    }
  }
  return out;
}

}  // namespace

// Picks the shortest form for the value and spreads its bits six at a time, high bits first.
// U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void Utf8Append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string Utf8Decode(std::string_view text) {
  // At most one code point per byte: written in place, then cut to what was decoded.
  std::u32string out(text.size(), U'\0');
  size_t n = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out[n++] = b;
      ++i;
    } else {
      out[n++] = DecodeOne(text, i);
    }
  }
  out.resize(n);
  return out;
}

std::string Utf8Encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      Utf8Append(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (DecodeOne(text, i) == kReplacement) {
      // A genuine U+FFFD is three bytes long; a decoding failure advances one.
      if (i == start + 1) return false;
    }
  }
  return true;
}

// An invalid byte counts as one character, which keeps the result equal to the length of what
// Utf8Decode returns.
size_t Utf8Length(std::string_view text) {
  constexpr uint64_t kAltos = 0x8080808080808080ULL;
  size_t n = 0;
  size_t i = 0;
  // Eight ASCII bytes at a time while they last; a block with another byte takes one character.
  while (i + 8 <= text.size()) {
    uint64_t bloco = 0;
    // Copying into an integer avoids an unaligned read; byte order is irrelevant because the mask
    // tests the same bit in all eight bytes.
    std::memcpy(&bloco, text.data() + i, sizeof bloco);
    if ((bloco & kAltos) == 0) {
      i += 8;
      n += 8;
      continue;
    }
    // Only one character is taken before the block test is repeated from the new position, so the
    // fast path resumes as soon as eight ASCII bytes lie ahead.
    if (static_cast<unsigned char>(text[i]) < 0x80)
      ++i;
    else
      DecodeOne(text, i);
    ++n;
  }
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80)
      ++i;
    else
      DecodeOne(text, i);
    ++n;
  }
  return n;
}

std::string Utf8Cut(std::string_view text, size_t maxBytes) {
  size_t n = std::min(text.size(), maxBytes);
  // text[n] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so n backs up to that character's first byte: C3 A9 after an 'a', cut at 2, leaves
  // just "a". A text that fits is returned unchanged, even if it ends in a broken sequence.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string Utf8Substr(std::string_view text, size_t start, size_t count) {
  size_t i = 0;
  size_t cp = 0;
  // Positions are counted by decoding from the beginning, so the cost grows with start. A start
  // past the end leaves i at the end and yields an empty string.
  while (i < text.size() && cp < start) {
    DecodeOne(text, i);
    ++cp;
  }
  const size_t begin = i;
  size_t taken = 0;
  while (i < text.size() && taken < count) {
    DecodeOne(text, i);
    ++taken;
  }
  return std::string(text.substr(begin, i - begin));
}

char32_t Cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) {
    const char32_t c = kCp1252High[byte - 0x80];
    // A zero entry falls back to the byte's own value, so each of the 256 bytes has a character
    // and the way back can restore it.
    return c ? c : byte;
  }
  return byte;
}

int UnicodeToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // The zero entries cannot match here, since a cp of 0 has already returned as ASCII. The
  // position in the table gives the byte: U+20AC is entry 0, hence 0x80.
  for (int k = 0; k < 32; ++k) {
    if (kCp1252High[k] == cp) return 0x80 + k;
  }
  // These are the table's zero entries, the inverse of the fallback in Cp1252ToUnicode. Other C1
  // controls, such as U+0080, have no byte and yield -1.
  if (cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D)
    return static_cast<int>(cp);
  return -1;
}

namespace {

// The letters of Windows-1252 that are a Latin letter and one combining accent, by accent and
// letter.
struct ComposedLetter {
  char32_t mark;
  char base;
  char32_t letter;
};
constexpr ComposedLetter kComposedLetters[] = {
    {0x0300, 'A', 0x00C0}, {0x0300, 'E', 0x00C8}, {0x0300, 'I', 0x00CC}, {0x0300, 'O', 0x00D2},
    {0x0300, 'U', 0x00D9}, {0x0300, 'a', 0x00E0}, {0x0300, 'e', 0x00E8}, {0x0300, 'i', 0x00EC},
    {0x0300, 'o', 0x00F2}, {0x0300, 'u', 0x00F9}, {0x0301, 'A', 0x00C1}, {0x0301, 'E', 0x00C9},
    {0x0301, 'I', 0x00CD}, {0x0301, 'O', 0x00D3}, {0x0301, 'U', 0x00DA}, {0x0301, 'Y', 0x00DD},
    {0x0301, 'a', 0x00E1}, {0x0301, 'e', 0x00E9}, {0x0301, 'i', 0x00ED}, {0x0301, 'o', 0x00F3},
    {0x0301, 'u', 0x00FA}, {0x0301, 'y', 0x00FD}, {0x0302, 'A', 0x00C2}, {0x0302, 'E', 0x00CA},
    {0x0302, 'I', 0x00CE}, {0x0302, 'O', 0x00D4}, {0x0302, 'U', 0x00DB}, {0x0302, 'a', 0x00E2},
    {0x0302, 'e', 0x00EA}, {0x0302, 'i', 0x00EE}, {0x0302, 'o', 0x00F4}, {0x0302, 'u', 0x00FB},
    {0x0303, 'A', 0x00C3}, {0x0303, 'N', 0x00D1}, {0x0303, 'O', 0x00D5}, {0x0303, 'a', 0x00E3},
    {0x0303, 'n', 0x00F1}, {0x0303, 'o', 0x00F5}, {0x0308, 'A', 0x00C4}, {0x0308, 'E', 0x00CB},
    {0x0308, 'I', 0x00CF}, {0x0308, 'O', 0x00D6}, {0x0308, 'U', 0x00DC}, {0x0308, 'Y', 0x0178},
    {0x0308, 'a', 0x00E4}, {0x0308, 'e', 0x00EB}, {0x0308, 'i', 0x00EF}, {0x0308, 'o', 0x00F6},
    {0x0308, 'u', 0x00FC}, {0x0308, 'y', 0x00FF}, {0x030A, 'A', 0x00C5}, {0x030A, 'a', 0x00E5},
    {0x030C, 'S', 0x0160}, {0x030C, 'Z', 0x017D}, {0x030C, 's', 0x0161}, {0x030C, 'z', 0x017E},
    {0x0327, 'C', 0x00C7}, {0x0327, 'c', 0x00E7},
};

// The one character of Windows-1252 for `base` followed by the combining `mark`; 0 when there
// is none.
char32_t ComposeCp1252(char32_t base, char32_t mark) {
  // Cheap rejection before the linear search; the bounds enclose the marks and bases in the table
  // and must be widened if an entry outside them is added.
  if (mark < 0x300 || mark > 0x327 || base > 'z') return 0;
  for (const ComposedLetter& c : kComposedLetters)
    if (c.mark == mark && static_cast<char32_t>(c.base) == base) return c.letter;
  return 0;
}

// Walks UTF-8 text a character at a time, a Latin letter and the combining accent after it
// taken as the one Windows-1252 letter for both when there is one. `ascii(c)` takes an ASCII
// byte; `other(cp, bytes)` a character past ASCII with the bytes it was read from;
// `composed(letter)` the letter that replaces the ASCII byte given last.
template <class Ascii, class Other, class Composed>
void WalkComposed(std::string_view utf8, Ascii ascii, Other other, Composed composed) {
  size_t i = 0;
  char32_t last = 0;  // the last character given out when it was ASCII, else 0
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      last = static_cast<unsigned char>(utf8[i]);
      ascii(utf8[i++]);
      continue;
    }
    const size_t start = i;
    // The accent is recognised only after its letter has already been handed to ascii(), which is
    // why composed() has to replace output instead of adding to it.
    const char32_t cp = DecodeOne(utf8, i);
    if (const char32_t letter = last != 0 ? ComposeCp1252(last, cp) : 0)
      composed(letter);
    else
      other(cp, utf8.substr(start, i - start));
    // Cleared after composing too, so a second accent on the same letter is passed to other() and
    // never replaces the letter just formed.
    last = 0;
  }
}

}  // namespace

std::string ComposeAccents(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  WalkComposed(
      utf8, [&](char c) { out.push_back(c); },
      [&](char32_t, std::string_view bytes) { out.append(bytes); },
      [&](char32_t letter) {
        // Removes the ASCII letter written just before; the walker calls this only directly after
        // ascii(), so there is a byte to remove. 'e' followed by U+0301 ends up as C3 A9.
        out.pop_back();
        Utf8Append(out, letter);
      });
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // A letter typed or pasted decomposed keeps its accent as the code page's own letter.
  WalkComposed(
      utf8, [&](char c) { out.push_back(c); },
      [&](char32_t cp, std::string_view) {
        // An undecodable byte arrives here as U+FFFD, which the code page lacks, and so also
        // becomes '?'.
        const int b = UnicodeToCp1252(cp);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
      },
      [&](char32_t letter) { out.back() = static_cast<char>(UnicodeToCp1252(letter)); });
  return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // Runs of ASCII go over whole; each other byte becomes its character's UTF-8.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    // Without this exit the code below would read one byte past the end when the text finishes
    // with an ASCII run.
    if (j == bytes.size()) break;
    Utf8Append(out, Cp1252ToUnicode(static_cast<unsigned char>(bytes[j])));
    i = j + 1;
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsAsciiSpaceOrControl(text[b])) ++b;
  while (e > b && IsAsciiSpaceOrControl(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && IsAsciiSpaceOrControl(text[b])) ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && IsAsciiSpaceOrControl(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

// Changes single bytes in place, so the length and all byte positions stay the same; StringReplace
// depends on that.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string AnsiUpperCase(std::string_view text) {
  return MapCodePoints(text, UpperCp);
}
std::string AnsiLowerCase(std::string_view text) {
  return MapCodePoints(text, LowerCp);
}

bool SameText(std::string_view a, std::string_view b) {
  return CompareText(a, b) == 0;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Plain ASCII compares in place; the upper-case copies are built only once a byte of a
  // longer sequence shows up (whose upper case may differ in length).
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    // The bytes before this point were equal ASCII letters apart from case, so falling back to
    // full copies loses nothing.
    if ((ca | cb) >= 0x80) return AnsiUpperCase(a) == AnsiUpperCase(b);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return false;
  }
  if (a.size() == b.size()) return true;
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  for (char c : rest)
    if (static_cast<unsigned char>(c) >= 0x80) return AnsiUpperCase(a) == AnsiUpperCase(b);
  return false;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    // Letters compare as capitals, which puts '_' (95) after 'a' (taken as 65). Bytes from 0x80 up
    // compare by unsigned value, not by alphabet.
    if (ca != cb) return ca - cb;
  }
  // When one text is the beginning of the other, the shorter one sorts first.
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

std::string StringReplace(std::string_view text, std::string_view from, std::string_view to,
                          bool all, bool ignoreCase) {
  // An empty pattern would match at i without advancing it, and the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // The search runs on upper-cased copies of equal length, so a hit in hay is also the position in
  // text, and the output is taken from text with its case intact.
  const std::string hay = ignoreCase ? UpperCase(text) : std::string(text);
  const std::string pat = ignoreCase ? UpperCase(from) : std::string(from);
  size_t i = 0;
  while (i < text.size()) {
    const size_t hit = hay.find(pat, i);
    if (hit == std::string::npos) break;
    out.append(text.substr(i, hit - i));
    out.append(to);
    // Continuing after the match keeps replacements from being searched again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    i = hit + from.size();
    if (!all) break;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

size_t Pos(std::string_view needle, std::string_view text, size_t from) {
  if (needle.empty() || from == 0 || from > text.size()) return 0;
  const size_t hit = text.find(needle, from - 1);
  return hit == std::string_view::npos ? 0 : hit + 1;
}

std::string Copy(std::string_view text, long long index, long long count) {
  // An index below 1 is raised without shortening count, so index 0 with count 2 still returns the
  // first two bytes.
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<long long>(text.size())) return {};
  const auto start = static_cast<size_t>(index - 1);
  // Clipping by what remains avoids adding start and count, which could overflow for a huge count.
  const auto n = std::min<size_t>(static_cast<size_t>(count), text.size() - start);
  return std::string(text.substr(start, n));
}

std::string IntToStr(long long value) {
  return std::to_string(value);
}

// Leaves value untouched on failure; the result is stored only after the last digit has been
// accepted.
bool TryStrToInt64(std::string_view text, long long& value) {
  const std::string t = Trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  // Refuses an empty text, a lone sign and a prefix without digits such as "$" or "0x".
  if (i >= t.size()) return false;
  unsigned long long acc = 0;
  // The negative range reaches one further than the positive one. The same limit holds for
  // hexadecimal, so "$FFFFFFFFFFFFFFFF" is refused and not read as -1.
  const unsigned long long limit =
      neg ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
          : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Tests acc * base + d > limit rearranged as a division, so the test itself cannot overflow.
    // For 9223372036854775808 the last step compares 922337203685477580 with 922337203685477579
    // and fails; with a minus sign the limit is one higher and the number passes.
    if (acc > (limit - static_cast<unsigned long long>(d)) / static_cast<unsigned long long>(base))
      return false;
    acc = acc * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
  }
  // Negating while still unsigned covers the lowest value, whose magnitude does not fit in a long
  // long.
  value = neg ? static_cast<long long>(0 - acc) : static_cast<long long>(acc);
  return true;
}

long long StrToInt64(std::string_view text) {
  long long v = 0;
  if (!TryStrToInt64(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int StrToInt(std::string_view text) {
  const long long v = StrToInt64(text);
  // A number that parses but does not fit an int raises the same error as text that is no number.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int>(v);
}

long long StrToInt64Def(std::string_view text, long long def) {
  long long v = 0;
  return TryStrToInt64(text, v) ? v : def;
}

int StrToIntDef(std::string_view text, int def) {
  long long v = 0;
  // Out of range counts as invalid too: "3000000000" gives def, not a truncated value.
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return def;
  return static_cast<int>(v);
}

std::string IntToHex(unsigned long long value, int digits) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Digits come out lowest first and are put in front. The body runs at least once, so zero gives
  // "0".
  do {
    out.insert(out.begin(), kHex[value & 0xF]);
    value >>= 4;
  } while (value);
  // digits is a minimum width: 26 with 4 gives "001A", while a longer number is never cut.
  if (static_cast<int>(out.size()) < digits)
    out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

std::string NomearCaracteresDeControle(std::string_view bytes) {
  // Indexed by byte value; a nullptr entry makes the byte appear as its decimal number, as 7 does
  // with "[7]".
  static const std::array<const char*, 32> kNames = {
      "[NUL]", "[SOH]", "[STX]", "[ETX]", nullptr, "[ENQ]", "[ACK]", nullptr,
      "[BS]",  "[TAB]", "[LF]",  nullptr, "[FF]",  "[CR]",  nullptr, nullptr,
      nullptr, "[WAK]", nullptr, nullptr, nullptr, "[NAK]", nullptr, nullptr,
      nullptr, nullptr, nullptr, "[ESC]", "[FS]",  "[GS]",  nullptr, nullptr};
  std::string out;
  // Works on bytes and not characters, so a two-byte UTF-8 letter such as C3 A9 appears as
  // "[195][169]"; 127 is also written as a number.
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b <= 126)
      out.push_back(ch);
    else if (b < 32 && kNames[b])
      out += kNames[b];
    else
      out += "[" + std::to_string(b) + "]";
  }
  return out;
}

}  // namespace rtl

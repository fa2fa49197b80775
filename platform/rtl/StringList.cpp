/*
 * Holds a list of strings in items_ and turns it to and from name/value pairs, line-broken text,
 * delimited text and files. Methods that alter the items first make a Change object that lives
 * until they return, while BeginUpdate and EndUpdate keep the nesting count that decides when
 * OnChanging and OnChange fire. Loading runs from raw bytes through DecodeBytes to SetText; saving
 * runs from Text through the chosen encoding to a TReplacementFile. Lookups and the delimited
 * format depend on settings callers can change, such as CaseSensitive, NameValueSeparator,
 * Delimiter and StrictDelimiter.
 */
#include "platform/rtl/StringList.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/rtl/Exception.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace rtl {

void TStringList::Check(int index) const {
  if (index < 0 || index >= Count()) ThrowListIndexError(index);
}

bool TStringList::Equal(std::string_view a, std::string_view b) const {
  return CaseSensitive ? a == b : AnsiSameText(a, b);
}

// The reference points into items_, so it must not be kept across a call that changes the list.
const std::string& TStringList::operator[](int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)];
}

// Only the step from 0 to 1 fires OnChanging, so two nested begins and their two ends give one
// OnChanging and one OnChange.
void TStringList::BeginUpdate() {
  if (updateCount_++ == 0 && OnChanging) OnChanging();
}

// An end without a begin is ignored, which keeps the count from going negative.
void TStringList::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0 && OnChange) OnChange();
}

void TStringList::Clear() {
  Change c(*this);
  items_.clear();
}

// Copies the items alone; this list keeps its own separators, case rule and handlers.
void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  Change c(*this);
  items_ = other.items_;
}

void TStringList::SetStrings(int index, std::string value) {
  // Checked before the Change object exists, so a bad index throws with the list untouched.
  Check(index);
  Change c(*this);
  items_[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(std::string value) {
  Change c(*this);
  items_.push_back(std::move(value));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string value) {
  // Unlike Check, this lets index equal Count(), which appends.
  if (index < 0 || index > Count()) ThrowListIndexError(index);
  Change c(*this);
  items_.insert(items_.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
  Check(index);
  Change c(*this);
  items_.erase(items_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
  Change c(*this);
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

int TStringList::IndexOf(std::string_view value) const {
  for (int i = 0; i < Count(); ++i)
    if (Equal(items_[static_cast<size_t>(i)], value)) return i;
  return -1;
}

// The first separator splits the line: with '=' as separator, "a=b=c" has the name "a" and the
// value "b=c". A line without one has neither.
std::string TStringList::Names(int index) const {
  const std::string& s = (*this)[index];
  const size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = (*this)[index];
  const size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)];
    const size_t p = s.find(NameValueSeparator);
    // A line without a separator never matches, not even when its whole text equals the name.
    if (p != std::string::npos && Equal(std::string_view(s).substr(0, p), name)) return i;
  }
  return -1;
}

// An absent name and a name with an empty value both give an empty string; IndexOfName tells them
// apart.
std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// Acts on the first line with that name. An empty value removes that line, so this call cannot
// store "name="; with no such line, an empty value leaves the items as they were.
void TStringList::SetValues(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  Change c(*this);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + NameValueSeparator + std::string(value);
  if (i < 0)
    Add(std::move(line));
  else
    items_[static_cast<size_t>(i)] = std::move(line);
}

// The last item gets a LineBreak too, so an empty list gives "" while a list of one empty item
// gives a single LineBreak.
std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : items_) {
    out += s;
    out += LineBreak;
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  Change c(*this);
  items_.clear();
  // Counted first, so that the list is allocated once at its size: a text of line breaks alone
  // (CR, LF or CR LF) would otherwise pass through the vector's doublings.
  size_t linhas = 0;
  ParaCadaLinha(text, [&](std::string_view) { ++linhas; });
  items_.reserve(linhas);
  ParaCadaLinha(text, [&](std::string_view linha) { items_.emplace_back(linha); });
}

std::string TStringList::DelimitedText() const {
  std::string out;
  for (size_t k = 0; k < items_.size(); ++k) {
    const std::string& s = items_[k];
    // A lone empty item is written as two quote characters, since empty text reads back as a list
    // with no items.
    bool quote = s.empty() && items_.size() == 1;
    for (char c : s) {
      if (c == QuoteChar || c == Delimiter ||
          (!StrictDelimiter && static_cast<unsigned char>(c) <= ' '))
        quote = true;
    }
    if (k) out.push_back(Delimiter);
    if (quote) {
      out.push_back(QuoteChar);
      for (char c : s) {
        out.push_back(c);
        // A quote inside a quoted item is doubled, which SetDelimitedText undoes: with '"' as
        // QuoteChar, a"b is written as "a""b".
        if (c == QuoteChar) out.push_back(c);
      }
      out.push_back(QuoteChar);
    } else {
      out += s;
    }
  }
  return out;
}

void TStringList::SetDelimitedText(std::string_view text) {
  Change c(*this);
  items_.clear();
  auto isBlank = [&](char c) {
    // The delimiter is excepted so that a tab or space used as Delimiter still separates fields
    // instead of being skipped.
    return !StrictDelimiter && static_cast<unsigned char>(c) <= ' ' && c != Delimiter;
  };
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // Each pass reads one field and then at most one delimiter. So "a,,b" with a comma gives "a", ""
  // and "b", and unless StrictDelimiter is set a blank alone also parts fields: "a b" gives two.
  while (i < text.size()) {
    std::string field;
    if (text[i] == QuoteChar) {
      ++i;
      while (i < text.size()) {
        if (text[i] == QuoteChar) {
          // Two quotes in a row stand for one and the field goes on; a single one closes it. A
          // field whose closing quote is absent runs to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == QuoteChar) {
            field.push_back(QuoteChar);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      // Text after the closing quote, up to the next delimiter, is part of the field.
      while (i < text.size() && text[i] != Delimiter && !isBlank(text[i]))
        field.push_back(text[i++]);
    } else {
      while (i < text.size() && text[i] != Delimiter && !isBlank(text[i]))
        field.push_back(text[i++]);
    }
    items_.push_back(std::move(field));
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == Delimiter) {
      ++i;
      while (i < text.size() && isBlank(text[i])) ++i;
      if (i >= text.size()) items_.emplace_back();  // a trailing delimiter ends an empty field
    }
  }
}

std::string TStringList::CommaText() const {
  // A fresh list brings its own delimiter settings, so those set on this one neither affect the
  // result nor need changing in a const method.
  TStringList copy;
  copy.items_ = items_;
  return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view text) {
  const char d = Delimiter;
  const char q = QuoteChar;
  const bool s = StrictDelimiter;
  Delimiter = ',';
  QuoteChar = '"';
  StrictDelimiter = false;
  SetDelimitedText(text);
  Delimiter = d;
  QuoteChar = q;
  StrictDelimiter = s;
}

// Byte order marks are tried first, then the bytes are tested as UTF-8, and Windows-1252 is the
// fallback. The test has to precede the fallback, because UTF-8 read as Windows-1252 would turn
// each accented letter into several characters.
std::string TStringList::DecodeBytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    // The mark promises UTF-8; bytes that break that promise become U+FFFD, so that the text
    // handed on is UTF-8 all the same.
    const std::string_view body = bytes.substr(3);
    return IsValidUtf8(body) ? std::string(body) : Utf8Encode(Utf8Decode(body));
  }
  const bool le = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE";
  const bool be = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF";
  if (le || be) {
    std::string out;
    size_t i = 2;
    auto unit = [&](size_t k) -> char32_t {
      const auto a = static_cast<unsigned char>(bytes[k]);
      const auto b = static_cast<unsigned char>(bytes[k + 1]);
      return le ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    // Needs two bytes for each unit, so an odd byte at the end is dropped.
    while (i + 1 < bytes.size()) {
      char32_t u = unit(i);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
        const char32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When
          // the second unit is no low surrogate, i stays on it and it is decoded by itself.
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      Utf8Append(out, u);
    }
    return out;
  }
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

void TStringList::LoadFromFile(const std::string& path) {
  // The file is read and decoded before SetText runs, so a failed read leaves the list as it was.
  SetText(LerTextoArquivo(path));
}

std::string TStringList::LerTextoArquivo(const std::string& path) {
  return DecodeBytes(ReadFileBytes(path));
}

void TStringList::SaveToFile(const std::string& path, TextEncoding encoding) const {
  const std::string text = Text();
  std::string bytes;
  switch (encoding) {
    case TextEncoding::Utf8:
      bytes = text;
      break;
    case TextEncoding::Utf8Bom:
      bytes = "\xEF\xBB\xBF" + text;
      break;
    case TextEncoding::Cp1252:
      // No mark is written for this encoding, so DecodeBytes recognises such a file only when its
      // bytes are not valid UTF-8.
      bytes = Utf8ToCp1252(text);
      break;
    case TextEncoding::Utf16LE: {
      bytes = "\xFF\xFE";
      for (char32_t c : Utf8Decode(text)) {
        auto put = [&](char32_t u) {
          // Low byte first, matching the FF FE mark written above.
          bytes.push_back(static_cast<char>(u & 0xFF));
          bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
        };
        if (c >= 0x10000) {
          // Splits what DecodeBytes joins: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
          // give D83D and whose low ten bits 0x200 give DE00.
          c -= 0x10000;
          put(0xD800 + (c >> 10));
          put(0xDC00 + (c & 0x3FF));
        } else {
          put(c);
        }
      }
      break;
    }
  }
  // The text goes to a new file that takes the name only once it is whole and on the disk: a
  // write that fails part-way (a full disk, a crash) leaves the earlier file as it was.
  TReplacementFile file(path);
  if (!file.Create())
    throw EInOutError("Cannot create file \"" + path + "\". " + std::strerror(file.LastError()));
  // Commit is not reached after a failed Write; the exception then destroys the uncommitted file
  // object, which removes the new file.
  if (!file.Write(bytes) || !file.Commit())
    throw EInOutError("Cannot write file \"" + path + "\". " + std::strerror(file.LastError()));
}

void TStringList::Sort() {
  Change c(*this);
  // Stable, so items that differ only in case keep their order when CaseSensitive is off: "b",
  // "a", "B" becomes "a", "b", "B". With it on, the plain comparison gives "B", "a", "b".
  std::stable_sort(items_.begin(), items_.end(), [&](const std::string& a, const std::string& b) {
    if (CaseSensitive) return a < b;
    return AnsiUpperCase(a) < AnsiUpperCase(b);
  });
}

}  // namespace rtl

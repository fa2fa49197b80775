/*
 * Converts memo text between the engine's UTF-8 and the bytes stored in a BLOB field. The field
 * type picks the form: Windows-1252 for bftClob, UTF-16 with the low byte first for bftWideClob,
 * and the bytes unchanged for other types. ValueToStoredBlob builds on the two text converters,
 * going through UTF-8 when a value holds the other memo kind.
 */
#include "engine/dataset/MemoText.h"

#include "platform/rtl/Text.h"

namespace qor {

namespace {

void AppendUnit(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

std::string Utf8ToUtf16Bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (char32_t cp : rtl::Utf8Decode(utf8)) {
    // Surrogate code points and values past U+10FFFF have no UTF-16 form, so they become U+FFFD
    // and the output stays well formed.
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, giving the units D83D and DE00, stored as 3D D8 00 DE.
      cp -= 0x10000;
      AppendUnit(out, static_cast<char16_t>(0xD800 + (cp >> 10)));
      AppendUnit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      AppendUnit(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Needs i + 1 inside the view. The unsigned casts keep a byte of 0x80 or more from sign-extending
// over the other half.
char16_t UnitAt(std::string_view bytes, size_t i) {
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8));
}

std::string Utf16BytesToUtf8(std::string_view bytes) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = UnitAt(bytes, i);
    // A high surrogate without a low one after it becomes U+FFFD alone; the next unit is then read
    // by itself, so no text is swallowed.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char16_t low = UnitAt(bytes, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        rtl::Utf8Append(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(low) - 0xDC00));
        i += 2;
        continue;
      }
    }
    rtl::Utf8Append(out, unit >= 0xD800 && unit < 0xE000 ? kReplacement : char32_t{unit});
  }
  if (i < bytes.size()) rtl::Utf8Append(out, kReplacement);  // a torn last unit
  return out;
}

}  // namespace

std::string MemoTextToStored(TQorBaseFieldType type, std::string_view utf8) {
  switch (type) {
    case bftClob:
      return rtl::Utf8ToCp1252(utf8);
    case bftWideClob:
      return Utf8ToUtf16Bytes(utf8);
    default:
      return std::string(utf8);
  }
}

std::string MemoTextFromStored(TQorBaseFieldType type, std::string_view stored) {
  switch (type) {
    case bftClob:
      return rtl::Cp1252ToUtf8(stored);
    case bftWideClob:
      return Utf16BytesToUtf8(stored);
    default:
      return std::string(stored);
  }
}

std::string ValueToStoredBlob(TQorBaseFieldType type, const TQorVariant& value) {
  const bool otherMemo = type != bftBlob && value.DataType() != type &&
                         (value.DataType() == bftClob || value.DataType() == bftWideClob);
  // The other memo kind's stored text, converted whole (a zero in it ends nothing).
  if (otherMemo && value.pData() != nullptr && value.DataSize() > 0)
    return MemoTextToStored(
        type, MemoTextFromStored(value.DataType(),
                                 std::string_view(reinterpret_cast<const char*>(value.pData()),
                                                  static_cast<size_t>(value.DataSize()))));
  // otherMemo still holds here only for a value with null or empty data, which takes the text path
  // instead of the raw copy.
  const bool text = value.IsStringDataType() || otherMemo;
  if (type == bftWideClob && text) {
    const std::u16string wide = value.AsWideString();
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
  }
  if (text) return value.AsAnsiString();
  return std::string(reinterpret_cast<const char*>(value.pData()),
                     static_cast<size_t>(value.DataSize()));
}

}  // namespace qor

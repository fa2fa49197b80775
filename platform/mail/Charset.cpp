#include "platform/mail/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace mail {

const char* CharsetName(TMimeChar charset) {
  switch (charset) {
    case TMimeChar::ISO_8859_1:
      return "iso-8859-1";
    case TMimeChar::ISO_8859_15:
      return "iso-8859-15";
    case TMimeChar::CP1252:
      return "windows-1252";
    case TMimeChar::UTF_8:
      return "utf-8";
    case TMimeChar::US_ASCII:
      return "us-ascii";
  }
  return "utf-8";
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = c < 0x80             ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  const char32_t cp =
      n == 1   ? c
      : n == 2 ? ((c & 0x1Fu) << 6 | (b(1) & 0x3Fu))
      : n == 3 ? ((c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu))
               : ((c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu));
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// One conversion descriptor, closed on the way out.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("charset not available: ") + to);
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts one valid UTF-8 sequence (or a Windows-1252 byte when `fromCp1252`); false when the
// target charset has no such character.
bool ConvertOne(iconv_t cd, std::string_view in, std::string& out) {
  char buffer[16];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
    return false;
  out.append(buffer, static_cast<size_t>(dst - buffer));
  return true;
}

}  // namespace

std::string ConvertTextCharset(std::string_view text, TMimeChar to) {
  const char* target = CharsetName(to);
  const Iconv fromUtf8(target, "UTF-8");
  const Iconv fromCp1252(target, "WINDOWS-1252");
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the same in every charset offered here.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    size_t n = Utf8SequenceLength(text.substr(i));
    const bool utf8 = n != 0;
    if (!utf8) n = 1;
    if (!ConvertOne(utf8 ? fromUtf8.Get() : fromCp1252.Get(), text.substr(i, n), out)) out += '?';
    i += n;
  }
  return out;
}

}  // namespace mail

/*
 * Picks a MIME content type for a file from its name alone, by looking up the lower-cased last
 * extension in a sorted constant table; the file's content is never read.
 */
#include "platform/mail/MimeTypes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/rtl/TextView.h"

namespace mail {

namespace {

// The documents this system mails (XML, PDF) and the files people usually add to them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
    {"7z", "application/x-7z-compressed"},
    {"bmp", "image/bmp"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"p7s", "application/pkcs7-signature"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xsd", "application/xml"},
    {"zip", "application/zip"},
}};
// The look-up is a binary search.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

std::string MimeTypeFromFileName(std::string_view fileName) {
  // The folders go first, so that a dot in one of them is not taken for the extension:
  // "v1.pdf/readme" leaves "readme", which has none.
  const size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const size_t dot = fileName.rfind('.');
  // Only the last dot counts: "a.tar.gz" gives "gz". A name ending in its dot has no extension,
  // while ".pdf" counts as one.
  if (dot != std::string_view::npos && dot + 1 < fileName.size()) {
    // The table's keys are lower case and compared bytewise, so "PDF" has to become "pdf" in a
    // copy.
    std::string ext(fileName.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), rtl::AsciiLower);
    const auto it = std::lower_bound(
        kTypes.begin(), kTypes.end(), ext,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    // The search stops at the first key not below ext, which may be another one: "docm" lands on
    // "docx", and "zzz" on the end.
    if (it != kTypes.end() && it->first == ext) return std::string(it->second);
  }
  return "application/octet-stream";
}

}  // namespace mail

// Charsets a message can be written in, and the conversion of text into them.
#pragma once

#include <string>
#include <string_view>

namespace mail {

enum class TMimeChar { ISO_8859_1, ISO_8859_15, CP1252, UTF_8, US_ASCII };

// The charset's name as MIME headers write it ("utf-8", "windows-1252", ...).
const char* CharsetName(TMimeChar charset);

// Takes UTF-8 text, answers a byte string in `to`. Characters the charset cannot hold become
// "?", as the system's code page does; bytes that are not UTF-8 are read as Windows-1252 first.
std::string ConvertTextCharset(std::string_view text, TMimeChar to);

}  // namespace mail

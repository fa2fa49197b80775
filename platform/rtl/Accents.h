// Letters written decomposed: a Latin letter followed by a combining accent, as some keyboards,
// PDF texts and file names give them ("a" U+0303 for "ã"). Utf8ToCp1252 (Text.h) stores such a
// pair as the code page's own letter when it has one; ComposeAccents gives that letter in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The text with every letter and combining accent that Windows-1252 holds as one letter made
// that letter: "a" U+0303 gives "ã". Everything else is left as it is.
std::string ComposeAccents(std::string_view utf8);

}  // namespace rtl

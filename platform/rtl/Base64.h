// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

std::string CodificarBase64(std::string_view bytes);
// Characters outside the alphabet (line breaks, blanks) are skipped; decoding stops at the
// first "=". A trailing group of a single character carries no whole byte and is dropped.
std::string DecodificarBase64(std::string_view text);

}  // namespace rtl

// Conversions between text (UTF-8) and byte strings in UTF-8 or the system's 8-bit code page
// (Windows-1252), hexadecimal forms and the keyed scrambler used for stored passwords.
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

// Byte string holding the UTF-8 encoding of the text. Text is already UTF-8 here, so the bytes
// are the text's own.
std::string TextoParaUTF8(std::string_view text);

// Text decoded from a UTF-8 byte string; bytes that are not valid UTF-8 are read through the
// code page instead, so nothing is lost.
std::string UTF8ParaTexto(std::string_view bytes);

// Text read from a byte string in the code page.
std::string AnsiParaTexto(std::string_view bytes);

// UTF8ParaTexto when `isUtf8`, else AnsiParaTexto.
std::string BytesParaTexto(std::string_view bytes, bool isUtf8);

// The text passed through the code page and back: characters it cannot hold become '?'.
std::string NormalizarParaAnsi(std::string_view text);

// Bytes from a text of hexadecimal pairs (either case), blanks around ignored; a pair that is
// not hexadecimal gives a space and a lone last character is dropped.
std::string HexParaBinario(std::string_view text);

// Two upper-case hexadecimal digits per byte, no separators.
std::string BinarioParaHex(std::string_view bytes);

// Byte string with every "\x" escape of two hexadecimal digits replaced by the byte it names.
std::string DecodificarEscapesHex(std::string_view bytes);

// XOR with the key cycled from its first byte, except that a byte equal to its key byte is kept
// as it is (so the output holds no 0 byte unless the key does). Stored passwords depend on this
// exact rule: applying it twice gives the data back for every byte but 0.
std::string EmbaralharComChave(std::string_view data, std::string_view key);

}  // namespace fiscal

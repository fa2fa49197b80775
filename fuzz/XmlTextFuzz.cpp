// libFuzzer target of the text routines that read service answers and other outside bytes: tag
// contents, markers, entities, the UTF-8 declaration, code-page and hexadecimal forms.
// The input is "name\nmarker\nrest": the first line is a tag name, the second an end marker
// (the tag name serves as start marker), the rest the message. None of these routines raises;
// each property checked below is one callers rely on, and a broken one aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fiscal/CodePageUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// The piece cut from the message lies inside it.
void RequireCut(std::string_view whole, const std::string& piece) {
  Require(piece.empty() || whole.find(piece) != std::string_view::npos);
}

std::string_view Line(std::string_view& in) {
  const size_t nl = in.find('\n');
  const std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view all = in;
  const std::string tag(Line(in));
  const std::string marker(Line(in));
  const std::string xml(in);

  RequireCut(xml, fiscal::LerConteudoTag(xml, tag));
  RequireCut(xml, fiscal::LerPrimeiraTagPreenchida({tag, marker, "cStat"}, xml));
  RequireCut(xml, fiscal::ExtrairConteudoTag(xml, tag, false));
  RequireCut(xml, fiscal::ExtrairConteudoTag(xml, tag, true));
  const std::string between = fiscal::TextoEntre(xml, tag, marker, false);
  RequireCut(xml, between);
  const std::string withMarkers = fiscal::TextoEntre(xml, tag, marker, true);
  RequireCut(xml, withMarkers);

  // Every conversion to text gives UTF-8, whatever the bytes.
  const std::string asText = fiscal::UTF8ParaTexto(xml);
  Require(rtl::IsValidUtf8(asText));
  Require(rtl::IsValidUtf8(fiscal::AnsiParaTexto(xml)));
  Require(rtl::IsValidUtf8(fiscal::NormalizarParaAnsi(asText)));
  const std::string decoded = fiscal::TratarEntidadesXML(xml, true, true);
  Require(rtl::IsValidUtf8(decoded));
  Require(rtl::IsValidUtf8(fiscal::TratarEntidadesXML(xml, true, false)));
  // Escaping and then expanding gives the text back: each reference is expanded once.
  const std::string escaped = fiscal::TratarEntidadesXML(xml, false);
  Require(escaped.find_first_of("<>\"'") == std::string::npos);
  Require(fiscal::TratarEntidadesXML(escaped, true, true) == fiscal::AnsiParaTexto(xml));

  // The declaration.
  const std::string ensured = fiscal::GarantirXMLUTF8(xml);
  Require(fiscal::DeclaraUTF8(ensured));
  Require(fiscal::GarantirXMLUTF8(ensured) == ensured);
  const std::string declaration = fiscal::ExtrairDeclaracaoXML(xml);
  RequireCut(xml, declaration);
  const std::string without = fiscal::XMLSemDeclaracao(xml);
  Require(without.size() == xml.size() - declaration.size());
  const std::string read = fiscal::XMLUTF8ParaTexto(xml);
  if (fiscal::DeclaraUTF8(xml))
    Require(rtl::IsValidUtf8(read));
  else
    Require(read == xml);
  fiscal::TrocarSeExistir(xml, tag, marker);
  // CDATA sections blanked: every position kept, the text outside them as it was.
  const std::string blanked = fiscal::SemMarcacaoEmCDATA(xml);
  Require(blanked.size() == xml.size());
  if (xml.find("<![CDATA[") == std::string::npos) Require(blanked == xml);

  // Byte forms.
  const std::string hex = fiscal::BinarioParaHex(all);
  Require(hex.size() == 2 * all.size());
  Require(fiscal::HexParaBinario(hex) == all);
  const std::string fromHex = fiscal::HexParaBinario(xml);
  Require(fromHex.size() <= xml.size() / 2);
  const std::string unescaped = fiscal::DecodificarEscapesHex(xml);
  Require(unescaped.size() <= xml.size());
  const std::string scrambled = fiscal::EmbaralharComChave(xml, tag);
  Require(scrambled.size() == xml.size());
  if (tag.find('\0') == std::string::npos && xml.find('\0') == std::string::npos) {
    if (!tag.empty()) Require(scrambled.find('\0') == std::string::npos);
    Require(fiscal::EmbaralharComChave(scrambled, tag) == xml);
  }
  return 0;
}

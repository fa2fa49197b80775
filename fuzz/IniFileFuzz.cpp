// libFuzzer target of the text-file classes that load configuration and tables from outside:
// the bytes of a file decoded as the string list does, split into lines, read as an INI file
// and as delimited text. Loading never raises; the properties checked below are the ones the
// callers rely on, and a broken one aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = rtl::TStringList::DecodeBytes(bytes);
  Require(rtl::IsValidUtf8(text));

  rtl::TStringList lines;
  lines.SetText(text);
  for (const auto& line : lines.Items()) Require(line.find_first_of("\r\n") == std::string::npos);
  rtl::TStringList again;
  again.SetText(lines.Text());
  Require(again.Items() == lines.Items());
  for (int i = 0; i < lines.Count() && i < 64; ++i) {
    lines.Names(i);
    lines.ValueFromIndex(i);
  }
  if (lines.Count() > 0) lines.Values(lines.Names(0));

  // Delimited text, as the class library writes and reads it.
  rtl::TStringList fields;
  fields.SetCommaText(text);
  rtl::TStringList back;
  back.SetCommaText(fields.CommaText());
  Require(back.Items() == fields.Items());
  fields.StrictDelimiter = true;
  fields.Delimiter = ';';
  fields.SetDelimitedText(text);
  back.StrictDelimiter = true;
  back.Delimiter = ';';
  back.SetDelimitedText(fields.DelimitedText());
  Require(back.Items() == fields.Items());

  rtl::TMemIniFile ini;
  ini.SetText(text);
  const std::string written = ini.GetText();
  rtl::TMemIniFile reread;
  reread.SetText(written);
  Require(reread.GetText() == written);
  for (const auto& section : ini.ReadSections()) {
    Require(ini.SectionExists(section));
    int n = 0;
    for (const auto& key : ini.ReadSection(section)) {
      if (++n > 16) break;
      Require(ini.ValueExists(section, key));
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, 0);
      ini.ReadInt64(section, key, 0);
      ini.ReadBool(section, key, false);
      ini.ReadFloat(section, key, 0);
    }
    ini.ReadSectionValues(section);
  }
  return 0;
}

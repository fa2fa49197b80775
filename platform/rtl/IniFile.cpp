#include "platform/rtl/IniFile.h"

#include <filesystem>
#include <unordered_map>

#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace rtl {

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::error_code ec;
  if (!fileName_.empty() && std::filesystem::is_regular_file(fileName_, ec)) {
    // Read straight from the decoded text: blank lines cost nothing kept.
    SetText(TStringList::LerTextoArquivo(fileName_));
  }
}

const TMemIniFile::Section* TMemIniFile::Find(std::string_view section) const {
  for (const auto& s : sections_)
    if (AnsiSameText(s.name, section)) return &s;
  return nullptr;
}

TMemIniFile::Section* TMemIniFile::Find(std::string_view section) {
  for (auto& s : sections_)
    if (AnsiSameText(s.name, section)) return &s;
  return nullptr;
}

const TMemIniFile::Entry* TMemIniFile::FindKey(std::string_view section,
                                               std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return nullptr;
  for (const auto& e : s->entries)
    if (AnsiSameText(e.key, key)) return &e;
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  const Entry* e = FindKey(section, key);
  return e ? e->value : std::string(def);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& e : s->entries) {
    if (AnsiSameText(e.key, key)) {
      e.value = std::string(value);
      return;
    }
  }
  s->entries.push_back(Entry{std::string(key), std::string(value)});
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const Entry* e = FindKey(section, key);
  return e ? StrToIntDef(e->value, def) : def;
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

long long TMemIniFile::ReadInt64(std::string_view section, std::string_view key,
                                 long long def) const {
  const Entry* e = FindKey(section, key);
  return e ? StrToInt64Def(e->value, def) : def;
}

void TMemIniFile::WriteInt64(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const Entry* e = FindKey(section, key);
  if (!e) return def;
  double v = 0;
  return TryStrToFloat(e->value, v, FormatSettings()) ? v : def;
}

void TMemIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FloatToStr(value));
}

bool TMemIniFile::SectionExists(std::string_view section) const {
  return Find(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries) out.push_back(e.key);
  return out;
}

TStringList TMemIniFile::ReadSectionValues(std::string_view section) const {
  TStringList out;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries) out.Add(e.key + "=" + e.value);
  return out;
}

void TMemIniFile::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (AnsiSameText(it->name, section)) {
      sections_.erase(it);
      return;
    }
  }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (AnsiSameText(it->key, key)) {
      s->entries.erase(it);
      return;
    }
  }
}

void TMemIniFile::SetText(std::string_view text) {
  sections_.clear();
  // Sections and keys are looked up by their upper-cased names while loading, so that a long
  // file loads in time proportional to its size instead of comparing every key with every other.
  std::unordered_map<std::string, size_t> sectionIndex;
  std::vector<std::unordered_map<std::string, size_t>> keyIndex;
  size_t current = 0;
  bool inSection = false;
  ParaCadaLinha(text, [&](std::string_view raw) {
    const std::string line = Trim(std::string(raw));
    if (line.empty() || line[0] == ';' || line[0] == '#') return;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = Trim(line.substr(1, line.size() - 2));
      const auto [it, added] = sectionIndex.try_emplace(AnsiUpperCase(name), sections_.size());
      if (added) {
        sections_.push_back(Section{name, {}});
        keyIndex.emplace_back();
      }
      current = it->second;
      inSection = true;
      return;
    }
    if (!inSection) return;
    const size_t eq = line.find('=');
    std::string key = Trim(eq == std::string::npos ? line : line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    auto& entries = sections_[current].entries;
    const auto [it, added] = keyIndex[current].try_emplace(AnsiUpperCase(key), entries.size());
    if (added)
      entries.push_back(Entry{std::move(key), std::move(value)});
    else
      entries[it->second].value = std::move(value);
  });
}

TStringList TMemIniFile::GetStrings() const {
  TStringList out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i) out.Add("");
    out.Add("[" + sections_[i].name + "]");
    for (const auto& e : sections_[i].entries) out.Add(e.key + "=" + e.value);
  }
  return out;
}

std::string TMemIniFile::GetText() const {
  return GetStrings().Text();
}

void TMemIniFile::UpdateFile() const {
  if (fileName_.empty()) throw EInOutError("No file name for the INI file");
  GetStrings().SaveToFile(fileName_);
}

}  // namespace rtl

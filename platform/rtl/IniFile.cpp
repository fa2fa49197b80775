#include "platform/rtl/IniFile.h"

#include <cstddef>
#include <filesystem>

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
  const auto it = sectionIndex_.find(AnsiUpperCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TMemIniFile::Section* TMemIniFile::Find(std::string_view section) {
  const auto it = sectionIndex_.find(AnsiUpperCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TMemIniFile::Section& TMemIniFile::FindOrAdd(std::string_view section) {
  const auto [it, added] = sectionIndex_.try_emplace(AnsiUpperCase(section), sections_.size());
  if (added) sections_.push_back(Section{std::string(section), {}, {}, {}});
  return sections_[it->second];
}

const TMemIniFile::Entry* TMemIniFile::FindKey(std::string_view section,
                                               std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return nullptr;
  const auto it = s->keyIndex.find(AnsiUpperCase(key));
  return it == s->keyIndex.end() ? nullptr : &s->entries[it->second];
}

// A key already there keeps its place and its spelling and takes the new value.
void TMemIniFile::SetValue(Section& s, std::string key, std::string value) {
  const auto [it, added] = s.keyIndex.try_emplace(AnsiUpperCase(key), s.entries.size());
  if (added)
    s.entries.push_back(Entry{std::move(key), std::move(value), false});
  else
    s.entries[it->second].value = std::move(value);
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  const Entry* e = FindKey(section, key);
  return e ? e->value : std::string(def);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  SetValue(FindOrAdd(section), std::string(key), std::string(value));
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
    for (const auto& e : s->entries)
      if (!e.comment) out.push_back(e.key);
  return out;
}

TStringList TMemIniFile::ReadSectionValues(std::string_view section) const {
  TStringList out;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries)
      if (!e.comment) out.Add(e.key + "=" + e.value);
  return out;
}

void TMemIniFile::EraseSection(std::string_view section) {
  const auto it = sectionIndex_.find(AnsiUpperCase(section));
  if (it == sectionIndex_.end()) return;
  const size_t gone = it->second;
  sectionIndex_.erase(it);
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(gone));
  for (auto& [name, position] : sectionIndex_)
    if (position > gone) --position;
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return;
  const auto it = s->keyIndex.find(AnsiUpperCase(key));
  if (it == s->keyIndex.end()) return;
  const size_t gone = it->second;
  s->keyIndex.erase(it);
  s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(gone));
  for (auto& [name, position] : s->keyIndex)
    if (position > gone) --position;
}

namespace {

// Where the name of a section line ends (its closing bracket), or npos for a line that is no
// section. A file edited by hand may carry a comment after the name ("[Config] ; branch 2"), as
// the system's own profile reader and python's configparser take it: read as a key instead, the
// section's keys fell into the one before it, and the next save dropped them. The name ends at
// the first bracket that the line's end or a note follows, so that a note holding brackets of
// its own ("[Config] ; filial [2]") is no part of it.
size_t SectionNameEnd(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::string_view::npos;
  for (size_t close = line.find(']'); close != std::string_view::npos;
       close = line.find(']', close + 1)) {
    const std::string rest = TrimLeft(line.substr(close + 1));
    if (rest.empty() || rest.front() == ';' || rest.front() == '#') return close;
  }
  return std::string_view::npos;
}

}  // namespace

void TMemIniFile::SetText(std::string_view text) {
  Clear();
  Section* current = nullptr;
  ParaCadaLinha(text, [&](std::string_view raw) {
    std::string line = Trim(std::string(raw));
    if (line.empty()) return;
    if (line[0] == ';' || line[0] == '#') {
      if (current)
        current->entries.push_back(Entry{std::move(line), {}, true});
      else
        preamble_.push_back(std::move(line));
      return;
    }
    if (const size_t close = SectionNameEnd(line); close != std::string_view::npos) {
      // A repeated section adds to the first of its name.
      current = &FindOrAdd(Trim(line.substr(1, close - 1)));
      if (current->note.empty()) current->note = line.substr(close + 1);
      return;
    }
    if (!current) return;
    // A line without "=" holds no value, and a key already read keeps its first value, as the
    // system's profile reader takes them; such a line stays in the file as it stands. Taken as
    // a key, a stray word read as an empty value in place of the default, and a save rewrote it
    // as one; a repeated key took the last value, though the first is the one read everywhere
    // else, and the save dropped the other line.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      current->entries.push_back(Entry{std::move(line), {}, true});
      return;
    }
    std::string key = Trim(line.substr(0, eq));
    const auto [it, added] =
        current->keyIndex.try_emplace(AnsiUpperCase(key), current->entries.size());
    if (added)
      current->entries.push_back(Entry{std::move(key), Trim(line.substr(eq + 1)), false});
    else
      current->entries.push_back(Entry{std::move(line), {}, true});
  });
}

TStringList TMemIniFile::GetStrings() const {
  TStringList out;
  for (const auto& line : preamble_) out.Add(line);
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i) out.Add("");
    out.Add("[" + sections_[i].name + "]" + sections_[i].note);
    for (const auto& e : sections_[i].entries) out.Add(e.comment ? e.key : e.key + "=" + e.value);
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

// An INI file held in memory: sections and keys keep their order and are found case-insensitively.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/StringList.h"

namespace rtl {

class TMemIniFile {
 public:
  TMemIniFile() = default;
  // Loads the file when it exists; a missing file gives an empty INI.
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Integers accept decimal or '$'/'0x' hexadecimal; anything else gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  void WriteInteger(std::string_view section, std::string_view key, int value);
  long long ReadInt64(std::string_view section, std::string_view key, long long def) const;
  void WriteInt64(std::string_view section, std::string_view key, long long value);
  // Booleans are stored as 1 or 0; any non-zero integer reads as true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Floats are written and read with the process-wide decimal separator.
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteFloat(std::string_view section, std::string_view key, double value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names
  // "key=value" lines of a section.
  TStringList ReadSectionValues(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  void Clear() {
    preamble_.clear();
    sections_.clear();
    sectionIndex_.clear();
  }

  // From and to INI text. Lines starting with ';' or '#' are comments, and so is such a text
  // after a section's name ("[Config] ; note"); blanks around keys and values are dropped; other
  // lines before the first section are ignored. A key written twice in a section reads as its
  // first value; a line without "=" is no key. Comment lines, lines without "=" and later lines
  // of a key are kept where they stand (comments before the first section at the top) and
  // written back, and so is a note after a section's name, so that a file saved again keeps
  // what was typed into it.
  void SetText(std::string_view text);
  std::string GetText() const;
  void SetStrings(const TStringList& list) { SetText(list.Text()); }
  TStringList GetStrings() const;

  // Writes the text to FileName (UTF-8); raises EInOutError on failure.
  void UpdateFile() const;

 private:
  struct Entry {
    std::string key, value;
    // A line kept as it stands, whole in `key`, and no key of the section: a comment, a line
    // without "=", a later line of a key already read.
    bool comment = false;
  };
  // Names are found through maps of their upper-cased forms, so that each read costs the same
  // however many sections and keys the file holds: a form of thousands of numbered sections
  // reads each of them by name.
  using Index = std::unordered_map<std::string, size_t>;
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    Index keyIndex;    // upper-cased key -> position in entries
    std::string note;  // what follows the name's bracket, as typed ("\t; filial 2")
  };
  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  Section& FindOrAdd(std::string_view section);
  const Entry* FindKey(std::string_view section, std::string_view key) const;
  static void SetValue(Section& s, std::string key, std::string value);

  std::string fileName_;
  std::vector<std::string> preamble_;  // comment lines before the first section
  std::vector<Section> sections_;
  Index sectionIndex_;  // upper-cased name -> position in sections_
};

}  // namespace rtl

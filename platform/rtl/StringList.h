// An ordered list of texts with the class library's name=value, delimited-text and file rules.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Calls f with each line of the text (split at CR LF, LF or CR, breaks left out); a last line
// without a break counts, an empty text has none. The views point into the text.
template <class F>
void ParaCadaLinha(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = text.size();
    f(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
}

enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Cp1252 };

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Index checks raise EListError "List index out of bounds (%d)".
  const std::string& operator[](int index) const;
  const std::string& Strings(int index) const { return (*this)[index]; }
  void SetStrings(int index, std::string value);
  int Add(std::string value);
  void Insert(int index, std::string value);
  void Delete(int index);
  void Clear();
  void AddStrings(const TStringList& other);
  void Assign(const TStringList& other);
  const std::vector<std::string>& Items() const { return items_; }

  // Case-insensitive (ASCII) unless CaseSensitive is set.
  int IndexOf(std::string_view value) const;
  int IndexOfName(std::string_view name) const;
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(std::string_view name) const;
  // Setting an empty value deletes the entry, as the class library does.
  void SetValues(std::string_view name, std::string_view value);

  // Each line followed by LineBreak ("\r\n"). Setting splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(std::string_view text);

  // Delimited text: quoted fields with QuoteChar (doubled inside); without StrictDelimiter
  // blanks and control characters delimit too.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // Files: a UTF-8 or UTF-16 byte-order mark is honoured; without one, valid UTF-8 is read as
  // UTF-8 and anything else as Windows-1252. Raise EInOutError when the file cannot be used.
  // The file's text as LoadFromFile reads it (byte-order mark honoured, else UTF-8 or
  // Windows-1252), as UTF-8. Raises EInOutError when it cannot be read.
  static std::string LerTextoArquivo(const std::string& path);
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path, TextEncoding encoding = TextEncoding::Utf8) const;
  // Bytes of a file or stream, decoded as LoadFromFile does.
  static std::string DecodeBytes(std::string_view bytes);

  void Sort();

  // OnChanging before and OnChange after every change of the items. The first BeginUpdate fires
  // OnChanging and the matching last EndUpdate OnChange; changes in between fire nothing. Assign
  // copies the items only, not the events.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  std::function<void()> OnChanging;
  std::function<void()> OnChange;

  bool CaseSensitive = false;
  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;
  char NameValueSeparator = '=';
  std::string LineBreak = "\r\n";

 private:
  void Check(int index) const;
  bool Equal(std::string_view a, std::string_view b) const;
  // Brackets one change: BeginUpdate now, EndUpdate when it goes.
  struct Change {
    explicit Change(TStringList& l) : list(l) { list.BeginUpdate(); }
    ~Change() { list.EndUpdate(); }
    TStringList& list;
  };
  std::vector<std::string> items_;
  int updateCount_ = 0;
};

}  // namespace rtl

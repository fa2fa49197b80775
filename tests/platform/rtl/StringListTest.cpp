/*
 * Tests string lists by parsing and joining text, looking up name=value entries, and moving files
 * in and out in several encodings. Where other programs must understand the format, a Python
 * script judges it: text written here is decoded there, and files written there are loaded here.
 * For delimited text the list also reads its own output back. File tests work in scratch folders
 * of their own, and those that provoke a failure also check what is left in the list or on disk.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFile.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace {

using rtl::TStringList;

// Adds the entries one by one instead of parsing a text, so an empty string counts as an entry:
// Of({""}) holds one, Of({}) holds none.
TStringList Of(std::initializer_list<std::string> items) {
  TStringList list;
  for (const auto& s : items) list.Add(s);
  return list;
}

// Reads in binary and without the list's own loader, so marks and line breaks are compared as they
// lie on disk. A file that cannot be opened gives an empty string, not an exception.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StringList, TextJoinsWithCrLfAndSplitsAnyBreak) {
  EXPECT_EQ(Of({"a", "b"}).Text(), "a\r\nb\r\n");
  EXPECT_EQ(Of({}).Text(), "");
  TStringList unix;
  unix.LineBreak = "\n";
  unix.Add("x");
  EXPECT_EQ(unix.Text(), "x\n");

  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // A break ends an entry and does not open another: "a\r\n" gives one entry, "\n" one empty entry
  // and "" none. CR LF counts as a single break, so in "a\r\r\nb" the first CR ends "a" and the
  // pair after it ends an empty entry.
  const Case cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}}, {"a\r\n", {"a"}}, {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},           {"\n", {""}},     {"", {}},
      {"ação\r\n ", {"ação", " "}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(list.Items(), c.items) << c.text;
  }
}

TEST(StringList, NamesValuesAndSearch) {
  TStringList list = Of({"Nome=Ação", "cnpj=123", "semvalor", "vazio="});
  EXPECT_EQ(list.Values("NOME"), "Ação");
  EXPECT_EQ(list.Values("CNPJ"), "123");
  EXPECT_EQ(list.Values("semvalor"), "");
  EXPECT_EQ(list.IndexOfName("vazio"), 3);
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(1), "123");
  // An unknown name is appended, here at index 4. Only the first '=' separates name from value, so
  // "novo=x=y" reads back as "x=y".
  list.SetValues("novo", "x=y");
  EXPECT_EQ(list[4], "novo=x=y");
  EXPECT_EQ(list.Values("novo"), "x=y");
  list.SetValues("cnpj", "456");
  EXPECT_EQ(list[1], "cnpj=456");
  list.SetValues("nome", "");  // an empty value deletes the entry
  EXPECT_EQ(list.IndexOfName("nome"), -1);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.IndexOf("SEMVALOR"), 1);
  list.CaseSensitive = true;
  EXPECT_EQ(list.IndexOf("SEMVALOR"), -1);
  EXPECT_EQ(list.Values("CNPJ"), "");

  TStringList sorted = Of({"b", "Ç", "a", "C", "é"});
  // The order ignores case and keeps accented letters beside their plain ones. Sorting by bytes
  // would give C, a, b, Ç, é instead.
  sorted.Sort();
  EXPECT_EQ(sorted.Items(), (std::vector<std::string>{"a", "b", "C", "Ç", "é"}));
}

TEST(StringList, DelimitedText) {
  struct Case {
    const char* text;
    bool strict;
    std::vector<std::string> items;
  };
  // Outside strict mode a space separates entries just as the delimiter does; in strict mode "a b"
  // stays whole. A doubled quote inside quotes stands for one quote, a quote left open runs to the
  // end of the text, and a trailing comma leaves an empty last entry, unlike a trailing break in
  // SetText.
  const Case cases[] = {
      {"a,\"b c\",d", false, {"a", "b c", "d"}},
      {"a b,c", false, {"a", "b", "c"}},
      {"a b,c", true, {"a b", "c"}},
      {"\"x\"\"y\",z", false, {"x\"y", "z"}},
      {"a,,b", false, {"a", "", "b"}},
      {"a,", false, {"a", ""}},
      {"  a , b  ", false, {"a", "b"}},
      {"\"open", false, {"open"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.StrictDelimiter = c.strict;
    list.SetDelimitedText(c.text);
    EXPECT_EQ(list.Items(), c.items) << c.text;
  }
  TStringList semi;
  semi.Delimiter = ';';
  semi.StrictDelimiter = true;
  semi.SetDelimitedText("a b;c,d");
  EXPECT_EQ(semi.Items(), (std::vector<std::string>{"a b", "c,d"}));
  // A lone empty entry has to be written as a pair of quotes, because the empty text reads back as
  // a list with no entries.
  EXPECT_EQ(Of({""}).DelimitedText(), "\"\"");
  TStringList comma;
  comma.SetCommaText("x, \"y z\"");
  EXPECT_EQ(comma.Items(), (std::vector<std::string>{"x", "y z"}));
  EXPECT_EQ(comma.CommaText(), "x,\"y z\"");
}

TEST(StringList, DelimitedTextReadsBackInPythonCsv) {
  const TStringList list =
      Of({"plain", "with space", "quote\"inside", "comma,inside", "", "ação", "tab\there", "end"});
  for (bool strict : {false, true}) {
    TStringList copy;
    copy.Assign(list);
    copy.StrictDelimiter = strict;
    const std::string text = copy.DelimitedText();
    // The script takes the whole text as one CSV row and prints each field in hex, so tabs, quotes
    // and accents survive the trip and an empty field is an empty line.
    const auto fields = testsupport::Lines(testsupport::RunPython(R"(
import csv, sys
for row in csv.reader([sys.stdin.read()]):
    for field in row:
        print(field.encode('utf-8').hex())
)",
                                                                  text));
    ASSERT_EQ(fields.size(), list.Items().size()) << text;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string decoded;
      for (size_t k = 0; k + 1 < fields[i].size(); k += 2)
        decoded.push_back(static_cast<char>(std::stoi(fields[i].substr(k, 2), nullptr, 16)));
      EXPECT_EQ(decoded, list[static_cast<int>(i)]) << text;
    }
    TStringList back;
    back.StrictDelimiter = strict;
    back.SetDelimitedText(text);
    EXPECT_EQ(back.Items(), list.Items()) << text;
  }
}

TEST(StringList, FilesInEveryEncodingAgainstPython) {
  testsupport::ScratchDir dir;
  const std::vector<std::string> lines = {"Conhecimento de Transporte", "ação – “aspas” €", "",
                                          "fim"};
  // python writes the same lines in each encoding; we read them back.
  const std::string folder = dir.Path().string();
  // Python's utf-16 codec writes a mark in the machine's own byte order, so the script asserts
  // that it is little-endian; utf-16-be writes none, so the mark is put in front by hand. The
  // cp1252 file has no mark and holds bytes that are not valid UTF-8.
  testsupport::RunPython(R"(
import sys, os
folder = sys.stdin.readline().strip()
text = 'Conhecimento de Transporte\r\nação – “aspas” €\r\n\r\nfim\r\n'
for name, enc in [('utf8', 'utf-8'), ('bom', 'utf-8-sig'), ('le', 'utf-16'), ('be', 'utf-16-be'),
                  ('cp', 'cp1252')]:
    data = text.encode(enc)
    if name == 'be':
        data = b'\xfe\xff' + data
    if name == 'le':
        assert data[:2] == b'\xff\xfe'
    open(os.path.join(folder, name + '.txt'), 'wb').write(data)
open(os.path.join(folder, 'unix.txt'), 'wb').write(text.replace('\r\n', '\n').encode('utf-8'))
)",
                         folder + "\n");
  for (const char* name : {"utf8", "bom", "le", "be", "cp", "unix"}) {
    TStringList list;
    // No encoding is passed, so the loader has to tell it from the bytes.
    list.LoadFromFile(dir.File(std::string(name) + ".txt"));
    EXPECT_EQ(list.Items(), lines) << name;
  }

  // Saved in each encoding, python decodes the same text.
  const TStringList list = [&] {
    TStringList l;
    for (const auto& s : lines) l.Add(s);
    return l;
  }();
  const struct {
    rtl::TextEncoding encoding;
    const char* codec;
  } saves[] = {{rtl::TextEncoding::Utf8, "utf-8"},
               {rtl::TextEncoding::Utf8Bom, "utf-8-sig"},
               {rtl::TextEncoding::Utf16LE, "utf-16"},
               {rtl::TextEncoding::Cp1252, "cp1252"}};
  for (const auto& s : saves) {
    const std::string path = dir.File(std::string("out-") + s.codec);
    list.SaveToFile(path, s.encoding);
    const std::string decoded = testsupport::RunPython(
        "import sys\nsys.stdout.buffer.write(open(sys.stdin.readline().strip(), 'rb').read()"
        ".decode('" +
            std::string(s.codec) + "').encode('utf-8'))\n",
        path + "\n");
    EXPECT_EQ(decoded, list.Text()) << s.codec;
  }
  // Python decodes utf-8-sig with or without the mark, so only the raw bytes show that Utf8Bom
  // writes it and Utf8 does not.
  EXPECT_EQ(ReadBytes(dir.File("out-utf-8-sig")).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(ReadBytes(dir.File("out-utf-8")).substr(0, 4), "Conh");

  // Characters the code page lacks become '?' on the way out.
  TStringList wide;
  wide.Add("中€");
  wide.SaveToFile(dir.File("wide.txt"), rtl::TextEncoding::Cp1252);
  EXPECT_EQ(ReadBytes(dir.File("wide.txt")), "?\x80\r\n");
}

TEST(StringList, FileErrors) {
  testsupport::ScratchDir dir;
  TStringList list;
  list.Add("kept");
  EXPECT_THROW(list.LoadFromFile(dir.File("missing.txt")), rtl::EInOutError);
  EXPECT_THROW(list.LoadFromFile(dir.Path().string()), rtl::EInOutError);
  // A file that opens but fails when read (reading this one's first page fails with EIO) raises
  // the same error, not the stream library's own.
  if (std::filesystem::exists("/proc/self/mem")) {
    EXPECT_THROW(list.LoadFromFile("/proc/self/mem"), rtl::EInOutError);
    EXPECT_THROW(rtl::TMemIniFile("/proc/self/mem"), rtl::EInOutError);
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(list.SaveToFile(dir.File("no/such/folder.txt")), rtl::EInOutError);
  // A write that fails only when the buffered text reaches the disk (here a full device) must
  // not pass for a saved file.
  if (std::filesystem::exists("/dev/full")) {
    for (auto encoding : {rtl::TextEncoding::Utf8, rtl::TextEncoding::Utf16LE})
      EXPECT_THROW(list.SaveToFile("/dev/full", encoding), rtl::EInOutError);
  }
  // Odd bytes: an invalid UTF-8 file is read as Windows-1252, a lone UTF-16 byte is dropped.
  EXPECT_EQ(TStringList::DecodeBytes("a\xE7\xE3o"), "ação");
  // After the FF FE mark, 61 00 is "a" and the fifth byte, 62, has no partner. The length is given
  // because a plain C string would end at the zero byte.
  EXPECT_EQ(TStringList::DecodeBytes(std::string("\xFF\xFE"
                                                 "a\0b",
                                                 5)),
            "a");
  // The units D83D and DE00 form a surrogate pair and join into U+1F600.
  EXPECT_EQ(TStringList::DecodeBytes(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "😀");
  EXPECT_EQ(TStringList::DecodeBytes(std::string("\xFF\xFE\x3D\xD8", 4)), "\xEF\xBF\xBD");
  // Behind a UTF-8 mark, bytes that are not UTF-8 are replaced, never handed on as they are.
  EXPECT_EQ(TStringList::DecodeBytes("\xEF\xBB\xBF"
                                     "a\xE7\xE3o"),
            "a\xEF\xBF\xBD\xEF\xBF\xBDo");
  EXPECT_EQ(TStringList::DecodeBytes("\xEF\xBB\xBF"
                                     "a\xC3\xA7\xC3"),
            "a\xC3\xA7\xEF\xBF\xBD");
}

// A save that fails part-way (here a full disk: a file-size limit stops every write past its
// first bytes) leaves the earlier file whole, and nothing of the failed one beside it: the INI
// file's save and the list's own, in each encoding.
TEST(StringList, AFailedSaveKeepsTheEarlierFile) {
  const std::string earlier = "[Config]\r\nChave=antiga\r\n";
  TStringList big;
  // At 40 filler characters a line this exceeds 8000 bytes, far beyond the 1024 allowed below.
  for (int i = 0; i < 200; ++i) big.Add("Linha" + std::to_string(i) + "=" + std::string(40, 'x'));
  const struct {
    const char* name;
    std::function<void(const std::string&)> save;
  } saves[] = {
      {"utf-8", [&](const std::string& path) { big.SaveToFile(path); }},
      {"utf-16",
       [&](const std::string& path) { big.SaveToFile(path, rtl::TextEncoding::Utf16LE); }},
      {"ini",
       [&](const std::string& path) {
         rtl::TMemIniFile ini(path);
         for (int i = 0; i < 200; ++i)
           ini.WriteString("Config", "Chave" + std::to_string(i), std::string(40, 'y'));
         ini.UpdateFile();
       }},
  };
  for (const auto& s : saves) {
    testsupport::ScratchDir dir;
    const std::string path = dir.File("Trelm.ini");
    testsupport::WriteFile(path, earlier);
    {
      // The limit must end with this block, since the later save needs room to write.
      testsupport::ScopedFileSizeLimit full(1024);
      EXPECT_THROW(s.save(path), rtl::EInOutError) << s.name;
    }
    EXPECT_EQ(ReadBytes(path), earlier) << s.name;
    // One entry in the folder means the earlier file alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << s.name;
    // With room, the save replaces the file.
    s.save(path);
    EXPECT_GT(ReadBytes(path).size(), 1024u) << s.name;
  }
}

}  // namespace

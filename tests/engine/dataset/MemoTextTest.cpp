// The stored form of memo text, both ways: Windows-1252 in a MEMO ("?" for a character it
// cannot hold), UTF-16 little-endian in a WIDEMEMO (surrogate pairs beyond 16 bits), bytes as
// they are in a BLOB; damaged stored bytes and invalid UTF-8 read as U+FFFD, never as a crash.
// Locate and Lookup find a text Windows-1252 cannot hold in the wide columns that keep it.
#include "engine/dataset/MemoText.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dataset/Table.h"
#include "platform/rtl/Variant.h"

namespace {

using namespace qor;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(MemoText, TextToStoredFormAndBack) {
  const struct {
    const char* name;
    TQorBaseFieldType type;
    std::string text;
    std::string stored;
    std::string readBack;  // when it differs from text
  } cases[] = {
      {"memo, accents", bftClob, "Í ã ç º", Bytes({0xCD, ' ', 0xE3, ' ', 0xE7, ' ', 0xBA}), ""},
      {"memo, the code page's 0x80-0x9F", bftClob, "€ Ÿ", Bytes({0x80, ' ', 0x9F}), ""},
      {"memo, a byte the code page leaves unused", bftClob, "\xC2\x81", Bytes({0x81}), ""},
      {"memo, a 4-byte character", bftClob, "a\xF0\x9F\x98\x80", "a?", "a?"},
      {"memo, CJK", bftClob, "日本", "??", "??"},
      {"memo, invalid UTF-8", bftClob,
       "a\xFF"
       "b",
       "a?b", "a?b"},
      {"memo, empty", bftClob, "", "", ""},
      {"wide memo, accents", bftWideClob, "Íç", Bytes({0xCD, 0, 0xE7, 0}), ""},
      {"wide memo, a 4-byte character", bftWideClob, "\xF0\x9F\x98\x80",
       Bytes({0x3D, 0xD8, 0x00, 0xDE}), ""},
      {"wide memo, CJK", bftWideClob, "日", Bytes({0xE5, 0x65}), ""},
      {"wide memo, invalid UTF-8", bftWideClob, "\xFF", Bytes({0xFD, 0xFF}), "\xEF\xBF\xBD"},
      {"blob, bytes as they are", bftBlob, Bytes({0xFF, 0, 0xC3}), Bytes({0xFF, 0, 0xC3}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemoTextToStored(c.type, c.text), c.stored);
    const std::string& expected = c.readBack.empty() ? c.text : c.readBack;
    EXPECT_EQ(MemoTextFromStored(c.type, c.stored), expected);
  }
}

// Every byte of a memo reads as one character and is written back as the same byte.
TEST(MemoText, EveryMemoByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(MemoTextToStored(bftClob, MemoTextFromStored(bftClob, all)), all);
}

TEST(MemoText, DamagedWideMemoBytesReadAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string stored;
    std::string text;
  } cases[] = {
      {"a torn last unit", Bytes({'a', 0, 'b'}), "a" + replacement},
      {"a high surrogate at the end", Bytes({'a', 0, 0x3D, 0xD8}), "a" + replacement},
      {"a high surrogate before a plain unit", Bytes({0x3D, 0xD8, 'b', 0}), replacement + "b"},
      {"a low surrogate alone", Bytes({0x00, 0xDE, 'b', 0}), replacement + "b"},
      {"a pair the wrong way round", Bytes({0x00, 0xDE, 0x3D, 0xD8}), replacement + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemoTextFromStored(bftWideClob, c.stored), c.text);
  }
}

TEST(MemoText, LocateFindsWholeTextsInWideColumns) {
  qor::TQorTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("MEMO_LOCATE");
  t.AdvFieldDefs().Add("ID", aftInteger);
  t.AdvFieldDefs().Add("WS", aftWideString, 20);
  t.AdvFieldDefs().Add("WM", aftWideMemo);
  t.AdvFieldDefs().Add("M", aftMemo);
  t.CreateTable();
  t.Open();
  const std::string texts[] = {"日本 \xF0\x9F\x98\x80", "日本 \xF0\x9F\x98\x81", "Ação"};
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i + 1);
    for (const char* c : {"WS", "WM", "M"}) t.FieldByName(c).SetAsString(texts[i]);
    t.Post();
  }
  for (int i = 0; i < 3; ++i) {
    for (const char* c : {"WS", "WM"}) {
      SCOPED_TRACE(std::string(c) + " " + texts[i]);
      ASSERT_TRUE(t.Locate(c, rtl::Variant(texts[i]), 0));
      EXPECT_EQ(t.FieldByName("ID").AsInteger(), i + 1);
      EXPECT_EQ(t.Lookup(c, rtl::Variant(texts[i]), "ID").AsInteger(), i + 1);
    }
  }
  EXPECT_FALSE(t.Locate("WS", rtl::Variant(std::string("日本 ?")), 0));
  // A memo holds "?" for what its code page lacks, and is found by what it holds.
  ASSERT_TRUE(t.Locate("M", rtl::Variant(std::string("?? ?")), 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  ASSERT_TRUE(t.Locate("M", rtl::Variant(std::string("Ação")), 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  t.Close();
  t.DeleteTable();
}

}  // namespace

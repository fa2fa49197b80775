/*
 * Checks the reserved word table both ways, ordinal to text and text to ordinal, in upper and
 * lower case, and that near misses find nothing.
 */
#include "engine/expr/ReservedWords.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

TEST(ReservedWordsTest, WordsStandAtTheirOrdinals) {
  struct TCase {
    TReservedWord word;
    int ordinal;
    const char* text;
  } cases[] = {
      {rwABSOLUTE, 0, "ABSOLUTE"},
      {rwEND_EXEC, 74, "END-EXEC"},
      {rwFROM, 90, "FROM"},
      {rwSELECT, 179, "SELECT"},
      {rwZONE, 229, "ZONE"},
      {rwPASSWORD, 230, "PASSWORD"},
      {rwLAST_AUTOINC, 234, "LASTAUTOINC"},
      {rwABS, 267, "ABS"},
      {rwRNDUP, 291, "RNDUP"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(static_cast<int>(c.word), c.ordinal) << c.text;
    EXPECT_EQ(ReservedWordText(c.word), c.text);
    EXPECT_EQ(FindReservedWord(c.text), c.ordinal);
  }
  // rwNone stands one past RNDUP (291), yet a failed lookup answers -1, not 292.
  EXPECT_EQ(static_cast<int>(rwNone), 292);
  EXPECT_EQ(ReservedWordText(rwNone), "");
}

TEST(ReservedWordsTest, EveryWordFindsItself) {
  for (int i = 0; i < kReservedWordCount; ++i) {
    const std::string text(ReservedWordText(static_cast<TReservedWord>(i)));
    ASSERT_FALSE(text.empty()) << i;
    // Two words sharing a text would fail here, as one lookup cannot give both ordinals.
    EXPECT_EQ(FindReservedWord(text), i) << text;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(FindReservedWord(lower), i) << lower;
  }
}

TEST(ReservedWordsTest, OtherWordsAreNone) {
  // Unicode uppercases the long s of "ſelect" to S, so folding beyond ASCII would find SELECT;
  // END_EXEC is the enumerator's spelling, the text being END-EXEC.
  for (const char* word : {"", "SELEC", "SELECTS", " SELECT", "NOME", "ROUND(", "ſelect",
                           "BLOBCOMPRESSIONALGORITHMS", "END_EXEC", "LAST_AUTOINC"}) {
    EXPECT_EQ(FindReservedWord(word), -1) << word;
  }
}

}  // namespace
}  // namespace qor

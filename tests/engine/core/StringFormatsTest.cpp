#include "engine/core/StringFormats.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/Hashes.h"
#include "engine/core/Protection.h"
#include "engine/core/Streams.h"
#include "tests/support/PythonOracle.h"

namespace qor {
namespace {

const TStringFormat& Mime() {
  return TStringFormat_MIME64::Class();
}

TEST(StringFormatsTest, Mime64Cases) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Mime().StrTo(c.bytes.data(), static_cast<int>(c.bytes.size())), c.text);
    EXPECT_EQ(Mime().ToStr(c.text.data(), static_cast<int>(c.text.size())), c.bytes);
  }
  // Unpadded text is accepted; a negative length reads up to the first zero byte.
  EXPECT_EQ(Mime().ToStr("YQ", 2), "a");
  EXPECT_EQ(Mime().ToStr("YWI", -1), "ab");
  // One line at any length.
  const std::string hundred(100, 'x');
  const std::string line = Mime().StrTo(hundred.data(), 100);
  EXPECT_EQ(line.size(), 136u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Characters outside the alphabet are skipped and do not count towards the output.
  EXPECT_EQ(Mime().ToStr("YW\r\nJj", 6), "abc");
  EXPECT_EQ(Mime().ToStr("Y W J j", 7), "abc");
}

// Encoding and decoding agree with python3's base64 over random lengths and bytes.
TEST(StringFormatsTest, Mime64AgreesWithPython) {
  std::mt19937 g(7);
  std::string input, ours;
  for (int i = 0; i < 200; ++i) {
    const int len = i < 10 ? i : static_cast<int>(g() % 3000);
    std::string bytes(len, '\0');
    for (char& c : bytes) c = static_cast<char>(g());
    const std::string text = Mime().StrTo(bytes.data(), len);
    ASSERT_EQ(Mime().ToStr(text.data(), static_cast<int>(text.size())), bytes);
    // Each record: length, the bytes; python answers each encoding on a line.
    input += std::to_string(len) + "\n" + bytes;
    ours += text + "\n";
  }
  const std::string theirs = testsupport::RunPython(R"(
import base64, sys
data = sys.stdin.buffer.read()
out, at = [], 0
while at < len(data):
    nl = data.index(b"\n", at)
    n = int(data[at:nl]); at = nl + 1
    out.append(base64.b64encode(data[at:at + n]).decode() + "\n"); at += n
sys.stdout.write("".join(out))
)",
                                                    input);
  EXPECT_EQ(theirs, ours);
}

TEST(StringFormatsTest, RegistryAndRefusals) {
  EXPECT_EQ(FindStringFormat(-1), &TStringFormat_MIME64::Class());
  EXPECT_EQ(FindStringFormat(1), &TStringFormat::Class());
  EXPECT_EQ(FindStringFormat(7), nullptr);
  EXPECT_EQ(FindStringFormat(1)->StrTo("a\0b", 3), std::string("a\0b", 3));
  struct Reg {
    int id;
    const char* name;
  } regs[] = {{1, "copy Input to Output"}, {16, "Hexadecimal"},  {1016, "Hexadecimal lowercase"},
              {4196, "MIME Base 64"},      {21845, "UU Coding"}, {22616, "XX Coding"}};
  const auto all = StringFormatRegistry();
  ASSERT_GE(all.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i]->Format(), regs[i].id);
    EXPECT_EQ(all[i]->Name(), regs[i].name);
  }
  EXPECT_EQ(BytesToFormatText("abc", 3, 4196), "YWJj");
  EXPECT_EQ(BytesToFormatText("abc", 3, 0), "");
  EXPECT_EQ(BytesToFormatText(nullptr, 3, 4196), "");
  EXPECT_EQ(FormatTextToBytes("YWJj", -1, -1), "abc");
  auto message = [](auto f) {
    try {
      f();
    } catch (const EStringFormat& e) {
      return std::string(e.what());
    } catch (const rtl::Exception& e) {
      return "general: " + std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { BytesToFormatText("abc", 3, 7); }), "String Format \"7\" not exists.");
  EXPECT_EQ(message([] { FormatTextToBytes("YW\nJj", 5, 4196); }),
            "Input is not an valid MIME Base 64 Format.");
  EXPECT_EQ(message([] { BytesToFormatText("abc", 3, 16); }), "general: Not Implemented 2");
  EXPECT_EQ(
      message([] { FormatTextToBytes("abc", 3, 21845); }).rfind("general: Not implemented", 0), 0u);
  EXPECT_EQ(
      message([] { BytesToFormatText("abc", 3, 22616); }).rfind("general: Not implemented", 0), 0u);
  // A class of a known id takes the old one's place.
  AddStringFormats({&TStringFormat_MIME64::Class()});
  EXPECT_EQ(StringFormatRegistry().size(), all.size());
}

// Streams through the protection filters: a stream coded in place and back, a hash over a
// stream equal to the hash of its bytes.
TEST(StringFormatsTest, StreamsThroughProtections) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  TQorMemoryStream s;
  s.Write(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(THash::CalcStream(THash_RipeMD256::Class(), s, -1),
            THash::CalcString(THash_RipeMD256::Class(), data));
  auto h = THash_RipeMD128::Class().Create();
  h->CodeStream(&s, nullptr, -1, TPAction::paEncode);
  std::string coded(data.size(), '\0');
  s.SetPosition(0);
  s.Read(coded.data(), static_cast<int32_t>(coded.size()));
  EXPECT_NE(coded, data);
  h->CodeStream(&s, nullptr, -1, TPAction::paDecode);
  std::string back(data.size(), '\0');
  s.SetPosition(0);
  s.Read(back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, data);
  h->CodeStream(nullptr, &s, -1, TPAction::paEncode);  // no source: nothing
}

}  // namespace
}  // namespace qor

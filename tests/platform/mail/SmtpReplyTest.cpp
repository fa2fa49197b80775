/*
 * Feeds raw server bytes to ParseSmtpReply and checks the status it returns, then the code, line
 * texts and byte count it fills in. A table covers complete, unfinished and malformed input, and a
 * second test builds a reply exactly at both size limits, so the two together pin each limit from
 * either side.
 */
#include "platform/mail/SmtpReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mail {
namespace {

struct ReplyCase {
  const char* name;
  // A std::string, since one row holds a NUL that would end a C string early.
  std::string input;
  ReplyStatus status;
  int code;
  std::vector<std::string> lines;
  // Bytes taken, line ends included: the multi-line row takes 15 + 14 + 16 = 45 and leaves "354
  // next" unread.
  size_t used;
};

TEST(SmtpReply, ReadsOneReplyAndRefusesWhatCanNeverBeOne) {
  const std::string longLine(kMaxReplyLine + 1, 'x');
  std::string manyLines;
  // These continuation lines already fill the limit, so the closing "250 end" is one too many.
  for (size_t i = 0; i < kMaxReplyLines; ++i) manyLines += "250-x\r\n";
  const ReplyCase cases[] = {
      {"single", "220 smtp.test ready\r\n", ReplyStatus::Complete, 220, {"smtp.test ready"}, 21},
      {"multi-line",
       "250-smtp.test\r\n250-SIZE 100\r\n250 AUTH PLAIN\r\n354 next",
       ReplyStatus::Complete,
       250,
       {"smtp.test", "SIZE 100", "AUTH PLAIN"},
       45},
      {"bare LF and code alone", "250\n", ReplyStatus::Complete, 250, {""}, 4},
      {"text may hold anything else",
       "535 5.7.8 \xC3\xA9 -\r\n",
       ReplyStatus::Complete,
       535,
       {"5.7.8 \xC3\xA9 -"},
       16},
      {"line not ended yet", "250-a\r\n250 b", ReplyStatus::Incomplete, 0, {}, 0},
      {"empty", "", ReplyStatus::Incomplete, 0, {}, 0},
      {"codes differ", "250-a\r\n251 b\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"no digits", "ok\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"first digit 1", "199 x\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"first digit 6", "600 x\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"bad separator", "250_x\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"NUL in text", std::string("250 a\0b\r\n", 9), ReplyStatus::Malformed, 0, {}, 0},
      {"line too long", "250 " + longLine + "\r\n", ReplyStatus::Malformed, 0, {}, 0},
      {"unended line too long", "250 " + longLine, ReplyStatus::Malformed, 0, {}, 0},
      {"too many lines", manyLines + "250 end\r\n", ReplyStatus::Malformed, 0, {}, 0},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpReply reply;
    // No row expects 99, so a complete reply that leaves the count unset fails.
    size_t used = 99;
    EXPECT_EQ(ParseSmtpReply(c.input, reply, used), c.status);
    if (c.status != ReplyStatus::Complete) continue;
    EXPECT_EQ(reply.Code, c.code);
    EXPECT_EQ(reply.Lines, c.lines);
    EXPECT_EQ(used, c.used);
  }
}

TEST(SmtpReply, TheLongestAllowedReplyIsRead) {
  std::string text;
  // The code and separator take 4 characters, so each line is exactly kMaxReplyLine long without
  // its CR LF.
  for (size_t i = 0; i + 1 < kMaxReplyLines; ++i)
    text += "250-" + std::string(kMaxReplyLine - 4, 'a') + "\r\n";
  text += "250 " + std::string(kMaxReplyLine - 4, 'b') + "\r\n";
  SmtpReply reply;
  size_t used = 0;
  ASSERT_EQ(ParseSmtpReply(text, reply, used), ReplyStatus::Complete);
  EXPECT_EQ(reply.Lines.size(), kMaxReplyLines);
  EXPECT_EQ(used, text.size());
}

}  // namespace
}  // namespace mail

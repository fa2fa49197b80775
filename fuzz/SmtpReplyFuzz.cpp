// libFuzzer target of the SMTP reply reader: arbitrary server bytes must give a reply within the
// line and count bounds, a request for more bytes, or a refusal, and the verdicts must agree with
// each other: the consumed bytes alone read the same, any shorter prefix of them only asks for
// more, and bytes added after a refusal never turn it into a reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/mail/SmtpReply.h"

namespace {

using fuzzcheck::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mail;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  SmtpReply reply;
  size_t used = 0;
  switch (ParseSmtpReply(input, reply, used)) {
    case ReplyStatus::Complete: {
      Check(used > 0 && used <= input.size(), "consumed count within the input");
      Check(input[used - 1] == '\n', "a reply ends with its line break");
      Check(reply.Code >= 200 && reply.Code <= 599, "reply code range");
      Check(!reply.Lines.empty() && reply.Lines.size() <= kMaxReplyLines, "line count bound");
      for (const std::string& line : reply.Lines) Check(line.size() <= kMaxReplyLine, "line bound");
      SmtpReply again;
      size_t usedAgain = 0;
      Check(ParseSmtpReply(input.substr(0, used), again, usedAgain) == ReplyStatus::Complete &&
                usedAgain == used && again.Code == reply.Code && again.Lines == reply.Lines,
            "the consumed bytes alone give the same reply");
      const size_t cut = used > 1 ? static_cast<size_t>(data[0]) * (used - 1) / 255 : 0;
      Check(ParseSmtpReply(input.substr(0, cut), again, usedAgain) == ReplyStatus::Incomplete,
            "a shorter prefix asks for more");
      break;
    }
    case ReplyStatus::Incomplete:
      Check(input.size() <= (kMaxReplyLines + 1) * (kMaxReplyLine + 2),
            "bytes held while waiting stay bounded");
      break;
    case ReplyStatus::Malformed: {
      const std::string longer = std::string(input) + "250 ok\r\n";
      SmtpReply again;
      size_t usedAgain = 0;
      Check(ParseSmtpReply(longer, again, usedAgain) == ReplyStatus::Malformed,
            "more bytes never mend a refused reply");
      break;
    }
  }
  return 0;
}

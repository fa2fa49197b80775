// Reading of SMTP server replies: one code, one or more lines ("250-..." continues, "250 ..."
// ends). Servers are untrusted: lines and line counts are bounded, and anything else is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct SmtpReply {
  int Code = 0;                    // 200..599
  std::vector<std::string> Lines;  // the text after each line's code and separator
};

enum class ReplyStatus { Incomplete, Complete, Malformed };

// A reply line may hold this many bytes before its line break, a reply this many lines.
constexpr size_t kMaxReplyLine = 1000;
constexpr size_t kMaxReplyLines = 100;

// Reads one reply from the start of `buffer` (a byte string as received). Complete: `reply` is
// filled and `used` is the count of bytes it took. Incomplete: more bytes are needed (the buffer
// holds no violation yet). Malformed: the bytes can never form a valid reply. Lines end with
// CR LF or a bare LF.
ReplyStatus ParseSmtpReply(std::string_view buffer, SmtpReply& reply, size_t& used);

}  // namespace mail

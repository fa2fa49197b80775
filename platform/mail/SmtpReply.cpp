/*
 * Parses one server reply from the front of the receive buffer, one line per pass. It keeps no
 * state between calls, so an incomplete reply is read again from its first byte once more has
 * arrived.
 */
#include "platform/mail/SmtpReply.h"

namespace mail {

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

ReplyStatus ParseSmtpReply(std::string_view buffer, SmtpReply& reply, size_t& used) {
  reply = SmtpReply{};
  used = 0;
  size_t pos = 0;
  for (size_t count = 1;; ++count) {
    if (count > kMaxReplyLines) return ReplyStatus::Malformed;
    const std::string_view rest = buffer.substr(pos);
    const size_t lf = rest.find('\n');
    // The extra byte leaves room for a CR whose LF is still to come: 1001 bytes may yet end a
    // valid line, 1002 cannot.
    if (lf == std::string_view::npos)
      return rest.size() > kMaxReplyLine + 1 ? ReplyStatus::Malformed : ReplyStatus::Incomplete;
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxReplyLine) return ReplyStatus::Malformed;
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !Digit(line[1]) || !Digit(line[2]))
      return ReplyStatus::Malformed;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (count > 1 && code != reply.Code) return ReplyStatus::Malformed;
    reply.Code = code;
    // A bare code such as "250" ends the reply, with an empty text.
    const char sep = line.size() > 3 ? line[3] : ' ';
    if (sep != ' ' && sep != '-') return ReplyStatus::Malformed;
    if (line.find('\0') != std::string_view::npos) return ReplyStatus::Malformed;
    reply.Lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    pos += lf + 1;
    if (sep == ' ') {
      used = pos;
      return ReplyStatus::Complete;
    }
  }
}

}  // namespace mail

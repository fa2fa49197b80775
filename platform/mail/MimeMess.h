// A MIME message: header fields and a tree of parts, written out through GMime as CR LF text.
//
// Thread safety: one message per thread; different messages may be encoded on different threads.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/Charset.h"
#include "platform/rtl/StringList.h"

namespace mail {

enum class TMessPriority { MP_unknown, MP_low, MP_normal, MP_high };

// One address-list entry taken apart: `"Name" <a@b>`, `Name <a@b>` or a bare `a@b`. Comments
// ("(...)") are no part of the address; the first one is the name when the entry has none.
struct MailAddress {
  std::string Name;     // outer quotation marks removed
  std::string Address;  // trimmed
};
MailAddress ParseAddressEntry(std::string_view entry);

// The address as an SMTP path carries it: a domain beyond ASCII in its ASCII form ("xn--"
// labels), as the message's header writes it; a server that does not take UTF-8 in its
// commands refuses the other. The local part and an ASCII address are left as they are.
std::string AsciiDomainAddress(std::string_view address);

// True when the text holds CR, LF or NUL, which would end a header line or an SMTP command.
bool HasLineBreak(std::string_view text);

class TMessHeader {
 public:
  TMimeChar CharsetCode = TMimeChar::UTF_8;  // for the RFC 2047 words of the subject
  std::string From;                          // an address-list entry
  rtl::TStringList ToList;                   // address-list entries
  rtl::TStringList CCList;
  rtl::TStringList ReplyTo;  // written as one RFC 5322 address list
  std::string Subject;       // UTF-8
  std::string Organization;
  rtl::TStringList CustomHeaders;  // "Name: value" lines, written after the standard fields
  std::time_t Date = 0;            // 0: the time of encoding
  std::string XMailer;
  std::string MessageID;  // without angle brackets; empty: a new one at each encoding
  TMessPriority Priority = TMessPriority::MP_unknown;

  void Clear();
};

enum class TMimeEncoding { E_7BIT, E_QUOTED, E_BASE64 };

class TMimePart {
 public:
  std::string Primary = "text";  // "multipart" makes a container of SubParts
  std::string Secondary = "plain";
  std::string Description;
  std::string Disposition;  // "inline", "attachment" or empty
  std::string ContentID;    // without angle brackets; empty: none
  std::string FileName;
  TMimeChar Charset = TMimeChar::UTF_8;  // declared by text parts only
  TMimeEncoding Encoding = TMimeEncoding::E_7BIT;
  // Byte string: the part's content, already in `Charset` for text parts, whose lines may end
  // with CR LF or LF. A base64 part's bytes are sent unchanged, line ends included.
  std::string Content;

  TMimePart& AddSubPart();
  const std::vector<std::unique_ptr<TMimePart>>& SubParts() const { return subParts_; }
  bool IsMultipart() const { return Primary == "multipart"; }

 private:
  std::vector<std::unique_ptr<TMimePart>> subParts_;
};

class TMimeMess {
 public:
  TMessHeader Header;

  // The root part, made on first use.
  TMimePart& Root();
  bool HasRoot() const { return root_ != nullptr; }
  // Drops the parts; the header stays.
  void ClearParts() { root_.reset(); }
  // Empties the header and drops the parts.
  void Clear();

  // Byte string: the whole message, lines ended by CR LF. Raises rtl::Exception when GMime
  // cannot write it, when a text written as given (a part's type, disposition, file name or
  // content id, an address, the message id) holds CR, LF or NUL, or when a custom header's name
  // is no field name.
  std::string EncodeMessage() const;

 private:
  std::unique_ptr<TMimePart> root_;
};

}  // namespace mail

#include "platform/mail/MimeMess.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/rtl/Exception.h"

namespace mail {

namespace {

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};
struct DateTimeUnref {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Lines of the content with LF only: GMime writes every line break in the format's form.
std::string UnixLines(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    out += content[i];
  }
  return out;
}

// A header text as UTF-8. Texts are UTF-8, but a file name read from a disk may hold bytes of an
// 8-bit code page, which GMime would write raw into the header: they are read as Windows-1252,
// as in a text part.
std::string HeaderText(std::string_view text) {
  return ConvertTextCharset(text, TMimeChar::UTF_8);
}

// The text (UTF-8) as RFC 2047 words in base64, each after a blank, folded one word a line;
// `used` is the width of the line they start on, and becomes that of the line they end on. Every
// word keeps to 75 characters and its line to 78, and none splits a character: GMime's own words
// for a run of characters beyond the first plane (emoji) grow past that, and strict readers then
// show the word as written.
std::string EncodedWords(std::string_view text, size_t& used) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (i > 0) {
      out += '\n';
      used = 0;
    }
    // " =?UTF-8?B?" and "?=" around 4 base64 characters for every 3 bytes.
    const size_t room = used + 13 < 78 ? 78 - used - 13 : 0;
    // 45 bytes make the longest word: 60 base64 characters, 72 in all.
    const size_t bytes = std::clamp<size_t>(room / 4 * 3, 12, 45);
    size_t n = 0;
    while (i + n < text.size()) {
      const auto lead = static_cast<unsigned char>(text[i + n]);
      const size_t len = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
      if (n > 0 && n + len > bytes) break;
      n += len;
    }
    n = std::min(n, text.size() - i);
    std::unique_ptr<char, GFree> b64(
        g_base64_encode(reinterpret_cast<const guchar*>(text.data() + i), n));
    const std::string word = std::string(" =?UTF-8?B?") + b64.get() + "?=";
    out += word;
    used += word.size();
    i += n;
  }
  return out;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The header of that name GMime has set last, or null.
GMimeHeader* LastHeader(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0) return header;
  }
  return nullptr;
}

// A header GMime has just set (the last of that name) is written as RFC 2047 words of our own
// when its text holds more than ASCII; see EncodedWords.
void EncodeLastHeader(GMimeObject* obj, const char* name, const std::string& text) {
  if (IsAscii(text)) return;
  size_t used = std::strlen(name) + 1;  // "Name:"
  if (GMimeHeader* header = LastHeader(obj, name))
    g_mime_header_set_raw_value(header, (EncodedWords(text, used) + '\n').c_str());
}

// GMime writes these texts as given, without encoding them: a line break would end the header
// line and start another of the caller's text.
const std::string& OneLine(const std::string& text, const char* what) {
  if (HasLineBreak(text))
    throw rtl::Exception(std::string("MIME Error: line break in the ") + what + ".");
  return text;
}

// A field name is printable ASCII without blanks or ":"; anything else ends the header block for
// a reader, and the message's structure with it.
const std::string& FieldName(const std::string& name) {
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != ':';
  });
  if (!valid) throw rtl::Exception("MIME Error: invalid custom header name.");
  return name;
}

GMimeContentEncoding ToGMime(TMimeEncoding e) {
  switch (e) {
    case TMimeEncoding::E_QUOTED:
      return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    case TMimeEncoding::E_BASE64:
      return GMIME_CONTENT_ENCODING_BASE64;
    case TMimeEncoding::E_7BIT:
      break;
  }
  return GMIME_CONTENT_ENCODING_7BIT;
}

GPtr<GMimeObject> BuildPart(const TMimePart& part) {
  OneLine(part.Primary, "content type");
  OneLine(part.Secondary, "content type");
  if (part.IsMultipart()) {
    GPtr<GMimeObject> multi(
        GMIME_OBJECT(g_mime_multipart_new_with_subtype(part.Secondary.c_str())));
    for (const auto& child : part.SubParts()) {
      GPtr<GMimeObject> sub = BuildPart(*child);
      g_mime_multipart_add(GMIME_MULTIPART(multi.get()), sub.get());
    }
    // A multipart must hold at least one part; readers refuse or misread one without: a
    // container left empty (a mail with no text and no file) carries one empty text part.
    if (part.SubParts().empty()) {
      GPtr<GMimeObject> empty = BuildPart(TMimePart());
      g_mime_multipart_add(GMIME_MULTIPART(multi.get()), empty.get());
    }
    return multi;
  }
  const bool text = part.Primary == "text";
  GPtr<GMimePart> leaf(
      text ? GMIME_PART(g_mime_text_part_new_with_subtype(part.Secondary.c_str()))
           : g_mime_part_new_with_type(part.Primary.c_str(), part.Secondary.c_str()));
  // A base64 part travels byte for byte (an attached CSV keeps its CR LF); the lines of a text
  // written as quoted-printable or 7 bit are GMime's to end.
  const bool lines = text && part.Encoding != TMimeEncoding::E_BASE64;
  const std::string content = lines ? UnixLines(part.Content) : part.Content;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
  GPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(leaf.get(), wrapper.get());
  if (text) g_mime_text_part_set_charset(GMIME_TEXT_PART(leaf.get()), CharsetName(part.Charset));
  g_mime_part_set_content_encoding(leaf.get(), ToGMime(part.Encoding));
  if (!part.Description.empty()) {
    const std::string description = HeaderText(part.Description);
    g_mime_part_set_content_description(leaf.get(), description.c_str());
    EncodeLastHeader(GMIME_OBJECT(leaf.get()), "Content-Description", description);
  }
  if (!part.Disposition.empty())
    g_mime_object_set_disposition(GMIME_OBJECT(leaf.get()),
                                  OneLine(part.Disposition, "disposition").c_str());
  if (!part.FileName.empty())
    g_mime_part_set_filename(leaf.get(), HeaderText(OneLine(part.FileName, "file name")).c_str());
  if (!part.ContentID.empty())
    g_mime_part_set_content_id(leaf.get(), OneLine(part.ContentID, "content id").c_str());
  return GPtr<GMimeObject>(GMIME_OBJECT(leaf.release()));
}

// GMime's text of one address, names encoded.
std::string AddressText(InternetAddress* address) {
  std::unique_ptr<char, GFree> text(internet_address_to_string(address, nullptr, TRUE));
  return text ? std::string(text.get()) : std::string();
}

void AddMailboxes(GMimeMessage* msg, GMimeAddressType type, const char* field,
                  const rtl::TStringList& entries) {
  bool ascii = true;
  for (const std::string& entry : entries.Items()) {
    const MailAddress a = ParseAddressEntry(entry);
    if (a.Address.empty() && a.Name.empty()) continue;
    const std::string name = HeaderText(a.Name);
    ascii = ascii && IsAscii(name);
    g_mime_message_add_mailbox(msg, type, name.empty() ? nullptr : name.c_str(),
                               OneLine(a.Address, "address").c_str());
  }
  if (ascii) return;
  // A name beyond ASCII is written as RFC 2047 words of our own (see EncodedWords), one mailbox
  // a line; the addresses stay as GMime writes them.
  InternetAddressList* list = g_mime_message_get_addresses(msg, type);
  std::string raw;
  size_t used = std::strlen(field) + 1;  // "Name:"
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (i > 0) {
      raw += ",\n";
      used = 0;
    }
    const char* name = internet_address_get_name(address);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address) || name == nullptr || IsAscii(name)) {
      const std::string text = " " + AddressText(address);
      raw += text;
      used += text.size();
      continue;
    }
    raw += EncodedWords(name, used);
    GPtr<InternetAddress> bare(internet_address_mailbox_new(
        nullptr, internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    const std::string angle = "<" + AddressText(bare.get()) + ">";
    // The line keeps room for the comma after it.
    const bool fold = used + 1 + angle.size() + 1 > 78;
    raw += fold ? "\n " : " ";
    used = fold ? 1 : used + 1;
    raw += angle;
    used += angle.size();
  }
  if (GMimeHeader* header = LastHeader(GMIME_OBJECT(msg), field))
    g_mime_header_set_raw_value(header, (raw + '\n').c_str());
}

// The entry without its comments ("(...)" outside quoted names, nested ones within), each
// left as a blank; `first` gets the text of the first one. An entry with a quote or a comment
// left open is returned as it is.
std::string WithoutComments(const std::string& e, std::string& first) {
  std::string out, comment;
  bool quoted = false, found = false;
  int depth = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (depth > 0) {
      if (c == '\\' && i + 1 < e.size()) {
        comment += e[++i];
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        if (!found) first = Trim(comment);
        found = true;
        comment.clear();
        out += ' ';
        continue;
      }
      comment += c;
      continue;
    }
    if (quoted && c == '\\' && i + 1 < e.size()) {
      out += c;
      out += e[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '(' && !quoted) {
      depth = 1;
      continue;
    }
    out += c;
  }
  if (quoted || depth > 0) {
    first.clear();
    return e;
  }
  return out;
}

}  // namespace

MailAddress ParseAddressEntry(std::string_view entry) {
  std::string comment;
  const std::string e = Trim(WithoutComments(Trim(entry), comment));
  const size_t open = e.rfind('<');
  if (e.empty() || e.back() != '>' || open == std::string::npos) return {comment, e};
  MailAddress a{Trim(std::string_view(e).substr(0, open)),
                Trim(std::string_view(e).substr(open + 1, e.size() - open - 2))};
  if (a.Name.size() >= 2 && a.Name.front() == '"' && a.Name.back() == '"')
    a.Name = a.Name.substr(1, a.Name.size() - 2);
  // A comment names the mailbox when nothing else does: "joao@x (João Silva)".
  if (a.Name.empty()) a.Name = comment;
  return a;
}

std::string AsciiDomainAddress(std::string_view address) {
  const bool ascii = std::all_of(address.begin(), address.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(address);
  InitGMime();
  GPtr<InternetAddress> mailbox(
      internet_address_mailbox_new(nullptr, std::string(address).c_str()));
  const char* idn = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(mailbox.get()));
  return idn ? std::string(idn) : std::string(address);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void TMessHeader::Clear() {
  From.clear();
  ToList.Clear();
  CCList.Clear();
  ReplyTo.Clear();
  Subject.clear();
  Organization.clear();
  CustomHeaders.Clear();
  Date = 0;
  XMailer.clear();
  MessageID.clear();
  Priority = TMessPriority::MP_unknown;
}

TMimePart& TMimePart::AddSubPart() {
  subParts_.push_back(std::make_unique<TMimePart>());
  return *subParts_.back();
}

TMimePart& TMimeMess::Root() {
  if (!root_) root_ = std::make_unique<TMimePart>();
  return *root_;
}

void TMimeMess::Clear() {
  Header.Clear();
  root_.reset();
}

std::string TMimeMess::EncodeMessage() const {
  InitGMime();
  GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
  const char* charset = CharsetName(Header.CharsetCode);

  if (!Header.From.empty()) {
    rtl::TStringList from;
    from.Add(Header.From);
    AddMailboxes(msg.get(), GMIME_ADDRESS_TYPE_FROM, "From", from);
  }
  AddMailboxes(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, "Reply-To", Header.ReplyTo);
  AddMailboxes(msg.get(), GMIME_ADDRESS_TYPE_TO, "To", Header.ToList);
  AddMailboxes(msg.get(), GMIME_ADDRESS_TYPE_CC, "Cc", Header.CCList);
  if (!Header.Subject.empty()) {
    const std::string subject = HeaderText(Header.Subject);
    g_mime_message_set_subject(msg.get(), subject.c_str(), charset);
    EncodeLastHeader(GMIME_OBJECT(msg.get()), "Subject", subject);
  }

  std::unique_ptr<GDateTime, DateTimeUnref> date(
      g_date_time_new_from_unix_local(Header.Date != 0 ? Header.Date : std::time(nullptr)));
  g_mime_message_set_date(msg.get(), date.get());
  if (Header.MessageID.empty()) {
    std::unique_ptr<char, GFree> id(g_mime_utils_generate_message_id("localhost"));
    g_mime_message_set_message_id(msg.get(), id.get());
  } else {
    g_mime_message_set_message_id(msg.get(), OneLine(Header.MessageID, "message id").c_str());
  }

  GMimeObject* obj = GMIME_OBJECT(msg.get());
  if (!Header.Organization.empty()) {
    const std::string organization = HeaderText(Header.Organization);
    g_mime_object_append_header(obj, "Organization", organization.c_str(), charset);
    EncodeLastHeader(obj, "Organization", organization);
  }
  if (!Header.XMailer.empty())
    g_mime_object_append_header(obj, "X-Mailer", Header.XMailer.c_str(), charset);
  static const char* const kPriority[] = {nullptr, "5 (Lowest)", "3 (Normal)", "1 (Highest)"};
  if (const char* p = kPriority[static_cast<int>(Header.Priority)])
    g_mime_object_append_header(obj, "X-Priority", p, charset);
  for (const std::string& line : Header.CustomHeaders.Items()) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    g_mime_object_append_header(obj, FieldName(Trim(line.substr(0, colon))).c_str(),
                                HeaderText(Trim(line.substr(colon + 1))).c_str(), charset);
  }

  if (root_) {
    GPtr<GMimeObject> body = BuildPart(*root_);
    g_mime_message_set_mime_part(msg.get(), body.get());
  }

  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(obj, options.get(), out.get()) < 0)
    throw rtl::Exception("MIME Error: unable to encode the message.");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace mail

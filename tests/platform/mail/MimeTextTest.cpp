#include <gtest/gtest.h>

#include <string>

#include "platform/mail/Charset.h"
#include "platform/mail/MimeMess.h"
#include "platform/mail/MimeTypes.h"
#include "platform/rtl/Exception.h"
#include "tests/support/PythonOracle.h"

namespace mail {
namespace {

TEST(MimeTypes, ByExtensionIgnoringCase) {
  const struct {
    const char* file;
    const char* type;
  } cases[] = {
      {"cte.xml", "application/xml"},
      {"C:\\docs\\DACTE.PDF", "application/pdf"},
      {"/tmp/a.b/logo.Png", "image/png"},
      {"/tmp/a.pdf/semextensao", "application/octet-stream"},
      {"arquivo.", "application/octet-stream"},
      {"dados.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeTypeFromFileName(c.file), c.type) << c.file;
}

// python3's codecs are the oracle; characters a charset lacks become "?" in both.
TEST(Charset, ConvertsUtf8TextAsPythonDoes) {
  const std::string text = "Ação – € ü 中 Ω ok\r\n";
  const struct {
    TMimeChar charset;
    const char* codec;
  } cases[] = {{TMimeChar::UTF_8, "utf-8"},
               {TMimeChar::CP1252, "cp1252"},
               {TMimeChar::ISO_8859_1, "latin-1"},
               {TMimeChar::ISO_8859_15, "iso8859-15"},
               {TMimeChar::US_ASCII, "ascii"}};
  for (const auto& c : cases) {
    const std::string expected = testsupport::RunPython(
        std::string("import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8')"
                    ".encode('") +
            c.codec + "', errors='replace'))\n",
        text);
    EXPECT_EQ(ConvertTextCharset(text, c.charset), expected) << c.codec;
  }
}

TEST(Charset, BytesThatAreNotUtf8AreReadThroughTheCodePage) {
  // "é" as a lone Windows-1252 byte, and a truncated UTF-8 sequence.
  EXPECT_EQ(ConvertTextCharset("caf\xE9", TMimeChar::UTF_8), "caf\xC3\xA9");
  EXPECT_EQ(ConvertTextCharset("a\xC3", TMimeChar::CP1252), "a\xC3");
  EXPECT_EQ(ConvertTextCharset("\xED\xA0\x80", TMimeChar::UTF_8), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");
}

TEST(AddressEntry, NameAndAddressTakenApart) {
  const struct {
    const char* entry;
    const char* name;
    const char* address;
  } cases[] = {
      {"\"Fulano de Tal\" <fulano@x.com.br>", "Fulano de Tal", "fulano@x.com.br"},
      {"  Beltrano <b@x.com>  ", "Beltrano", "b@x.com"},
      {" b@x.com ", "", "b@x.com"},
      {"\"Aspas \"internas\"\" <q@x.com>", "Aspas \"internas\"", "q@x.com"},
      {"<so@endereco.com>", "", "so@endereco.com"},
      {"", "", ""},
      // Comments are no part of the address, and name a mailbox that has no other name.
      {"joao@x.test (Silva, João)", "Silva, João", "joao@x.test"},
      {"(Financeiro) joao@x.test", "Financeiro", "joao@x.test"},
      {"Silva <joao@x.test> (filial (SP))", "Silva", "joao@x.test"},
      {"<joao@x.test> (filial \\) SP)", "filial ) SP", "joao@x.test"},
      {"\"Silva (filial)\" <joao@x.test>", "Silva (filial)", "joao@x.test"},
      {"joao@x.test (aberto", "", "joao@x.test (aberto"},
  };
  for (const auto& c : cases) {
    const MailAddress a = ParseAddressEntry(c.entry);
    EXPECT_EQ(a.Name, c.name) << c.entry;
    EXPECT_EQ(a.Address, c.address) << c.entry;
  }
}

// Names with quotation marks, commas and non-ASCII letters must come back whole through an RFC
// 5322 parser, and the written message must hold only CR LF line ends.
TEST(MimeMess, AddressListsReadBackWithPythonsParser) {
  TMimeMess m;
  m.Header.From = "\"Transportes Ação, Ltda\" <emissor@trelm.test>";
  m.Header.ToList.Add("\"Fulano \"Tal\" <fulano@x.test>");
  m.Header.ToList.Add("b@x.test");
  m.Header.ReplyTo.Add("\"Silva, João\" <joao@x.test>");
  m.Header.ReplyTo.Add("outro@x.test");
  m.Header.Subject = "Conhecimento nº 12 – São Paulo";
  TMimePart& text = m.Root();
  text.Content = "linha\r\n";
  const std::string out = m.EncodeMessage();
  EXPECT_EQ(out.find("\n"), out.find("\r\n") + 1);
  for (size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1))
    ASSERT_EQ(out[i - 1], '\r') << "bare LF at " << i;

  const std::string got = testsupport::RunPython(R"(import sys, email, email.policy, email.utils
from email.header import decode_header, make_header
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
def dec(v): return str(make_header(decode_header(v)))
for field in ('From', 'To', 'Reply-To'):
    for name, addr in email.utils.getaddresses(m.get_all(field, [])):
        print(field, '|', dec(name), '|', addr)
print('Subject |', dec(m['Subject']))
)",
                                                 out);
  EXPECT_EQ(got,
            "From | Transportes Ação, Ltda | emissor@trelm.test\n"
            "To | Fulano \"Tal | fulano@x.test\n"
            "To |  | b@x.test\n"
            "Reply-To | Silva, João | joao@x.test\n"
            "Reply-To |  | outro@x.test\n"
            "Subject | Conhecimento nº 12 – São Paulo\n");
}

// An attached file travels byte for byte whatever its type says: a CSV or text file keeps its
// CR LF, lone CR and lone LF; only the message's own text parts have their lines rewritten.
TEST(MimeMess, Base64PartsKeepEveryByteOfTextFiles) {
  const std::string file = "a;b\r\nc;\xC3\xA7\r\n\r\nbare\rcr\nlf";
  TMimeMess m;
  m.Header.From = "emissor@trelm.test";
  TMimePart& root = m.Root();
  root.Primary = "multipart";
  root.Secondary = "mixed";
  TMimePart& body = root.AddSubPart();
  body.Encoding = TMimeEncoding::E_QUOTED;
  body.Content = "linha 1\nlinha 2\r\n";
  for (const char* type : {"csv", "plain", "html"}) {
    TMimePart& a = root.AddSubPart();
    a.Secondary = type;
    a.Disposition = "inline";
    a.FileName = std::string("anexo.") + type;
    a.Encoding = TMimeEncoding::E_BASE64;
    a.Content = file;
  }
  const std::string got = testsupport::RunPython(R"(import sys, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
for part in m.walk():
    if not part.is_multipart():
        print(part.get_content_type(), part.get_payload(decode=True).hex())
)",
                                                 m.EncodeMessage());
  const auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
      out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  EXPECT_EQ(got, "text/plain " + hex("linha 1\r\nlinha 2\r\n") + "\n" + "text/csv " + hex(file) +
                     "\n" + "text/plain " + hex(file) + "\n" + "text/html " + hex(file) + "\n");
}

// A multipart needs at least one body part, or readers refuse or misread the message: one left
// empty by its caller, at the root or nested, is written with a single empty text part. Python
// reports a multipart without parts as a defect.
TEST(MimeMess, EmptyMultipartsAreWrittenWithOneEmptyTextPart) {
  const struct {
    const char* caso;
    bool nested;
    const char* facts;
  } casos[] = {
      {"root", false, "multipart/mixed(text/plain)\ntext/plain 0\n"},
      {"nested", true,
       "multipart/mixed(text/plain,multipart/related(text/plain))\ntext/plain 7\ntext/plain 0\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    TMimeMess m;
    m.Header.From = "emissor@trelm.test";
    TMimePart& root = m.Root();
    root.Primary = "multipart";
    root.Secondary = "mixed";
    if (c.nested) {
      root.AddSubPart().Content = "linha\r\n";
      TMimePart& related = root.AddSubPart();
      related.Primary = "multipart";
      related.Secondary = "related";
    }
    const std::string got = testsupport::RunPython(R"(import sys, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
def tree(p):
    if p.is_multipart():
        return p.get_content_type() + '(' + ','.join(tree(s) for s in p.get_payload()) + ')'
    return p.get_content_type()
print(tree(m))
for part in m.walk():
    for d in part.defects:
        print('defect', type(d).__name__)
    if not part.is_multipart():
        print(part.get_content_type(), len(part.get_payload(decode=True) or b''))
)",
                                                   m.EncodeMessage());
    EXPECT_EQ(got, c.facts);
  }
}

// A header text that is not UTF-8 (a file name read from a disk written by an 8-bit system) is
// read as Windows-1252, as a text part is: the header stays 7-bit and the reader gets the letters.
TEST(MimeMess, HeaderTextsInTheCodePageReachTheReaderAsTheirLetters) {
  TMimeMess m;
  m.Header.From = "\"Transportes A\xE7\xE3o\" <emissor@trelm.test>";
  m.Header.ToList.Add("Jos\xE9 <jose@x.test>");
  m.Header.Subject = "Conhecimento A\xE7\xE3o n\xBA 5 \xE2\x80\x93 ok";
  TMimePart& part = m.Root();
  part.Primary = "application";
  part.Secondary = "pdf";
  part.Encoding = TMimeEncoding::E_BASE64;
  part.FileName = "rel\xE1t\xF3rio.pdf";
  part.Description = "Relat\xF3rio";
  part.Content = "%PDF";
  const std::string out = m.EncodeMessage();
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(out[i]), 0x80) << "8-bit byte at " << i;
  const std::string got = testsupport::RunPython(R"(import sys, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
print(m['From'].addresses[0].display_name)
print(m['To'].addresses[0].display_name)
print(m['Subject'])
print(m.get_filename())
print(m['Content-Description'])
)",
                                                 out);
  EXPECT_EQ(got, "Transportes Ação\nJosé\nConhecimento Ação nº 5 – ok\nrelátório.pdf\nRelatório\n");
}

// Accented, 4-byte and long texts in the subject, the organization and a part's description
// come back whole through an RFC 2047 reader, and are written as words a strict reader takes:
// none longer than 75 characters, none holding part of a character, no header line past 78.
TEST(MimeMess, LongAndFourByteHeaderTextsAreWrittenAsValidEncodedWords) {
  std::string emojis, misto;
  for (int i = 0; i < 40; ++i) emojis += "😀";
  for (int i = 0; i < 8; ++i) misto += "relatório_ação_😀_中_";
  const std::string textos[] = {
      "CT-e " + emojis,
      misto + ".pdf",
      "DACTE_Conhecimento_São_Paulo_Ribeirão_Preto_35201234567890123456789012345678901234.pdf",
      "Conhecimento nº 12 – São Paulo",
      "ç",
      "a😀",
  };
  for (const std::string& texto : textos) {
    SCOPED_TRACE(texto);
    TMimeMess m;
    m.Header.From = "\"" + texto + "\" <emissor@trelm.test>";
    m.Header.ToList.Add("\"" + texto + "\" <d@x.test>");
    m.Header.ToList.Add("b@x.test");
    m.Header.ToList.Add("José <jose@exemplo.테스트>");
    m.Header.CCList.Add("\"Silva, João\" <joao@x.test>");
    m.Header.CCList.Add("\"" + texto + "\" <c@x.test>");
    m.Header.ReplyTo.Add("\"" + texto + "\" <r@x.test>");
    m.Header.Subject = texto;
    m.Header.Organization = texto;
    TMimePart& p = m.Root();
    p.Primary = "application";
    p.Secondary = "pdf";
    p.Encoding = TMimeEncoding::E_BASE64;
    p.Description = texto;
    p.Content = "%PDF";
    const std::string got =
        testsupport::RunPython(R"(import sys, re, base64, quopri, email, email.policy
from email.header import decode_header, make_header
raw = sys.stdin.buffer.read()
head = raw.split(b'\r\n\r\n', 1)[0]
for line in head.split(b'\r\n'):
    if len(line) > 78:
        print('long line', len(line), line[:40])
for w in re.findall(rb'=\?[^?]+\?[bBqQ]\?[^?]*\?=', head):
    if len(w) > 75:
        print('long word', len(w))
    cs, enc, data = w[2:-2].split(b'?')
    b = base64.b64decode(data) if enc in b'bB' else quopri.decodestring(data.replace(b'_', b' '), header=True)
    try:
        b.decode(cs.decode())
    except UnicodeDecodeError:
        print('word splits a character', w)
m = email.message_from_bytes(raw, policy=email.policy.compat32)
def dec(v): return str(make_header(decode_header(v)))
for field in ('Subject', 'Organization', 'Content-Description'):
    print(field, dec(m[field]))
for field in ('From', 'To', 'Cc', 'Reply-To'):
    for name, addr in email.utils.getaddresses(m.get_all(field, [])):
        print(field, dec(name), addr)
)",
                               m.EncodeMessage());
    EXPECT_EQ(got, "Subject " + texto + "\nOrganization " + texto + "\nContent-Description " +
                       texto + "\nFrom " + texto + " emissor@trelm.test\nTo " + texto +
                       " d@x.test\nTo  b@x.test\nTo José jose@exemplo.xn--9t4b11yi5a\n"
                       "Cc Silva, João joao@x.test\nCc " +
                       texto + " c@x.test\nReply-To " + texto + " r@x.test\n");
  }
}

// GMime writes a part's type, disposition, file name and content id, the message id and custom
// header names as given: a line break there would end the header line and start one of the
// caller's text ("Bcc: ..."), and a name that is no field name ends the header block for a
// reader, taking the message's structure with it. Such a message is refused, not written.
TEST(MimeMess, TextsWrittenAsGivenRefuseLineBreaksAndCustomNamesMustBeFieldNames) {
  const struct {
    const char* caso;
    void (*estraga)(TMimeMess&, TMimePart&);
  } casos[] = {
      {"file name", [](TMimeMess&, TMimePart& p) { p.FileName = "a.pdf\r\nBcc: x@evil.test"; }},
      {"file name with a lone CR", [](TMimeMess&, TMimePart& p) { p.FileName = "a.pdf\rBcc: x"; }},
      {"file name with NUL",
       [](TMimeMess&, TMimePart& p) { p.FileName = std::string("a\0.exe", 6); }},
      {"content id", [](TMimeMess&, TMimePart& p) { p.ContentID = "id\r\nBcc: x@evil.test"; }},
      {"disposition", [](TMimeMess&, TMimePart& p) { p.Disposition = "inline\nBcc: x@evil.test"; }},
      {"type", [](TMimeMess&, TMimePart& p) { p.Secondary = "pdf\r\nBcc: x@evil.test"; }},
      {"message id", [](TMimeMess& m, TMimePart&) { m.Header.MessageID = "id@x\r\nBcc: x"; }},
      {"address", [](TMimeMess& m, TMimePart&) { m.Header.ToList.Add("b@x.test\r\nBcc: x"); }},
      {"custom header name with a line break",
       [](TMimeMess& m, TMimePart&) { m.Header.CustomHeaders.Add("X-A\r\nBcc: x@evil.test: v"); }},
      {"custom header name with a blank",
       [](TMimeMess& m, TMimePart&) { m.Header.CustomHeaders.Add("X Custom: v"); }},
      {"custom header name with an accent",
       [](TMimeMess& m, TMimePart&) { m.Header.CustomHeaders.Add("X-Ação: v"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    TMimeMess m;
    m.Header.From = "emissor@trelm.test";
    m.Header.ToList.Add("destino@x.test");
    m.Header.CustomHeaders.Add("X-Lote: 12");
    TMimePart& p = m.Root();
    p.Primary = "application";
    p.Secondary = "pdf";
    p.Encoding = TMimeEncoding::E_BASE64;
    p.Disposition = "attachment";
    p.FileName = "dacte.pdf";
    p.Content = "%PDF";
    ASSERT_NO_THROW(m.EncodeMessage());
    c.estraga(m, p);
    std::string escrita;
    EXPECT_THROW(escrita = m.EncodeMessage(), rtl::Exception) << escrita;
  }
}

}  // namespace
}  // namespace mail

#include "dfe/ZefoMail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "TestSupport.h"

namespace dfe {
namespace {

using teste::DescribeMail;
using teste::Escaped;
using teste::Hex;

std::vector<std::string> Entries(const rtl::TStringList& list) {
  return list.Items();
}

TEST(ZefoMail, AddressesAreSplitAtTheFirstDelimiterFoundUnlessNamed) {
  const struct {
    const char* email;
    const char* name;
    std::vector<std::string> entries;
  } cases[] = {
      {"a@x.test;b@x.test", "", {"a@x.test", "b@x.test"}},
      {"a@x.test, b@x.test;c@x.test", "", {"a@x.test, b@x.test", "c@x.test"}},
      {"a@x.test|b@x.test", "", {"a@x.test", "b@x.test"}},
      {"a@x.test", "  ", {"a@x.test"}},
      {"a@x.test;b@x.test", "Fulano", {"\"Fulano\" <a@x.test;b@x.test>"}},
      // Display names and comments hold commas and semicolons of their own.
      {"\"Silva, João\" <joao@x.test>", "", {"\"Silva, João\" <joao@x.test>"}},
      {"\"Silva, João\" <joao@x.test>, b@x.test",
       "",
       {"\"Silva, João\" <joao@x.test>", " b@x.test"}},
      {"\"Silva; J.\" <j@x.test>,b@x.test", "", {"\"Silva; J.\" <j@x.test>", "b@x.test"}},
      {"\"Aspas \\\", ainda\" <q@x.test>|b@x.test",
       "",
       {"\"Aspas \\\", ainda\" <q@x.test>", "b@x.test"}},
      {"joao@x.test (Silva, (Jr.; filho))", "", {"joao@x.test (Silva, (Jr.; filho))"}},
      {"Rota <\"a,b\"@x.test>;c@x.test", "", {"Rota <\"a,b\"@x.test>", "c@x.test"}},
      // A quote left open protects nothing: the text is cut as written.
      {"\"Silva, João <joao@x.test>", "", {"\"Silva", " João <joao@x.test>"}},
  };
  for (const auto& c : cases) {
    TZefoMail m;
    m.AddAddress(c.email, c.name);
    m.AddCC(c.email, c.name);
    m.AddReplyTo(c.email, c.name);
    EXPECT_EQ(Entries(m.MIMEMess().Header.ToList), c.entries) << c.email;
    EXPECT_EQ(Entries(m.MIMEMess().Header.CCList), c.entries) << c.email;
    EXPECT_EQ(Entries(m.ReplyTo()), c.entries) << c.email;
  }
  TZefoMail m;
  m.AddBCC("a@x.test;b@x.test");
  m.AddBCC("\"Silva, João\" <joao@x.test>");
  EXPECT_EQ(Entries(m.BCC()),
            (std::vector<std::string>{"a@x.test", "b@x.test", "\"Silva, João\" <joao@x.test>"}));
}

// The tree depends on IsHTML and on which bodies have lines; Body is never sent without IsHTML.
TEST(ZefoMail, MessageTreeFollowsTheBodiesGiven) {
  const struct {
    bool isHtml, body, altBody;
    const char* tree;
  } cases[] = {
      {true, true, true,
       "multipart/alternative(text/plain,multipart/related(text/html,application/xml))"},
      {true, true, false, "multipart/mixed(text/html,application/xml)"},
      {false, true, false, "multipart/mixed(application/xml)"},
      {false, true, true, "multipart/mixed(text/plain,application/xml)"},
  };
  for (const auto& c : cases) {
    TZefoMail m;
    m.IsHTML = c.isHtml;
    if (c.body) m.Body().Add("<p>Olá</p>");
    if (c.altBody) m.AltBody().Add("Olá");
    std::istringstream xml("<cte/>");
    m.AddAttachment(&xml, "cte.xml");
    m.BuildMimeMess();
    EXPECT_EQ(DescribeMail(m.LastMessage()).tree, c.tree) << c.isHtml << c.body << c.altBody;
  }
}

// A send with no text to carry and no attachment (Body without IsHTML is not sent) still
// writes a message a reader accepts: one empty text part, never a multipart without parts.
TEST(ZefoMail, MessageWithNothingToCarryHasOneEmptyTextPart) {
  const struct { bool isHtml, body; } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    TZefoMail m;
    m.IsHTML = c.isHtml;
    if (c.body) m.Body().Add("<p>Olá</p>");
    m.BuildMimeMess();
    const teste::MailFacts f = DescribeMail(m.LastMessage());
    EXPECT_EQ(f.tree, "multipart/mixed(text/plain)") << c.isHtml << c.body;
    ASSERT_EQ(f.parts.size(), 1u) << c.isHtml << c.body;
    EXPECT_EQ(f.parts[0].payloadHex, "") << c.isHtml << c.body;
  }
}

TEST(ZefoMail, ContentIdOnlyWhenTheHtmlReferencesTheDescription) {
  const struct {
    bool isHtml;
    const char* body;
    const char* description;
    const char* contentId;
  } cases[] = {
      {true, "<img src=\"cid:Logo.PNG\">", "logo.png", "<logo.png>"},
      {true, "<img src=\"CID:logo.png\">", "Logo.png", "<Logo.png>"},
      {true, "<p>logo.png</p>", "logo.png", ""},
      {false, "<img src=\"cid:logo.png\">", "logo.png", ""},
  };
  for (const auto& c : cases) {
    TZefoMail m;
    m.IsHTML = c.isHtml;
    m.Body().Add(c.body);
    std::istringstream png("\x89PNG");
    m.AddAttachment(&png, c.description);
    m.BuildMimeMess();
    const teste::MailFacts f = DescribeMail(m.LastMessage());
    ASSERT_FALSE(f.parts.empty());
    EXPECT_EQ(f.parts.back().contentId, c.contentId) << c.body;
    EXPECT_EQ(f.parts.back().type, "image/png");
  }
}

// Texts are UTF-8; the message carries them in DefaultCharset, and a reader decodes them back to
// the same text (characters the charset lacks become "?").
TEST(ZefoMail, TextsReachTheMessageInTheDefaultCharset) {
  const std::string text = "Conhecimento nº 7 – ação";
  const struct {
    TMimeChar charset;
    const char* name;
    std::string decoded;
  } cases[] = {
      {TMimeChar::UTF_8, "utf-8", text},
      {TMimeChar::CP1252, "windows-1252", text},
      {TMimeChar::ISO_8859_1, "iso-8859-1", "Conhecimento nº 7 ? ação"},
  };
  for (const auto& c : cases) {
    TZefoMail m;
    m.DefaultCharset = c.charset;
    m.Subject = text;
    m.AltBody().Add(text);
    m.BuildMimeMess();
    const teste::MailFacts f = DescribeMail(m.LastMessage());
    ASSERT_EQ(f.parts.size(), 1u) << c.name;
    EXPECT_EQ(f.parts[0].charset, c.name);
    EXPECT_EQ(f.parts[0].text, Escaped(c.decoded + "\r\n")) << c.name;
    EXPECT_EQ(f.subject, text) << c.name;
  }
}

// The sender's name given apart (FromName) names the sender's address, also when From is written
// with a name or comment of its own: the header carries one mailbox, not the whole From text as
// an address.
TEST(ZefoMail, TheSendersNameNamesTheAddressOfFrom) {
  const struct {
    const char* from;
    const char* fromName;
    std::vector<std::string> lido;  // name and address as a reader reads them
  } casos[] = {
      {"cte@x.test", "Transportes Ç", {"Transportes Ç", "cte@x.test"}},
      {"Transportes X <cte@x.test>", "Transportes Ç", {"Transportes Ç", "cte@x.test"}},
      {"\"Silva, João\" <cte@x.test>", "Transportes Ç", {"Transportes Ç", "cte@x.test"}},
      {"cte@x.test (Transportes X)", "Transportes Ç", {"Transportes Ç", "cte@x.test"}},
      {"Transportes X <cte@x.test>", "", {"Transportes X", "cte@x.test"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.from);
    TZefoMail m;
    m.From = c.from;
    m.FromName = c.fromName;
    m.AddAddress("destino@x.test");
    m.AltBody().Add("texto");
    m.BuildMimeMess();
    EXPECT_EQ(DescribeMail(m.LastMessage()).Addresses("From"),
              std::vector<std::vector<std::string>>{c.lido});
  }
}

// An attached text file (a CSV or TXT an older system wrote in Windows-1252, or one in UTF-8)
// is sent byte for byte, so its type declares the charset its bytes are in, whatever the
// message's own: a receiver showing it reads the letters it holds.
TEST(ZefoMail, AnAttachedTextFileDeclaresTheCharsetOfItsBytes) {
  const std::string utf8 = "Razão;Valor\r\nJoão;1,50 €\r\n";
  const std::string cp1252 = "Raz\xe3o;Valor\r\nJo\xe3o;1,50 \x80\r\n";
  const std::string latin1 = "Raz\xe3o;Valor\r\nJo\xe3o;1,50\r\n";
  const struct {
    TMimeChar mensagem;
    std::string bytes;
    const char* charset;
    std::string texto;
  } casos[] = {
      {TMimeChar::UTF_8, utf8, "utf-8", utf8},
      {TMimeChar::UTF_8, cp1252, "windows-1252", utf8},
      {TMimeChar::UTF_8, "Valor;1\r\n", "utf-8", "Valor;1\r\n"},
      {TMimeChar::ISO_8859_1, latin1, "iso-8859-1", "Razão;Valor\r\nJoão;1,50\r\n"},
      {TMimeChar::ISO_8859_1, utf8, "utf-8", utf8},
      {TMimeChar::US_ASCII, cp1252, "windows-1252", utf8},
      // Bytes 0x80 to 0x9F are controls in the ISO charsets; in such text they are
      // Windows-1252's letters (the €), so that is what it declares.
      {TMimeChar::ISO_8859_1, cp1252, "windows-1252", utf8},
      {TMimeChar::ISO_8859_15, cp1252, "windows-1252", utf8},
      {TMimeChar::ISO_8859_15, latin1, "iso-8859-15", "Razão;Valor\r\nJoão;1,50\r\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.charset + (" " + Escaped(c.texto)));
    TZefoMail m;
    m.DefaultCharset = c.mensagem;
    m.AltBody().Add("texto");
    std::istringstream dados(c.bytes);
    m.AddAttachment(&dados, "relatorio.csv");
    m.BuildMimeMess();
    const teste::MailFacts f = DescribeMail(m.LastMessage());
    ASSERT_EQ(f.parts.size(), 2u);
    EXPECT_EQ(f.parts[1].type, "text/csv");
    EXPECT_EQ(f.parts[1].payloadHex, Hex(c.bytes));
    EXPECT_EQ(f.parts[1].charset, c.charset);
    EXPECT_EQ(f.parts[1].text, Escaped(c.texto));
  }
}

TEST(ZefoMail, ClearEmptiesTheComposedMessageAndKeepsTheSettings) {
  TZefoMail m;
  m.Host = "smtp.x.test";
  m.From = "emissor@x.test";
  m.Subject = "Assunto";
  m.AddAddress("a@x.test");
  m.AddBCC("b@x.test");
  m.AddReplyTo("c@x.test");
  m.AltBody().Add("texto");
  std::istringstream data("abc");
  m.AddAttachment(&data, "a.txt");
  EXPECT_EQ(m.Priority, TMessPriority::MP_normal);
  m.SaveToFile("");
  EXPECT_EQ(m.Priority, TMessPriority::MP_unknown);
  EXPECT_EQ(m.MIMEMess().Header.ToList.Count(), 0);
  EXPECT_EQ(m.BCC().Count(), 0);
  EXPECT_EQ(m.ReplyTo().Count(), 0);
  EXPECT_EQ(m.AltBody().Count(), 0);
  EXPECT_EQ(m.Attachments().Count(), 0);
  EXPECT_EQ(m.Subject, "");
  EXPECT_EQ(m.Host, "smtp.x.test");
  EXPECT_EQ(m.From, "emissor@x.test");
  // The last built message outlives Clear.
  std::ostringstream saved;
  EXPECT_TRUE(m.SaveToStream(saved));
  EXPECT_NE(saved.str().find("texto"), std::string::npos);
  EXPECT_EQ(saved.str(), m.LastMessage());
}

// A message saved over an earlier one on a disk that fills up part-way leaves the earlier one
// whole, and nothing beside it; with room it is replaced.
TEST(ZefoMail, AFailedSaveKeepsTheEarlierMessage) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta.File("mensagem.eml");
  testsupport::WriteFile(arquivo, "mensagem anterior");
  auto compor = [](TZefoMail& m) {
    m.From = "emissor@x.test";
    m.AddAddress("a@x.test");
    m.Subject = "Assunto";
    m.AltBody().Add(std::string(8000, 'x'));
  };
  {
    TZefoMail m;
    compor(m);
    testsupport::ScopedFileSizeLimit cheio(1024);
    EXPECT_THROW(m.SaveToFile(arquivo), rtl::EInOutError);
  }
  EXPECT_EQ(testsupport::ReadFile(arquivo), "mensagem anterior");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.Path()),
                          std::filesystem::directory_iterator()),
            1);
  TZefoMail m;
  compor(m);
  m.SaveToFile(arquivo);
  EXPECT_EQ(testsupport::ReadFile(arquivo), m.LastMessage());
}

TEST(ZefoMail, AttachmentsFromFilesAndStreams) {
  testsupport::ScratchDir pasta;
  const std::string folder = pasta.Path().string();
  const std::string bytes("%PDF\0\xff\r\n", 8);
  teste::GravarArquivo(folder + "/DACTE.pdf", bytes);
  TZefoMail m;
  m.AddAttachment(folder + "/DACTE.pdf");
  m.AddAttachment(folder + "/DACTE.pdf", "documento");
  std::istringstream stream("xyz");
  stream.get();  // copied from its start whatever was read before
  m.AddAttachment(&stream, "nota.xml");
  ASSERT_EQ(m.Attachments().Count(), 3);
  EXPECT_EQ(m.Attachments()[0].FileName, "DACTE.pdf");
  EXPECT_EQ(m.Attachments()[0].Description, "DACTE.pdf");
  EXPECT_EQ(m.Attachments()[0].Stream, bytes);
  EXPECT_EQ(m.Attachments()[1].Description, "documento");
  EXPECT_EQ(m.Attachments()[2].FileName, "nota.xml");
  EXPECT_EQ(m.Attachments()[2].Stream, "xyz");
  EXPECT_THROW(m.Attachments()[3], rtl::EListError);
  std::filesystem::remove_all(folder);
}

// A file too large for any mail server (a video or a backup picked by mistake) is refused when
// attached, with its name, before it is read whole: the message would be built from it several
// times over and exhaust the memory. The attachments already added stay.
TEST(ZefoMail, AFileTooLargeToMailIsRefusedWhenAttached) {
  testsupport::ScratchDir pasta;
  const std::string pequeno = (pasta.Path() / "DACTE.pdf").string();
  const std::string grande = (pasta.Path() / "backup.zip").string();
  teste::GravarArquivo(pequeno, "%PDF");
  teste::GravarArquivo(grande, "");
  std::filesystem::resize_file(grande, TZefoMail::MaxAttachmentBytes + 1);
  TZefoMail m;
  m.AddAttachment(pequeno);
  std::string erro;
  try {
    m.AddAttachment(grande);
  } catch (const rtl::Exception& e) {
    erro = e.what();
  }
  EXPECT_EQ(erro, "Add Attachment: File too large (more than 100 MB): " + grande);
  ASSERT_EQ(m.Attachments().Count(), 1);
  EXPECT_EQ(m.Attachments()[0].Stream, "%PDF");
}

// Without a handler the failure is raised; a handler either lets it through (ThrowIt left true)
// or turns it into the silent abort.
TEST(ZefoMail, FailuresGoThroughTheExceptionHandler) {
  const auto missingFile = [](TZefoMail& m) { m.AddAttachment("/nao/existe.xml"); };
  const auto nullStream = [](TZefoMail& m) {
    m.AddAttachment(static_cast<std::istream*>(nullptr));
  };
  // Files and streams that open but fail when read: this file's first page reads as an I/O
  // error; a folder opened as a stream.
  const auto unreadableFile = [](TZefoMail& m) { m.AddAttachment("/proc/self/mem"); };
  const auto unreadableStream = [](TZefoMail& m) {
    std::ifstream folder(std::filesystem::temp_directory_path(), std::ios::binary);
    ASSERT_TRUE(folder.is_open());
    m.AddAttachment(&folder, "pasta");
  };
  const struct {
    std::function<void(TZefoMail&)> act;
    const char* text;
  } failures[] = {
      {missingFile, "Add Attachment: File not Exists."},
      {nullStream, "Add Attachment: Access Violation."},
      {unreadableFile, "Add Attachment: Cannot read file \"/proc/self/mem\". Input/output error"},
      {unreadableStream, "Add Attachment: Stream read error. Is a directory"}};
  for (const auto& f : failures) {
    TZefoMail plain;
    try {
      f.act(plain);
      ADD_FAILURE() << "nothing raised";
    } catch (const rtl::EAbort&) {
      ADD_FAILURE() << "silent abort without a handler";
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), f.text);
    }
    for (bool throwIt : {true, false}) {
      TZefoMail m;
      std::string seen;
      m.OnMailException = [&](const TZefoMail& mail, const std::exception& e, bool& ThrowIt) {
        EXPECT_EQ(&mail, &m);
        EXPECT_TRUE(ThrowIt);
        seen = e.what();
        ThrowIt = throwIt;
      };
      try {
        f.act(m);
        ADD_FAILURE() << "nothing raised";
      } catch (const rtl::EAbort&) {
        EXPECT_FALSE(throwIt);
      } catch (const rtl::Exception& e) {
        EXPECT_TRUE(throwIt);
        EXPECT_STREQ(e.what(), f.text);
      }
      EXPECT_EQ(seen, f.text);
    }
  }
}

TEST(ZefoMail, AssignCopiesSettingsAndTheComposedMessage) {
  TZefoMail src;
  src.Host = "smtp.x.test";
  src.Port = "465";
  src.Username = "u";
  src.Password = "p";
  src.SetSSL = true;
  src.TimeOut = 1234;
  src.Attempts = 7;
  src.From = "e@x.test";
  src.Subject = "s";
  src.Tag = 9;
  src.SMTP().CAFile = "/ca.pem";
  src.AddAddress("a@x.test", "A");
  src.AddCC("c@x.test");
  src.AddBCC("b@x.test");
  src.AddReplyTo("r@x.test");
  src.Body().Add("corpo");
  std::istringstream data("abc");
  src.AddAttachment(&data, "a.txt");
  TZefoMail dst;
  dst.Body().Add("antigo");
  std::istringstream old("old");
  dst.AddAttachment(&old, "old.txt");
  dst.Assign(src);
  EXPECT_EQ(dst.Host, "smtp.x.test");
  EXPECT_EQ(dst.Port, "465");
  EXPECT_TRUE(dst.SetSSL);
  EXPECT_EQ(dst.TimeOut, 1234);
  EXPECT_EQ(dst.Attempts, 7);
  EXPECT_EQ(dst.Tag, 9);
  EXPECT_EQ(dst.SMTP().CAFile, "/ca.pem");
  EXPECT_EQ(Entries(dst.Body()), std::vector<std::string>{"corpo"});
  EXPECT_EQ(Entries(dst.MIMEMess().Header.ToList), Entries(src.MIMEMess().Header.ToList));
  EXPECT_EQ(Entries(dst.MIMEMess().Header.CCList), std::vector<std::string>{"c@x.test"});
  EXPECT_EQ(Entries(dst.BCC()), std::vector<std::string>{"b@x.test"});
  EXPECT_EQ(Entries(dst.ReplyTo()), std::vector<std::string>{"r@x.test"});
  ASSERT_EQ(dst.Attachments().Count(), 2);  // appended to the ones it had
  EXPECT_EQ(dst.Attachments()[1].Stream, "abc");

  struct Other : fiscal::TZefoComponent {};
  Other other;
  try {
    dst.Assign(other);
    ADD_FAILURE() << "nothing raised";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Source must be TZefoMail");
  }
  try {
    SendMailInThread(nullptr);
    ADD_FAILURE() << "nothing raised";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "MailToClone not specified");
  }
}

// A message the MIME writer refuses (here a custom header whose name holds a blank) fails like
// any other failure of a send: through OnMailException, whose choice stands. On a worker the
// handler is the only one who can hear of it.
TEST(ZefoMail, AMessageThatCannotBeBuiltFailsThroughTheHandlerAlsoOnAWorker) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker" : "caller's thread");
    TZefoMail m;
    m.From = "emitente@x.test";
    m.AddAddress("destino@x.test");
    m.AltBody().Add("corpo");
    m.MIMEMess().Header.CustomHeaders.Add("X Lote: 12");
    std::mutex guarda;
    std::string visto;
    m.OnMailException = [&](const TZefoMail&, const std::exception& e, bool& ThrowIt) {
      std::lock_guard lock(guarda);
      visto = e.what();
      ThrowIt = false;
    };
    if (worker) {
      m.Send(true);
      WaitForMailThreads();
    } else {
      EXPECT_THROW(m.Send(false), rtl::EAbort);
    }
    std::lock_guard lock(guarda);
    EXPECT_EQ(visto, "MIME Error: invalid custom header name.");
  }
}

}  // namespace
}  // namespace dfe

// Login to a local SMTP server that demands it: the right user and password pass and the
// message goes; a wrong password is refused with the server's 535.
#include <gtest/gtest.h>

#include <string>

#include "platform/mail/SmtpSend.h"
#include "tests/support/TestSupport.h"

namespace mail {
namespace {

TEST(SmtpSend, LogsInWithUserAndPasswordAndIsRefusedAWrongOne) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(
      {"/usr/bin/python3", std::string(TRELM_SOURCE_DIR) + "/tests/support/smtp_server.py", "--dir",
       caixa.Path().string(), "--auth", "usuário:s3nha ç"});
  struct {
    const char* senha;
    bool aceita;
  } casos[] = {{"s3nha ç", true}, {"s3nha c", false}};
  for (const auto& caso : casos) {
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    smtp.UserName = "usuário";
    smtp.Password = caso.senha;
    EXPECT_EQ(smtp.Login(), caso.aceita) << caso.senha << ": " << smtp.LastError;
    if (!caso.aceita) {
      EXPECT_EQ(smtp.ResultCode, 535) << smtp.LastError;
      continue;
    }
    ASSERT_TRUE(smtp.MailFrom("a@exemplo.test", 10)) << smtp.LastError;
    ASSERT_TRUE(smtp.MailTo("b@exemplo.test")) << smtp.LastError;
    ASSERT_TRUE(smtp.MailData("Subject: t\r\n\r\nola\r\n")) << smtp.LastError;
    smtp.Logout();
    // The server records who logged in (JSON escapes the accented letter).
    EXPECT_NE(testsupport::ReadFile(caixa.Path() / "1.json").find("\"login\": \"usu\\u00e1rio\""),
              std::string::npos);
  }
}

}  // namespace
}  // namespace mail

// Sending through the mail component to the local SMTP test server: what a refused step raises.
#include <gtest/gtest.h>

#include <string>

#include "dfe/ZefoMail.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

// The text raised by a send to a server that refuses one step, with three tries per step.
std::string ErroDoEnvio(const std::string& recusa, testsupport::ScratchDir& caixa) {
  testsupport::LocalServer servidor(
      {"/usr/bin/python3", std::string(TRELM_SOURCE_DIR) + "/tests/support/smtp_server.py", "--dir",
       caixa.Path().string(), "--refuse", recusa});
  TZefoMail m;
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.Attempts = 3;
  m.From = "emitente@x.test";
  m.AddAddress("destino@x.test");
  m.Subject = "CT-e";
  m.AltBody().Add("corpo");
  try {
    m.Send(false);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(m.GetLastSmtpError(), e.what());
    return e.what();
  }
  return "sent";
}

// A step whose later tries can only fail otherwise (a QUIT on the connection the first try
// closed, a DATA after the server refused the message and forgot its recipients) names the
// server's refusal, not what the later tries met.
TEST(ZefoMailEnvio, ARefusedStepNamesTheServersFirstAnswer) {
  const struct {
    const char* recusa;
    const char* erro;
  } casos[] = {
      {"QUIT:5", "SMTP Error: Unable to Logout. (server replied 451 4.3.0 Refused for the test)"},
      {"MESSAGE:5",
       "SMTP Error: Unable to send Mail data. (server replied 451 4.3.0 Message refused for the "
       "test)"},
      {"RCPT:5",
       "SMTP Error: Unable to send MailTo. (server replied 451 4.3.0 Refused for the test)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.recusa);
    testsupport::ScratchDir caixa;
    EXPECT_EQ(ErroDoEnvio(c.recusa, caixa), c.erro);
  }
}

}  // namespace
}  // namespace dfe

// Sending mail to servers that say nothing, say nonsense or speak no TLS: the failure names its
// cause, and the tries of a step share one time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dfe/ZefoMail.h"
#include "platform/rtl/Exception.h"
#include "tests/support/HostileServer.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

TEST(ZefoMailHostil, EachFailureSaysWhatHappenedWithinOneTimeOut) {
  constexpr int kTimeOut = 1000;
  const struct {
    const char* modo;
    bool ssl;
    const char* mensagem;  // how the raised text begins
  } casos[] = {
      {"smtp-silent", false, "SMTP Error: Unable to Login. (time-out)"},
      {"smtp-garbage", false, "SMTP Error: Unable to Login. (malformed reply from the server)"},
      {"smtp-not-tls", true, "SMTP Error: Unable to Login. (TLS"},
      {"smtp-busy", false,
       "SMTP Error: Unable to Login. (server replied 421 4.3.2 Too busy, try again later)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modo);
    testsupport::HostileServerOptions o;
    o.mode = c.modo;
    testsupport::HostileServer servidor(o);
    TZefoMail m;
    m.Host = "127.0.0.1";
    m.Port = std::to_string(servidor.Port());
    m.SetSSL = c.ssl;
    m.TimeOut = kTimeOut;
    m.Attempts = 3;
    m.From = "emitente@x.test";
    m.AddAddress("destino@x.test");
    m.Subject = "CT-e";
    m.Body().Add("corpo");
    std::string erro;
    const auto inicio = std::chrono::steady_clock::now();
    try {
      m.Send(false);
    } catch (const rtl::Exception& e) {
      erro = e.what();
    }
    const auto tempo = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(erro.rfind(c.mensagem, 0), 0u) << erro;
    EXPECT_EQ(m.GetLastSmtpError(), erro);
    // Three tries of a silent server end together within one time-out, not three (the others
    // fail at once; their time is the TLS set-up's, whatever the time-out).
    if (std::string(c.modo) == "smtp-silent") {
      EXPECT_LT(tempo, std::chrono::milliseconds(2 * kTimeOut)) << erro;
    }
  }
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// A slow server that answers every command of a step just before the time-out cannot hold the
// step for a time-out per command: the login (greeting, EHLO, AUTH and its two answers) shares
// one time-out and fails with it, and its further tries get no time-out of their own. A step
// of one command each (every RCPT) goes at that pace, however many there are.
TEST(ZefoMailHostil, TheRepliesOfAStepShareItsTimeOut) {
  constexpr int kTimeOut = 1500;
  const struct {
    const char* roteiro;  // every delayed reply comes well within the time-out on its own
    bool login;
    const char* resultado;
  } casos[] = {
      {R"({"EHLO": ["250-x\r\n250 AUTH LOGIN\r\n"], "AUTH": ["334 VXNlcm5hbWU6\r\n"],
           "AUTHDATA": ["334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"],
           "DELAY": {"GREETING": 0.6, "EHLO": 0.6, "AUTH": 0.6, "AUTHDATA": 0.6}})",
       true, "SMTP Error: Unable to Login. (time-out)"},
      {R"({"DELAY": {"RCPT": 0.6}})", false, "sent"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roteiro);
    testsupport::ScratchDir pasta;
    testsupport::HostileServerOptions o;
    o.mode = "smtp-script";
    o.script = c.roteiro;
    o.dir = pasta.Path().string();
    testsupport::HostileServer servidor(o);
    TZefoMail m;
    m.Host = "127.0.0.1";
    m.Port = std::to_string(servidor.Port());
    m.TimeOut = kTimeOut;
    m.Attempts = 3;
    if (c.login) {
      m.Username = "emitente@x.test";
      m.Password = "s3nha";
    }
    m.From = "emitente@x.test";
    m.AddAddress("um@x.test; dois@x.test; tres@x.test");
    m.Subject = "CT-e";
    m.AltBody().Add("corpo");
    std::string resultado = "sent";
    try {
      m.Send(false);
    } catch (const rtl::Exception& e) {
      resultado = e.what();
    }
    EXPECT_EQ(resultado, c.resultado);
    // One login only: the tries after the time-out had none left.
    const std::string comandos = testsupport::ReadFile(pasta.Path() / "commands.txt");
    size_t ehlo = 0;
    for (size_t i = comandos.find("EHLO"); i != std::string::npos; i = comandos.find("EHLO", i + 1))
      ++ehlo;
    EXPECT_EQ(ehlo, 1u) << comandos;
  }
}

}  // namespace
}  // namespace dfe

// Sending mail to servers that say nothing, say nonsense or speak no TLS: the failure names its
// cause, and the tries of a step share one time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dfe/ZefoMail.h"
#include "platform/rtl/Exception.h"
#include "tests/support/HostileServer.h"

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
